/*
 * Checks the crash window from outside: each test builds it with a fixed tool name and report,
 * shows it, drives it with clicks or keys, and reads the child widgets it finds by object name.
 * Clicks that would open a mail or a folder are observed through a RecordingLauncher, which has to
 * exist before the click. The tests touch process-wide state, namely the application version, the
 * clipboard and XDG_DATA_HOME. The fixture sets version 1.2.3 before each test and puts the
 * earlier one back afterwards.
 */
#include "desktop/crash/crash_window.h"

#include "../../common/qt_print.h"
#include "../../core/scoped_env.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "../recording_launcher.h"
#include "../wait_until.h"
#include "../window_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quarlend::desktop {
namespace {

const QString toolName = QStringLiteral("Quarlend SQL Vellamont");
// The tags and the final line break are deliberate parts of the text: if the window read the
// report as markup or trimmed it, the comparisons with this string would fail.
const QString report = QStringLiteral("Quarlend SQL Vellamont 1.2.3\nWhen: 2024-03-05 14:07:09 +01:00\n\n"
                                      "quarlend::platform::Error: Export failed: <b>password=***</b>\n");

class CrashWindowTest : public ::testing::Test {
protected:
    void SetUp() override { QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3")); }
    void TearDown() override { QCoreApplication::setApplicationVersion(versionBefore); }

    // A missing child is recorded as a failure under its name, but the test goes on with the null
    // pointer, so callers that use the result repeatedly assert on it first. The window owns the
    // child, so the pointer is good only while the window lives.
    template <typename T>
    static T* part(const QWidget& window, const QString& name)
    {
        auto* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // A widget without the property gives an empty list. Comparing whole lists also catches a
    // class too many.
    static QStringList classesOf(const QWidget* widget) { return widget->property("class").toStringList(); }

    // Initialised when the fixture is constructed, which is before SetUp overwrites the version,
    // so TearDown gets the real earlier value.
    const QString versionBefore = QCoreApplication::applicationVersion();
};

struct WindowCase {
    bool lastTime;
    QString heading;
    QString note;
};

TEST_F(CrashWindowTest, ShowsTheReportWithTheTextsOfNowOrLastTime)
{
    // The same report is shown both times; only the heading and the note depend on the flag, since
    // "You can keep working" makes no sense for a run that has already ended.
    const WindowCase cases[] = {
        {false, QStringLiteral("Quarlend SQL Vellamont hit a problem it did not expect"),
         QStringLiteral("You can keep working, but if something looks wrong, close the app and open it again. To help "
                        "us fix it, copy the details and send them to " QUARLEND_EXPECTED_SUPPORT_MAIL ".")},
        {true, QStringLiteral("Quarlend SQL Vellamont closed unexpectedly last time"),
         QStringLiteral("Here is what happened. To help us fix it, copy the details and send them to "
                        QUARLEND_EXPECTED_SUPPORT_MAIL ".")},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.lastTime ? "last time" : "now");
        CrashWindow window(toolName, report, c.lastTime);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        EXPECT_EQ(window.windowTitle(), toolName);
        EXPECT_EQ(window.width(), 680);
        EXPECT_EQ(window.minimumSize(), window.maximumSize()); // not resizable
        EXPECT_EQ(testing::labelText(window, QStringLiteral("HeadingText")), c.heading);
        EXPECT_EQ(classesOf(part<QLabel>(window, QStringLiteral("HeadingText"))), QStringList{QStringLiteral("heading")});
        EXPECT_EQ(testing::labelText(window, QStringLiteral("NoteText")), c.note);
        EXPECT_EQ(testing::labelText(window, QStringLiteral("StatusText")), QString());

        auto* details = part<QPlainTextEdit>(window, QStringLiteral("DetailsBox"));
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->toPlainText(), report);
        EXPECT_TRUE(details->isReadOnly());
        EXPECT_EQ(details->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(details->height(), 260);
        // font() tells which families were asked for, not which one was found, so the font need
        // not be installed. value(0) gives an empty string for an empty list, which fails the
        // check instead of crashing.
        EXPECT_EQ(details->font().families().value(0), QStringLiteral("Cascadia Mono"));
        EXPECT_EQ(details->font().pixelSize(), 12);

        auto* email = part<QPushButton>(window, QStringLiteral("EmailButton"));
        ASSERT_NE(email, nullptr);
        EXPECT_EQ(email->text(), QStringLiteral("Email support"));
        EXPECT_EQ(email->toolTip(), QStringLiteral("Write to " QUARLEND_EXPECTED_SUPPORT_MAIL ", then paste the details"));
        auto* copy = part<QPushButton>(window, QStringLiteral("CopyButton"));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->text(), QStringLiteral("Copy details"));
        EXPECT_EQ(classesOf(copy), QStringList{QStringLiteral("accent")});
        EXPECT_EQ(part<QPushButton>(window, QStringLiteral("OpenLogsButton"))->text(), QStringLiteral("Open logs folder"));
        EXPECT_EQ(part<QPushButton>(window, QStringLiteral("CloseButton"))->text(), QStringLiteral("Close"));
    }
}

TEST_F(CrashWindowTest, CopyPutsTheDetailsOnTheClipboardAndSaysSo)
{
    // Other text goes in first, so a report left on the clipboard by something else cannot make
    // the test pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    CrashWindow window(toolName, report, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(part<QPushButton>(window, QStringLiteral("CopyButton")), Qt::LeftButton);

    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);
    EXPECT_EQ(testing::labelText(window, QStringLiteral("StatusText")), QStringLiteral("Copied."));
}

