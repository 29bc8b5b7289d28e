/*
 * Checks how the assistant dock keeps its width and how it trades places with a pop-out window. A
 * width test puts a file in the folder, builds a host window whose dock starts from it, drags the
 * handle and reads the file again; a pop-out test presses the buttons and counts the windows left.
 * A closed window goes away only when its posted deletion runs, so the helpers that send input
 * settle before they return, and a test that acts on a widget directly has to call settle itself
 * before it checks.
 */
#include "desktop/assistant/assistant_dock.h"

#include "assistant/assistant_service.h"
#include "core/identity/os_secret_store.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/assistant/assistant_window.h"
#include "platform/store_reading.h"

#include "../../common/store_print.h"
#include "../settings_files.h"
#include "assistant_host_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarlend::desktop {
namespace {

using testing::AssistantHostWindow;
using testing::SettingsFolder;

// Finds no key and drops what it is given, so the service in these tests neither reads nor changes
// keys kept on the machine.
class NoSecrets : public core::ISecretStore {
public:
    std::optional<QString> get(const QString&) override { return std::nullopt; }
    void set(const QString&, const QString&) override {}
    bool remove(const QString&) override { return false; }
};

// Lets layouts run and windows that closed go away, as the event loop does between two gestures.
void settle()
{
    // processEvents alone does not carry out a deleteLater, so the posted deletions are sent by
    // hand, and first. A deletion posted while processEvents runs can wait for the next settle.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Finds hidden parts too, which lets a test ask whether the handle is shown. A wrong name fails
// the test but still returns null, since a function with a result cannot use ASSERT.
QWidget* part(AssistantDock& dock, const char* name)
{
    auto* found = dock.findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Takes the first button with this accessible name at any depth, shown or not; click is what
// insists that it can be seen. Null after a recorded failure.
QAbstractButton* button(QWidget* root, const QString& accessibleName)
{
    for (auto* candidate : root->findChildren<QAbstractButton*>()) {
        if (candidate->accessibleName() == accessibleName)
            return candidate;
    }
    ADD_FAILURE() << "no button " << accessibleName.toStdString();
    return nullptr;
}

// A failed ASSERT here leaves only this function, and the test goes on. Callers therefore check
// the window they expect before they use it.
void click(QWidget* root, const QString& accessibleName)
{
    QAbstractButton* found = button(root, accessibleName);
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->isVisible()) << accessibleName.toStdString();
    QTest::mouseClick(found, Qt::LeftButton);
    // By the time click returns, a window that the button closed has been deleted, so pointers to
    // it are no longer good.
    settle();
}

// Presses the handle, moves the pointer to each horizontal distance from where it pressed (on the screen, as
// a hand does), then lets go. The width after each movement is returned.
std::vector<double> drag(AssistantDock& dock, const std::vector<int>& distances)
{
    QWidget* handle = part(dock, "Handle");
    if (!handle)
        return {};
    // Kept in screen coordinates because the handle moves with the dock's edge while the width
    // changes; a point kept relative to the handle would move along with it.
    const QPoint pressed = handle->mapToGlobal(handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(pressed));
    std::vector<double> widths;
    QPoint at = pressed;
    // With no distances the loop does nothing and the button is let go where it was pressed, which
    // still counts as a finished drag.
    for (int distance : distances) {
        at = pressed + QPoint(distance, 0);
        // The handle's place is asked for again at each step. For -30 and then -60, the handle has
        // already gone 30 to the left, so the second point lies only 30 left of its centre.
        QTest::mouseMove(handle, handle->mapFromGlobal(at));
        settle();
        widths.push_back(dock.dockWidth());
    }
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(at));
    settle();
    return widths;
}

// Counts only the pop-outs on show. A pop-out owned by the main window is still a window of its
// own, so Qt lists it among the top-level widgets.
int openWindows()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += qobject_cast<AssistantWindow*>(top) && top->isVisible() ? 1 : 0;
    return count;
}

// Pop-out windows that still exist, shown or not: a window that closed must be gone once the loop ran.
int livingWindows()
{
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += qobject_cast<AssistantWindow*>(top) ? 1 : 0;
    return count;
}

