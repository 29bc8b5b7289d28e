/*
 * Opens the settings window over a main window, works it with key presses and mouse clicks, and
 * checks what it shows, what reaches the settings file and whether the showing ends in true or
 * false. Each test writes its settings with store(), starts showAsync as a running task, fetches
 * the window with shownWindow(), acts on it and lets the task finish. That order matters: the
 * window works on the store it was given, so the store must outlive the task. The file's bytes and
 * a count of the store's change signals, both kept by the fixture, tell a save from a dismissal.
 */
#include "desktop/settings/settings_store.h"
#include "desktop/settings/settings_window.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/elided_label.h"

#include "../../common/qt_print.h"
#include "../../core/scoped_env.h"
#include "../recording_launcher.h"
#include "../running_task.h"
#include "../settings_files.h"
#include "../wait_until.h"
#include "../window_input.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace quarlend::desktop {
namespace {

using testing::RunningTask;
using testing::child;
using testing::key;
using testing::SettingsFolder;
using testing::waitUntil;

// The window on the settings of a store, opened over a main window as the application opens it.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuarlendStyles::apply(*qApp, Theme::Light);
        // Qt's own file dialog is made of widgets, so a test can find the picker's name field and
        // type into it; a native dialog would be out of its reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        owner.resize(900, 700);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }

    void TearDown() override
    {
        // A picker or window a failed test left open is closed, so the tasks end while the owner still exists.
        for (QFileDialog* picker : owner.findChildren<QFileDialog*>())
            picker->reject();
        // Runs the events the rejections posted, deferred deletes included. The pickers go first
        // because they are children of the settings windows rejected next.
        QTest::qWait(0);
        for (SettingsWindow* window : owner.findChildren<SettingsWindow*>())
            window->reject();
        QTest::qWait(0);
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    }

    // Stores the settings in the file and opens a store on it, as the application does at start.
    void store(const DesktopSettings& settings)
    {
        // A store of its own writes the file, so this save does not count in changes. The bytes
        // are read back before a window can touch them.
        SettingsStore(path).save(settings);
        fileBefore = SettingsFolder::read(path);
        // Replacing the store destroys the one before it, with its connection; a window open on
        // that one must have finished first. The count of changes carries on, so a test that calls
        // this in a loop and checks the count resets it.
        settingsStore = SettingsStore::open(path);
        QObject::connect(settingsStore.get(), &SettingsStore::changed, [this] { ++changes; });
    }

    // The window showAsync opened, shown and active, or null.
    SettingsWindow* shownWindow()
    {
        SettingsWindow* window = nullptr;
        // The window may appear only after the event loop has run, so it is looked up again on
        // each turn. An absent window and a hidden one both give null once the wait runs out.
        const bool shown = QTest::qWaitFor([&] {
            window = owner.findChild<SettingsWindow*>();
            return window && window->isVisible();
        });
        if (!shown)
            return nullptr;
        // Keyboard focus lives in the active window: without this, QApplication::focusWidget()
        // would not name a box of the settings window.
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window) ? window : nullptr;
    }

    // The members build on each other in this order: path and dataHome need the folder. They are
    // destroyed in reverse, so the owner and any window under it go before the store and the
    // folder.
    SettingsFolder folder;
    const QString path = folder.path(u"desktop.json"_qs);
    // Points the data folder into the test's own folder, which is why the logs folder is expected
    // at data/Quarlend/logs below it.
    core::testing::ScopedEnv dataHome{"XDG_DATA_HOME", folder.path(u"data"_qs).toLocal8Bit()};
    QByteArray fileBefore;
    std::unique_ptr<SettingsStore> settingsStore;
    int changes = 0;
    QMainWindow owner;
};

