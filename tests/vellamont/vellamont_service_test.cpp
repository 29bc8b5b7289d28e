/*
 * Runs SQL scripts through the engine against a scripted server and checks what comes back. A test
 * first registers replies with server.onBatch or server.onTransaction, then runs a script over a
 * list of targets, and last compares the RunResult with the status lines and the requests the
 * server recorded. Handlers that return nullopt leave the batch to another registered reply, which
 * lets a test count, hold or cancel at the moment a batch arrives. The cases cover the limit on
 * parallel databases, transactions, failures, stops, caps on what is kept, sign-in and the text
 * form of values.
 */
#include "vellamont/vellamont_service.h"

#include "engine_test_support.h"
#include "sql/sql_password_required_exception.h"
#include "sqlclient/sql_connection.h"
#include "vellamont/run_report.h"
#include "vellamont/vellamont_exception.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

using namespace quarlend::vellamont;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::sql::SqlPasswordRequiredException;
using quarlend::sql::SqlSignIn;
using quarlend::sql::SqlTarget;
using quarlend::testing::BatchContext;
using quarlend::vellamont::test_support::EngineSetup;
using quarlend::testing::Reply;
using quarlend::testing::RequestKind;
namespace tsql = quarlend::testing::sql;

namespace {

// GoogleTest builds a new fixture object for each test, so statusLines starts empty and a callback
// replaced in one test does not reach the next.
class VellamontServiceTest : public testing::Test, protected EngineSetup {
protected:
    // Passes the fixture's statusLine as it is at the moment of the call, so a test that wants its
    // own callback must assign it before calling run.
    RunResult run(const QList<SqlTarget>& targets, const QString& script, const RunOptions& options = {},
                  const CancelToken& cancel = {})
    {
        return engine.run(targets, script, options, statusLine, cancel);
    }

    // The kinds of request one session made, in order (the SET and USE replies of the server aside).
    std::vector<RequestKind> requestsOf(const QString& database) const
    {
        // Sessions on the same database are joined into one list. An exact comparison therefore
        // also catches an unexpected second session, and a test that runs several times needs a
        // new database name each time.
        std::vector<RequestKind> kinds;
        for (const auto& session : server.sessions()) {
            if (session.database != database)
                continue;
            for (const auto& request : session.requests)
                kinds.push_back(request.kind);
        }
        return kinds;
    }

    static QStringList texts(const DatabaseRun& run)
    {
        QStringList list;
        for (const RunMessage& message : run.messages)
            list.append(RunReport::message(message));
        return list;
    }

    // Held by the callback while it appends. The tests read statusLines without it, which works
    // because they do so after run has returned.
    std::mutex statusLock;
    QStringList statusLines;
    VellamontService::StatusCallback statusLine = [this](const QString& line) {
        std::lock_guard guard(statusLock);
        statusLines.append(line);
    };
};

TEST_F(VellamontServiceTest, NoTargetsOrNoBatchesIsNoRun)
{
    // The inner catch checks the message and throws again. Without the rethrow EXPECT_THROW would
    // see no exception and fail, since it can check the type but not the text.
    EXPECT_THROW(
        try { run({}, u"select 1"_qs); } catch (const VellamontException& e) {
            EXPECT_EQ(e.message(), u"Pick the databases to run the script on."_qs);
            throw;
        },
        VellamontException);
    // Blank lines, a GO and a comment leave no batch to send, so this script counts as empty
    // although its text is not.
    EXPECT_THROW(
        try { run(targets(1), u"  \nGO\n-- nothing\n"_qs); } catch (const VellamontException& e) {
            EXPECT_EQ(e.message(), u"The script is empty. Type or open the SQL to run."_qs);
            throw;
        },
        VellamontException);
    // Both refusals come before any connection is opened.
    EXPECT_EQ(server.totalSessions(), 0);
}

TEST_F(VellamontServiceTest, RunAsyncHandsTheResultOrTheFailureToItsFuture)
{
    // One reply serves both databases, since it is matched by the batch text and not by the
    // database.
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    QFuture<RunResult> running = engine.runAsync(targets(2), u"select 1"_qs, {}, statusLine, CancelToken());
    // Blocks until the run is over, so the checks below need no other waiting.
    const RunResult result = running.result();
    ASSERT_EQ(result.databases.size(), 2);
    EXPECT_EQ(result.succeeded(), 2);

    // The call stands outside EXPECT_THROW, so the refusal has to arrive through the future: an
    // exception thrown by runAsync itself would fail the test. A null status callback is accepted
    // here.
    QFuture<RunResult> refused = engine.runAsync({}, u"select 1"_qs, {}, nullptr, CancelToken());
    EXPECT_THROW(refused.waitForFinished(), VellamontException);
}

// How many databases work at the same time, counted by the server while their batch runs. Each batch
// waits until as many as the gate allows are in, so a gate that lets fewer through is noticed as well,
// and then a little longer, so that one the gate should have held back is noticed too.
struct GateCase {
    // Passed on to RunOptions unchanged, including zero and negative values, which the engine
    // treats as one.
    int atATime;
    int databases;
    // The smaller of the number of databases and the gate, where a gate below one counts as one:
    // -5 over 2 gives 1, and 10 over 5 gives 5.
    int expectedPeak;
};

// GoogleTest finds this function through the namespace of GateCase and uses it to describe the
// parameter in place of the bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os)
{
    *os << c.atATime << " at a time over " << c.databases;
}

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test.
// TestWithParam would bring in a second testing::Test base and make its members ambiguous.
class GateTest : public VellamontServiceTest, public testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, RunsAtMostTheGateAtOnceInTargetOrder)
{
    const GateCase c = GetParam();
    std::mutex lock;
    std::condition_variable changed;
    // The handler changes these three under the lock. inside goes up and down with the batches
    // being held, entered only grows, and peak keeps the highest inside seen.
    int inside = 0;
    int entered = 0;
    int peak = 0;
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        // Other batches are left alone, so they neither count towards the peak nor wait.
        if (context.text != u"select db_name()"_qs)
            return std::nullopt;
        std::unique_lock guard(lock);
        // Counts this batch first and then takes the maximum, so a single database already gives a
        // peak of 1.
        peak = std::max(peak, ++inside);
        ++entered;
        changed.notify_all();
        // The second condition frees the tail of the run: with 3 at a time over 12, the last ones
        // may find fewer than three inside, and once all 12 have entered nobody else will come.
        // The ten seconds turn a gate that is too narrow into a wrong peak instead of a test that
        // hangs.
        changed.wait_for(guard, std::chrono::seconds(10),
                         [&] { return inside >= c.expectedPeak || entered == c.databases; });
        // A while longer, for a database the gate should have held back to show up.
        if (entered < c.databases)
            changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return inside > c.expectedPeak; });
        // Must happen before the reply is returned. The next database can start once this one is
        // answered, and it would otherwise be counted on top of a batch that is already done.
        --inside;
        return Reply().resultSet({tsql::nvarchar(u"name"_qs, 128)}, {{context.database}});
    });

    RunOptions options;
    options.atATime = c.atATime;
    const QList<SqlTarget> list = targets(c.databases);
    const RunResult result = run(list, u"select db_name()"_qs, options);

    EXPECT_EQ(peak, c.expectedPeak);
    ASSERT_EQ(result.databases.size(), c.databases);
    QStringList expectedLines;
    for (int i = 0; i < c.databases; ++i) {
        const DatabaseRun& database = result.databases[i];
        // Results stand in the order of the targets, whatever order the databases finish in.
        EXPECT_EQ(database.target, list[i]);
        EXPECT_EQ(database.state, RunState::Succeeded) << database.error.value_or(QString()).toStdString();
        ASSERT_EQ(database.resultSets.size(), 1);
        // The reply carries the database the server saw, so this also proves that each result was
        // filed under the database it came from.
        EXPECT_EQ(database.resultSets[0].rows, (QList<RunRow>{{list[i].database}}));
        expectedLines.append(u"Running "_qs + list[i].database + u" on "_qs + list[i].server);
    }
    // The status lines follow target order too, even with several databases running at once.
    EXPECT_EQ(statusLines, expectedLines);
    EXPECT_EQ(result.batches, 1);
    EXPECT_EQ(result.succeeded(), c.databases);
}

