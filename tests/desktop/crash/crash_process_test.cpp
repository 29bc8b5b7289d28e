// Crash handling seen from outside: each test runs this program again as a child that fails in one way (see
// crash_scenarios.cpp), then reads what the child left in its data folder and said on standard output.
#include "crash_scenarios.h"

#include "../../common/qt_print.h"
#include "../../core/log_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using core::testing::readLines;
using core::testing::readText;

// A child that does not end in time keeps these defaults, so a check for exit code 0 fails. If a
// name is printed twice, the later value wins.
struct ChildRun {
    bool crashed = false;
    int exitCode = -1;
    QMap<QString, QString> said; // "name=value" lines; the details run to the end
};

// All runs within one test share a data folder, which is how a later start finds what a crashed
// one left. Each test gets a new folder.
class CrashProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(data.isValid()); }

    // Runs this same executable with the scenario named in an environment variable, waits for it
    // to end and parses its standard output. The child inherits the caller's environment apart
    // from the changes made here.
    ChildRun run(const char* scenario, const QMap<QString, QString>& extra = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(testing::scenarioVariable), QString::fromLatin1(scenario));
        // Sends the child's data to the temporary folder, where logs() looks for it, and away from
        // the user's own.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // In this notation a positive offset means west, so the minus gives +05:30, the offset
        // expectReport looks for.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("XST-05:30")); // five and a half hours east of UTC
        // A setting in the developer's shell must not turn the log on, since most reports are
        // expected to say "off". Tests that want the log pass the variable in extra, which is
        // applied afterwards and so wins.
        environment.remove(QStringLiteral("QUARLEND_DIAGNOSTICS"));
        for (auto it = extra.begin(); it != extra.end(); ++it)
            environment.insert(it.key(), it.value());
        QProcess child;
        child.setProcessEnvironment(environment);
        // Errors go straight to the test's own error output and stay out of the text parsed below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        ChildRun result;
        // The wait is at most two minutes. It also fails when the child could not be started.
        if (!child.waitForFinished(120000)) {
            ADD_FAILURE() << scenario << " did not end";
            return result;
        }
        result.crashed = child.exitStatus() == QProcess::CrashExit;
        result.exitCode = child.exitCode();
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // The details span several lines, so they are cut off before the rest is split. From
        // "windows=1\ndetails=a\nb\n" the head is "windows=1\n" and the details are "a\nb". The
        // child therefore has to print them last, and no earlier line may contain "details=".
        const qsizetype details = output.indexOf(QStringLiteral("details="));
        const QString head = details < 0 ? output : output.left(details);
        // Only the first equals sign separates, so "a=b=c" gives the name "a" and the value "b=c".
        for (const QString& line : head.split(u'\n', Qt::SkipEmptyParts))
            result.said.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        // Skips the 8 characters of "details=" and drops the single line end printed after the
        // text. The report's own final line end stays, so the value can be compared with the file.
        if (details >= 0)
            result.said.insert(QStringLiteral("details"), output.mid(details + 8).chopped(1));
        return result;
    }

    QString logs() const { return data.path() + QStringLiteral("/Quarlend/logs"); }
    QStringList crashFiles() const
    {
        // Sorted by name, so that two listings can be compared, and turned into full paths below,
        // because the pointer's content is compared with them.
        QStringList files = QDir(logs()).entryList({QStringLiteral("crash-*")}, QDir::Files, QDir::Name);
        for (QString& file : files)
            file.prepend(logs() + u'/');
        return files;
    }
    // Finds the pointer by pattern, so the test need not know the program name within it. Empty
    // means there is none.
    QString pointer() const
    {
        const QStringList found = QDir(logs()).entryList({QStringLiteral("last-crash-*.txt")}, QDir::Files);
        return found.isEmpty() ? QString() : logs() + u'/' + found.first();
    }

    // The report, line by line against its layout.
    static void expectReport(const QString& path, const QString& where, const QString& log = QStringLiteral("off"))
    {
        // Failures in this shared check then name the report they belong to. The fatal ones leave
        // only this function, not the calling test.
        SCOPED_TRACE(path.toStdString());
        const QString text = readText(path);
        ASSERT_TRUE(text.endsWith(u'\n')) << text.toStdString();
        // The final line end is removed first, or the split would add an empty last line that
        // fails the check on the calls.
        const QStringList lines = text.chopped(1).split(u'\n');
        // Eight fixed lines, 0 to 7, and at least one call. This also guards the indexing below.
        ASSERT_GE(lines.size(), 9) << text.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Quarlend SQL Vellamont 2.5.1"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^When: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+05:30$)"))
                        .match(lines[1])
                        .hasMatch())
            << lines[1].toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^System: .+ \((X64|Arm64)\), Qt 6\.\d+\.\d+$)"))
                        .match(lines[2])
                        .hasMatch())
            << lines[2].toStdString();
        EXPECT_EQ(lines[3], QStringLiteral("Where: ") + where);
        EXPECT_EQ(lines[4], QStringLiteral("Diagnostics log: ") + log);
        // The macro has to expand to a string literal, as it is joined to the text before it at
        // compile time.
        EXPECT_EQ(lines[5], QStringLiteral("Support: " QUARLEND_EXPECTED_SUPPORT_MAIL));
        EXPECT_EQ(lines[6], QString());
        EXPECT_EQ(lines[7], QStringLiteral("quarlend::platform::Error: Export failed: password=***"));
        for (const QString& call : lines.mid(8))
            EXPECT_TRUE(call.startsWith(QStringLiteral("   at "))) << call.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    }

    QTemporaryDir data;
};