// Alt and a letter reach each field and button; a field's letter shows in its heading.
TEST_F(SettingsWindowTest, EachFieldAndButtonHasAnAccessKeyOfItsOwn)
{
    store(DesktopSettings{u"contoso"_qs, std::nullopt, false, ThemeChoice::System, false});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    // A map holds one widget for a key, so two widgets sharing a letter could not both count
    // towards the nine entries expected.
    const QMap<QKeySequence, QWidget*> keys = testing::accessKeys(window);
    EXPECT_EQ(keys.size(), 9);
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        // The letter of a push button clicks it instead of moving the focus; pressing Save's in
        // this loop would close the window under test, so the buttons are left out here.
        if (!qobject_cast<QPushButton*>(it.value()))
            testing::expectAccessKeyReaches(window, it.key(), it.value());
    }
    EXPECT_EQ(keys.value(QKeySequence(Qt::ALT | Qt::Key_T)), child<QLineEdit>(window, "TenantBox"));
    EXPECT_EQ(keys.value(QKeySequence(Qt::ALT | Qt::Key_H)), child<QComboBox>(window, "ThemeBox"));
    EXPECT_EQ(keys.value(QKeySequence(Qt::ALT | Qt::Key_S)), child<QPushButton>(window, "SaveButton"));
    key(window, Qt::Key_Escape);
    ASSERT_TRUE(showing.finish());
}

TEST_F(SettingsWindowTest, ShowsTheStoredSettingsModallyOverTheOwner)
{
    // The values stand for tenant, rules file, Azure CLI, theme and diagnostics, in that order.
    // The two flags differ, so check boxes wired to each other's setting would show up below.
    store(DesktopSettings{u"contoso"_qs, u"/home/anna/rules.json"_qs, true, ThemeChoice::Dark, false});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(window->windowTitle(), u"Settings"_qs);
    EXPECT_EQ(window->parentWidget(), &owner);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window->width(), 560);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable
    EXPECT_EQ(child<QLineEdit>(window, "TenantBox")->text(), u"contoso"_qs);
    EXPECT_EQ(child<QLineEdit>(window, "RulesFileBox")->text(), u"/home/anna/rules.json"_qs);
    auto* theme = child<QComboBox>(window, "ThemeBox");
    EXPECT_EQ(theme->currentText(), u"Dark"_qs);
    EXPECT_GE(theme->width(), 200);
    EXPECT_TRUE(child<QCheckBox>(window, "UseAzureCliBox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(window, "DiagnosticsBox")->isChecked());
    EXPECT_FALSE(child<QLabel>(window, "ErrorText")->isVisible());
    // Everything fits: the buttons end inside the window.
    EXPECT_LE(child<QPushButton>(window, "SaveButton")->geometry().bottom(), window->height() - 20);

    window->reject();
    ASSERT_TRUE(showing.finish());
    EXPECT_FALSE(showing.result());
}

// One row of the theme test: a stored theme, and the index and text the box must show for it. An
// index of -1 is Qt's sign for no selection, with an empty text: a stored 7, none of the three
// themes offered, must select nothing rather than fall back to an entry.
struct ThemeShown {
    ThemeChoice stored;
    int index;
    QString text;
};

TEST_F(SettingsWindowTest, ThemeBoxShowsTheStoredThemeOrNothing)
{
    const ThemeShown cases[] = {
        {ThemeChoice::Light, 0, u"Light"_qs},
        {ThemeChoice::Dark, 1, u"Dark"_qs},
        {ThemeChoice::System, 2, u"System"_qs},
        {ThemeChoice(7), -1, QString()},
    };
    // Each pass gets a store and a window of its own. The window is finished at the end of the
    // pass, since the next store() destroys the store it works on and shownWindow() could find the
    // old window.
    for (const ThemeShown& c : cases) {
        SCOPED_TRACE(c.index);
        DesktopSettings settings;
        settings.theme = c.stored;
        store(settings);
        RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
        SettingsWindow* window = shownWindow();
        ASSERT_NE(window, nullptr);

        auto* theme = child<QComboBox>(window, "ThemeBox");
        EXPECT_EQ(theme->count(), 3);
        EXPECT_EQ(theme->currentIndex(), c.index);
        EXPECT_EQ(theme->currentText(), c.text);

        window->reject();
        ASSERT_TRUE(showing.finish());
    }
}

TEST_F(SettingsWindowTest, EmptySettingsShowThePlaceholders)
{
    store(DesktopSettings{});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(child<QLineEdit>(window, "TenantBox")->placeholderText(), u"Your home tenant"_qs);
    EXPECT_EQ(child<QLineEdit>(window, "RulesFileBox")->placeholderText(), u"None"_qs);
    EXPECT_EQ(child<QLineEdit>(window, "TenantBox")->text(), QString());

    window->reject();
    ASSERT_TRUE(showing.finish());
}

TEST_F(SettingsWindowTest, EditedSettingsAreSavedWithEnterAndTheWindowClosesWithTrue)
{
    // Light is the first entry of the theme box, so one Down below must land on Dark; both flags
    // start false, so one Space each turns them on.
    store(DesktopSettings{std::nullopt, std::nullopt, false, ThemeChoice::Light, false});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    // The tenant box has the focus first; Tab walks the window in reading order.
    ASSERT_EQ(QApplication::focusWidget(), child<QLineEdit>(window, "TenantBox"));
    QTest::keyClicks(QApplication::focusWidget(), u"  contoso.onmicrosoft.com "_qs);
    // Three Tabs lead from the tenant box to the theme box, so two stops lie between them; a
    // control added there changes the count.
    key(window, Qt::Key_Tab);
    key(window, Qt::Key_Tab);
    key(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), child<QComboBox>(window, "ThemeBox"));
    key(window, Qt::Key_Down); // Dark
    key(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), child<QCheckBox>(window, "UseAzureCliBox"));
    key(window, Qt::Key_Space);
    key(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), child<QCheckBox>(window, "DiagnosticsBox"));
    key(window, Qt::Key_Space);
    // The focus is on a check box, which makes no use of Return, so the key is left to the window
    // and must act as Save.
    key(window, Qt::Key_Return);

    ASSERT_TRUE(showing.finish());
    EXPECT_TRUE(showing.result());
    const DesktopSettings saved{u"contoso.onmicrosoft.com"_qs, std::nullopt, true, ThemeChoice::Dark, true};
    // The file is read by a fresh store and the memory through the open one, since either could be
    // right without the other. Four settings were edited, yet the store reports one change for the
    // save.
    EXPECT_EQ(SettingsStore(path).load(), saved);
    EXPECT_EQ(settingsStore->current(), saved);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(owner.findChild<SettingsWindow*>(), nullptr); // made for one showing
}

