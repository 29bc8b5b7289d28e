/*
 * Checks how a crash report is saved, handed to the next start and shown. Saving writes a report
 * into a logs folder and, when the failure ends the process, also a pointer file that holds the
 * report's path; taking the last crash follows that pointer and removes it. The storage tests pass
 * a temporary folder, so they never take a real report. The window tests share the application's
 * top-level windows and the rule of one crash window at a time, so they close what they open and
 * wait for the showing to end.
 */
#include "desktop/crash/crash_handler.h"

#include "core/diagnostics/diagnostic_log.h"
#include "desktop/crash/crash_window.h"
#include "platform/errors.h"
#include "../../common/qt_print.h"
#include "../../core/log_files.h"
#include "crash_windows.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace quarlend::desktop {
namespace {

using core::DiagnosticLog;
using core::testing::fileNamesIn;
using core::testing::readText;
using testing::crashWindows;
using testing::detailsOf;

// The assertion leaves only this helper, so a failed write is recorded while the calling test runs
// on. The content reaches the disk when the file object closes at the end of the scope.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // missing folder.
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The pattern has to match the whole name, so the pointer, which starts with "last-crash-", is
    // not counted as a report.
    QStringList crashFiles() const { return QDir(folder).entryList({QStringLiteral("crash-*")}, QDir::Files); }

    // The order of these members matters: the folder is built from the temporary path and the
    // pointer's path from the folder. Both are only text until SetUp creates the folder.
    QTemporaryDir temp;
    const QString folder = temp.path() + QStringLiteral("/logs");
    const QString pointer = CrashHandler::lastCrashFile(folder);
    // The message carries a password so that the tests can see it masked in the stored report.
    const std::exception_ptr failure =
        std::make_exception_ptr(platform::Error(QStringLiteral("Export failed: password=hunter2")));
};

TEST_F(CrashHandlerTest, ThePointerFileIsNamedAfterTheApplicationInTheLogsFolder)
{
    EXPECT_EQ(pointer, folder + QStringLiteral("/last-crash-") + DiagnosticLog::appName() + QStringLiteral(".txt"));
    EXPECT_EQ(CrashHandler::lastCrashFile(),
              DiagnosticLog::defaultFolder() + QStringLiteral("/last-crash-") + DiagnosticLog::appName() +
                  QStringLiteral(".txt"));
}

