/*
 * Checks the text of a crash report line by line: a fixed head of program, time, system, place,
 * log and support, then a blank line and the failure with its calls. The text depends on the
 * arguments but also on two process-wide settings, the application version and the diagnostics
 * log. The fixture therefore turns the log off around each test and puts the version back.
 * Passwords are planted in the input, and the output must show them masked.
 */
#include "desktop/crash/crash_report.h"

#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"
#include "../../common/qt_print.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quarlend::desktop {
namespace {

using core::DiagnosticLog;

// The pretty name os-release gives, read here on its own.
QString prettyName()
{
    // A system without this file gives an empty name, and the test then accepts any system name.
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The multiline option lets the anchors match at each line of the file. Quotes around the
    // value are optional and left out, so PRETTY_NAME="Some Linux 1.0" gives Some Linux 1.0.
    static const QRegularExpression line(QStringLiteral(R"(^PRETTY_NAME=["']?(.*?)["']?$)"),
                                          QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(file.readAll())).captured(1);
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override { DiagnosticLog::turnOff(); }
    void TearDown() override
    {
        DiagnosticLog::turnOff();
        QCoreApplication::setApplicationVersion(versionBefore);
    }

    // Read when the fixture is constructed, before a test changes the version, so that TearDown
    // can restore it.
    const QString versionBefore = QCoreApplication::applicationVersion();
    // One error wraps another, and both hold a password, so that masking is checked for the inner
    // failure as well.
    const std::exception_ptr failure = std::make_exception_ptr(platform::Error(
        QStringLiteral("Export failed: password=hunter2"),
        std::make_exception_ptr(platform::IoError(QStringLiteral("Server=sql01;Password=hunter2;")))));
};

struct ReportCase {
    const char* name;
    QString version;
    QDateTime time;
    bool onScreen;
    // The third entry is compared with index 3 of the report, because the system line between them
    // is checked apart.
    QStringList head; // lines 1, 2 and 4
};

TEST_F(CrashReportTest, TellsTheProgramTimeSystemPlaceLogAndSupportThenTheFailure)
{
    const QDate day(2024, 3, 5);
    const QTime time(14, 7, 9);
    const ReportCase cases[] = {
        {"an hour east of UTC, on the screen", QStringLiteral("1.2.3.4"),
         QDateTime(day, time, QTimeZone(3600)), true,
         {QStringLiteral("Quarlend SQL Vellamont 1.2.3"), QStringLiteral("When: 2024-03-05 14:07:09 +01:00"),
          QStringLiteral("Where: the screen's thread; the app kept going")}},
        {"three and a half hours west, in the background", QStringLiteral("2.5"),
         QDateTime(day, time, QTimeZone(-(3 * 3600 + 1800))), false,
         {QStringLiteral("Quarlend SQL Vellamont 2.5.0"), QStringLiteral("When: 2024-03-05 14:07:09 -03:30"),
          QStringLiteral("Where: a background thread; the app had to close")}},
        {"UTC, without a version", QString(), QDateTime(day, time, Qt::UTC), false,
         {QStringLiteral("Quarlend SQL Vellamont unknown"), QStringLiteral("When: 2024-03-05 14:07:09 +00:00"),
          QStringLiteral("Where: a background thread; the app had to close")}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        QCoreApplication::setApplicationVersion(c.version);

        const QString report =
            CrashReport::build(QStringLiteral("Quarlend SQL Vellamont"), failure, c.time, c.onScreen);

        ASSERT_TRUE(report.endsWith(u'\n'));
        const QStringList lines = report.chopped(1).split(u'\n');
        // Eight lines up to the failure, its inner failure and at least one call make ten.
        ASSERT_GE(lines.size(), 10) << report.toStdString();
        EXPECT_EQ(lines[0], c.head[0]);
        EXPECT_EQ(lines[1], c.head[1]);
        // The name is escaped because it may hold dots or brackets, which would otherwise act as
        // part of the pattern.
        const QString system = prettyName().isEmpty() ? QStringLiteral(".+") : QRegularExpression::escape(prettyName());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^System: %1 \\((X64|Arm64)\\), Qt %2$")
                                           .arg(system, QRegularExpression::escape(QStringLiteral(QT_VERSION_STR))))
                        .match(lines[2])
                        .hasMatch())
            << lines[2].toStdString();
        EXPECT_EQ(lines[3], c.head[2]);
        EXPECT_EQ(lines[4], QStringLiteral("Diagnostics log: off"));
        EXPECT_EQ(lines[5], QStringLiteral("Support: " QUARLEND_EXPECTED_SUPPORT_MAIL));
        EXPECT_EQ(lines[6], QString());
        EXPECT_EQ(lines[7], QStringLiteral("quarlend::platform::Error: Export failed: password=***"));
        EXPECT_EQ(lines[8], QStringLiteral("  Inner: quarlend::platform::IoError: Server=sql01;Password=***;"));
        for (const QString& call : lines.mid(9))
            EXPECT_TRUE(call.startsWith(QStringLiteral("   at "))) << call.toStdString();
        EXPECT_FALSE(report.contains(QStringLiteral("hunter2")));
    }
}

TEST_F(CrashReportTest, NamesTheOpenDiagnosticsLog)
{
    QTemporaryDir logs;
    // The log stays open after the test body and is turned off in TearDown.
    const std::optional<QString> log = DiagnosticLog::turnOn(logs.path());
    ASSERT_TRUE(log.has_value());

    const QString report = CrashReport::build(QStringLiteral("Quarlend SQL Vellamont"), failure,
                                              QDateTime::currentDateTime(), true);

    // value() gives an empty string when the report is too short, so the check fails instead of
    // reading past the end.
    EXPECT_EQ(report.split(u'\n').value(4), QStringLiteral("Diagnostics log: ") + *log);
}

TEST_F(CrashReportTest, TheWholeTextIsScrubbedAndAForeignFailureHasNoCalls)
{
    // The password sits in the program's name here, which shows that masking covers the head and
    // not just the failure's message.
    const QString report = CrashReport::build(QStringLiteral("Tool password=hunter2"),
                                              std::make_exception_ptr(std::runtime_error("socket closed")),
                                              QDateTime::currentDateTime(), true);

    const QStringList lines = report.split(u'\n');
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Tool password=*** "))) << lines[0].toStdString();
    // The text is split without removing its last line end, which gives the empty final entry.
    // Nothing stands between it and the message, so a standard exception brings no calls.
    EXPECT_EQ(lines.mid(7), (QStringList{QStringLiteral("std::runtime_error: socket closed"), QString()}));
}

} // namespace
} // namespace quarlend::desktop