TEST_F(SettingsWindowTest, UnchangedSettingsAreSavedAgainWithTheSaveButton)
{
    const DesktopSettings stored{u"contoso"_qs, std::nullopt, false, ThemeChoice(7), true};
    store(stored);
    // This text, put here after the store was opened, goes away only if Save writes the file. A
    // save skipped because no field was edited would leave it, and the load below would not give
    // the stored values.
    SettingsFolder::put(path, "changed behind the store's back");
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    QTest::mouseClick(child<QPushButton>(window, "SaveButton"), Qt::LeftButton);

    ASSERT_TRUE(showing.finish());
    EXPECT_TRUE(showing.result());
    DesktopSettings saved = stored;
    saved.theme = ThemeChoice::System; // the box showed no theme
    EXPECT_EQ(SettingsStore(path).load(), saved);
    EXPECT_EQ(changes, 1);
}

struct Dismissal {
    const char* gesture;
    std::function<void(SettingsWindow*)> act;
};

TEST_F(SettingsWindowTest, CancelEscapeAndClosingLeaveTheStoreUntouched)
{
    // The last row closes the native window rather than the dialog, which is how a close request
    // from the window manager comes in; the dialog must treat it as a rejection.
    const Dismissal dismissals[] = {
        {"click Cancel",
         [](SettingsWindow* w) { QTest::mouseClick(child<QPushButton>(w, "CancelButton"), Qt::LeftButton); }},
        {"Escape in the tenant box", [](SettingsWindow* w) { key(w, Qt::Key_Escape); }},
        {"Escape on a check box",
         [](SettingsWindow* w) {
             child<QCheckBox>(w, "DiagnosticsBox")->setFocus();
             key(w, Qt::Key_Escape);
         }},
        {"the window closed by the desktop", [](SettingsWindow* w) { w->windowHandle()->close(); }},
    };
    for (const Dismissal& d : dismissals) {
        SCOPED_TRACE(d.gesture);
        store(DesktopSettings{u"contoso"_qs, std::nullopt, false, ThemeChoice::Light, false});
        changes = 0;
        RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
        SettingsWindow* window = shownWindow();
        ASSERT_NE(window, nullptr);
        QTest::keyClicks(child<QLineEdit>(window, "TenantBox"), u"-west"_qs);
        QTest::mouseClick(child<QCheckBox>(window, "UseAzureCliBox"), Qt::LeftButton);
        // The click can move the focus to the check box; the row for Escape in the tenant box
        // needs it back here.
        child<QLineEdit>(window, "TenantBox")->setFocus();

        d.act(window);

        ASSERT_TRUE(showing.finish());
        EXPECT_FALSE(showing.result());
        EXPECT_EQ(SettingsFolder::read(path), fileBefore);
        EXPECT_EQ(settingsStore->current().tenantId, u"contoso"_qs);
        EXPECT_EQ(changes, 0);
    }
}