TEST_F(CrashWindowTest, EmailWritesToSupportWithTheToolVersionAndCrashAsSubject)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("1.2.3.4"), QStringLiteral("Quarlend%20SQL%20Vellamont%201.2.3%20crash")},
        {QString(), QStringLiteral("Quarlend%20SQL%20Vellamont%20%20crash")},
    };
    for (const auto& [version, subject] : cases) {
        SCOPED_TRACE(version.toStdString());
        // Replaces the version from SetUp before the window exists, so it holds for both the
        // window's construction and the click.
        QCoreApplication::setApplicationVersion(version);
        // Made anew for each case, so the list compared below holds this case's address alone.
        const testing::RecordingLauncher launcher;
        CrashWindow window(toolName, report, true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(part<QPushButton>(window, QStringLiteral("EmailButton")), Qt::LeftButton);

        // The address may arrive after the click has returned. A timeout is not fatal here, so the
        // comparison below still runs and shows what did arrive.
        EXPECT_TRUE(testing::waitUntil([&] { return !launcher.opened().isEmpty(); }));
        EXPECT_EQ(launcher.opened(),
                  QList<QUrl>{QUrl(QStringLiteral("mailto:" QUARLEND_EXPECTED_SUPPORT_MAIL "?subject=") + subject)});
    }
}

TEST_F(CrashWindowTest, OpenLogsFolderCreatesAndOpensTheLogsFolder)
{
    QTemporaryDir data;
    // Points the data folder at a new, empty directory before the window is made. It is declared
    // after the directory, so the variable is restored before the directory is removed.
    core::testing::ScopedEnv xdgData{"XDG_DATA_HOME", data.path().toLocal8Bit()};
    const testing::RecordingLauncher launcher;
    CrashWindow window(toolName, report, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(part<QPushButton>(window, QStringLiteral("OpenLogsButton")), Qt::LeftButton);

    const QString folder = data.path() + QStringLiteral("/Quarlend/logs");
    EXPECT_TRUE(testing::waitUntil([&] { return !launcher.opened().isEmpty(); }));
    // The temporary directory started out empty, so the folder can exist only because this test's
    // window created it.
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl::fromLocalFile(folder)});
}

// The answer of a desktop without a mail program or file manager names what it was handed, which makes it long.
TEST_F(CrashWindowTest, WhatTheDesktopCannotOpenIsNamedInTheStatusText)
{
    QTemporaryDir data;
    core::testing::ScopedEnv xdgData{"XDG_DATA_HOME", data.path().toLocal8Bit()};
    const testing::RecordingLauncher launcher(testing::RecordingLauncher::Desktop::HasNoProgram);
    // The mail case quotes the encoded address with the version from SetUp, while the folder case
    // quotes a plain path that is known only at run time.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("EmailButton"),
         QStringLiteral("Could not open a mail to " QUARLEND_EXPECTED_SUPPORT_MAIL ": xdg-open: no method available "
                        "for opening 'mailto:" QUARLEND_EXPECTED_SUPPORT_MAIL
                        "?subject=Quarlend%20SQL%20Vellamont%201.2.3%20crash'")},
        {QStringLiteral("OpenLogsButton"),
         QStringLiteral("Could not open the logs folder: xdg-open: no method available for opening '") + data.path() +
             QStringLiteral("/Quarlend/logs'")},
    };
    for (const auto& [button, said] : cases) {
        SCOPED_TRACE(button.toStdString());
        CrashWindow window(toolName, report, false);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* status = part<QLabel>(window, QStringLiteral("StatusText"));

        QTest::mouseClick(part<QPushButton>(window, button), Qt::LeftButton);

        // The status text is empty in a new window, so any text at all means that the answer has
        // arrived.
        ASSERT_TRUE(testing::waitUntil([&] { return !status->text().isEmpty(); }));
        EXPECT_EQ(status->text(), said);
        // The answer quotes text from outside the window, which must not be taken for markup.
        EXPECT_EQ(status->textFormat(), Qt::PlainText);
        EXPECT_EQ(window.width(), 680);
        // The whole answer shows, inside the window.
        EXPECT_GE(status->width(), status->minimumSizeHint().width());
        // heightForWidth is the height the wrapped text needs at the label's present width;
        // anything less would cut off its last lines.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        // At least 20 pixels stay free at the right and at the bottom. In a window 680 wide the
        // right edge may be at 660 at most; a label at 20 that is 640 wide ends at 659.
        EXPECT_LE(status->geometry().right(), window.width() - 20);
        EXPECT_LE(status->geometry().bottom(), window.height() - 20);
    }
}

TEST_F(CrashWindowTest, CloseEnterAndEscapeCloseIt)
{
    // Sends the key to the text box itself, because a text box handles keys before the window does
    // and could keep Return or Escape for itself. The inner lambda copies the key, as it is called
    // after the outer one has returned.
    const auto inTheDetails = [](Qt::Key key) {
        return [key](QWidget& w) { QTest::keyClick(w.findChild<QPlainTextEdit*>(QStringLiteral("DetailsBox")), key); };
    };
    std::vector<testing::CloseGesture> gestures = testing::closeGestures();
    gestures.push_back({"Return in the details", inTheDetails(Qt::Key_Return)});
    gestures.push_back({"Escape in the details", inTheDetails(Qt::Key_Escape)});
    // A factory is passed instead of a window, so that a gesture does not depend on a window that
    // an earlier one has closed.
    testing::expectEachCloses(gestures, [] { return std::make_unique<CrashWindow>(toolName, report, false); });
}

} // namespace
} // namespace quarlend::desktop

