/*
 * Tests the password and name dialogs, the rule for which window owns a dialog, and which paths
 * may be opened, on real Qt widgets. A test starts a coroutine of VellamontWindows in a
 * RunningTask, which stays pending while the dialog is open; shown() waits for that dialog and
 * makes it active, the key, type and click helpers act on it, and finish() waits for the answer.
 * The keyboard helpers follow the focus, so a dialog has to be active before they are used. Opened
 * paths end in a RecordingLauncher, whose list is compared with the expected URLs.
 */
#include "app/open_windows.h"
#include "app/services/vellamont_windows.h"
#include "app/views/name_window.h"
#include "app/views/password_window.h"
#include "desktop/styles/quarlend_styles.h"

#include "../common/qt_print.h"
#include "../desktop/recording_launcher.h"
#include "../desktop/running_task.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

// gtest finds a printer through the printed type's namespace: QUrl's is the global one.
void PrintTo(const QUrl& url, std::ostream* os)
{
    *os << url.toString().toStdString();
}

namespace quarlend::app {

// Shows the password, which the answer's own toString leaves out, so a failed comparison tells
// which text came back.
void PrintTo(const SqlPasswordAnswer& answer, std::ostream* os)
{
    *os << "{\"" << answer.password.toStdString() << "\", remember " << answer.remember << '}';
}

namespace {

using desktop::testing::RecordingLauncher;
using desktop::testing::RunningTask;

// A missing widget is recorded as a failure but does not end the test, and null is returned. The
// names are Qt object names, so renaming a widget in a dialog has to be matched here.
template <typename Widget>
Widget* child(QWidget* window, const char* name)
{
    auto* found = window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The focused widget, or the window itself, gets the key, as on a desktop.
void key(QWidget* window, Qt::Key key)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == window ? focus : window, key);
}

void type(QWidget* window, const QString& text)
{
    // Typing goes where the focus is, so a test that types without clicking first also depends on
    // the dialog having put the focus in its box.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClicks(focus && focus->window() == window ? focus : window, text);
}

void click(QWidget* window, const char* name)
{
    QTest::mouseClick(child<QPushButton>(window, name), Qt::LeftButton);
}

// The service over a shown main window, with the owner rule of the tool.
class VellamontWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop::QuarlendStyles::apply(*qApp, desktop::Theme::Light);
        main.resize(900, 700);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        openWindows.setMainWindow(&main);
    }

    void TearDown() override
    {
        // A dialog a failed test left open is cancelled, newest first, so the tasks end while the owners exist.
        for (int round = 0; round < 3; ++round) {
            // findChildren searches the whole tree, so it also finds a dialog owned by another
            // dialog.
            for (QDialog* dialog : main.findChildren<QDialog*>()) {
                if (dialog->isVisible())
                    dialog->reject();
            }
            QTest::qWait(0);
        }
    }

    // The newest dialog of that kind, shown and active.
    template <typename Dialog>
    Dialog* shown()
    {
        // The task creates the dialog, so the list is read anew on each poll, and its last entry
        // is taken. Null comes back when no such dialog becomes visible and active in time; the
        // tests assert on that before using it.
        Dialog* dialog = nullptr;
        const bool visible = QTest::qWaitFor([&] {
            const QList<Dialog*> dialogs = main.findChildren<Dialog*>();
            dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
            return dialog && dialog->isVisible();
        });
        if (!visible)
            return nullptr;
        // The key and type helpers rely on focusWidget, which needs an active window.
        QApplication::setActiveWindow(dialog);
        return QTest::qWaitForWindowActive(dialog) ? dialog : nullptr;
    }

    QMainWindow main;
    OpenWindows openWindows;
    // The owner is worked out through the lambda when a dialog is opened, not fixed here; that
    // lets a second dialog be owned by the first.
    VellamontWindows windows{[this] { return openWindows.owner(); }};
};