// The refusal shows in the window, which grows to fit it and stays open; a corrected path then saves.
TEST_F(SettingsWindowTest, RulesFileThatIsNoFileShowsTheErrorAndKeepsTheWindowOpen)
{
    store(DesktopSettings{});
    // The name looks like markup, so that the plain-text check on the error label has something to
    // guard. The slash of its closing tag also makes it two nested folders, which mkpath creates
    // together. Since the path exists, it is refused for being a folder, not for being missing.
    const QString rulesFolder = folder.path(u"<b>rules</b>"_qs);
    ASSERT_TRUE(QDir().mkpath(rulesFolder));
    SettingsFolder::put(folder.path(u"quarlend.json"_qs), "{}");
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);
    const int heightBefore = window->height();

    auto* rules = child<QLineEdit>(window, "RulesFileBox");
    QTest::mouseClick(rules, Qt::LeftButton);
    // The spaces around the path are to be trimmed: the error below shows it without them.
    QTest::keyClicks(rules, u" "_qs + rulesFolder + u" "_qs);
    key(window, Qt::Key_Return);

    auto* error = child<QLabel>(window, "ErrorText");
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 1000));
    EXPECT_EQ(error->text(), u"Rules file not found: "_qs + rulesFolder);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error->property("class").toStringList().contains(u"error"_qs));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(showing.finished());
    EXPECT_EQ(SettingsFolder::read(path), fileBefore);
    EXPECT_GT(window->height(), heightBefore);
    EXPECT_LT(error->geometry().bottom(), child<QPushButton>(window, "SaveButton")->geometry().top());
    EXPECT_LE(child<QPushButton>(window, "SaveButton")->geometry().bottom(), window->height());

    // Selecting the refused path lets the typing replace it; otherwise the new path would be added
    // to the old text.
    rules->selectAll();
    QTest::keyClicks(rules, folder.path(u"quarlend.json"_qs));
    key(window, Qt::Key_Return);

    ASSERT_TRUE(showing.finish());
    EXPECT_TRUE(showing.result());
    EXPECT_EQ(SettingsStore(path).load().rulesFile, folder.path(u"quarlend.json"_qs));
}

struct PickerAnswer {
    const char* gesture;
    bool choose; // the file is typed into the picker and Enter pressed, else Escape
};

TEST_F(SettingsWindowTest, BrowseFillsTheRulesFileBoxWithThePickedFile)
{
    const QString picked = folder.path(u"rules/quarlend.json"_qs);
    ASSERT_TRUE(QDir().mkpath(folder.path(u"rules"_qs)));
    SettingsFolder::put(picked, "{}");
    const PickerAnswer answers[] = {{"a file picked", true}, {"the picker cancelled", false}};
    for (const PickerAnswer& a : answers) {
        SCOPED_TRACE(a.gesture);
        store(DesktopSettings{std::nullopt, u"/home/anna/old.json"_qs, false, ThemeChoice::System, false});
        RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
        SettingsWindow* window = shownWindow();
        ASSERT_NE(window, nullptr);

        QTest::mouseClick(child<QPushButton>(window, "BrowseButton"), Qt::LeftButton);
        QFileDialog* picker = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            picker = window->findChild<QFileDialog*>();
            return picker && picker->isVisible();
        }));
        EXPECT_EQ(picker->windowTitle(), u"Choose a quarlend.json rules file"_qs);
        EXPECT_EQ(picker->nameFilters(), QStringList{u"Rules file (*.json)"_qs});
        EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(picker->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(picker->windowModality(), Qt::WindowModal);
        QApplication::setActiveWindow(picker);
        ASSERT_TRUE(QTest::qWaitForWindowActive(picker));
        if (a.choose) {
            // This is the object name Qt gives the name field in its own dialog, so the lookup
            // depends on native dialogs being off.
            auto* fileName = child<QLineEdit>(picker, "fileNameEdit");
            ASSERT_NE(fileName, nullptr);
            QTest::keyClicks(fileName, picked);
            QTest::keyClick(fileName, Qt::Key_Return);
        } else {
            key(picker, Qt::Key_Escape);
        }

        auto* rules = child<QLineEdit>(window, "RulesFileBox");
        const QString expected = a.choose ? picked : u"/home/anna/old.json"_qs;
        // The box is read after the picker has gone from the window's children, not merely been
        // hidden.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<QFileDialog*>() == nullptr; }));
        EXPECT_EQ(rules->text(), expected);
        EXPECT_TRUE(window->isVisible());

        window->reject();
        ASSERT_TRUE(showing.finish());
        // Picking fills the box and saves nothing: with the window then rejected, the file keeps
        // its bytes in both rows.
        EXPECT_EQ(SettingsFolder::read(path), fileBefore);
    }
}

