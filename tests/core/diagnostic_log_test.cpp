#include "core/application_identity.h"
#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "log_files.h"
#include "scoped_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using quarlend::core::DiagnosticLog;
using quarlend::core::testing::fileNamesIn;
using quarlend::core::testing::filesUnder;
using quarlend::core::testing::modeOf;
using quarlend::core::testing::readLines;
using quarlend::core::testing::readText;
using quarlend::core::testing::ScopedEnv;
using quarlend::core::testing::ScopedUmask;
using quarlend::platform::Error;
using quarlend::platform::IoError;

namespace {

void writeFileAt(const QString& path, time_t seconds)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.close();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff(); // in case QUARLEND_DIAGNOSTICS turned it on for this process
        ASSERT_TRUE(temp.isValid());
        folder = temp.path() + QStringLiteral("/logs");
    }
    void TearDown() override { DiagnosticLog::turnOff(); }

    QString turnOn()
    {
        const std::optional<QString> path = DiagnosticLog::turnOn(folder);
        EXPECT_TRUE(path.has_value());
        return path.value_or(QString());
    }

    QTemporaryDir temp;
    QString folder;
};

const QString entryTime = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z)");

QRegularExpression entryPattern(const QString& category, const QString& message)
{
    return QRegularExpression(QStringLiteral("^%1 \\[%2\\] %3$")
                                  .arg(entryTime, QRegularExpression::escape(category),
                                       QRegularExpression::escape(message)));
}

} // namespace

// Runs only as the child process of DiagnosticLogStartUp: passes when the log's state at start is the
// one the parent expects.
TEST(DiagnosticLogChild, StartsAsExpected)
{
    const QByteArray expected = qgetenv("QUARLEND_TEST_EXPECT_LOG");
    if (expected.isEmpty())
        GTEST_SKIP() << "runs as a child of DiagnosticLogStartUp only";
    EXPECT_EQ(DiagnosticLog::isOn(), expected == "on");
}

// Runs only as the child process of DiagnosticLogCrashNumbers: the first crash files of a process.
TEST(DiagnosticLogChild, NumbersTheFirstCrashesOneAndTwo)
{
    const QString folder = qEnvironmentVariable("QUARLEND_TEST_CRASH_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child of DiagnosticLogCrashNumbers only";
    const std::optional<QString> first = DiagnosticLog::saveCrash(u"one"_qs, folder);
    const std::optional<QString> second = DiagnosticLog::saveCrash(u"two"_qs, folder);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->endsWith(u"-1.log"_qs)) << first->toStdString();
    EXPECT_TRUE(second->endsWith(u"-2.log"_qs)) << second->toStdString();
}

namespace {

// Runs this test program again with only the given child test and the extra environment; its exit code.
int runChild(const char* filter, const QProcessEnvironment& environment, QByteArray* output)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1StringView(filter)});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    *output = child.readAll();
    return child.exitCode();
}

} // namespace

TEST(DiagnosticLogCrashNumbers, StartAtOneInEachProcess)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUARLEND_TEST_CRASH_FOLDER"_qs, folder.path());
    environment.remove(u"QUARLEND_DIAGNOSTICS"_qs);
    QByteArray output;
    EXPECT_EQ(runChild("DiagnosticLogChild.NumbersTheFirstCrashesOneAndTwo", environment, &output), 0)
        << output.toStdString();
    EXPECT_EQ(fileNamesIn(folder.path()).size(), 2);
}