// The case of 3 over 12 makes the gate fill up again while other databases are still running, and
// 10 over 5 has more room than work.
INSTANTIATE_TEST_SUITE_P(Gates, GateTest,
                         testing::Values(GateCase{0, 3, 1}, GateCase{-5, 2, 1}, GateCase{1, 3, 1}, GateCase{3, 12, 3},
                                         GateCase{10, 5, 5}));

TEST_F(VellamontServiceTest, StatusLinesNeverOverlapAndComeBeforeTheDatabaseStarts)
{
    // Counts callbacks in progress. A caller that finds it above zero on entry has come in while
    // another was still inside.
    std::atomic<int> inCallback{0};
    std::atomic<bool> overlapped{false};
    // Replaces the fixture's callback, which run reads when it is called.
    statusLine = [&](const QString& line) {
        if (inCallback.fetch_add(1) != 0)
            overlapped = true;
        // Keeps the callback busy for a moment, so that a second call made at the same time would
        // meet it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard guard(statusLock);
            // Adds the number of batches the server has received so far, which ties the line to a
            // point in the run: "db02 ... after 1" means that db01's batch had arrived and db02's
            // had not.
            statusLines.append(line + u" after "_qs + QString::number(server.batches().size()));
        }
        inCallback.fetch_sub(1);
    };
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    RunOptions options;
    // One at a time makes the counts exact. With more, the line for db02 could come before or
    // after the batch of db01.
    options.atATime = 1;
    run(targets(3), u"select 1"_qs, options);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(statusLines, (QStringList{u"Running db01 on "_qs + serverName() + u" after 0"_qs,
                                        u"Running db02 on "_qs + serverName() + u" after 1"_qs,
                                        u"Running db03 on "_qs + serverName() + u" after 2"_qs}));
}

// The states are listed by target position, one for each of the four databases the test runs.
struct StopCase {
    int atATime;
    std::vector<RunState> states;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.atATime << " at a time";
}

class StopOnFirstErrorTest : public VellamontServiceTest, public testing::WithParamInterface<StopCase> {};

// The second database is the one that fails, so the first shows what happens to work already done
// and the last two show whether later ones are still started.
TEST_P(StopOnFirstErrorTest, LaterDatabasesAreNotStartedAfterAFailure)
{
    // Every database waits until as many have started as the gate lets in, so that with room for all
    // of them none can be turned away by an early failure.
    const int gate = std::min(GetParam().atATime, 4);
    // These are shared by the handlers of all databases in the run, which is why entered is read
    // and changed under the lock.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        {
            std::unique_lock guard(lock);
            ++entered;
            changed.notify_all();
            // With one at a time this is true on the first arrival and nobody waits. With four,
            // each batch is held until the fourth has arrived, so db02 cannot fail before the
            // others have started.
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return entered >= gate; });
        }
        if (context.database == u"db02"_qs)
            return Reply().error(50000, 16, u"db02 is broken"_qs, 1);
        return Reply().done(1, quarlend::testing::DoneToken::Done, Reply::kUpdate);
    });
    RunOptions options;
    options.atATime = GetParam().atATime;
    options.stopOnFirstError = true;
    const RunResult result = run(targets(4), u"update t set a = 1"_qs, options);

    ASSERT_EQ(result.databases.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(result.databases[i].state, GetParam().states[size_t(i)]) << i;
    for (const DatabaseRun& database : result.databases) {
        if (database.state != RunState::NotRun)
            continue;
        // A database that was not started names the one whose failure stopped the run, not just
        // that there was an error.
        EXPECT_EQ(texts(database),
                  QStringList{u"Not run: the run stopped after an error in db02 on "_qs + serverName() + u"."_qs});
        EXPECT_EQ(database.batchesRun, 0);
        EXPECT_EQ(database.error, std::nullopt);
    }
    EXPECT_EQ(result.databases[1].error, u"Line 1: db02 is broken"_qs);
}