TEST_F(SettingsWindowTest, LogsFolderIsShownSmallAndOpensInTheFileManager)
{
    const QString logs = folder.path(u"data/Quarlend/logs"_qs);
    const testing::RecordingLauncher launcher;
    store(DesktopSettings{});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    auto* text = child<ElidedLabel>(window, "LogsFolderText");
    EXPECT_EQ(text->text(), logs);
    EXPECT_EQ(text->toolTip(), logs);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->property("class").toStringList().contains(u"muted"_qs));
    EXPECT_EQ(QFontInfo(text->font()).pixelSize(), 12);

    QTest::mouseClick(child<QPushButton>(window, "OpenLogsButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !launcher.opened().isEmpty(); }));
    EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl::fromLocalFile(logs)});
    // Nothing in the test itself creates the folder, so it must have been made by the time it is
    // opened.
    EXPECT_TRUE(QFileInfo(logs).isDir());
    EXPECT_TRUE(window->isVisible());

    window->reject();
    ASSERT_TRUE(showing.finish());
}

TEST_F(SettingsWindowTest, ALogsFolderTheDesktopCannotOpenSaysWhyOnTheErrorLine)
{
    const testing::RecordingLauncher launcher(testing::RecordingLauncher::Desktop::HasNoProgram);
    store(DesktopSettings{});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);
    auto* error = child<QLabel>(window, "ErrorText");

    QTest::mouseClick(child<QPushButton>(window, "OpenLogsButton"), Qt::LeftButton);

    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), u"Could not open the logs folder: xdg-open: no method available for opening '"_qs +
                                 folder.path(u"data/Quarlend/logs"_qs) + u"'"_qs);
    EXPECT_LE(child<QPushButton>(window, "SaveButton")->geometry().bottom(), window->height() - 20);
    EXPECT_TRUE(window->isVisible());

    window->reject();
    ASSERT_TRUE(showing.finish());
}

// A logs folder too long for the row is cut at its end; the tool tip still gives all of it.
TEST_F(SettingsWindowTest, LongLogsFolderIsCutWithAnEllipsis)
{
    // 5 characters, 8 times 22 and 4 make 185; with /Quarlend/logs the folder has 199, far more
    // than fits beside the button in a window 560 pixels wide.
    const QString data = u"/srv/"_qs + QString(u"very-long-folder-name/"_qs).repeated(8) + u"data"_qs;
    // Set before the window opens, so that the window sees the long path; it covers the fixture's
    // own value and is destroyed before it.
    core::testing::ScopedEnv longDataHome("XDG_DATA_HOME", data.toLocal8Bit());
    store(DesktopSettings{});
    RunningTask<bool> showing(SettingsWindow::showAsync(*settingsStore, &owner));
    SettingsWindow* window = shownWindow();
    ASSERT_NE(window, nullptr);

    auto* text = child<ElidedLabel>(window, "LogsFolderText");
    EXPECT_EQ(window->width(), 560);
    EXPECT_EQ(text->toolTip(), data + u"/Quarlend/logs"_qs);
    EXPECT_TRUE(text->shownText().endsWith(QChar(0x2026))) << text->shownText().toStdString();
    EXPECT_LT(text->geometry().right(), child<QPushButton>(window, "OpenLogsButton")->geometry().left());

    window->reject();
    ASSERT_TRUE(showing.finish());
}

} // namespace
} // namespace quarlend::desktop