// What the dialog's box holds at the moment the dialog reports that it closed.
struct BoxWhenClosed {
    // Must be made before the gesture that closes the dialog and stay in place until then, since
    // the connection keeps its address. The text remains nullopt if finished is never emitted, so
    // a match with an empty string proves both the signal and the emptied box.
    explicit BoxWhenClosed(PasswordWindow* window)
    {
        auto* box = window->findChild<QLineEdit*>(QStringLiteral("PasswordBox"));
        QObject::connect(window, &QDialog::finished, window, [this, box] { text = box->text(); });
    }
    std::optional<QString> text;
};

// Empty text and text of blanks and tabs count as no reason, so the line stays hidden just as it
// does for nullopt.
TEST_F(VellamontWindowsTest, PasswordDialogShowsWhoseAndWhyAndHidesTheTypedText)
{
    struct Case {
        std::optional<QString> reason;
        bool reasonShown;
    };
    const Case cases[] = {
        {u"The server refused the password for sa."_qs, true},
        {std::nullopt, false},
        {u""_qs, false},
        {u" \t "_qs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.value_or(u"none"_qs).toStdString());
        RunningTask<std::optional<SqlPasswordAnswer>> asking(
            windows.askPasswordAsync(u"sql01.contoso.example"_qs, u"sa"_qs, c.reason));
        PasswordWindow* window = shown<PasswordWindow>();
        ASSERT_NE(window, nullptr);

        EXPECT_EQ(window->parentWidget(), &main);
        EXPECT_EQ(window->windowModality(), Qt::WindowModal);
        EXPECT_EQ(window->width(), 460);
        // Equal limits mean that the dialog has a fixed size.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_EQ(child<QLabel>(window, "Heading")->text(), u"Password for sa on sql01.contoso.example"_qs);
        auto* reason = child<QLabel>(window, "Reason");
        EXPECT_EQ(reason->isVisible(), c.reasonShown);
        if (c.reasonShown) {
            EXPECT_EQ(reason->text(), *c.reason);
        }
        auto* box = child<QLineEdit>(window, "PasswordBox");
        EXPECT_EQ(QApplication::focusWidget(), box);
        EXPECT_EQ(box->placeholderText(), u"Password"_qs);
        type(window, u"s3 t"_qs);
        // The typed s3 t is four characters, the blank included, so four bullets must show.
        EXPECT_EQ(box->displayText(), QString(4, QChar(0x2022)));

        key(window, Qt::Key_Escape);
        ASSERT_TRUE(asking.finish());
    }
}

// A gesture either accepts the dialog, with the text exactly as typed, or leaves it without an
// answer. A password is not trimmed, so three blanks come back as three blanks; the name dialog
// does trim.
TEST_F(VellamontWindowsTest, PasswordDialogAnswersWhatWasTypedAndEmptiesItsBox)
{
    struct Case {
        const char* gesture;
        std::function<void(PasswordWindow*)> act;
        std::optional<SqlPasswordAnswer> answer;
    };
    const Case cases[] = {
        {"three blanks and Enter",
         [](PasswordWindow* w) {
             type(w, u"   "_qs);
             key(w, Qt::Key_Return);
         },
         SqlPasswordAnswer{u"   "_qs, false}},
        {"typed, Remember ticked, OK clicked",
         [](PasswordWindow* w) {
             type(w, u" Pa ss "_qs);
             QTest::mouseClick(child<QCheckBox>(w, "RememberBox"), Qt::LeftButton);
             click(w, "OkButton");
         },
         SqlPasswordAnswer{u" Pa ss "_qs, true}},
        {"typed and Escape",
         [](PasswordWindow* w) {
             type(w, u"secret"_qs);
             key(w, Qt::Key_Escape);
         },
         std::nullopt},
        {"typed and Cancel clicked",
         [](PasswordWindow* w) {
             type(w, u"secret"_qs);
             click(w, "CancelButton");
         },
         std::nullopt},
        {"typed and closed by the desktop",
         [](PasswordWindow* w) {
             type(w, u"secret"_qs);
             // Closes the platform window, as a title bar's close button does, instead of going
             // through a widget of the dialog.
             w->windowHandle()->close();
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        RunningTask<std::optional<SqlPasswordAnswer>> asking(
            windows.askPasswordAsync(u"sql01"_qs, u"sa"_qs, std::nullopt));
        PasswordWindow* window = shown<PasswordWindow>();
        ASSERT_NE(window, nullptr);
        BoxWhenClosed box(window);

        c.act(window);

        ASSERT_TRUE(asking.finish());
        EXPECT_EQ(asking.result(), c.answer);
        // The password is already out of the box when finished is emitted, whether the dialog was
        // accepted or left.
        EXPECT_EQ(box.text, u""_qs);
        EXPECT_EQ(main.findChild<PasswordWindow*>(), nullptr); // made for one question
    }
}

// An empty box, unlike one with blanks, is no answer: Enter and OK leave the task pending, the
// dialog open and the focus in the box. One character is then enough for the same dialog to
// answer.
TEST_F(VellamontWindowsTest, PasswordDialogStaysOpenOnAnEmptyBox)
{
    RunningTask<std::optional<SqlPasswordAnswer>> asking(windows.askPasswordAsync(u"sql01"_qs, u"sa"_qs, {}));
    PasswordWindow* window = shown<PasswordWindow>();
    ASSERT_NE(window, nullptr);

    key(window, Qt::Key_Return);
    click(window, "OkButton");
    // Lets pending events run, so that a close set off by mistake would show in the checks below.
    QTest::qWait(0);

    EXPECT_FALSE(asking.finished());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window->findChild<QLineEdit*>(u"PasswordBox"_qs));
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label->objectName() == u"Reason"_qs) {
            EXPECT_FALSE(label->isVisible()); // no message either
        }
    }
    type(window, u"x"_qs);
    key(window, Qt::Key_Return);
    ASSERT_TRUE(asking.finish());
    EXPECT_EQ(asking.result(), (SqlPasswordAnswer{u"x"_qs, false}));
}