// Stopping on the first error keeps new databases from starting but does not interrupt those
// already running. One at a time leaves db03 and db04 not run, while four at a time lets them
// finish.
INSTANTIATE_TEST_SUITE_P(
    Gates, StopOnFirstErrorTest,
    testing::Values(StopCase{1, {RunState::Succeeded, RunState::Failed, RunState::NotRun, RunState::NotRun}},
                    StopCase{4, {RunState::Succeeded, RunState::Failed, RunState::Succeeded, RunState::Succeeded}}));

TEST_F(VellamontServiceTest, ATransactionIsCommittedOnSuccessAndRolledBackOnFailure)
{
    server.onBatch(u"update t set a = 1"_qs, Reply().rowsAffected(2));
    // Fails the second batch on db02 alone. The same script then commits on one database and rolls
    // back on the other within a single run.
    server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
        if (context.text == u"update u set b = 1"_qs && context.database == u"db02"_qs)
            return Reply().error(547, 16, u"The UPDATE statement conflicted with a constraint."_qs, 1);
        if (context.text == u"update u set b = 1"_qs)
            return Reply().rowsAffected(3);
        return std::nullopt;
    });
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(2), u"update t set a = 1\nGO\nupdate u set b = 1"_qs, options);

    const DatabaseRun& committed = result.databases[0];
    EXPECT_EQ(committed.state, RunState::Succeeded);
    EXPECT_FALSE(committed.rolledBack);
    // The sum over both batches, 2 + 3.
    EXPECT_EQ(committed.rowsAffected, 5);
    EXPECT_EQ(committed.batchesRun, 2);
    // One transaction spans all batches of the script: it begins before the first and is committed
    // after the last.
    EXPECT_EQ(requestsOf(u"db01"_qs), (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch,
                                                                 RequestKind::Batch, RequestKind::CommitTransaction}));

    const DatabaseRun& rolledBack = result.databases[1];
    EXPECT_EQ(rolledBack.state, RunState::Failed);
    EXPECT_TRUE(rolledBack.rolledBack);
    // The failing batch is not counted, though the server did receive it, as the two Batch
    // requests below show.
    EXPECT_EQ(rolledBack.batchesRun, 1);
    EXPECT_EQ(rolledBack.error, u"Line 3: The UPDATE statement conflicted with a constraint."_qs);
    // The row count of the first batch stays in the messages although its change was undone; the
    // last line tells the reader so.
    EXPECT_EQ(texts(rolledBack), (QStringList{u"(2 rows affected)"_qs,
                                              u"Error at line 3 (547): The UPDATE statement conflicted with a constraint."_qs,
                                              u"The transaction was rolled back, so nothing in this database changed."_qs}));
    EXPECT_EQ(requestsOf(u"db02"_qs), (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch,
                                                                 RequestKind::Batch, RequestKind::RollbackTransaction}));
    // The first 22 characters reach just past "1 batch ", which checks the count and the singular
    // form and leaves the rest of the sentence open.
    EXPECT_EQ(RunReport::outcome(rolledBack).left(22), u"failed after 1 batch i"_qs);
}

TEST_F(VellamontServiceTest, WithoutATransactionAFailureRollsNothingBack)
{
    server.onBatch(u"bad"_qs, Reply().error(208, 16, u"Invalid object name 'x'."_qs, 1));
    // The default options open no transaction, so the messages hold the error alone, without a
    // note about a rollback.
    const RunResult result = run(targets(1), u"bad"_qs);
    EXPECT_EQ(result.databases[0].state, RunState::Failed);
    EXPECT_FALSE(result.databases[0].rolledBack);
    EXPECT_EQ(texts(result.databases[0]), QStringList{u"Error at line 1 (208): Invalid object name 'x'."_qs});
}

TEST_F(VellamontServiceTest, ATransactionTheServerEndedCountsAsRolledBackWithoutAsking)
{
    // The reply itself tells the client that the transaction has ended, which is how the engine
    // knows without sending a request.
    server.onBatch(u"deadlock"_qs,
                   Reply().error(1205, 13, u"Transaction was deadlocked."_qs, 1).rollbackTransaction().done());
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(1), u"deadlock"_qs, options);
    EXPECT_EQ(result.databases[0].state, RunState::Failed);
    EXPECT_TRUE(result.databases[0].rolledBack);
    // No RollbackTransaction follows: there is no transaction left on the server to roll back.
    EXPECT_EQ(requestsOf(u"db01"_qs), (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch}));
}

TEST_F(VellamontServiceTest, AFailedCommitIsReportedAtTheLastBatch)
{
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    server.onTransaction(RequestKind::CommitTransaction, Reply().error(3930, 16, u"The commit failed."_qs, 2));
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(1), u"select 1\nGO\n\nselect 1\nGO\nselect 1"_qs, options);
    EXPECT_EQ(result.databases[0].state, RunState::Failed);
    // All three batches had run by the time the commit failed, so the count is full although the
    // state is Failed.
    EXPECT_EQ(result.databases[0].batchesRun, 3);
    EXPECT_EQ(result.databases[0].error, u"Line 7: The commit failed."_qs);
}

