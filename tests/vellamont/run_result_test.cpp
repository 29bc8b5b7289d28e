#include "vellamont/run_options.h"
#include "vellamont/run_result.h"

#include "../common/qt_print.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace quarlend::vellamont;
using quarlend::sql::SqlSignIn;
using quarlend::sql::SqlTarget;

namespace {

DatabaseRun databaseRun(RunState state)
{
    DatabaseRun run;
    run.target = SqlTarget{u"sql01"_qs, u"sales"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs};
    run.state = state;
    return run;
}

TEST(RunResult, CountsDatabasesByHowTheyEnded)
{
    RunResult result;
    for (RunState state : {RunState::Succeeded, RunState::Failed, RunState::Failed, RunState::Stopped,
                           RunState::NotRun, RunState::NotRun, RunState::Succeeded})
        result.databases.append(databaseRun(state));
    EXPECT_EQ(result.succeeded(), 2);
    EXPECT_EQ(result.failed(), 2);
    EXPECT_EQ(result.notFinished(), 3);
}

TEST(RunResultSet, IsCappedWhenRowsWereLeftOut)
{
    EXPECT_FALSE((RunResultSet{{u"a"_qs}, {}, 0}).capped());
    EXPECT_TRUE((RunResultSet{{u"a"_qs}, {}, 1}).capped());
    EXPECT_FALSE((RunResultSet{{u"a"_qs}, {{u"1"_qs}}, 1}).capped());
}

TEST(RunRecords, ListMembersCompareByIdentity)
{
    const RunResultSet set{{u"a"_qs}, {{u"1"_qs}}, 1};
    const RunResultSet copy = set;
    const RunResultSet lookalike{{u"a"_qs}, {{u"1"_qs}}, 1};
    EXPECT_EQ(set, copy);
    EXPECT_NE(set, lookalike);

    DatabaseRun run = databaseRun(RunState::Failed);
    run.messages = {RunMessage{u"x"_qs, true, 1, 2}};
    DatabaseRun other = run;
    EXPECT_EQ(run, other);
    other.messages = {RunMessage{u"x"_qs, true, 1, 2}};
    EXPECT_NE(run, other);
    EXPECT_EQ(run.messages, other.messages);
}

TEST(RunRecords, PrintTheirMembersByName)
{
    EXPECT_EQ((RunMessage{u"Invalid object name 'x'."_qs, true, 12, 208}).toString(),
              u"RunMessage { Text = Invalid object name 'x'., IsError = True, Line = 12, Number = 208 }"_qs);
    EXPECT_EQ((RunMessage{u"hi"_qs, false, std::nullopt, std::nullopt}).toString(),
              u"RunMessage { Text = hi, IsError = False, Line = , Number =  }"_qs);
    EXPECT_EQ((RunResultSet{{u"a"_qs}, {}, 3}).toString(),
              u"RunResultSet { Columns = System.Collections.Generic.List`1[System.String], "
              "Rows = System.Collections.Generic.List`1[System.Collections.Generic.IReadOnlyList`1[System.String]], "
              "TotalRows = 3, Capped = True }"_qs);

    DatabaseRun run = databaseRun(RunState::NotRun);
    run.rowsAffected = 5;
    run.batchesRun = 2;
    run.milliseconds = 1234;
    run.error = u"boom"_qs;
    EXPECT_EQ(run.toString(),
              u"DatabaseRun { Target = SqlTarget { Server = sql01, Database = sales, SignIn = SqlLogin, "
              "TrustServerCertificate = True, UserName = ops }, State = NotRun, "
              "Messages = System.Collections.Generic.List`1[Quarlend.Vellamont.RunMessage], "
              "ResultSets = System.Collections.Generic.List`1[Quarlend.Vellamont.RunResultSet], RowsAffected = 5, "
              "BatchesRun = 2, Milliseconds = 1234, Error = boom, RolledBack = False }"_qs);

    RunResult result;
    result.databases = {databaseRun(RunState::Succeeded), databaseRun(RunState::Stopped)};
    result.batches = 4;
    EXPECT_EQ(result.toString(),
              u"RunResult { Databases = System.Collections.Generic.List`1[Quarlend.Vellamont.DatabaseRun], "
              "Batches = 4, Succeeded = 1, Failed = 0, NotFinished = 1 }"_qs);
    EXPECT_EQ((RunOptions{}).toString(),
              u"RunOptions { StopOnFirstError = False, TransactionPerDatabase = False, TimeoutSeconds = 0, "
              "AtATime = 4, MaxRows = 1000 }"_qs);
}

} // namespace

TEST(RunRow, GivesBackEachValueAsItWasKept)
{
    QString lone = u"lone "_qs;
    lone.append(QChar(0xDC00));
    const QList<std::optional<QString>> values = {
        u"1"_qs, std::nullopt, u""_qs, u"NULL"_qs, u"Zürich 東京 😀"_qs, lone, std::nullopt, u"two\r\nlines"_qs,
    };
    QList<std::optional<QString>> reversed = values;
    std::reverse(reversed.begin(), reversed.end());
    // Rows written one after another share a buffer: each must still give back only its own values.
    const QList<QList<std::optional<QString>>> written = {values, {}, reversed, {QString(70000, u'x')}, values};
    RunRowsWriter writer;
    for (const QList<std::optional<QString>>& row : written) {
        writer.startRow(row.size());
        for (const std::optional<QString>& value : row)
            writer.add(value);
    }
    const QList<RunRow> rows = writer.take();

    ASSERT_EQ(rows.size(), written.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(rows[r].size(), written[r].size());
        for (qsizetype i = 0; i < rows[r].size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[r][i], written[r][i]);
            EXPECT_EQ(rows[r].isNull(i), !written[r][i].has_value());
            EXPECT_EQ(rows[r].text(i), written[r][i].value_or(QString()));
        }
        EXPECT_EQ(QList<std::optional<QString>>(rows[r].begin(), rows[r].end()), written[r]);
    }
    EXPECT_TRUE(writer.take().isEmpty());
}

TEST(RunRow, EqualRowsHoldTheSameValuesWithNullApartFromEveryText)
{
    const struct {
        const char* name;
        RunRow left;
        RunRow right;
        bool equal;
    } cases[] = {
        {"same values", {u"a"_qs, std::nullopt}, {u"a"_qs, std::nullopt}, true},
        {"NULL and empty", {std::nullopt}, {u""_qs}, false},
        {"NULL and the text NULL", {std::nullopt}, {u"NULL"_qs}, false},
        {"the same text split elsewhere", {u"ab"_qs, u"c"_qs}, {u"a"_qs, u"bc"_qs}, false},
        {"one value more", {u"a"_qs}, {u"a"_qs, u""_qs}, false},
        {"no values", {}, RunRow(QStringList()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left == c.right, c.equal);
    }
}

TEST(RunRow, JoinsTwoRowsValueByValue)
{
    const RunRow joined = RunRow(QStringList{u"srv"_qs, u"db"_qs}) + RunRow{std::nullopt, u"x"_qs};
    EXPECT_EQ(joined, (RunRow{u"srv"_qs, u"db"_qs, std::nullopt, u"x"_qs}));
}