TEST_F(VellamontWindowsTest, TheRevealButtonShowsAndHidesThePassword)
{
    RunningTask<std::optional<SqlPasswordAnswer>> asking(windows.askPasswordAsync(u"sql01"_qs, u"sa"_qs, {}));
    PasswordWindow* window = shown<PasswordWindow>();
    ASSERT_NE(window, nullptr);
    auto* box = child<QLineEdit>(window, "PasswordBox");
    auto* reveal = child<QAction>(window, "RevealButton");
    QToolButton* button = nullptr;
    // An action put into a line edit is shown by a tool button, and a click needs that button. It
    // is picked from the objects the action is attached to; the cast passes over those of other
    // types.
    for (QObject* shownIn : reveal->associatedObjects()) {
        if (auto* candidate = qobject_cast<QToolButton*>(shownIn))
            button = candidate;
    }
    ASSERT_NE(button, nullptr);
    type(window, u"s3cret"_qs);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(box->displayText(), u"s3cret"_qs);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(box->displayText(), QString(6, QChar(0x2022)));

    key(window, Qt::Key_Return);
    ASSERT_TRUE(asking.finish());
    EXPECT_EQ(asking.result(), (SqlPasswordAnswer{u"s3cret"_qs, false}));
}

TEST(SqlPasswordAnswerText, NamesTheRememberFlagButNeverThePassword)
{
    const QString text = SqlPasswordAnswer{u"Tr0ub4dor"_qs, true}.toString();
    EXPECT_EQ(text, u"SqlPasswordAnswer { Remember = True }"_qs);
}

TEST_F(VellamontWindowsTest, NameDialogStartsWithTheInitialNameSelected)
{
    RunningTask<std::optional<QString>> asking(
        windows.askNameAsync(u"Rename the list"_qs, u"Every shop"_qs, [](const QString&) { return std::nullopt; }));
    NameWindow* window = shown<NameWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), u"Rename the list"_qs);
    EXPECT_EQ(child<QLabel>(window, "Heading")->text(), u"Rename the list"_qs);
    EXPECT_EQ(child<QLineEdit>(window, "NameBox")->placeholderText(), u"Such as Every shop"_qs);
    EXPECT_FALSE(child<QLabel>(window, "Problem")->isVisible());
    EXPECT_EQ(window->width(), 420);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    // Nothing clears the box before the typing, so the result proves the selection: with the
    // cursor merely at the end of the initial name the answer would be Every shopTwo shops.
    type(window, u"Two shops"_qs);
    key(window, Qt::Key_Return);

    ASSERT_TRUE(asking.finish());
    EXPECT_EQ(asking.result(), u"Two shops"_qs);
}