// A database counts as rolled back after a failed COMMIT only once a rollback went through, or when the server
// itself ended the transaction; when the connection broke waiting for the answer, nobody knows.
TEST_F(VellamontServiceTest, AFailedCommitCountsAsRolledBackOnlyWhenItIs)
{
    const QString rolledBackNote = u"The transaction was rolled back, so nothing in this database changed."_qs;
    // The expected requests show which way the engine took. A rollback is requested in the first
    // case alone: in the second the reply already reports it, and in the third there is no
    // connection left to ask on.
    const struct {
        const char* name;
        Reply commit;
        bool rolledBack;
        std::vector<RequestKind> requests;
    } cases[] = {
        {"refused, the transaction still open", Reply().error(3930, 16, u"The commit failed."_qs), true,
         {RequestKind::BeginTransaction, RequestKind::Batch, RequestKind::CommitTransaction,
          RequestKind::RollbackTransaction}},
        {"refused, the server rolled back", Reply().error(3930, 16, u"The commit failed."_qs).rollbackTransaction(),
         true, {RequestKind::BeginTransaction, RequestKind::Batch, RequestKind::CommitTransaction}},
        {"unanswered", Reply().dropConnection(), false,
         {RequestKind::BeginTransaction, RequestKind::Batch, RequestKind::CommitTransaction}},
    };
    server.onBatch(u"update t set a = 1"_qs, Reply().rowsAffected(2));
    RunOptions options;
    options.transactionPerDatabase = true;
    int number = 0;
    for (const auto& c : cases) {
        // Gives db01, db02 and db03, a fresh name for each case. The server keeps the sessions of
        // earlier runs, and requestsOf would mix them in if the name were reused.
        const QString database = u"db%1"_qs.arg(++number, 2, 10, QLatin1Char('0'));
        // Registered again in each round, and the newest reply has to be the one that answers the
        // commit.
        server.onTransaction(RequestKind::CommitTransaction, c.commit);
        // Copied by value, because the RunResult it is taken from is a temporary that is gone
        // after this line.
        const DatabaseRun result = run({target(database)}, u"update t set a = 1"_qs, options).databases[0];
        EXPECT_EQ(result.state, RunState::Failed) << c.name;
        EXPECT_EQ(result.rolledBack, c.rolledBack) << c.name;
        // The note appears exactly when rolledBack is set, so the reader is not told that nothing
        // changed while the outcome is unknown.
        EXPECT_EQ(texts(result).contains(rolledBackNote), c.rolledBack) << c.name;
        EXPECT_EQ(requestsOf(database), c.requests) << c.name;
    }
}

// A connection that broke before the COMMIT could be sent fails its database, not the run.
TEST_F(VellamontServiceTest, AConnectionBrokenAtTheCommitFailsThatDatabaseOnly)
{
    server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
        if (context.text != u"update t set a = 1"_qs)
            return std::nullopt;
        Reply reply = Reply().rowsAffected(1);
        // The batch of db01 is still answered with its row count before the session ends, so the
        // break is first met when the transaction is to be committed.
        return context.database == u"db01"_qs ? reply.endSession(true) : reply;
    });
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(2), u"update t set a = 1"_qs, options);

    const DatabaseRun& broken = result.databases[0];
    EXPECT_EQ(broken.state, RunState::Failed);
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_TRUE(broken.error->startsWith(u"A transport-level error has occurred"_qs)) << broken.error->toStdString();
    // A lost connection has no script line, so the last message and the error hold the same text.
    EXPECT_EQ(broken.messages.back().text, *broken.error);
    EXPECT_EQ(result.databases[1].state, RunState::Succeeded);
}

// SQL Server ends the session after an error of severity 20 or more, which rolls its transaction back: nothing
// is asked of the dead session.
TEST_F(VellamontServiceTest, AnErrorThatEndsTheSessionRollsBackWithoutAsking)
{
    const QString text = u"The log for database 'db01' is not available."_qs;
    // Severity 21 is above the limit, and the session ends right after the error.
    server.onBatch(u"update t set a = 1"_qs, Reply().error(9001, 21, text).endSession());
    RunOptions options;
    options.transactionPerDatabase = true;
    const DatabaseRun database = run(targets(1), u"update t set a = 1"_qs, options).databases[0];

    EXPECT_EQ(database.state, RunState::Failed);
    EXPECT_TRUE(database.rolledBack);
    // The reply gives no line, so the error is the bare text without a "Line" prefix.
    EXPECT_EQ(database.error, text);
    EXPECT_EQ(texts(database).back(), u"Error: "_qs + text);
    // Neither a commit nor a rollback is sent. The database still counts as rolled back, as the
    // end of the session ends its transaction.
    EXPECT_EQ(requestsOf(u"db01"_qs), (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch}));
}

TEST_F(VellamontServiceTest, MessagesRowCountsAndErrorsComeInOrderWithScriptLines)
{
    // The line break and the spaces after it become a single space in the message, and the empty
    // column name is shown as "(No column name)".
    server.onBatch(u"select 1"_qs, Reply().info(0, u"hello\n  there"_qs).resultSet({tsql::int_(u""_qs)}, {{1}}));
    server.onBatch(u"update t\nset a = 1"_qs, Reply().info(0, u"changing"_qs).rowsAffected(1234));
    // Sends a count of zero rows before the error, so the test also sees that zero is reported and
    // that it comes ahead of the error.
    server.onBatch(u"select * from dbo.Orders"_qs,
                   Reply().rowsAffected(0, Reply::kDelete).error(208, 16, u"Invalid object name 'dbo.Orders'."_qs, 1));
    const RunResult result = run(targets(1), u"select 1\nGO\nupdate t\nset a = 1\nGO 2\nselect * from dbo.Orders"_qs);

    const DatabaseRun& database = result.databases[0];
    // Counts the batches as written. "GO 2" repeats the second one without making it two, which is
    // also why batchesRun is 2 although three executions succeeded.
    EXPECT_EQ(result.batches, 3);
    EXPECT_EQ(database.state, RunState::Failed);
    EXPECT_EQ(database.batchesRun, 2);
    // The update ran twice, 2 * 1234 = 2468. The one row of the SELECT gets its own message but is
    // not added here.
    EXPECT_EQ(database.rowsAffected, 2468);
    EXPECT_EQ(database.error, u"Line 6: Invalid object name 'dbo.Orders'."_qs);
    EXPECT_FALSE(database.rolledBack);
    EXPECT_EQ(texts(database), (QStringList{u"hello there"_qs, u"(1 row affected)"_qs, u"changing"_qs,
                                            u"(1,234 rows affected)"_qs, u"changing"_qs, u"(1,234 rows affected)"_qs,
                                            u"(0 rows affected)"_qs,
                                            u"Error at line 6 (208): Invalid object name 'dbo.Orders'."_qs}));
    ASSERT_EQ(database.resultSets.size(), 1);
    EXPECT_EQ(database.resultSets[0].columns, QStringList{u"(No column name)"_qs});
}

