#include "vellamont/collected.h"

#include "sqlclient/sql_exception.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QLocale>

using quarlend::sql::SqlTarget;
using quarlend::sqlclient::SqlError;
using quarlend::sqlclient::SqlException;
using quarlend::vellamont::DatabaseRun;
using quarlend::vellamont::RunState;
using quarlend::vellamont::ScriptBatch;
using Collected = quarlend::vellamont::VellamontService::Collected;

namespace {

SqlError sqlError(qint32 number, quint8 severity, const QString& text, qint32 line)
{
    SqlError e;
    e.number = number;
    e.errorClass = severity;
    e.message = text;
    e.lineNumber = line;
    return e;
}

DatabaseRun resultOf(const Collected& collected)
{
    return collected.result(SqlTarget{u"s"_qs, u"d"_qs, quarlend::sql::SqlSignIn::Entra, false, std::nullopt}, RunState::Failed, 1, 10, collected.error(), false);
}

TEST(Collected, KeepsAThousandMessagesAndCountsTheRestInTheUsersCulture)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Collected collected(10);
    for (int i = 1; i <= 1000; ++i)
        collected.note(QString::number(i), false);
    collected.note(u"first error"_qs, true, 7, 50000);
    for (int i = 0; i < 1233; ++i)
        collected.note(u"more"_qs, false);
    const DatabaseRun run = resultOf(collected);
    QLocale::setDefault(QLocale::c());

    ASSERT_EQ(run.messages.size(), 1001);
    EXPECT_EQ(run.messages[999].text, u"1000"_qs);
    EXPECT_EQ(run.messages[1000].text, u"1.234 more messages were left out."_qs);
    EXPECT_FALSE(run.messages[1000].isError);
    EXPECT_EQ(run.error, u"Line 7: first error"_qs) << "an error past the cap still counts";
}

TEST(Collected, OnlyTheFirstErrorIsTheError)
{
    Collected collected(10);
    collected.note(u"info"_qs, false);
    collected.note(u"no line"_qs, true);
    collected.note(u"second"_qs, true, 3, 1);
    EXPECT_EQ(collected.error(), u"no line"_qs);
    const DatabaseRun run = resultOf(collected);
    ASSERT_EQ(run.messages.size(), 3);
    EXPECT_EQ(run.messages[2].text, u"second"_qs) << "the message itself carries no line prefix";
    EXPECT_EQ(run.messages[2].line, 3);
}

TEST(Collected, ServerErrorsGetScriptLinesAndScrubbedTexts)
{
    Collected collected(10);
    const ScriptBatch batch{u"insert t values (42, 'Bob')"_qs, 10, 1};
    const SqlException failure({
        sqlError(0, 0, u"before"_qs, 0),
        sqlError(2627, 14,
                 u"Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in object 'dbo.T'. "
                 "The duplicate key value is (42, Bob)."_qs,
                 3),
        sqlError(3621, 0, u"The statement has been terminated."_qs, 3),
        sqlError(208, 16, u"Invalid object name 'x'."_qs, 0),
    });
    collected.errors(failure, batch);
    const DatabaseRun run = resultOf(collected);

    ASSERT_EQ(run.messages.size(), 4);
    EXPECT_EQ(run.messages[0].text, u"before"_qs);
    EXPECT_FALSE(run.messages[0].isError);
    EXPECT_EQ(run.messages[0].line, std::nullopt);
    EXPECT_EQ(run.messages[1].text, u"Violation of PRIMARY KEY constraint 'PK_T'. Cannot insert duplicate key in "
                                    "object 'dbo.T'. The duplicate key value is (...)."_qs);
    EXPECT_TRUE(run.messages[1].isError);
    EXPECT_EQ(run.messages[1].line, 12);
    EXPECT_EQ(run.messages[1].number, 2627);
    EXPECT_FALSE(run.messages[2].isError);
    EXPECT_EQ(run.messages[2].number, std::nullopt);
    EXPECT_EQ(run.messages[3].line, std::nullopt) << "line 0 is no line";
    EXPECT_EQ(run.messages[3].number, 208);
    EXPECT_EQ(run.error, u"Line 12: "_qs + run.messages[1].text);
}

TEST(Collected, AFailureWithoutErrorsIsNotedByItsOwnMessage)
{
    Collected collected(10);
    const SqlException failure({sqlError(1, 10, u"just a note, value is (1)."_qs, 2)});
    collected.errors(failure, ScriptBatch{u"x"_qs, 5, 1});
    const DatabaseRun run = resultOf(collected);
    ASSERT_EQ(run.messages.size(), 2);
    EXPECT_FALSE(run.messages[0].isError);
    EXPECT_TRUE(run.messages[1].isError);
    EXPECT_EQ(run.messages[1].text, failure.message());
    EXPECT_EQ(run.error, failure.message());
}

TEST(Collected, AnEmptyServerMessageIsKeptEmpty)
{
    Collected collected(10);
    collected.errors(SqlException({sqlError(50000, 16, QString(), 1)}), ScriptBatch{u"x"_qs, 1, 1});
    EXPECT_EQ(collected.error(), u"Line 1: "_qs);
}

TEST(Collected, ResultCarriesTheArgumentsNotTheCollectorsError)
{
    Collected collected(10);
    collected.note(u"bad"_qs, true);
    collected.addRowsAffected(3);
    collected.addRowsAffected(4);
    const SqlTarget target{u"s"_qs, u"d"_qs, quarlend::sql::SqlSignIn::SqlLogin, true, u"u"_qs};
    const DatabaseRun run = collected.result(target, RunState::Stopped, 2, 1234, u"The run was stopped."_qs, true);
    EXPECT_EQ(run.target, target);
    EXPECT_EQ(run.state, RunState::Stopped);
    EXPECT_EQ(run.rowsAffected, 7);
    EXPECT_EQ(run.batchesRun, 2);
    EXPECT_EQ(run.milliseconds, 1234);
    EXPECT_EQ(run.error, u"The run was stopped."_qs);
    EXPECT_TRUE(run.rolledBack);
}

} // namespace