// Takes one dialog through two refusals and an acceptance. The validator gets the trimmed name
// once for each Enter or OK, not for each typed character. A name of blanks reaches it as an empty
// text, so refusing that is the validator's task and not the dialog's.
TEST_F(VellamontWindowsTest, NameDialogShowsTheValidatorsLastRefusalUntilItAccepts)
{
    QStringList asked;
    // Decides by the number of the call and not by the name, which ties each message to one
    // attempt.
    auto validator = [&asked](const QString& name) -> std::optional<QString> {
        asked << name;
        if (asked.size() == 1)
            return u"A list named Shops exists already."_qs;
        if (asked.size() == 2)
            return u"Give the list a name."_qs;
        return std::nullopt;
    };
    RunningTask<std::optional<QString>> asking(windows.askNameAsync(u"New list"_qs, u"  Shops  "_qs, validator));
    NameWindow* window = shown<NameWindow>();
    ASSERT_NE(window, nullptr);
    auto* box = child<QLineEdit>(window, "NameBox");
    auto* problem = child<QLabel>(window, "Problem");
    const int heightWithoutProblem = window->height();

    // Tries the initial name as it stands: the box was given Shops with blanks around it, and the
    // validator sees Shops.
    key(window, Qt::Key_Return);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), u"A list named Shops exists already."_qs);
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_GT(window->height(), heightWithoutProblem); // the window grows to show the line

    // Selecting first makes the typing replace the old name instead of adding to it.
    box->selectAll();
    type(window, u"   "_qs);
    click(window, "OkButton");
    EXPECT_EQ(problem->text(), u"Give the list a name."_qs);
    EXPECT_TRUE(window->isVisible());

    box->selectAll();
    type(window, u" Old shops "_qs);
    key(window, Qt::Key_Return);

    ASSERT_TRUE(asking.finish());
    EXPECT_EQ(asking.result(), u"Old shops"_qs);
    EXPECT_EQ(asked, (QStringList{u"Shops"_qs, u""_qs, u"Old shops"_qs}));
}

// The dialog starts with Shops and the validator would take it, so a name in the result would mean
// that leaving the dialog was mistaken for accepting it.
TEST_F(VellamontWindowsTest, NameDialogGivesNoNameWhenItIsLeft)
{
    const std::pair<const char*, std::function<void(NameWindow*)>> gestures[] = {
        {"Escape", [](NameWindow* w) { key(w, Qt::Key_Escape); }},
        {"Cancel", [](NameWindow* w) { click(w, "CancelButton"); }},
        {"closed by the desktop", [](NameWindow* w) { w->windowHandle()->close(); }},
    };
    for (const auto& [gesture, act] : gestures) {
        SCOPED_TRACE(gesture);
        RunningTask<std::optional<QString>> asking(
            windows.askNameAsync(u"New list"_qs, u"Shops"_qs, [](const QString&) { return std::nullopt; }));
        NameWindow* window = shown<NameWindow>();
        ASSERT_NE(window, nullptr);
        act(window);
        ASSERT_TRUE(asking.finish());
        EXPECT_EQ(asking.result(), std::nullopt);
    }
}

// Uses the dialog without the service. No validator is set, so the name is accepted, again without
// its outer blanks, and calling onOk directly gives the result without a click.
TEST(NameWindowDefaults, AskForAListNameAndAcceptAnyName)
{
    NameWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), u"List name"_qs);
    EXPECT_EQ(window.findChild<QLabel*>(u"Heading"_qs)->text(), u""_qs);
    QTest::keyClicks(window.findChild<QLineEdit*>(u"NameBox"_qs), u" anything "_qs);
    window.onOk();
    EXPECT_EQ(window.name(), u"anything"_qs);
    EXPECT_EQ(window.result(), QDialog::Accepted);
}