TEST_F(CrashHandlerTest, ACrashThatEndsTheProcessLeavesAPointerToItsReport)
{
    // The false says the failure was not on the screen's thread, which is the case that ends the
    // process and needs a pointer for the next start.
    const QString report = CrashHandler::save(QStringLiteral("Quarlend SQL Vellamont"), failure, false, folder);

    ASSERT_EQ(crashFiles().size(), 1);
    const QString path = folder + QLatin1Char('/') + crashFiles()[0];
    EXPECT_EQ(readText(path), report);
    EXPECT_TRUE(report.contains(QStringLiteral("Where: a background thread; the app had to close\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("password=***")));
    EXPECT_FALSE(report.contains(QStringLiteral("hunter2")));
    EXPECT_EQ(readText(pointer), path);
    // Only the owner may read or write the pointer.
    EXPECT_EQ(core::testing::modeOf(pointer), 0600u);

    // The first call returns the report's text, not its path, and uses the pointer up; the second
    // call therefore finds nothing. The report itself is not what marks a crash as unseen.
    EXPECT_EQ(CrashHandler::takeLastCrash(folder), report);
    EXPECT_FALSE(QFile::exists(pointer));
    EXPECT_EQ(CrashHandler::takeLastCrash(folder), std::nullopt) << "shown once";
}

TEST_F(CrashHandlerTest, AFailureOnTheScreenLeavesNoPointer)
{
    const QString report = CrashHandler::save(QStringLiteral("Quarlend SQL Vellamont"), failure, true, folder);

    ASSERT_EQ(crashFiles().size(), 1);
    EXPECT_EQ(readText(folder + QLatin1Char('/') + crashFiles()[0]), report);
    EXPECT_TRUE(report.contains(QStringLiteral("Where: the screen's thread; the app kept going\n")));
    // The app kept going and can show the failure itself, so a pointer would make the next start
    // show it again.
    EXPECT_FALSE(QFile::exists(pointer));
}

TEST_F(CrashHandlerTest, AReportThatCannotBeStoredLeavesNoPointerButIsStillReturned)
{
    // A plain file at the folder's path makes creating the folder and opening anything below it
    // fail, even for a user whom file permissions do not stop.
    const QString blocked = temp.path() + QStringLiteral("/blocked");
    writeFile(blocked, "a file where the folder should be");

    const QString report = CrashHandler::save(QStringLiteral("Quarlend SQL Vellamont"), failure, false, blocked);

    EXPECT_TRUE(report.startsWith(QStringLiteral("Quarlend SQL Vellamont ")));
    EXPECT_FALSE(QFile::exists(CrashHandler::lastCrashFile(blocked)));
    // Nothing may be left beside the blocked path either, such as a report put in the parent
    // folder instead.
    EXPECT_EQ(fileNamesIn(temp.path()), QStringList{QStringLiteral("blocked")});
}

// What the pointer file holds, and what the next start makes of it.
struct PointerCase {
    const char* name;
    // Given the logs folder and a folder outside it, writes the files the case needs and returns the pointer's
    // content.
    std::function<QByteArray(const QString& logs, const QString& outside)> arrange;
    // True expects exactly "the report\n" back, so such a case must write that text; false expects
    // nothing.
    bool shown;
};

TEST_F(CrashHandlerTest, ThePointerIsTakenOnceAndOnlyNamesACrashReportInTheLogsFolder)
{
    // Most cases use this one well-formed name, so that only the place or the kind of file decides
    // whether it is accepted.
    const QString reportName =
        QStringLiteral("crash-") + DiagnosticLog::appName() + QStringLiteral("-20240305-140709-001-42-1.log");
    const QByteArray secret = "Server=sql01;Password=not-for-the-crash-window\n";
    const PointerCase cases[] = {
        {"the path alone", [&](const QString& logs, const QString&) {
             writeFile(logs + u'/' + reportName, "the report\n");
             return (logs + u'/' + reportName).toUtf8();
         }, true},
        {"blanks and a line end around the path", [&](const QString& logs, const QString&) {
             writeFile(logs + u'/' + reportName, "the report\n");
             return " \t" + (logs + u'/' + reportName).toUtf8() + "\r\n";
         }, true},
        {"a report that is gone", [&](const QString& logs, const QString&) {
             // The report is never written, so the pointer leads nowhere. That must count as no
             // crash, not as an error.
             return (logs + u'/' + reportName).toUtf8();
         }, false},
        {"a file outside the logs folder", [&](const QString&, const QString& outside) {
             writeFile(outside + u'/' + reportName, secret);
             return (outside + u'/' + reportName).toUtf8();
         }, false},
        {"a way out of the logs folder", [&](const QString& logs, const QString& outside) {
             // As text this path begins with the logs folder, yet it resolves to the sibling
             // folder "outside" created below. Comparing the start of the path would accept it.
             writeFile(outside + u'/' + reportName, secret);
             return (logs + QStringLiteral("/../outside/") + reportName).toUtf8();
         }, false},
        {"a file in a folder inside the logs folder", [&](const QString& logs, const QString&) {
             // Being somewhere below the logs folder is not enough: the report has to lie directly
             // in it.
             QDir(logs).mkpath(QStringLiteral("old"));
             writeFile(logs + QStringLiteral("/old/") + reportName, secret);
             return (logs + QStringLiteral("/old/") + reportName).toUtf8();
         }, false},
        {"a name that is no crash report's", [&](const QString& logs, const QString&) {
             writeFile(logs + QStringLiteral("/notes.log"), secret);
             return (logs + QStringLiteral("/notes.log")).toUtf8();
         }, false},
        {"a relative path", [&](const QString& logs, const QString&) {
             // The report does exist in the logs folder, so joining the name to the folder would
             // find it. The pointer must hold a full path all the same.
             writeFile(logs + u'/' + reportName, "the report\n");
             return reportName.toUtf8();
         }, false},
        {"a link named like a report", [&](const QString& logs, const QString& outside) {
             writeFile(outside + QStringLiteral("/secret.txt"), secret);
             // Name and place are both right here, but the link leads to a file outside, whose
             // content must not be shown.
             QFile::link(outside + QStringLiteral("/secret.txt"), logs + u'/' + reportName);
             return (logs + u'/' + reportName).toUtf8();
         }, false},
        {"a folder named like a report", [&](const QString& logs, const QString&) {
             QDir(logs).mkpath(reportName);
             return (logs + u'/' + reportName).toUtf8();
         }, false},
    };
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, since most of them write the same report name and one
        // case's file would change the outcome of the next.
        QTemporaryDir data;
        const QString logs = data.path() + QStringLiteral("/logs");
        const QString outside = data.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(logs) && QDir().mkpath(outside));
        const QString pointerFile = CrashHandler::lastCrashFile(logs);
        // The case's files are arranged first, because its return value is what goes into the
        // pointer.
        writeFile(pointerFile, c.arrange(logs, outside));

        const std::optional<QString> taken = CrashHandler::takeLastCrash(logs);

        EXPECT_EQ(taken, c.shown ? std::optional(QStringLiteral("the report\n")) : std::nullopt);
        // A refused pointer has to go as well, or it would be tried again at every start.
        EXPECT_FALSE(QFile::exists(pointerFile)) << "the pointer is removed in every case";
        EXPECT_EQ(CrashHandler::takeLastCrash(logs), std::nullopt);
    }
}

TEST_F(CrashHandlerTest, WithoutAPointerThereIsNoLastCrash)
{
    EXPECT_EQ(CrashHandler::takeLastCrash(folder), std::nullopt);
}

// A QCoro task runs at once up to its first suspension, so a window can be checked right after the
// call. The report is taken by value because the coroutine outlives the call, and the flag behind
// the pointer must live until the coroutine has set it.
QCoro::Task<> showAndNote(QWidget* owner, QString report, bool* ended)
{
    co_await CrashHandler::showAsync(owner, std::move(report), false);
    *ended = true;
}

TEST_F(CrashHandlerTest, OneCrashWindowAtATimeIsShownModallyOverItsOwner)
{
    QMainWindow owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

    bool firstEnded = false;
    QCoro::Task<> first = showAndNote(&owner, QStringLiteral("first report"), &firstEnded);
    ASSERT_EQ(crashWindows().size(), 1);
    // A QPointer becomes null when its object is deleted, which lets the test check below that the
    // closed window is gone.
    QPointer<CrashWindow> window = crashWindows()[0];
    EXPECT_EQ(window->parentWidget(), &owner);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(detailsOf(window), QStringLiteral("first report"));

    bool secondEnded = false;
    QCoro::Task<> second = showAndNote(&owner, QStringLiteral("second report"), &secondEnded);
    // No event loop runs between the call and this check, so the second showing must have ended
    // without suspending.
    EXPECT_TRUE(secondEnded) << "returns at once while a crash window is on screen";
    EXPECT_EQ(crashWindows(), QList<CrashWindow*>{window.data()});

    window->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstEnded; }));
    EXPECT_TRUE(window.isNull()) << "the window goes when it is closed";

    // Closing the first window has to free the single place again, or this report would be dropped
    // as the second one was.
    bool thirdEnded = false;
    QCoro::Task<> third = showAndNote(&owner, QStringLiteral("third report"), &thirdEnded);
    ASSERT_EQ(crashWindows().size(), 1);
    EXPECT_EQ(detailsOf(crashWindows()[0]), QStringLiteral("third report"));
    crashWindows()[0]->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thirdEnded; }));
}