class AssistantDockTest : public ::testing::Test {
protected:
    // Uses the same folder that host() hands to the dock, so a file put here is the one the dock
    // starts from.
    QString widthFile() const { return AssistantDock::widthFile(folder.path(QString())); }

    void putWidthFile(const QByteArray& content) { SettingsFolder::put(widthFile(), content); }

    // The width file has to be in place before this call, because the tests expect the dock to
    // have its width as soon as the window is up.
    std::unique_ptr<AssistantHostWindow> host(int width = 1000)
    {
        auto window = std::make_unique<AssistantHostWindow>(folder.path(QString()));
        window->resize(width, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        // The expected dock widths are worked out from the window's width, so a window that came
        // up at another size would make them meaningless.
        EXPECT_EQ(window->width(), width);
        return window;
    }

    // Each call gives a separate model over the one service, so a test can tell by the pointer
    // which model a panel shows. The caller owns it; the dock is given only a plain pointer.
    std::unique_ptr<AssistantViewModel> model()
    {
        return std::make_unique<AssistantViewModel>(
            service, [] { return assistant::AssistantContext{}; }, [](const QString&) {}, std::nullopt);
    }

    // The windows and models of the test body are gone by now, but deletions they posted may still
    // wait. They run here, while the folder and the service still exist.
    void TearDown() override { settle(); }

    // Declared before the service, whose initialiser already asks it for a path; members are built
    // in the order they are declared.
    SettingsFolder folder;
    assistant::AssistantService service{
        assistant::AssistantSettingsStore(folder.path(QStringLiteral("assistant.json"))),
        assistant::AssistantSecrets(std::make_shared<NoSecrets>())};
};

// Each file is checked three times: the width as read, the width on the screen, and the file after
// a drag of one pixel. For 512.7 these are 512.7, 513 and 512, since 511.7 is saved as a whole
// number. For 300 the drag would give 299, so the limit keeps it at 300.
TEST_F(AssistantDockTest, WidthComesFromTheFileWhenItHoldsAFiniteNumberOfAtLeast300)
{
    // In a window 1000 wide; "after a drag" is the file after the pointer moved one pixel right and let go.
    struct Case {
        std::optional<QByteArray> content;
        double width;
        int shown;
        QByteArray afterDrag;
    };
    // The byte order mark and 450 are separate literals because a hex escape takes every hex digit
    // that follows it, and would swallow the number.
    const Case cases[] = {
        {std::nullopt, 400, 400, "399"},
        {"", 400, 400, "399"},
        {"  512.7 \r\n", 512.7, 513, "512"},
        {"\xEF\xBB\xBF"
         "450",
         450, 450, "449"},
        {"+3.5e2", 350, 350, "349"},
        {".5E3", 500, 500, "499"},
        {"300", 300, 300, "300"},
        {"299.99", 400, 400, "399"},
        {"250", 400, 400, "399"},
        {"abc", 400, 400, "399"},
        {"1,000", 400, 400, "399"},
        {"1 000", 400, 400, "399"},
        {"0x1F4", 400, 400, "399"},
        {"500\n600", 400, 400, "399"},
        {"\xD9\xA5\xD9\xA0\xD9\xA0", 400, 400, "399"}, // 500 in Arabic-Indic digits
        {"\xFF\xFE\x35\x00", 400, 400, "399"},
        {"NaN", 400, 400, "399"},
        {"Infinity", 400, 400, "399"},
        {"-Infinity", 400, 400, "399"},
        {"inf", 400, 400, "399"},
        {"-1e300", 400, 400, "399"},
        {"1e400", 400, 400, "399"},
        // Used unchanged, even wider than the window allows; shown no wider than a drag could make it, and the
        // first movement of a drag brings it to the window's maximum.
        {"1e3", 1000, 640, "640"},
        {"1e300", 1e300, 640, "640"},
        {"1.7976931348623157e308", 1.7976931348623157e308, 640, "640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("(no file)").toStdString());
        // The drag of the case before left a file behind, and the case without content needs there
        // to be none.
        QFile::remove(widthFile());
        if (c.content)
            putWidthFile(*c.content);
        auto window = host();
        AssistantDock& dock = *window->dock();
        // Compared exactly: the width in use keeps its fraction and its full size, and only the
        // shown width is rounded and limited.
        EXPECT_EQ(dock.dockWidth(), c.width);
        EXPECT_EQ(dock.width(), c.shown);
        drag(dock, {1});
        EXPECT_EQ(SettingsFolder::read(widthFile()), c.afterDrag);
    }
}

// The dock may take the window's width less 360, but is never narrower than 300. A window 1000
// wide allows 640; one 600 wide would allow 240, so the minimum wins and the dock stays at 300
// whichever way it is dragged.
TEST_F(AssistantDockTest, DragFollowsThePointerWithinTheWindowsLimits)
{
    struct Case {
        int windowWidth;
        std::vector<int> distances;
        std::vector<double> widths;
    };
    // Moving left widens the dock, and each distance counts from the press, not from the last
    // width. For -500 and then -200 from 400, the first gives 900, held at 640, and the second
    // gives 600 rather than something reckoned from 640.
    const Case cases[] = {
        {1000, {-50}, {450}},
        {1000, {200}, {300}},
        {1000, {-500}, {640}},
        // The edge stays under the pointer once it comes back within the limits.
        {1000, {-500, -200}, {640, 600}},
        {1000, {200, 50}, {300, 350}},
        {1000, {-30, -60, -10, 20}, {430, 460, 410, 380}},
        {600, {-100}, {300}},
        {600, {100}, {300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.distances) + " in " + std::to_string(c.windowWidth));
        QFile::remove(widthFile());
        auto window = host(c.windowWidth);
        AssistantDock& dock = *window->dock();
        EXPECT_EQ(drag(dock, c.distances), c.widths);
        EXPECT_EQ(dock.width(), c.widths.back());
        EXPECT_EQ(SettingsFolder::read(widthFile()), QByteArray::number(c.widths.back()));
    }
}

// The window limits only what is shown. With 1000 in the file, a window 1400 wide would allow 1040
// and shows all 1000, one 1300 wide shows 940, and the width in use stays 1000 throughout, so room
// that comes back is used again.
TEST_F(AssistantDockTest, WidthWiderThanTheWindowAllowsShowsAsMuchAsTheWindowGives)
{
    putWidthFile("1000");
    auto window = host(600);
    AssistantDock& dock = *window->dock();
    EXPECT_EQ(dock.width(), 300);
    for (const auto& [windowWidth, shown] : std::vector<std::pair<int, int>>{{1400, 1000}, {1300, 940}, {1500, 1000}}) {
        window->resize(windowWidth, 700);
        settle();
        EXPECT_EQ(dock.width(), shown) << windowWidth;
    }
    EXPECT_EQ(dock.dockWidth(), 1000);
}

TEST_F(AssistantDockTest, WidthOfTheLastDragIsWhereTheNextDockStarts)
{
    {
        auto window = host();
        drag(*window->dock(), {-80});
        drag(*window->dock(), {30});
    }
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("assistant-dock.txt")}); // no temporary file left
    auto window = host();
    EXPECT_EQ(window->dock()->dockWidth(), 450);
    EXPECT_EQ(window->dock()->width(), 450);
}