// The rule every modal dialog of the tool follows: the newest open window owns it, else the main window.
TEST_F(VellamontWindowsTest, ADialogOpenedFromADialogIsOwnedByIt)
{
    EXPECT_EQ(openWindows.owner(), &main);
    RunningTask<std::optional<QString>> naming(
        windows.askNameAsync(u"New list"_qs, QString(), [](const QString&) { return std::nullopt; }));
    NameWindow* nameWindow = shown<NameWindow>();
    ASSERT_NE(nameWindow, nullptr);
    EXPECT_EQ(nameWindow->parentWidget(), &main);
    EXPECT_EQ(openWindows.owner(), nameWindow);

    // The name dialog is still pending here, so two tasks are open at once and the owner rule must
    // give the newer window.
    RunningTask<std::optional<SqlPasswordAnswer>> asking(windows.askPasswordAsync(u"sql01"_qs, u"sa"_qs, {}));
    PasswordWindow* passwordWindow = shown<PasswordWindow>();
    ASSERT_NE(passwordWindow, nullptr);
    EXPECT_EQ(passwordWindow->parentWidget(), nameWindow);

    // The inner dialog goes first, as it is a child of the outer one. Ownership then falls back
    // one step at a time, to nameWindow and then to main.
    key(passwordWindow, Qt::Key_Escape);
    ASSERT_TRUE(asking.finish());
    EXPECT_EQ(openWindows.owner(), nameWindow);
    key(nameWindow, Qt::Key_Escape);
    ASSERT_TRUE(naming.finish());
    EXPECT_EQ(openWindows.owner(), &main);

    // A window shown after the main one owns the next dialog until it is hidden; menus and tool tips never do.
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QWidget popup(nullptr, Qt::Popup);
    // The popup is shown later than other, so it would win if the newest window of any kind
    // counted.
    popup.show();
    EXPECT_EQ(openWindows.owner(), &other);
    popup.hide();
    other.hide();
    EXPECT_EQ(openWindows.owner(), &main);
}

// The main window is just the last resort: without one, a shown window still counts as owner while
// it is open, and closing it brings the null back.
TEST(OpenWindowsAlone, WithoutAMainWindowNoWindowOwnsADialog)
{
    OpenWindows openWindows;
    EXPECT_EQ(openWindows.owner(), nullptr);
    QWidget shownAndClosed;
    shownAndClosed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shownAndClosed));
    EXPECT_EQ(openWindows.owner(), &shownAndClosed);
    shownAndClosed.close();
    EXPECT_EQ(openWindows.owner(), nullptr);
}

// Drives a task without a value to its end.
QCoro::Task<bool> ended(QCoro::Task<> task)
{
    // The bool gives RunningTask a result to hold. The task is taken by value, so it lives in this
    // coroutine until it has ended.
    co_await std::move(task);
    co_return true;
}

TEST(VellamontWindowsWithoutOwner, EveryOperationEndsAtOnceShowingNothing)
{
    RecordingLauncher launcher;
    VellamontWindows windows([] { return static_cast<QWidget*>(nullptr); });
    // A folder that exists would be opened if there were an owner, so an empty launcher list comes
    // from the missing owner and not from the path.
    const QString folder = QDir::tempPath();

    RunningTask<std::optional<SqlPasswordAnswer>> password(windows.askPasswordAsync(u"s"_qs, u"u"_qs, {}));
    RunningTask<std::optional<QString>> name(
        windows.askNameAsync(u"h"_qs, u"i"_qs, [](const QString&) { return std::nullopt; }));
    RunningTask<std::optional<QString>> script(windows.pickScriptAsync());
    RunningTask<std::optional<QString>> pickedFolder(windows.pickFolderAsync(u"Choose a folder"_qs));
    RunningTask<std::optional<QString>> project(windows.pickProjectAsync());
    RunningTask<std::optional<QString>> saved(windows.pickSaveProjectAsync(u"Shops.vellamont.json"_qs));
    RunningTask<bool> opened(ended(windows.openFileAsync(folder)));

    // At once, without any event handled.
    ASSERT_TRUE(password.finished() && name.finished() && script.finished() && pickedFolder.finished() &&
                project.finished() && saved.finished() && opened.finished());
    EXPECT_EQ(password.result(), std::nullopt);
    for (const auto* answer : {&name, &script, &pickedFolder, &project, &saved})
        EXPECT_EQ(answer->result(), std::nullopt);
    EXPECT_TRUE(launcher.opened().isEmpty());
    // A dialog shown without a parent would be a top-level widget, so this would find it.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QDialog*>(window), nullptr);
}

