/*
 * Runs one SQL script on a list of databases, several at a time, and gathers one outcome per
 * database in list order. The script is split into batches once, and worker threads then take
 * databases from a shared counter and run the batches on a connection of their own. SQL failures
 * and stops become outcomes, while other exceptions are kept until the workers end and then
 * rethrown. Workers share the counter, the stop marker and the result slots, so databases must be
 * handed out under the lock and results read only after the threads are joined.
 */
#include "vellamont/vellamont_service.h"

#include "platform/thread_pool.h"
#include "sql/sql_password_required_exception.h"
#include "sql/sql_service.h"
#include "sqlclient/sql_connection.h"
#include "vellamont/collected.h"
#include "vellamont/count_text.h"
#include "vellamont/script_splitter.h"
#include "vellamont/vellamont_exception.h"


#include <chrono>
#include <thread>

namespace quarlend::vellamont {

using platform::CancelToken;
using sql::SqlTarget;
using sqlclient::SqlConnection;
using sqlclient::SqlException;
using sqlclient::SqlTransaction;

namespace {

QString nameOf(const SqlTarget& target)
{
    return target.database + QStringLiteral(" on ") + target.server;
}

// Starts counting on construction, on the steady clock, so a change of the system time cannot
// distort a duration.
class Stopwatch {
public:
    qint64 milliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One run's shared state. Databases are handed out in target order under the start lock, which also
// serialises the status lines, so databases start, and report that they start, in list order.
class Run {
public:
    // Keeps references to its arguments, so they must outlive the object. The slots are sized here
    // and never resized, which lets workers write to different ones without a lock.
    Run(const VellamontService& engine, const QList<SqlTarget>& targets, const QList<ScriptBatch>& batches,
        const RunOptions& options, const VellamontService::StatusCallback& status, const CancelToken& cancel)
        : engine_(engine), targets_(targets), batches_(batches), options_(options), status_(status),
          cancel_(cancel), outcomes_(size_t(targets.size())), failures_(size_t(targets.size()))
    {
    }

    // Blocks until each database has an outcome or a failure. One failure makes the whole run
    // throw, and the outcomes of the other databases are then dropped.
    RunResult finish()
    {
        // At least one worker and no more than there are databases: 8 at a time with 3 databases
        // gives 3 workers, and 0 at a time gives 1. The list must not be empty, or the subtraction
        // below would wrap; run() rejects that case.
        const size_t workers = std::min(size_t(std::max(1, options_.atATime)), outcomes_.size());
        {
            // The inner scope matters: leaving it joins the threads, so the slots below are
            // complete and need no lock.
            std::vector<std::jthread> threads;
            threads.reserve(workers - 1);
            for (size_t i = 1; i < workers; ++i)
                threads.emplace_back([this] { work(); });
            // The calling thread is a worker too, which is why one thread fewer is started.
            work();
        }
        // Goes by list position, not by time: if databases 4 and 2 both failed this way, the
        // exception of database 2 is the one thrown.
        for (const std::exception_ptr& failure : failures_) {
            if (failure)
                std::rethrow_exception(failure);
        }
        RunResult result;
        result.batches = int(batches_.size());
        result.databases.reserve(targets_.size());
        // With no failure left, each slot holds an outcome, so the dereference is valid.
        for (std::optional<DatabaseRun>& outcome : outcomes_)
            result.databases.append(std::move(*outcome));
        return result;
    }

private:
    // Decided means that the slot is already filled and the worker should just ask for the next
    // database. Done means that the list is used up.
    enum class Start { Run, Decided, Done };

    void work()
    {
        for (;;) {
            size_t index = 0;
            const Start start = next(index);
            if (start == Start::Done)
                return;
            if (start == Start::Run)
                runDatabase(index);
        }
    }

    // Takes the next database; decides it at once when the run was stopped, else reports its start.
    Start next(size_t& index)
    {
        std::lock_guard guard(startLock_);
        if (next_ >= outcomes_.size())
            return Start::Done;
        // From here the index belongs to this worker alone, and its slot must get an outcome or a
        // failure on each path.
        index = next_++;
        const SqlTarget& target = targets_[qsizetype(index)];
        // Checked before the stop after an error, so a database that both apply to is reported as
        // stopped by the user's request.
        if (cancel_.isCancellationRequested()) {
            outcomes_[index] = VellamontService::notRun(target, QStringLiteral("Not run: the run was stopped."));
            return Start::Decided;
        }
        if (const int failed = stoppedBy_.load(); failed >= 0) {
            outcomes_[index] = VellamontService::notRun(
                target, QStringLiteral("Not run: the run stopped after an error in ") + nameOf(targets_[failed])
                            + u'.');
            return Start::Decided;
        }
        // Called on whichever worker takes the database and with the lock held, so a slow callback
        // delays all further starts.
        if (status_) {
            try {
                status_(QStringLiteral("Running ") + nameOf(target));
            } catch (...) {
                // An exception that escaped a worker thread would end the process, so it is stored
                // for finish(), and this database is not run.
                failures_[index] = std::current_exception();
                return Start::Decided;
            }
        }
        return Start::Run;
    }