TEST_F(VellamontServiceTest, ATimeOutFailsTheDatabaseAndRollsBackItsTransaction)
{
    // Far longer than the one-second time-out below, so the time-out comes first.
    server.onBatch(u"slow"_qs, Reply().delay(std::chrono::seconds(30)).done());
    RunOptions options;
    options.timeoutSeconds = 1;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(1), u"slow"_qs, options);

    const DatabaseRun& database = result.databases[0];
    EXPECT_EQ(database.state, RunState::Failed);
    EXPECT_TRUE(database.rolledBack);
    ASSERT_FALSE(database.messages.isEmpty());
    EXPECT_TRUE(database.messages[0].isError);
    // SqlClient's number for a time-out is -2. No server error has this number, so it tells the
    // two apart.
    EXPECT_EQ(database.messages[0].number, -2);
    EXPECT_TRUE(database.error->startsWith(u"Execution Timeout Expired."_qs)) << database.error->toStdString();
    // The Attention request cancels the batch on the server and leaves the connection usable. Only
    // after it can the rollback go out on the same session.
    EXPECT_EQ(requestsOf(u"db01"_qs), (std::vector<RequestKind>{RequestKind::BeginTransaction, RequestKind::Batch,
                                                                 RequestKind::Attention,
                                                                 RequestKind::RollbackTransaction}));
}

// The parameter says whether each database runs inside a transaction, which decides what a stop
// leaves behind.
class CancelTest : public VellamontServiceTest, public testing::WithParamInterface<bool> {};

TEST_P(CancelTest, AStopEndsTheRunningDatabaseAndLeavesTheRestNotRun)
{
    const bool transaction = GetParam();
    CancelSource cancel;
    server.onBatch(u"slow"_qs, Reply().delay(std::chrono::seconds(30)).done());
    // Cancels at the moment the server receives "slow", so the stop lands in a running batch
    // without any guess about timing. Returning nullopt leaves the delayed reply in force.
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text == u"slow"_qs)
            cancel.cancel();
        return std::nullopt;
    });
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    RunOptions options;
    // With one at a time the other two databases are still waiting when the stop comes, which is
    // what makes them NotRun.
    options.atATime = 1;
    options.transactionPerDatabase = transaction;
    const RunResult result = run(targets(3), u"select 1\nGO\nslow"_qs, options, cancel.token());

    const DatabaseRun& stopped = result.databases[0];
    EXPECT_EQ(stopped.state, RunState::Stopped);
    // The first batch had finished and counts, while the interrupted one does not.
    EXPECT_EQ(stopped.batchesRun, 1);
    EXPECT_EQ(stopped.error, u"The run was stopped."_qs);
    EXPECT_EQ(stopped.rolledBack, transaction);
    ASSERT_FALSE(stopped.messages.isEmpty());
    EXPECT_TRUE(stopped.messages.back().isError);
    // With a transaction the finished batch is undone as well. Without one its effect remains, and
    // the message has to say so.
    EXPECT_EQ(stopped.messages.back().text, transaction
                                                ? u"Stopped. Its transaction was rolled back, so nothing in it changed."_qs
                                                : u"Stopped part way. What ran before the stop stays."_qs);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(result.databases[i].state, RunState::NotRun);
        EXPECT_EQ(texts(result.databases[i]), QStringList{u"Not run: the run was stopped."_qs});
    }
    // Databases that were not started get no status line.
    EXPECT_EQ(statusLines.size(), 1);
    // The stopped database and the two that were not run.
    EXPECT_EQ(result.notFinished(), 3);
}

INSTANTIATE_TEST_SUITE_P(Transaction, CancelTest, testing::Bool());

TEST_F(VellamontServiceTest, ARunStoppedBeforeItStartsRunsNothing)
{
    CancelSource cancel;
    cancel.cancel();
    // Unlike an empty target list or script, a stop before the start does not throw. The result
    // still has an entry for each target that says why it did not run.
    const RunResult result = run(targets(3), u"select 1"_qs, {}, cancel.token());
    for (const DatabaseRun& database : result.databases) {
        EXPECT_EQ(database.state, RunState::NotRun);
        EXPECT_EQ(texts(database), QStringList{u"Not run: the run was stopped."_qs});
    }
    EXPECT_TRUE(statusLines.isEmpty());
    EXPECT_EQ(server.totalSessions(), 0);
    EXPECT_EQ(RunReport::summary(result), u"Ran on 0 of 3 databases: 3 not run."_qs);
}

TEST_F(VellamontServiceTest, ADroppedConnectionFailsThatDatabaseOnly)
{
    server.onBatch([](const BatchContext& context) -> std::optional<Reply> {
        // The connection breaks after one row, in the middle of the result, so the batch does not
        // count as run.
        if (context.database == u"db01"_qs)
            return Reply().columns({tsql::int_(u"n"_qs)}).row({1}).dropConnection();
        return Reply().resultSet({tsql::int_(u"n"_qs)}, {{2}});
    });
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result = run(targets(2), u"select n from t"_qs, options);

    const DatabaseRun& dropped = result.databases[0];
    EXPECT_EQ(dropped.state, RunState::Failed);
    EXPECT_EQ(dropped.batchesRun, 0);
    // The COMMIT had not been sent yet, so the outcome is certain. This differs from a connection
    // lost while waiting for the answer to a COMMIT, which is not counted as rolled back.
    EXPECT_TRUE(dropped.rolledBack) << "the server rolls back the transaction of a session that ended";
    ASSERT_TRUE(dropped.error.has_value());
    EXPECT_TRUE(dropped.error->startsWith(u"A transport-level error has occurred"_qs)) << dropped.error->toStdString();
    EXPECT_EQ(dropped.messages.back().text, *dropped.error);
    // The failure did not come from the server as an error, so there is no number to show.
    EXPECT_EQ(dropped.messages.back().number, std::nullopt);
    EXPECT_EQ(result.databases[1].state, RunState::Succeeded);
}