// A path can come from a project file: only a SQL script or a folder reaches the desktop's launcher.
TEST_F(VellamontWindowsTest, OpensOnlyScriptsAndFolders)
{
    QTemporaryDir temp;
    const QDir dir(temp.path());
    // The files all get the same contents, so what is opened depends on name, kind and link
    // target, not on what is inside. An empty permission set leaves the defaults; just tool is
    // given its own, to make it executable.
    auto put = [&dir](const QString& name, QFileDevice::Permissions permissions = {}) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nExec=sh -c 'touch /tmp/owned'\n");
        file.close();
        if (permissions.toInt() != 0)
            file.setPermissions(permissions);
    };
    ASSERT_TRUE(dir.mkdir(u"scripts"_qs));
    // A folder with a script's ending: it is opened as a folder.
    ASSERT_TRUE(dir.mkdir(u"old.sql"_qs));
    put(u"daily.sql"_qs);
    put(u"Weekly.SQL"_qs);
    put(u"launch.desktop"_qs);
    put(u"tool"_qs, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    put(u"notes.txt"_qs);
    // Links are judged by their target. today.sql leads to daily.sql and opens under that name;
    // launch.sql and tool.sql have the right ending themselves but lead to files without it.
    ASSERT_TRUE(QFile::link(dir.filePath(u"daily.sql"_qs), dir.filePath(u"today.sql"_qs)));
    ASSERT_TRUE(QFile::link(dir.filePath(u"launch.desktop"_qs), dir.filePath(u"launch.sql"_qs)));
    ASSERT_TRUE(QFile::link(dir.filePath(u"tool"_qs), dir.filePath(u"tool.sql"_qs)));
    // A pipe is neither a folder nor a regular file, so the .sql ending alone must not be enough.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(u"pipe.sql"_qs)).constData(), 0600), 0);
    // The service opens the resolved path, and the temporary path may itself run through a link,
    // so the expected URLs start from the resolved folder.
    const QString canonical = QFileInfo(temp.path()).canonicalFilePath();
    auto in = [&canonical](const QString& name) { return QUrl::fromLocalFile(canonical + u'/' + name); };

    struct Case {
        QString path;
        std::optional<QUrl> opened;
    };
    // The last three rows name nothing that can be opened: a missing script, a text with a command
    // behind the file name, taken as one path, and an empty path.
    const Case cases[] = {
        {dir.filePath(u"scripts"_qs), in(u"scripts"_qs)},
        {dir.filePath(u"old.sql"_qs), in(u"old.sql"_qs)},
        {dir.filePath(u"daily.sql"_qs), in(u"daily.sql"_qs)},
        {dir.filePath(u"Weekly.SQL"_qs), in(u"Weekly.SQL"_qs)},
        {dir.filePath(u"today.sql"_qs), in(u"daily.sql"_qs)},
        {dir.filePath(u"launch.desktop"_qs), std::nullopt},
        {dir.filePath(u"tool"_qs), std::nullopt},
        {dir.filePath(u"notes.txt"_qs), std::nullopt},
        {dir.filePath(u"launch.sql"_qs), std::nullopt},
        {dir.filePath(u"tool.sql"_qs), std::nullopt},
        {dir.filePath(u"pipe.sql"_qs), std::nullopt},
        {dir.filePath(u"missing.sql"_qs), std::nullopt},
        {u"daily.sql; touch /tmp/owned"_qs, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new launcher for each case keeps the list to that case. The whole list is compared, so
        // opening a path twice would fail as well.
        RecordingLauncher launcher;
        RunningTask<bool> opening(ended(windows.openFileAsync(c.path)));
        ASSERT_TRUE(opening.finish());
        EXPECT_EQ(launcher.opened(), c.opened ? QList<QUrl>{*c.opened} : QList<QUrl>{});
    }
}

} // namespace
} // namespace quarlend::app