    void runDatabase(size_t index)
    {
        try {
            DatabaseRun outcome = engine_.runOne(targets_[qsizetype(index)], batches_, options_, cancel_);
            if (outcome.state == RunState::Failed && options_.stopOnFirstError) {
                int none = -1;
                // Only the first failure to get here is recorded, so later ones do not change
                // which database the "Not run" messages name. Databases already running carry on;
                // only those not yet handed out are skipped.
                stoppedBy_.compare_exchange_strong(none, int(index));
            }
            outcomes_[index] = std::move(outcome);
        } catch (...) {
            failures_[index] = std::current_exception();
        }
    }

    const VellamontService& engine_;
    const QList<SqlTarget>& targets_;
    const QList<ScriptBatch>& batches_;
    const RunOptions& options_;
    const VellamontService::StatusCallback& status_;
    const CancelToken& cancel_;

    std::mutex startLock_;
    size_t next_ = 0;
    std::atomic<int> stoppedBy_{-1}; // the first database that failed with stop-on-first-error, by position
    std::vector<std::optional<DatabaseRun>> outcomes_;
    std::vector<std::exception_ptr> failures_;
};

// Tells whether the stored exception is a Failure or derived from it, by rethrowing it. The
// pointer must not be null.
template <typename Failure>
bool is(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

VellamontService::VellamontService(std::shared_ptr<sql::ISqlService> sql) : sql_(std::move(sql)) {}

// Blocks until the run is over. Both checks come before any connection is opened, so a refused run
// has touched no database.
RunResult VellamontService::run(const QList<SqlTarget>& targets, const QString& script, const RunOptions& options,
                                const StatusCallback& status, const CancelToken& cancel) const
{
    if (targets.isEmpty())
        throw VellamontException(QStringLiteral("Pick the databases to run the script on."));
    const QList<ScriptBatch> batches = ScriptSplitter::split(script);
    if (batches.isEmpty())
        throw VellamontException(QStringLiteral("The script is empty. Type or open the SQL to run."));
    return Run(*this, targets, batches, options, status, cancel).finish();
}

QFuture<RunResult> VellamontService::runAsync(QList<SqlTarget> targets, QString script, RunOptions options,
                                              StatusCallback status, CancelToken cancel) const
{
    // The task owns copies of the service and the arguments, because run() works with references
    // and the caller may have returned by then.
    return platform::onThreadPool<RunResult>([engine = *this, targets = std::move(targets), script = std::move(script),
                                              options, status = std::move(status), cancel = std::move(cancel)] {
        return engine.run(targets, script, options, status, cancel);
    });
}

// Returns an outcome for success, a stop and the failures handled below; anything else is thrown,
// and the caller stores it.
DatabaseRun VellamontService::runOne(const SqlTarget& target, const QList<ScriptBatch>& batches,
                                     const RunOptions& options, const CancelToken& cancel) const
{
    // Declared before the connection, whose message handler refers to it, so that it is destroyed
    // after the connection.
    Collected collected(options.maxRows);
    // Started before the connection is opened, so the reported time includes connecting.
    const Stopwatch stopwatch;
    int batchesRun = 0;
    // Declared in this order so that the transaction is dropped (rolling back what is unfinished) before
    // the connection closes.
    std::unique_ptr<SqlConnection> connection;
    std::unique_ptr<SqlTransaction> transaction;
    try {
        connection = sql_->open(target, cancel);
        connection->setInfoMessageHandler([&collected](const QList<sqlclient::SqlError>& m) { collected.info(m); });
        if (options.transactionPerDatabase)
            transaction = connection->beginTransaction(cancel);
        for (const ScriptBatch& batch : batches) {
            for (int i = 0; i < batch.repeat; ++i)
                runBatch(*connection, batch, options, collected, cancel);
            // Counts a batch only after its last repeat, so during a failure this is the index of
            // the batch that was running.
            ++batchesRun;
        }
        if (transaction)
            transaction->commit(cancel);
        return collected.result(target, RunState::Succeeded, batchesRun, stopwatch.milliseconds(), std::nullopt,
                                false);
    } catch (const sql::SqlPasswordRequiredException&) {
        // Caught first so that it reaches the caller of the run and does not become a failed
        // outcome of one database.
        throw;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const bool sqlFailure = is<SqlException>(failure);
        const bool invalidOperation = is<platform::InvalidOperationError>(failure);
        // A stop can surface as any of these three kinds, so the token decides. Other exceptions
        // are still thrown, even during a stop.
        if (cancel.isCancellationRequested()
            && (sqlFailure || invalidOperation || is<platform::OperationCancelledError>(failure))) {
            const bool rolledBack = rollBack(transaction.get());
            collected.note(rolledBack ? QStringLiteral("Stopped. Its transaction was rolled back, so nothing in it changed.")
                                      : QStringLiteral("Stopped part way. What ran before the stop stays."),
                           true);
            return collected.result(target, RunState::Stopped, batchesRun, stopwatch.milliseconds(),
                                    QStringLiteral("The run was stopped."), rolledBack);
        }
        // An open connection means that the error can be tied to a batch. A failed open leaves the
        // connection null and falls to the plain message below.
        if (sqlFailure && connection && connection->isOpen()) {
            // The limit is for a failing commit: after 3 batches the count is 3, and the error is
            // tied to the last batch, index 2.
            const ScriptBatch& batch = batches[std::min(qsizetype(batchesRun), batches.size() - 1)];
            try {
                std::rethrow_exception(failure);
            } catch (const SqlException& e) {
                collected.errors(e, batch);
            }
            const bool rolledBack = rollBack(transaction.get());
            if (rolledBack)
                collected.note(QStringLiteral("The transaction was rolled back, so nothing in this database changed."),
                               false);
            return collected.result(target, RunState::Failed, batchesRun, stopwatch.milliseconds(), collected.error(),
                                    rolledBack);
        }
        if (sqlFailure || invalidOperation) {
            const QString text = Collected::scrubbed(platform::messageOf(failure));
            collected.note(text, true);
            // Taken before the rollback, so its duration is not counted here.
            const qint64 milliseconds = stopwatch.milliseconds();
            const bool rolledBack = rollBack(transaction.get());
            return collected.result(target, RunState::Failed, batchesRun, milliseconds, text, rolledBack);
        }
        // Unwinding drops the transaction, then the connection.
        throw;
    }
}

void VellamontService::runBatch(SqlConnection& connection, const ScriptBatch& batch, const RunOptions& options,
                                Collected& collected, const CancelToken& cancel)
{
    sqlclient::SqlCommand command;
    command.text = batch.text;
    // A negative timeout becomes 0.
    command.commandTimeoutSeconds = std::max(0, options.timeoutSeconds);
    command.statementCompleted = [&collected](qint64 rows) {
        collected.note(rows == 1 ? QStringLiteral("(1 row affected)")
                                 : u'(' + invariantCount(rows) + QStringLiteral(" rows affected)"),
                       false);
    };
    const std::unique_ptr<sqlclient::SqlDataReader> reader = connection.executeReader(command, cancel);
    // Goes through all results, including those without columns, which have no rows to collect.
    do {
        if (reader->fieldCount() > 0)
            collected.read(*reader);
    } while (reader->nextResult());
    reader->close();
    // Zero and negative counts add nothing to the total.
    if (reader->recordsAffected() > 0)
        collected.addRowsAffected(reader->recordsAffected());
}

// True only when the transaction is known to be undone, since the messages promise on that basis
// that nothing changed. Without a transaction the answer is false.
bool VellamontService::rollBack(SqlTransaction* transaction)
{
    if (!transaction)
        return false;
    if (transaction->isZombied())
        return true; // by the server, or with the session that the broken connection ended
    if (!transaction->connection())
        return false; // a COMMIT whose answer was lost: it may have been carried out
    try {
        // Takes no cancel token, so a stopped run can still roll back.
        transaction->rollback();
        return true;
    } catch (const SqlException&) {
        return false;
    } catch (const platform::InvalidOperationError&) {
        return false;
    }
}

// The counts and the time keep their defaults, as no connection was opened; the text is the only
// message.
DatabaseRun VellamontService::notRun(const SqlTarget& target, const QString& text)
{
    DatabaseRun run;
    run.target = target;
    run.state = RunState::NotRun;
    run.messages = {RunMessage{text, false, std::nullopt, std::nullopt}};
    return run;
}

} // namespace quarlend::vellamont
