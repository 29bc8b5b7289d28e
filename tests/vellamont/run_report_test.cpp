#include "vellamont/run_report.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QLocale>

using quarlend::vellamont::DatabaseRun;
using quarlend::vellamont::RunMessage;
using quarlend::vellamont::RunReport;
using quarlend::vellamont::RunResult;
using quarlend::vellamont::RunState;

namespace {

// Texts that must not change with the user's culture are checked in one that groups with a point.
class RunReportTest : public testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(RunReportTest, CountsUseTheSingularOnlyForOne)
{
    EXPECT_EQ(RunReport::count(1, u"batch"_qs, u"batches"_qs), u"1 batch"_qs);
    EXPECT_EQ(RunReport::count(0, u"row"_qs, u"rows"_qs), u"0 rows"_qs);
    EXPECT_EQ(RunReport::count(2, u"row"_qs, u"rows"_qs), u"2 rows"_qs);
    EXPECT_EQ(RunReport::count(1234, u"row"_qs, u"rows"_qs), u"1,234 rows"_qs);
    EXPECT_EQ(RunReport::count(-1, u"row"_qs, u"rows"_qs), u"-1 rows"_qs);
}

TEST_F(RunReportTest, SecondsHaveOneDecimalAndRoundHalvesUp)
{
    const std::pair<qint64, const char16_t*> cases[] = {
        {0, u"0.0 s"}, {49, u"0.0 s"}, {50, u"0.1 s"}, {1500, u"1.5 s"}, {12345, u"12.3 s"}, {61234, u"61.2 s"},
        {1234567, u"1234.6 s"}, {950, u"1.0 s"},
    };
    for (const auto& [milliseconds, text] : cases)
        EXPECT_EQ(RunReport::seconds(milliseconds), QString::fromUtf16(text)) << milliseconds;
}

DatabaseRun run(RunState state, int batches, qint64 milliseconds, qint64 rows = 0, bool rolledBack = false)
{
    DatabaseRun r;
    r.state = state;
    r.batchesRun = batches;
    r.milliseconds = milliseconds;
    r.rowsAffected = rows;
    r.rolledBack = rolledBack;
    return r;
}

TEST_F(RunReportTest, OutcomeSaysHowTheDatabaseEnded)
{
    EXPECT_EQ(RunReport::outcome(run(RunState::Succeeded, 3, 2400, 1204)),
              u"succeeded in 2.4 s, 3 batches, 1,204 rows changed"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::Succeeded, 1, 0, 1)), u"succeeded in 0.0 s, 1 batch, 1 row changed"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::Succeeded, 1, 0, 1, true)),
              u"succeeded in 0.0 s, 1 batch, 1 row changed"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::Failed, 1, 800, 0, true)), u"failed after 1 batch in 0.8 s, rolled back"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::Failed, 0, 800)), u"failed after 0 batches in 0.8 s"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::Stopped, 2, 100, 0, true)),
              u"stopped after 2 batches in 0.1 s, rolled back"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState::NotRun, 0, 0)), u"not run"_qs);
    EXPECT_EQ(RunReport::outcome(run(RunState(7), 0, 0)), u"not run"_qs);
}

TEST_F(RunReportTest, MessagesBecomeOneLine)
{
    const RunMessage lines{u"  first line\r\n\n\t second\r\n   \nthird  "_qs, false, std::nullopt, std::nullopt};
    EXPECT_EQ(RunReport::message(lines), u"first line second third"_qs);
    EXPECT_EQ(RunReport::message({u"Invalid object name 'dbo.Orders'."_qs, true, 12, 208}),
              u"Error at line 12 (208): Invalid object name 'dbo.Orders'."_qs);
    EXPECT_EQ(RunReport::message({u"boom"_qs, true, std::nullopt, std::nullopt}), u"Error: boom"_qs);
    EXPECT_EQ(RunReport::message({u"boom"_qs, true, std::nullopt, 50000}), u"Error (50000): boom"_qs);
    EXPECT_EQ(RunReport::message({u"boom"_qs, true, 12345, std::nullopt}), u"Error at line 12345: boom"_qs);
    EXPECT_EQ(RunReport::message({u"a\rb"_qs, false, std::nullopt, std::nullopt}), u"a\rb"_qs);
}

RunResult resultOf(std::initializer_list<std::pair<RunState, int>> counts)
{
    RunResult result;
    for (const auto& [state, n] : counts) {
        for (int i = 0; i < n; ++i)
            result.databases.append(run(state, 0, 0));
    }
    return result;
}

TEST_F(RunReportTest, SummaryNamesTheStatesThatOccur)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(RunReport::summary(resultOf({{RunState::Succeeded, 4}, {RunState::Failed, 1}})),
              u"Ran on 5 of 5 databases: 4 succeeded, 1 failed."_qs);
    EXPECT_EQ(RunReport::summary(resultOf({{RunState::NotRun, 7}, {RunState::Stopped, 1}, {RunState::Succeeded, 2}})),
              u"Ran on 3 of 10 databases: 2 succeeded, 1 stopped, 7 not run."_qs);
    EXPECT_EQ(RunReport::summary(resultOf({{RunState::Failed, 1}})), u"Ran on 1 of 1 database: 1 failed."_qs);
}

TEST_F(RunReportTest, SummaryCountsStatesInTheUsersCultureAndTheTotalInvariantly)
{
    EXPECT_EQ(RunReport::summary(resultOf({{RunState::Succeeded, 1500}})),
              u"Ran on 1.500 of 1,500 databases: 1.500 succeeded."_qs);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(RunReport::summary(resultOf({{RunState::Succeeded, 1500}})),
              u"Ran on 1,500 of 1,500 databases: 1,500 succeeded."_qs);
}

TEST_F(RunReportTest, QuestionListsTheStatements)
{
    EXPECT_EQ(RunReport::question({u"INSERT"_qs}, 1), u"This script may change data or objects in 1 database: it uses INSERT."_qs);
    EXPECT_EQ(RunReport::question({u"INSERT"_qs, u"DELETE"_qs}, 2),
              u"This script may change data or objects in 2 databases: it uses INSERT and DELETE."_qs);
    EXPECT_EQ(RunReport::question({u"INSERT"_qs, u"UPDATE"_qs, u"DROP"_qs}, 3),
              u"This script may change data or objects in 3 databases: it uses INSERT, UPDATE and DROP."_qs);
    EXPECT_EQ(RunReport::question({}, 1234), u"This script may change data or objects in 1,234 databases: it uses ."_qs);
}

} // namespace