TEST_F(VellamontServiceTest, ResultSetsKeepTheirCapsAndCountWhatWasLeftOut)
{
    std::vector<quarlend::testing::Row> rows;
    for (int i = 1; i <= 5; ++i)
        rows.push_back({i});
    // A single batch goes over both limits: 101 result sets against 100 kept, and 1002 notes plus
    // 101 row counts against 1000 messages kept. Only the first set has rows, which is enough to
    // test the row limit.
    Reply many;
    for (int i = 0; i < 101; ++i)
        many.resultSet({tsql::int_(u"n"_qs)}, i == 0 ? rows : std::vector<quarlend::testing::Row>{});
    for (int i = 0; i < 1002; ++i)
        many.info(0, u"note"_qs);
    server.onBatch(u"many"_qs, many);

    // Zero and negative limits both keep no rows. A limit of 5 meets the number of rows exactly
    // and must not count as capped.
    const struct {
        int maxRows;
        QList<RunRow> kept;
    } cases[] = {{2, {{u"1"_qs}, {u"2"_qs}}}, {0, {}}, {-1, {}}, {5, {{u"1"_qs}, {u"2"_qs}, {u"3"_qs}, {u"4"_qs}, {u"5"_qs}}}};
    for (const auto& c : cases) {
        RunOptions options;
        options.maxRows = c.maxRows;
        const DatabaseRun database = run(targets(1), u"many"_qs, options).databases[0];
        ASSERT_EQ(database.resultSets.size(), 100) << c.maxRows;
        const RunResultSet& first = database.resultSets[0];
        EXPECT_EQ(first.columns, QStringList{u"n"_qs});
        EXPECT_EQ(first.rows, c.kept);
        // Rows beyond the limit are still counted, so the total is 5 whatever was kept.
        EXPECT_EQ(first.totalRows, 5);
        EXPECT_EQ(first.capped(), c.maxRows < 5);
        EXPECT_EQ(database.resultSets[1].totalRows, 0);
        // An empty set is not capped even when the limit is zero, since nothing was left out of
        // it.
        EXPECT_FALSE(database.resultSets[1].capped());
        // The 1000 kept messages plus two closing notes, one for messages and one for result sets.
        // The notes come on top of the limit.
        ASSERT_EQ(database.messages.size(), 1002);
        EXPECT_EQ(database.messages[1000].text, u"103 more messages were left out."_qs)
            << "1002 notes and 101 row counts, of which 1000 are kept";
        EXPECT_EQ(database.messages[1001].text,
                  u"1 more result sets were left out; only the first 100 are kept."_qs);
    }
}

TEST_F(VellamontServiceTest, ARefusedPasswordFailsTheRunOnceEveryDatabaseHasFinished)
{
    // The entry is stored under the plain name, while the target below has spaces around it. The
    // lookup only succeeds because the spaces are trimmed.
    passwords.set(serverName(), u"ops2"_qs, u"wrong"_qs, true);
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    RunOptions options;
    // The refused database comes first and alone, so the two batches checked below must have run
    // after the refusal.
    options.atATime = 1;
    const QList<SqlTarget> list = {target(u"db01"_qs, u" ops2 "_qs), target(u"db02"_qs), target(u"db03"_qs)};
    try {
        run(list, u"select 1"_qs, options);
        // Reached when run returns normally. FAIL leaves the test at once, so the checks that
        // follow the try block are skipped.
        FAIL() << "the refusal did not fail the run";
    } catch (const SqlPasswordRequiredException& e) {
        // Separates a password the server turned down from one that was never given; the message
        // asks to enter it again.
        EXPECT_TRUE(e.refused());
        EXPECT_EQ(e.server(), serverName());
        EXPECT_EQ(e.userName(), u"ops2"_qs);
        EXPECT_EQ(e.message(), u"SQL Server refused the password for ops2 on "_qs + serverName() + u". Enter it again."_qs);
    }
    EXPECT_EQ(server.batches(), (QStringList{u"select 1"_qs, u"select 1"_qs})) << "the later databases still ran";
    // A refused password is forgotten in the lookup and in the store, so the next run asks for it
    // instead of sending it again.
    EXPECT_EQ(passwords.get(serverName(), u"ops2"_qs), std::nullopt);
    EXPECT_TRUE(store->entries.isEmpty());
}

TEST_F(VellamontServiceTest, AMissingPasswordFailsTheRunWithoutSigningIn)
{
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    try {
        run({target(u"db01"_qs), target(u"db02"_qs, u"nobody"_qs)}, u"select 1"_qs);
        FAIL() << "a missing password did not fail the run";
    } catch (const SqlPasswordRequiredException& e) {
        // Nothing was sent to the server for this login, so it is missing rather than refused, but
        // it fails the run with the same exception type.
        EXPECT_FALSE(e.refused());
        EXPECT_EQ(e.message(), u"Enter the password for nobody on "_qs + serverName() + u"."_qs);
    }
    // The one session belongs to db01. The missing password is noticed before a connection for
    // db02 is opened.
    EXPECT_EQ(server.totalSessions(), 1);
}

TEST_F(VellamontServiceTest, ADatabaseThatCannotSignInFailsAloneWithTheReason)
{
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    // Entra sign-in takes no user name, hence the empty optional. No one is signed in in this
    // setup, so no token can be had.
    const SqlTarget entra{serverName(), u"db02"_qs, SqlSignIn::Entra, true, std::nullopt};
    const SqlTarget unknown{serverName(), u"nosuchdb"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs};
    const SqlTarget instance{u"127.0.0.1\\inst"_qs, u"db03"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs};
    // Gives the named instance a password, so its failure comes from the form of the server name.
    // A missing password would throw and fail the whole run instead.
    passwords.set(instance.server, u"ops"_qs, u"s3cret!"_qs, false);
    // Returns normally although three of the four targets fail: these reasons belong to a single
    // database and are kept in its result.
    const RunResult result = run({target(u"db01"_qs), entra, unknown, instance}, u"select 1"_qs);

    EXPECT_EQ(result.databases[0].state, RunState::Succeeded);
    const DatabaseRun& notSignedIn = result.databases[1];
    EXPECT_EQ(notSignedIn.state, RunState::Failed);
    EXPECT_EQ(notSignedIn.batchesRun, 0);
    EXPECT_EQ(notSignedIn.error, u"Sign in to Quarlend first. Entra sign-in to SQL and listing Azure databases need it."_qs);
    EXPECT_EQ(texts(notSignedIn), QStringList{u"Error: "_qs + *notSignedIn.error});
    EXPECT_EQ(result.databases[2].state, RunState::Failed);
    EXPECT_EQ(result.databases[3].state, RunState::Failed);
    EXPECT_EQ(result.databases[3].error,
              u"Named instances are not supported: give the server's port instead (host,port)."_qs);
    // The two sessions are those of db01 and of the database that does not exist. The named
    // instance is turned down before connecting, too.
    EXPECT_EQ(server.totalSessions(), 2) << "the Entra target never reached the server";
}