// The two endings a report's "Where:" line can have, kept apart from the program's own wording so
// that a change there is noticed.
const QString inTheBackground = QStringLiteral("a background thread; the app had to close");
const QString onTheScreen = QStringLiteral("the screen's thread; the app kept going");

struct EndingCase {
    const char* scenario;
    const char* mainWindow; // when the next start shows its main window
};

// GoogleTest finds this by the type's namespace and prints the scenario's name instead of the
// struct's raw bytes.
void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.scenario;
}

// One test per way of ending: each runs the program three times.
class CrashEndingTest : public CrashProcessTest, public ::testing::WithParamInterface<EndingCase> {};

// The first run crashes, the second shows the report and uses up the pointer, and the third finds
// nothing to show. The order matters, because each run depends on the files left by the one
// before.
TEST_P(CrashEndingTest, AFailureThatEndsTheProcessIsSavedOnceAndShownOnceAtTheNextStart)
{
    const EndingCase& c = GetParam();

    const ChildRun crashed = run(c.scenario);

    EXPECT_TRUE(crashed.crashed);
    const QStringList reports = crashFiles();
    ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
    expectReport(reports[0], inTheBackground);
    ASSERT_FALSE(pointer().isEmpty());
    EXPECT_EQ(readText(pointer()), reports[0]);

    const ChildRun next = run("next-start", {{QString::fromLatin1(testing::mainWindowVariable),
                                              QString::fromLatin1(c.mainWindow)}});
    EXPECT_FALSE(next.crashed);
    EXPECT_EQ(next.exitCode, 0);
    // The view compares the text, where comparing the two pointers would compare addresses. With a
    // late main window, the child must show nothing until that window is there.
    if (QByteArrayView(c.mainWindow) == "late") {
        EXPECT_EQ(next.said.value(QStringLiteral("before the main window")), QStringLiteral("0"));
    }
    EXPECT_EQ(next.said.value(QStringLiteral("windows")), QStringLiteral("1"));
    EXPECT_EQ(next.said.value(QStringLiteral("heading")),
              QStringLiteral("Quarlend SQL Vellamont closed unexpectedly last time"));
    EXPECT_EQ(next.said.value(QStringLiteral("over main window")), QStringLiteral("yes"));
    EXPECT_EQ(next.said.value(QStringLiteral("modal")), QStringLiteral("yes"));
    // The window shows the stored report in full, the same text as in the file.
    EXPECT_EQ(next.said.value(QStringLiteral("details")), readText(reports[0]));
    EXPECT_EQ(next.said.value(QStringLiteral("pointer")), QStringLiteral("no"));

    const ChildRun after = run("next-start");
    EXPECT_EQ(after.said.value(QStringLiteral("windows")), QStringLiteral("0")) << "shown once";
    // Showing a crash uses up only the pointer; the report stays on disk.
    EXPECT_EQ(crashFiles(), reports);
}

INSTANTIATE_TEST_SUITE_P(Endings, CrashEndingTest,
                         ::testing::Values(EndingCase{"thread", "at once"}, EndingCase{"qthread", "at once"},
                                           EndingCase{"worker-event-loop", "late"}, EndingCase{"noexcept", "late"},
                                           EndingCase{"slot-without-owner", "at once"}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             // Test names may not contain hyphens, so "worker-event-loop" becomes
                             // "worker_event_loop".
                             return QString::fromLatin1(info.param.scenario).replace(u'-', u'_').toStdString();
                         });