TEST(DiagnosticLogStartUp, FollowsQuarlendDiagnosticsAtTheFirstUse)
{
    struct Case {
        std::optional<QString> value;
        bool on;
    };
    const Case cases[] = {
        {u"  yes \t"_qs, true}, {u"ON"_qs, true},      {u"1"_qs, true}, {u"True"_qs, true},
        {u"2"_qs, false},       {u"enabled"_qs, false}, {u""_qs, false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        const QString label = c.value ? QStringLiteral("'%1'").arg(*c.value) : QStringLiteral("unset");
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_DATA_HOME"_qs, data.path());
        environment.insert(u"QUARLEND_TEST_EXPECT_LOG"_qs, c.on ? u"on"_qs : u"off"_qs);
        if (c.value)
            environment.insert(u"QUARLEND_DIAGNOSTICS"_qs, *c.value);
        else
            environment.remove(u"QUARLEND_DIAGNOSTICS"_qs);
        QByteArray output;
        EXPECT_EQ(runChild("DiagnosticLogChild.StartsAsExpected", environment, &output), 0)
            << label.toStdString() << "\n" << output.toStdString();
        const QStringList logs = fileNamesIn(data.path() + u"/Quarlend/logs"_qs);
        EXPECT_EQ(logs.size(), c.on ? 1 : 0) << label.toStdString();
    }
}

TEST(DiagnosticLogIsAskedFor, AcceptsTheFourWordsInAnyCaseAndPadding)
{
    for (const char* yes : {"1", "true", "yes", "on", " On ", "\tTRUE\n", "yEs"})
        EXPECT_TRUE(DiagnosticLog::isAskedFor(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"", " ", "0", "2", "false", "off", "no", "enabled", "y", "on1", "o n"})
        EXPECT_FALSE(DiagnosticLog::isAskedFor(QString::fromLatin1(no))) << no;
    EXPECT_FALSE(DiagnosticLog::isAskedFor(QString()));
}

TEST(DiagnosticLogAppName, KeepsLettersDigitsAndDotsOnly)
{
    const QString name = DiagnosticLog::appName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_TRUE(QRegularExpression(u"^[\\p{L}\\p{Nd}._]+$"_qs).match(name).hasMatch()) << name.toStdString();
    EXPECT_FALSE(name.contains(u'-'));
}

TEST_F(DiagnosticLogTest, TurningOnTwiceKeepsTheFirstFile)
{
    const QString path = turnOn();
    EXPECT_TRUE(DiagnosticLog::isOn());
    EXPECT_EQ(DiagnosticLog::turnOn(folder), path);
    EXPECT_EQ(DiagnosticLog::turnOn(temp.path() + u"/elsewhere"_qs), path);
    EXPECT_EQ(fileNamesIn(folder).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(temp.path() + u"/elsewhere"_qs));
}

TEST_F(DiagnosticLogTest, FilePathIsTheOpenFileWhileTheLogIsOn)
{
    EXPECT_EQ(DiagnosticLog::filePath(), std::nullopt);
    const QString path = turnOn();
    EXPECT_EQ(DiagnosticLog::filePath(), path);
    DiagnosticLog::turnOff();
    EXPECT_EQ(DiagnosticLog::filePath(), std::nullopt);
}

TEST_F(DiagnosticLogTest, FileStartsWithTheFourHeaderLines)
{
    const QString path = turnOn();
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QRegularExpression fileName(QStringLiteral("^%1-\\d{8}-\\d{6}-\\d{3}-%2\\.log$")
                                          .arg(QRegularExpression::escape(DiagnosticLog::appName()), pid));
    EXPECT_TRUE(fileName.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());

    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"Quarlend diagnostics log for "_qs)) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d, process %1$)")
                                       .arg(pid))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(QRegularExpression(u"^System: .+ \\(\\w+\\), .+$"_qs).match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines[3], u"Passwords, connection strings, tokens and row values are never written here. Times are UTC."_qs);
}

TEST_F(DiagnosticLogTest, TheApplicationNameAndVersionGoIntoTheHeaderAndFileName)
{
    DiagnosticLog::setApplication(u"Quarlend Test-Tool"_qs, u"2.5"_qs);
    const QString path = turnOn();
    DiagnosticLog::setApplication(QString(), QString());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u"Quarlend_Test_Tool-"_qs)) << path.toStdString();
    EXPECT_EQ(readLines(path).value(0), u"Quarlend diagnostics log for Quarlend Test-Tool 2.5.0"_qs);
}

TEST_F(DiagnosticLogTest, TheToolTellsTheLogItsBuiltNameAndVersion)
{
    quarlend::core::identifyApplication();
    const QString path = turnOn();
    DiagnosticLog::setApplication(QString(), QString());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u"QuarlendSqlVellamont-"_qs)) << path.toStdString();
    EXPECT_EQ(readLines(path).value(0),
              u"Quarlend diagnostics log for QuarlendSqlVellamont "_qs + QStringLiteral(QUARLEND_EXPECTED_VERSION));
}