TEST_F(VellamontServiceTest, AnEntraDatabaseThatTrustsItsCertificateFailsAloneWithoutAToken)
{
    server.onBatch(u"select 1"_qs, Reply().resultSet({tsql::int_(u"n"_qs)}, {{1}}));
    // Counts how often a token is asked for. It is atomic because the provider may be called from
    // a thread of the run.
    std::atomic<int> tokens{0};
    // This service has a provider that would deliver a token valid for an hour, so a failure here
    // cannot be due to not being signed in.
    const VellamontService signedIn(std::make_shared<quarlend::sql::SqlService>(
        [&tokens](const quarlend::sql::SqlTokenRequest&, const CancelToken&) {
            ++tokens;
            return quarlend::sql::SqlToken{u"token"_qs, QDateTime::currentDateTimeUtc().addSecs(3600)};
        },
        passwords));
    // The fourth field is the setting that trusts the server's certificate. The test above has the
    // same target and fails earlier, for want of a sign-in.
    const SqlTarget entra{serverName(), u"db02"_qs, SqlSignIn::Entra, true, std::nullopt};
    const RunResult result = signedIn.run({target(u"db01"_qs), entra}, u"select 1"_qs, {}, nullptr, CancelToken());

    EXPECT_EQ(result.databases[0].state, RunState::Succeeded);
    EXPECT_EQ(result.databases[1].state, RunState::Failed);
    EXPECT_EQ(result.databases[1].error, u"Microsoft Entra sign-in needs a checked server certificate: turn off "
                                         "\"Trust the server's certificate\" for this database."_qs);
    // The certificate setting is checked before a token is requested, so no token is fetched that
    // could go to an unchecked server.
    EXPECT_EQ(tokens, 0);
    EXPECT_EQ(server.totalSessions(), 1);
}

// Opens connections the way SqlService does, but with a time-out of two seconds for what the connection
// waits on itself (signing in, committing, rolling back).
class QuickTimeOutService : public quarlend::sql::ISqlService {
public:
    explicit QuickTimeOutService(QString server) : server_(std::move(server)) {}

    // This and the next two members return empty answers; open does the real work of this service.
    QStringList getServerDatabases(const SqlTarget&, const CancelToken&) override { return {}; }
    quarlend::sql::SqlConnectionReport test(const SqlTarget&, const CancelToken&) override { return {}; }
    QCoro::Task<QList<quarlend::sql::SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString>,
                                                                            CancelToken) override
    {
        // Makes the function a coroutine, which the Task return type needs, even though there is
        // nothing to wait for.
        co_return {};
    }
    std::unique_ptr<quarlend::sqlclient::SqlConnection> open(const SqlTarget& target, const CancelToken& cancel) override
    {
        // Takes only the database from the target. Server, user and password are fixed, so the
        // passwords of the fixture play no part here.
        quarlend::sqlclient::SqlConnectionOptions options;
        options.server = server_;
        options.database = target.database;
        options.trustServerCertificate = true;
        options.connectTimeoutSeconds = 2;
        options.userName = u"ops"_qs;
        options.password = u"s3cret!"_qs;
        auto connection = std::make_unique<quarlend::sqlclient::SqlConnection>(options);
        // Opens before handing the connection over. If this throws, the unique_ptr releases the
        // connection; otherwise the caller owns it.
        connection->open(cancel);
        return connection;
    }

private:
    QString server_;
};

// The parameter picks what leads to the rollback: true for a stop by the user, false for a batch
// that fails.
class UnansweredRollbackTest : public VellamontServiceTest, public testing::WithParamInterface<bool> {};

// A rollback the server never answers is given up after the connection's own time-out; the connection is
// closed (so the server drops the transaction) and the database is reported as not rolled back.
TEST_P(UnansweredRollbackTest, GivesUpAfterTheConnectionsTimeOut)
{
    const bool stop = GetParam();
    CancelSource cancel;
    // Five minutes stands for no answer at all, as it is far beyond the two seconds the connection
    // waits.
    server.onTransaction(RequestKind::RollbackTransaction, Reply().delay(std::chrono::minutes(5)).rollbackTransaction());
    server.onBatch(u"fail"_qs, Reply().error(50000, 16, u"failed"_qs, 1));
    server.onBatch(u"stop"_qs, Reply().delay(std::chrono::minutes(5)).done());
    // As in the stop test above, cancels when the batch arrives and lets the delayed reply stand,
    // so the batch is certain to be running.
    server.onBatch([&](const BatchContext& context) -> std::optional<Reply> {
        if (context.text == u"stop"_qs)
            cancel.cancel();
        return std::nullopt;
    });
    // Has its own service, because the short time-out belongs to the connection and is not part of
    // RunOptions.
    VellamontService quick(std::make_shared<QuickTimeOutService>(serverName()));
    RunOptions options;
    options.transactionPerDatabase = true;
    const RunResult result =
        quick.run(targets(1), stop ? u"stop"_qs : u"fail"_qs, options, nullptr, cancel.token());

    const DatabaseRun& database = result.databases[0];
    EXPECT_EQ(database.state, stop ? RunState::Stopped : RunState::Failed);
    // Nobody confirmed the rollback, so it is not claimed, even though closing the connection
    // makes the server drop the transaction.
    EXPECT_FALSE(database.rolledBack);
    // With the rollback unconfirmed, a stop is worded as if there had been no transaction, and a
    // failure ends with its own error and no note after it.
    EXPECT_EQ(database.messages.back().text, stop ? u"Stopped part way. What ran before the stop stays."_qs
                                                  : u"failed"_qs);
    // Ten seconds is well short of the five-minute delay, so the session can only be gone because
    // the client closed it.
    EXPECT_TRUE(server.waitForOpenSessions(0, std::chrono::seconds(10))) << "the connection was not closed";
}

