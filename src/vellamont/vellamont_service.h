#pragma once

#include "platform/cancel.h"
#include "sql/sql_target.h"
#include "vellamont/run_options.h"
#include "vellamont/run_result.h"
#include "vellamont/script_batch.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace quarlend::sql {
class ISqlService;
}

namespace quarlend::sqlclient {
class SqlConnection;
class SqlTransaction;
} // namespace quarlend::sqlclient

namespace quarlend::vellamont {

// Runs one script on a list of databases, several at a time, and returns one outcome per database.
// A database that fails on the server is data in the result, never a failure of the run.
class VellamontService {
public:
    // Called with each "Running <database> on <server>" line, one call at a time, from a worker thread;
    // the database starts only once the call has returned. It must post to the UI thread itself.
    using StatusCallback = std::function<void(const QString& line)>;

    // Gathers what one database's run returns (see collected.h).
    class Collected;

    explicit VellamontService(std::shared_ptr<sql::ISqlService> sql);

    // Blocks the calling thread until every database has ended; the databases run on threads of their own,
    // at most options.atATime at once, started in target order. Throws VellamontException when there is no
    // target or no batch, and, once every database has ended, the first failure in target order that is no
    // database's data (a SqlPasswordRequiredException among them). A cancel is no failure: databases not
    // started end NotRun and running ones Stopped.
    RunResult run(const QList<sql::SqlTarget>& targets, const QString& script, const RunOptions& options,
                  const StatusCallback& status, const platform::CancelToken& cancel) const;

    // run() on the global thread pool. The service and its SQL service are kept alive until the run ends.
    QFuture<RunResult> runAsync(QList<sql::SqlTarget> targets, QString script, RunOptions options,
                                StatusCallback status, platform::CancelToken cancel) const;

    // One database: open, optional transaction, every batch as often as it repeats, commit.
    DatabaseRun runOne(const sql::SqlTarget& target, const QList<ScriptBatch>& batches, const RunOptions& options,
                       const platform::CancelToken& cancel) const;

    // One execution of one batch. The client sends the connection's current transaction with every request.
    static void runBatch(sqlclient::SqlConnection& connection, const ScriptBatch& batch, const RunOptions& options,
                         Collected& collected, const platform::CancelToken& cancel);

    // Rolls the transaction back when there is one; true when it counts as rolled back. Never waits longer
    // than the connection's own time-out: a connection that does not answer is closed.
    static bool rollBack(sqlclient::SqlTransaction* transaction);

    // The outcome of a database that was not run, with its one message.
    static DatabaseRun notRun(const sql::SqlTarget& target, const QString& text);

private:
    std::shared_ptr<sql::ISqlService> sql_;
};

} // namespace quarlend::vellamont