TEST_F(DiagnosticLogTest, EntriesCarryUtcTimeCategoryAndMessage)
{
    const QString path = turnOn();
    DiagnosticLog::write(u"Sql"_qs, u"Opened sales01"_qs);
    DiagnosticLog::write(u"Azure"_qs, QString());
    DiagnosticLog::write(u"Crash"_qs, u"first line\n  second line"_qs);

    const QStringList lines = readLines(path).mid(4);
    ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(entryPattern(u"Sql"_qs, u"Opened sales01"_qs).match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(entryPattern(u"Azure"_qs, QString()).match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(entryPattern(u"Crash"_qs, u"first line"_qs).match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines[3], u"  second line"_qs);
}

TEST_F(DiagnosticLogTest, EntriesAreScrubbed)
{
    const QString path = turnOn();
    DiagnosticLog::write(u"Azure"_qs, u"Authorization: Bearer abc.def-ghi"_qs);
    DiagnosticLog::write(u"Sql"_qs, u"Server=tcp:s;User ID=ann;Password=hunter2;"_qs);
    const QStringList lines = readLines(path).mid(4);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(u"[Azure] Authorization: ***"_qs)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"[Sql] Server=tcp:s;User ID=ann;Password=***;"_qs)) << lines[1].toStdString();
}

TEST_F(DiagnosticLogTest, TurnOffWritesItsLineAndStopsTheLog)
{
    DiagnosticLog::turnOff(); // while off: nothing happens
    const QString path = turnOn();
    DiagnosticLog::turnOff();
    EXPECT_FALSE(DiagnosticLog::isOn());
    DiagnosticLog::write(u"Sql"_qs, u"after"_qs);

    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(entryPattern(u"Log"_qs, u"Diagnostics turned off."_qs).match(lines[4]).hasMatch()) << lines[4].toStdString();

    const QString second = turnOn();
    EXPECT_NE(second, path) << "every turn-on makes a new file";
    EXPECT_EQ(fileNamesIn(folder).size(), 2);
}

TEST_F(DiagnosticLogTest, AFolderThatCannotBeMadeLeavesTheLogOff)
{
    const QString blocker = temp.path() + u"/file"_qs;
    QFile(blocker).open(QIODevice::WriteOnly);
    for (const QString& bad : {blocker, blocker + u"/logs"_qs}) {
        EXPECT_EQ(DiagnosticLog::turnOn(bad), std::nullopt) << bad.toStdString();
        EXPECT_FALSE(DiagnosticLog::isOn());
        DiagnosticLog::write(u"Sql"_qs, u"nowhere"_qs);
        EXPECT_EQ(DiagnosticLog::saveCrash(u"report"_qs, bad), std::nullopt);
    }
    EXPECT_EQ(filesUnder(temp.path()), QStringList{blocker});
}

TEST_F(DiagnosticLogTest, FoldersAndFilesAreTheUsersOnly)
{
    const ScopedUmask openUmask(0);
    const QString nested = temp.path() + u"/new/parent/logs"_qs;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    const QString log = turnOn();
    const std::optional<QString> crash = DiagnosticLog::saveCrash(u"report"_qs, folder);
    const std::optional<QString> nestedCrash = DiagnosticLog::saveCrash(u"report"_qs, nested);
    ASSERT_TRUE(crash && nestedCrash);

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(*crash), 0600u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(temp.path() + u"/new"_qs), 0700u);
    EXPECT_EQ(modeOf(*nestedCrash), 0600u);
}

TEST_F(DiagnosticLogTest, DefaultFolderIsLogsInTheApplicationDataFolder)
{
    ScopedEnv xdg("XDG_DATA_HOME", QFile::encodeName(temp.path()));
    const std::optional<QString> path = DiagnosticLog::turnOn();
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).absolutePath(), temp.path() + u"/Quarlend/logs"_qs);
    EXPECT_EQ(modeOf(temp.path() + u"/Quarlend"_qs), 0700u);
    const std::optional<QString> crash = DiagnosticLog::saveCrash(u"r"_qs);
    ASSERT_TRUE(crash);
    EXPECT_EQ(QFileInfo(*crash).absolutePath(), temp.path() + u"/Quarlend/logs"_qs);
}