INSTANTIATE_TEST_SUITE_P(Stop, UnansweredRollbackTest, testing::Bool());

// Every kind of value the server sends, as the user sees it.
TEST_F(VellamontServiceTest, ValuesOfEveryTypeBecomeTheirTexts)
{
    // One column of the result: its type, the value the server sends and the text expected for it.
    // A missing text stands for NULL.
    struct Typed {
        quarlend::testing::Column column;
        quarlend::testing::Value value;
        std::optional<QString> text;
    };
    // Decimals are filled up to their scale, so -0.5 with scale 4 gives -0.5000. A smalldatetime
    // at midnight loses its time, while a datetimeoffset at midnight keeps it. Binary values show
    // at most 64 bytes in hex, so 70 bytes become 64 times "01" followed by the full length.
    const std::vector<Typed> values = {
        {tsql::tinyint(u"tinyint"_qs), 255, u"255"_qs},
        {tsql::smallint(u"smallint"_qs), -32768, u"-32768"_qs},
        {tsql::int_(u"int"_qs), 2147483647, u"2147483647"_qs},
        {tsql::bigint(u"bigint"_qs), -9223372036854775807LL, u"-9223372036854775807"_qs},
        {tsql::bit(u"bit"_qs), true, u"1"_qs},
        {tsql::real(u"real"_qs), 1.5, u"1.5"_qs},
        {tsql::float_(u"float"_qs), 1e17, u"1E+17"_qs},
        {tsql::float_(u"small float"_qs), 0.00001, u"1E-05"_qs},
        {tsql::decimal(u"decimal"_qs, 38, 4), u"-0.5"_qs, u"-0.5000"_qs},
        {tsql::numeric(u"numeric"_qs, 5, 2), u"1.50"_qs, u"1.50"_qs},
        {tsql::money(u"money"_qs), u"12.3456"_qs, u"12.3456"_qs},
        {tsql::smallmoney(u"smallmoney"_qs), u"-1.5"_qs, u"-1.5000"_qs},
        {tsql::date(u"date"_qs), u"2024-02-29"_qs, u"2024-02-29"_qs},
        {tsql::time(u"time"_qs), u"13:45:00.5"_qs, u"13:45:00.5000000"_qs},
        {tsql::time(u"time0"_qs, 0), u"13:45:07"_qs, u"13:45:07"_qs},
        {tsql::datetime(u"datetime"_qs), u"2024-02-29 13:45:00.5"_qs, u"2024-02-29 13:45:00.5"_qs},
        {tsql::smalldatetime(u"smalldatetime"_qs), u"2024-02-29 00:00:00"_qs, u"2024-02-29"_qs},
        {tsql::datetime2(u"datetime2"_qs), u"2024-02-29 13:45:00.1234567"_qs, u"2024-02-29 13:45:00.1234567"_qs},
        {tsql::datetimeoffset(u"datetimeoffset"_qs), u"2024-02-29 00:00:00 +02:00"_qs, u"2024-02-29 00:00:00 +02:00"_qs},
        {tsql::varchar(u"varchar"_qs, 20), u"caf\u00e9"_qs, u"caf\u00e9"_qs},
        {tsql::nvarchar(u"nvarchar"_qs, quarlend::testing::kMax), u"\u65e5\u672c"_qs, u"\u65e5\u672c"_qs},
        {tsql::varbinary(u"varbinary"_qs, 8), QByteArray::fromHex("00ff10"), u"0x00FF10"_qs},
        {tsql::varbinary(u"long varbinary"_qs, quarlend::testing::kMax), QByteArray(70, '\x01'),
         u"0x"_qs + u"01"_qs.repeated(64) + u"... (70 bytes)"_qs},
        {tsql::uniqueidentifier(u"guid"_qs), u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs,
         u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_qs},
        {tsql::xml(u"xml"_qs), u"<a>1</a>"_qs, u"<a>1</a>"_qs},
        {tsql::sqlVariant(u"variant"_qs), quarlend::testing::Value::variant(tsql::int_({}), 7), u"7"_qs},
        {tsql::ntext(u"ntext"_qs), u"long text"_qs, u"long text"_qs},
        {tsql::int_(u"null"_qs), nullptr, std::nullopt},
    };
    std::vector<quarlend::testing::Column> columns;
    quarlend::testing::Row row;
    QList<std::optional<QString>> expected;
    // Splits the list into columns, one row and the expected texts. The three must stay in the
    // same order, as they are matched by position below.
    for (const Typed& typed : values) {
        columns.push_back(typed.column);
        row.push_back(typed.value);
        expected.append(typed.text);
    }
    server.onBatch(u"select everything"_qs, Reply().resultSet(columns, {row}));
    const DatabaseRun database = run(targets(1), u"select everything"_qs).databases[0];
    ASSERT_EQ(database.state, RunState::Succeeded) << database.error.value_or(QString()).toStdString();
    ASSERT_EQ(database.resultSets.size(), 1);
    ASSERT_EQ(database.resultSets[0].rows.size(), 1);
    const RunRow& got = database.resultSets[0].rows[0];
    // Stops the test if the counts differ, since the loop uses one index for both lists.
    ASSERT_EQ(got.size(), expected.size());
    // The column name is printed on failure, and as the columns are named after their types it
    // tells which conversion went wrong.
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << database.resultSets[0].columns[i].toStdString();
}

} // namespace