// An ordinary rounding of halves upwards would turn 300.5 into 301; here it becomes 300, while
// 301.5 becomes 302. The shown and the saved width must round alike, or a dock would come back one
// pixel off.
TEST_F(AssistantDockTest, SavedAndShownWidthsRoundHalvesToTheEvenNumber)
{
    struct Case {
        QByteArray content;
        int shown;
        QByteArray saved;
    };
    const Case cases[] = {
        {"300.5", 300, "300"},  {"301.5", 302, "302"},  {"302.5", 302, "302"},
        {"412.5", 412, "412"},  {"413.5", 414, "414"},  {"412.49", 412, "412"},
        {" 512.7\n", 513, "513"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        putWidthFile(c.content);
        auto window = host();
        EXPECT_EQ(window->dock()->width(), c.shown);
        // The release alone saves the width: the file with 512.7 and its spaces comes back as a
        // bare 513.
        drag(*window->dock(), {}); // pressed and let go without moving
        EXPECT_EQ(SettingsFolder::read(widthFile()), c.saved);
    }
}

// The width in use lives in the dock, not in the file. The second drag goes on from the 450 of the
// first and reaches 460, although neither could be saved.
TEST_F(AssistantDockTest, FileThatCannotBeWrittenLeavesTheDragWorking)
{
    struct Case {
        const char* name;
        std::function<QString(const SettingsFolder&)> folder;
    };
    // In the first case no folder can be made, because a plain file stands where its parent should
    // be. In the second the folder is there, but a directory already has the width file's name.
    const Case cases[] = {
        {"folder under a file",
         [](const SettingsFolder& f) {
             SettingsFolder::put(f.path(QStringLiteral("blocker")), "x");
             return f.path(QStringLiteral("blocker/Quarlend"));
         }},
        {"width file is a folder",
         [](const SettingsFolder& f) {
             const QString folder = f.path(QStringLiteral("taken"));
             QDir().mkpath(AssistantDock::widthFile(folder));
             return folder;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString where = c.folder(folder);
        AssistantHostWindow window(where);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        AssistantDock& dock = *window.dock();
        EXPECT_EQ(dock.dockWidth(), 400);
        EXPECT_EQ(drag(dock, {-50}), std::vector<double>{450});
        EXPECT_EQ(drag(dock, {-10}), std::vector<double>{460});
        EXPECT_EQ(dock.width(), 460);
        // A directory at that path does not count as a file, so this holds in both cases if
        // nothing was saved.
        EXPECT_FALSE(QFileInfo(AssistantDock::widthFile(where)).isFile());
    }
}

// A width file that cannot be read may hold a width the person chose: the dock starts at the default, says why,
// and never writes over the file.
TEST_F(AssistantDockTest, FileThatCannotBeReadIsNeverWrittenOver)
{
    // EIO, whoever runs the test: the process's memory at address 0 is never mapped.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, widthFile()));
    auto window = host();
    AssistantDock& dock = *window->dock();
    EXPECT_EQ(dock.dockWidth(), 400);
    EXPECT_EQ(platform::StoreReading::problem(widthFile()),
              (platform::StoreProblem{platform::StoreProblem::Kind::Unreadable,
                                      u"Could not read the file '"_qs + widthFile() + u"': Input/output error."_qs}));

    EXPECT_EQ(drag(dock, {-50}), std::vector<double>{450});
    EXPECT_EQ(dock.width(), 450);
    // A save that puts a new file in place of the old one would leave a regular file here, so the
    // link still standing shows that the drag did not replace it.
    EXPECT_TRUE(QFileInfo(widthFile()).isSymLink());
    EXPECT_EQ(folder.entries(), QStringList{u"assistant-dock.txt"_qs});
}

// A width file far too long to hold a number is not read into memory at the start: it holds no width.
TEST_F(AssistantDockTest, FileTooLongToHoldANumberCountsAsNoWidth)
{
    QFile huge(widthFile());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Shifting a plain int by 40 would overflow, hence the cast; the size is 1,099,511,627,776
    // bytes.
    ASSERT_TRUE(huge.resize(qint64(1) << 40)) << "a sparse terabyte"; // takes no room on the disk
    huge.close();
    auto window = host();
    AssistantDock& dock = *window->dock();
    EXPECT_EQ(dock.dockWidth(), 400);
    // Unlike the unreadable file above, this one is not reported as a problem: it simply counts as
    // holding no width.
    EXPECT_EQ(platform::StoreReading::problem(widthFile()), std::nullopt);
}

// The main window starts with the assistant hidden: its panel is built when the dock first shows, over the
// model given before, and then kept.
TEST_F(AssistantDockTest, HiddenDockBuildsNoPanelUntilItShows)
{
    auto assistant = model();
    AssistantHostWindow window(folder.path(QString()));
    AssistantDock& dock = *window.dock();
    // A child hidden by an explicit call stays hidden when its window is shown, so the dock must
    // be hidden before the window comes up.
    dock.hide();
    dock.setAssistant(assistant.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(dock.findChild<AssistantPanel*>(), nullptr);
    EXPECT_EQ(dock.panel(), nullptr);

    dock.show();
    settle();
    AssistantPanel* panel = dock.findChild<AssistantPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(dock.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->assistant(), assistant.get());
    EXPECT_TRUE(button(&dock, QStringLiteral("Pop out"))->isVisible());

    // Hiding and showing again must not build a second panel; the count and the pointer together
    // show that the first one was kept.
    dock.hide();
    dock.show();
    settle();
    EXPECT_EQ(dock.findChildren<AssistantPanel*>().size(), 1);
    EXPECT_EQ(dock.panel(), panel);
}

TEST_F(AssistantDockTest, PopOutShowsTheSameModelInOneWindowAndDockTakesItBack)
{
    auto window = host();
    AssistantDock& dock = *window->dock();
    auto assistant = model();
    dock.setAssistant(assistant.get());
    // Makes the width 450, which differs from the default of 400, so the later checks show that
    // docking restores the width in use and not the default.
    drag(dock, {-50});

    click(&dock, QStringLiteral("Pop out"));
    AssistantWindow* popOut = dock.popOutWindow();
    ASSERT_NE(popOut, nullptr);
    EXPECT_EQ(openWindows(), 1);
    EXPECT_TRUE(popOut->isVisible());
    EXPECT_EQ(popOut->panel()->assistant(), assistant.get());
    // The main window owns the pop-out, not the dock.
    EXPECT_EQ(popOut->parentWidget(), window.get());
    // While popped out the dock takes no room and reports a width of 0, but it keeps the 450 for
    // its return.
    EXPECT_EQ(dock.dockWidth(), 0);
    EXPECT_EQ(dock.width(), 0);
    EXPECT_FALSE(part(dock, "Frame")->isVisible());
    EXPECT_FALSE(part(dock, "Handle")->isVisible());

    // Asked again, the dock keeps its one window.
    Q_EMIT dock.panel()->popOutRequested();
    settle();
    EXPECT_EQ(dock.popOutWindow(), popOut);
    EXPECT_EQ(openWindows(), 1);
    EXPECT_EQ(livingWindows(), 1);

    click(popOut, QStringLiteral("Dock"));
    // The click has settled, so the window popOut pointed to is already deleted and the pointer
    // must not be used from here on.
    EXPECT_EQ(dock.popOutWindow(), nullptr);
    EXPECT_EQ(livingWindows(), 0);
    EXPECT_EQ(dock.dockWidth(), 450);
    EXPECT_EQ(dock.width(), 450);
    EXPECT_TRUE(part(dock, "Frame")->isVisible());
    EXPECT_EQ(dock.panel()->assistant(), assistant.get());

    // And out again: a fresh window over the same model.
    click(&dock, QStringLiteral("Pop out"));
    ASSERT_NE(dock.popOutWindow(), nullptr);
    EXPECT_EQ(dock.popOutWindow()->panel()->assistant(), assistant.get());
    EXPECT_EQ(openWindows(), 1);
}

// Each way of closing must undo all that popping out did: the zero width, the limit on the width,
// and the hidden frame and handle. The start at 480 keeps the result apart from the default of
// 400.
TEST_F(AssistantDockTest, EveryWayThePopOutWindowClosesPutsThePanelBack)
{
    struct Case {
        const char* name;
        std::function<void(AssistantHostWindow&, AssistantWindow&)> close;
        bool dockShown;
    };
    // The last field says whether the dock can be seen right after the close. Hiding the dock or
    // closing the main window takes it off the screen, yet the panel must still be put back.
    const Case cases[] = {
        {"its Dock button", [](AssistantHostWindow&, AssistantWindow& w) { click(&w, QStringLiteral("Dock")); }, true},
        {"its title bar", [](AssistantHostWindow&, AssistantWindow& w) { w.windowHandle()->close(); }, true},
        {"the assistant hidden", [](AssistantHostWindow& h, AssistantWindow&) { h.dock()->hide(); }, false},
        {"the main window closed", [](AssistantHostWindow& h, AssistantWindow&) { h.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putWidthFile("480");
        auto window = host();
        AssistantDock& dock = *window->dock();
        click(&dock, QStringLiteral("Pop out"));
        ASSERT_NE(dock.popOutWindow(), nullptr);

        c.close(*window, *dock.popOutWindow());
        settle();
        EXPECT_EQ(dock.popOutWindow(), nullptr);
        EXPECT_EQ(livingWindows(), 0);
        EXPECT_EQ(dock.dockWidth(), 480);
        EXPECT_EQ(dock.maximumWidth(), 480);
        // isHidden asks about the frame's own flag. isVisible would also be false because the dock
        // or the main window is hidden, and so would fail in the last two cases.
        EXPECT_FALSE(part(dock, "Frame")->isHidden());
        EXPECT_EQ(dock.isVisible(), c.dockShown);
        // The width file keeps the last finished drag's width.
        EXPECT_EQ(SettingsFolder::read(widthFile()), "480");

        // Shown again, the dock is back as it was.
        window->show();
        dock.show();
        settle();
        EXPECT_EQ(dock.width(), 480);
        EXPECT_TRUE(part(dock, "Handle")->isVisible());
    }
}

// The pop-out is a child of the main window, which lives on here, so deleting the dock does not
// delete it through Qt's ownership. The dock itself has to see to it.
TEST_F(AssistantDockTest, RemovingTheDockClosesItsWindow)
{
    auto window = host();
    click(window->dock(), QStringLiteral("Pop out"));
    ASSERT_EQ(openWindows(), 1);
    delete window->dock();
    settle();
    EXPECT_EQ(livingWindows(), 0);
}

// A conversation already out in its own window stays there with its model, while the dock's panel
// moves on to the new one.
TEST_F(AssistantDockTest, NewModelGoesToTheDockedPanelOnly)
{
    auto window = host();
    AssistantDock& dock = *window->dock();
    auto first = model();
    auto second = model();
    dock.setAssistant(first.get());
    click(&dock, QStringLiteral("Pop out"));
    ASSERT_NE(dock.popOutWindow(), nullptr);

    dock.setAssistant(second.get());
    EXPECT_EQ(dock.panel()->assistant(), second.get());
    EXPECT_EQ(dock.popOutWindow()->panel()->assistant(), first.get());
}

// Without a parent the dock is a window itself. There is no window to give the limit of 360 less,
// so a drag of 900 to the left takes 400 all the way to 1300.
TEST_F(AssistantDockTest, DockOutsideAnyWindowPopsOutAWindowWithoutOwner)
{
    AssistantDock dock(folder.path(QString()));
    dock.resize(400, 600);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    // No window sets a maximum.
    EXPECT_EQ(drag(dock, {-900}), std::vector<double>{1300});

    click(&dock, QStringLiteral("Pop out"));
    ASSERT_NE(dock.popOutWindow(), nullptr);
    EXPECT_EQ(dock.popOutWindow()->parentWidget(), nullptr);
    EXPECT_TRUE(dock.popOutWindow()->isWindow());
    click(dock.popOutWindow(), QStringLiteral("Dock"));
    EXPECT_EQ(livingWindows(), 0);
    EXPECT_EQ(dock.dockWidth(), 1300);
}

TEST_F(AssistantDockTest, PopOutWindowHasItsTitleAndSizesAndStartsOverItsOwner)
{
    // The owner is moved first, so that the pop-out has to follow where the owner is and not some
    // fixed place.
    auto window = host();
    window->move(100, 50);
    settle();
    click(window->dock(), QStringLiteral("Pop out"));
    AssistantWindow* popOut = window->dock()->popOutWindow();
    ASSERT_NE(popOut, nullptr);
    EXPECT_EQ(popOut->windowTitle(), QStringLiteral("Quarlend AI Assistant"));
    EXPECT_EQ(popOut->size(), QSize(520, 680));
    // For an owner 1000 by 700 at (100, 50) the centre is (600, 400), which puts the pop-out at
    // (340, 60). QRectF is used because the centre of a QRect is rounded to whole pixels.
    EXPECT_EQ(QRectF(popOut->geometry()).center(), QRectF(window->geometry()).center());
    // Each panel offers only the way to the other place: Dock in the window, Pop out in the dock.
    EXPECT_TRUE(popOut->panel()->canDock());
    EXPECT_FALSE(popOut->panel()->canPopOut());
    EXPECT_TRUE(window->dock()->panel()->canPopOut());
    EXPECT_FALSE(window->dock()->panel()->canDock());

    // Asking for less than the minimum size gives the minimum, 320 by 400.
    popOut->resize(100, 100);
    EXPECT_EQ(popOut->size(), QSize(320, 400));
}

} // namespace
} // namespace quarlend::desktop