TEST_F(CrashProcessTest, AFailureOnTheScreenIsShownOverTheWindowAndTheToolKeepsGoing)
{
    for (const char* scenario : {"slot-with-owner", "task"}) {
        SCOPED_TRACE(scenario);
        // Both scenarios share this test's data folder, so the first one's report has to go before
        // the second is counted. On the first pass there is nothing to remove.
        QDir(logs()).removeRecursively();

        const ChildRun child = run(scenario);

        EXPECT_FALSE(child.crashed);
        EXPECT_EQ(child.exitCode, 0);
        const QStringList reports = crashFiles();
        ASSERT_EQ(reports.size(), 1) << reports.join(u'\n').toStdString();
        expectReport(reports[0], onTheScreen);
        // The failure was shown while the app ran, so nothing is left for the next start.
        EXPECT_TRUE(pointer().isEmpty());
        EXPECT_EQ(child.said.value(QStringLiteral("windows")), QStringLiteral("1"));
        EXPECT_EQ(child.said.value(QStringLiteral("heading")),
                  QStringLiteral("Quarlend SQL Vellamont hit a problem it did not expect"));
        EXPECT_EQ(child.said.value(QStringLiteral("over main window")), QStringLiteral("yes"));
        EXPECT_EQ(child.said.value(QStringLiteral("modal")), QStringLiteral("yes"));
        EXPECT_EQ(child.said.value(QStringLiteral("details")), readText(reports[0]));
    }
}

TEST_F(CrashProcessTest, ASecondFailureWhileTheCrashWindowIsOpenIsSavedButNotShown)
{
    const ChildRun child = run("slot-with-owner-twice");

    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.said.value(QStringLiteral("windows after the first")), QStringLiteral("1"));
    // The count is still one after the second failure, while two reports are on disk: a failure
    // that cannot be shown is not lost.
    EXPECT_EQ(child.said.value(QStringLiteral("windows")), QStringLiteral("1"));
    const QStringList reports = crashFiles();
    ASSERT_EQ(reports.size(), 2);
    for (const QString& report : reports)
        expectReport(report, onTheScreen);
    EXPECT_TRUE(pointer().isEmpty());
}

TEST_F(CrashProcessTest, TheDiagnosticsLogThatIsOpenIsNamedInTheReport)
{
    const ChildRun child = run("thread", {{QStringLiteral("QUARLEND_DIAGNOSTICS"), QStringLiteral("1")}});

    EXPECT_TRUE(child.crashed);
    // Crash reports end in .log too, so names starting with "crash-" are filtered out to leave the
    // diagnostics log alone.
    const QStringList logFiles = QDir(logs()).entryList({QStringLiteral("*.log")}, QDir::Files).filter(
        QRegularExpression(QStringLiteral("^(?!crash-)")));
    ASSERT_EQ(logFiles.size(), 1);
    const QStringList reports = crashFiles();
    ASSERT_EQ(reports.size(), 1);
    // With the log open, its full path takes the place of "off".
    expectReport(reports[0], inTheBackground, logs() + u'/' + logFiles[0]);
}

TEST_F(CrashProcessTest, AnUnobservedBackgroundFailureIsOnlyLogged)
{
    const ChildRun child = run("unobserved", {{QStringLiteral("QUARLEND_DIAGNOSTICS"), QStringLiteral("1")}});

    EXPECT_FALSE(child.crashed);
    EXPECT_EQ(child.exitCode, 0);
    // The child counts the crash files while it runs, and the next check looks again after it has
    // ended.
    EXPECT_EQ(child.said.value(QStringLiteral("crash files")), QStringLiteral("0"));
    EXPECT_TRUE(crashFiles().isEmpty());
    EXPECT_TRUE(pointer().isEmpty());
    const QStringList logFiles = QDir(logs()).entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_EQ(logFiles.size(), 1);
    // The first four lines are skipped, and exactly one entry may follow them.
    const QStringList entries = readLines(logs() + u'/' + logFiles[0]).mid(4);
    ASSERT_EQ(entries.size(), 1) << entries.join(u'\n').toStdString();
    // The log's time is in UTC, marked by the Z, unlike the report's local time with its offset.
    // The password is masked here as well.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[Task\] A background task )"
                                                  R"(failed: quarlend::platform::Error: Export failed: password=\*\*\*$)"))
                    .match(entries[0])
                    .hasMatch())
        << entries[0].toStdString();
}

} // namespace
} // namespace quarlend::desktop