TEST_F(DiagnosticLogTest, TurningOnKeepsNineOlderLogFilesOfTheApplication)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString app = DiagnosticLog::appName();
    QStringList older;
    for (int i = 0; i < 12; ++i) {
        older << QStringLiteral("%1-2020010%2-old.log").arg(app).arg(i, 2, 10, QLatin1Char('0'));
        writeFileAt(folder + u'/' + older.last(), 1'600'000'000 + i * 60);
    }
    const QStringList untouched = {u"crash-"_qs + app + u"-1.log"_qs, u"other.app-1.log"_qs, app + u"-notes.txt"_qs,
                                   app + u"Longer-1.log"_qs};
    for (const QString& name : untouched)
        writeFileAt(folder + u'/' + name, 1'500'000'000);

    const QString path = turnOn();

    QStringList expected = older.mid(3) + untouched + QStringList{QFileInfo(path).fileName()};
    expected.sort();
    EXPECT_EQ(fileNamesIn(folder), expected);
}

TEST_F(DiagnosticLogTest, SavingACrashKeepsNineOlderCrashFiles)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString prefix = u"crash-"_qs + DiagnosticLog::appName() + u'-';
    for (int i = 0; i < 12; ++i)
        writeFileAt(folder + QStringLiteral("/%1old-%2.log").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                    1'600'000'000 + i);
    const QString logFile = DiagnosticLog::appName() + u"-old.log"_qs;
    writeFileAt(folder + u'/' + logFile, 1'000'000'000);

    const std::optional<QString> crash = DiagnosticLog::saveCrash(u"report"_qs, folder);
    ASSERT_TRUE(crash);
    const QStringList names = fileNamesIn(folder);
    EXPECT_EQ(names.size(), 11) << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(logFile));
    EXPECT_TRUE(names.contains(QFileInfo(*crash).fileName()));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(names.contains(QStringLiteral("%1old-%2.log").arg(prefix).arg(i, 2, 10, QLatin1Char('0'))));
}

TEST_F(DiagnosticLogTest, ACrashIsSavedInAFolderWhoseNameLooksLikeArgMarkers)
{
    for (const QString& name : {u"logs%4"_qs, u"logs%1%2"_qs, u"%3 logs"_qs}) {
        const QString odd = temp.path() + u'/' + name;
        const std::optional<QString> crash = DiagnosticLog::saveCrash(u"report"_qs, odd);
        ASSERT_TRUE(crash) << name.toStdString();
        EXPECT_EQ(QFileInfo(*crash).absolutePath(), odd);
        EXPECT_TRUE(QFileInfo(*crash).fileName().startsWith(u"crash-"_qs + DiagnosticLog::appName() + u'-'))
            << crash->toStdString();
        EXPECT_EQ(readText(*crash), u"report"_qs);
    }
}

TEST_F(DiagnosticLogTest, PruneOrdersByTimeThenByNameDescending)
{
    ASSERT_TRUE(QDir().mkpath(folder + u"/p-folder.log"_qs)); // folders are never counted or deleted
    struct Case {
        int keep;
        QStringList left;
    };
    // p-a and p-b share the oldest time; at a cut between them the higher name, p-b, stays.
    const Case cases[] = {
        {3, {u"p-b.log"_qs, u"p-c.log"_qs, u"p-d.log"_qs}},
        {2, {u"p-c.log"_qs, u"p-d.log"_qs}},
        {0, {}},
        {-4, {}},
    };
    for (const Case& c : cases) {
        writeFileAt(folder + u"/p-a.log"_qs, 1'000);
        writeFileAt(folder + u"/p-b.log"_qs, 1'000);
        writeFileAt(folder + u"/p-c.log"_qs, 2'000);
        writeFileAt(folder + u"/p-d.log"_qs, 3'000);

        DiagnosticLog::prune(folder, u"p-"_qs, c.keep);
        const QStringList left = QDir(folder).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(left, c.left) << "keep " << c.keep;
        for (const QString& name : left)
            QFile::remove(folder + u'/' + name);
    }
    EXPECT_TRUE(QFileInfo(folder + u"/p-folder.log"_qs).isDir());
}

TEST_F(DiagnosticLogTest, PruneOfAFolderThatCannotBeListedFails)
{
    EXPECT_THROW(DiagnosticLog::prune(temp.path() + u"/missing"_qs, u"p-"_qs, 1), IoError);
}

TEST(DiagnosticLogDescribe, FollowsTheChainOfInnerFailures)
{
    const auto innermost = std::make_exception_ptr(std::runtime_error("socket closed"));
    const auto inner = std::make_exception_ptr(IoError(u"Could not read the reply."_qs, innermost));
    const auto outer = std::make_exception_ptr(Error(u"Sign-in failed."_qs, inner));
    EXPECT_EQ(DiagnosticLog::describe(outer), u"quarlend::platform::Error: Sign-in failed.\n"
                                              "  Inner: quarlend::platform::IoError: Could not read the reply.\n"
                                              "  Inner: std::runtime_error: socket closed"_qs);
}

TEST(DiagnosticLogDescribe, NamesFailuresOfEveryKindAndScrubs)
{
    std::exception_ptr nested;
    try {
        try {
            throw std::runtime_error("Password=hunter2");
        } catch (...) {
            std::throw_with_nested(std::logic_error("connect failed"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    EXPECT_EQ(DiagnosticLog::describe(nested).split(u'\n').value(1), u"  Inner: std::runtime_error: Password=***"_qs);
    EXPECT_EQ(DiagnosticLog::describe(std::make_exception_ptr(42)), u"int: "_qs);
    EXPECT_EQ(DiagnosticLog::describe(nullptr), u""_qs);
}

TEST(DiagnosticLogDescribe, WithStackAddsTheCallsThatLedToTheOuterFailureOnly)
{
    const auto inner = std::make_exception_ptr(IoError(u"Could not read the reply."_qs));
    const auto outer = std::make_exception_ptr(Error(u"Export failed: password=hunter2"_qs, inner));
    QStringList outerCalls;
    try {
        std::rethrow_exception(outer);
    } catch (const Error& e) {
        outerCalls = e.stackTrace();
    }
    ASSERT_FALSE(outerCalls.isEmpty());

    const QStringList lines = DiagnosticLog::describeWithStack(outer).split(u'\n');
    EXPECT_EQ(lines.mid(0, 2).join(u'\n'), DiagnosticLog::describe(outer));
    EXPECT_EQ(lines[0], u"quarlend::platform::Error: Export failed: password=***"_qs);
    ASSERT_EQ(lines.size(), 2 + outerCalls.size()) << lines.join(u'\n').toStdString();
    for (qsizetype i = 0; i < outerCalls.size(); ++i)
        EXPECT_EQ(lines[2 + i], u"   at "_qs + outerCalls[i]);

    const auto foreign = std::make_exception_ptr(std::runtime_error("socket closed"));
    EXPECT_EQ(DiagnosticLog::describeWithStack(foreign), DiagnosticLog::describe(foreign));
    EXPECT_EQ(DiagnosticLog::describeWithStack(nullptr), u""_qs);
}

TEST_F(DiagnosticLogTest, ErrorWritesWhatFailedAndTheDescription)
{
    DiagnosticLog::error(u"Sql"_qs, u"ignored while off"_qs, std::make_exception_ptr(Error(u"x"_qs)));
    const QString path = turnOn();
    const auto failure = std::make_exception_ptr(Error(u"Login failed."_qs, std::make_exception_ptr(IoError(u"eof"_qs))));
    DiagnosticLog::error(u"Sql"_qs, u"Opening sales01"_qs, failure);

    const QStringList lines = readLines(path).mid(4);
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(entryPattern(u"Sql"_qs, u"Opening sales01 failed: quarlend::platform::Error: Login failed."_qs)
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], u"  Inner: quarlend::platform::IoError: eof"_qs);
}

TEST_F(DiagnosticLogTest, CrashFilesAreNumberedAndAlsoLogged)
{
    const QString path = turnOn();
    const std::optional<QString> first = DiagnosticLog::saveCrash(u"Boom\nat Password=hunter2"_qs, folder);
    const std::optional<QString> second = DiagnosticLog::saveCrash(QString(), folder);
    ASSERT_TRUE(first && second);

    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QRegularExpression name(QStringLiteral("^crash-%1-\\d{8}-\\d{6}-\\d{3}-%2-(\\d+)\\.log$")
                                      .arg(QRegularExpression::escape(DiagnosticLog::appName()), pid));
    const QRegularExpressionMatch firstName = name.match(QFileInfo(*first).fileName());
    const QRegularExpressionMatch secondName = name.match(QFileInfo(*second).fileName());
    ASSERT_TRUE(firstName.hasMatch() && secondName.hasMatch()) << first->toStdString() << " " << second->toStdString();
    EXPECT_EQ(secondName.captured(1).toInt(), firstName.captured(1).toInt() + 1);

    EXPECT_EQ(readText(*first), u"Boom\nat Password=***"_qs);
    EXPECT_EQ(QFileInfo(*second).size(), 0);
    const QStringList lines = readLines(path).mid(4);
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(entryPattern(u"Crash"_qs, u"Boom"_qs).match(lines[0]).hasMatch());
    EXPECT_EQ(lines[1], u"at Password=***"_qs);
    EXPECT_TRUE(entryPattern(u"Crash"_qs, QString()).match(lines[2]).hasMatch());
}

TEST_F(DiagnosticLogTest, LinesOfManyThreadsStayWhole)
{
    const QString path = turnOn();
    constexpr int threads = 8;
    constexpr int perThread = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                DiagnosticLog::write(u"Task"_qs, QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(200, u'x'));
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    const QStringList lines = readLines(path).mid(4);
    ASSERT_EQ(lines.size(), threads * perThread);
    const QRegularExpression whole(QStringLiteral("^%1 \\[Task\\] thread \\d line \\d+ x{200}$").arg(entryTime));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(DiagnosticLogTest, SecretsInPlayNeverReachAFile)
{
    const QString password = u"hunter2-Sx9"_qs;
    const QString accessToken = u"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhbm4iLCJleHAiOjF9.c2lnbmF0dXJlLXNpZw"_qs;
    const QString refreshToken = u"0.AXoAq-refresh-9f8e7d"_qs;
    const QString apiKey = u"sk-test-4f9a8b7c6d5e3f2a"_qs;
    const QString accountKey = u"Zm9vYmFyYmF6cXV4Cg=="_qs;

    turnOn();
    DiagnosticLog::write(u"Sql"_qs, u"Server=tcp:sales01;User ID=ann;Password="_qs + password + u";"_qs);
    DiagnosticLog::write(u"Azure"_qs, u"Authorization: Bearer "_qs + accessToken);
    DiagnosticLog::write(u"Token"_qs, u"got "_qs + accessToken);
    DiagnosticLog::write(u"SignIn"_qs, u"{\"access_token\":\""_qs + accessToken + u"\",\"refresh_token\":\""_qs +
                                            refreshToken + u"\"}"_qs);
    DiagnosticLog::write(u"Azure"_qs, u"https://api.example/v1?api_key="_qs + apiKey + u"&x=1"_qs);
    const auto failure = std::make_exception_ptr(Error(
        u"Request failed for {\"apiKey\": \""_qs + apiKey + u"\"}"_qs,
        std::make_exception_ptr(IoError(u"DefaultEndpointsProtocol=https;AccountName=a;AccountKey="_qs + accountKey))));
    DiagnosticLog::error(u"Azure"_qs, u"Calling with pwd="_qs + password, failure);
    DiagnosticLog::saveCrash(u"refresh_token="_qs + refreshToken + u"\nBearer "_qs + accessToken +
                                 u"\nhttps://ann:"_qs + password + u"@db.example/"_qs,
                             folder);
    DiagnosticLog::turnOff();

    const QStringList files = filesUnder(folder);
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files) {
        const QString text = readText(file);
        for (const QString& secret : {password, accessToken, refreshToken, apiKey, accountKey})
            EXPECT_FALSE(text.contains(secret)) << file.toStdString() << " holds " << secret.toStdString() << "\n"
                                                << text.toStdString();
    }
}