TEST_F(CrashHandlerTest, TheShowingEndsWhenTheOwnerGoesWithItsCrashWindow)
{
    // The owner is on the heap so that it can be deleted while its crash window is open. Qt
    // deletes child widgets with their parent, so the window goes without anyone closing it, and
    // the waiting coroutine must still end.
    auto* owner = new QDialog;
    owner->show();
    bool ended = false;
    QCoro::Task<> showing = showAndNote(owner, QStringLiteral("report"), &ended);
    ASSERT_EQ(crashWindows().size(), 1);

    delete owner;

    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }));
    // If the first showing still counted as open, this one would return at once and no window
    // would appear.
    bool nextEnded = false;
    QMainWindow next;
    next.show();
    QCoro::Task<> again = showAndNote(&next, QStringLiteral("next report"), &nextEnded);
    EXPECT_EQ(crashWindows().size(), 1) << "a later failure is shown again";
    // The window is closed and the flag awaited before the locals go, because the coroutine writes
    // to the flag and the window belongs to the local owner.
    for (CrashWindow* window : crashWindows())
        window->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return nextEnded; }));
}

TEST_F(CrashHandlerTest, TheOwnerIsTheLastVisibleWindowElseTheMainWindow)
{
    QMainWindow main;
    EXPECT_EQ(CrashHandler::owner(), &main) << "the main window, even while hidden";
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    EXPECT_EQ(CrashHandler::owner(), &main);

    QDialog settings(&main);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    EXPECT_EQ(CrashHandler::owner(), &settings);

    // A menu is also a visible top-level widget, and the newest one here, so it would be chosen if
    // pop-ups were not passed over.
    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(CrashHandler::owner(), &settings) << "a pop-up is no window to own a crash window";
    menu.close();

    // The dialog still exists after hiding, so this checks that visibility counts and not just the
    // order of creation.
    settings.hide();
    EXPECT_EQ(CrashHandler::owner(), &main);
}

} // namespace
} // namespace quarlend::desktop
