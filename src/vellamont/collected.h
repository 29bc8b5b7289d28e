#pragma once

#include "vellamont/run_result.h"
#include "vellamont/script_batch.h"
#include "vellamont/vellamont_service.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

namespace quarlend::sqlclient {
class SqlDataReader;
class SqlException;
struct SqlError;
} // namespace quarlend::sqlclient

namespace quarlend::vellamont {

// What one database's run returns: messages, result sets, rows affected and the first error, with caps.
// The database's worker and the connection's message handler may use it at once.
class VellamontService::Collected {
public:
    static constexpr int maxMessages = 1000;
    static constexpr int maxResultSets = 100;

    explicit Collected(int maxRows);

    // Records one message; the first error also becomes error(), even when the message is left out.
    void note(const QString& text, bool isError, std::optional<int> line = std::nullopt,
              std::optional<int> number = std::nullopt);
    // Informational messages of the connection.
    void info(const QList<sqlclient::SqlError>& messages);
    // The messages of a SQL failure raised while the batch ran, with their script lines.
    void errors(const sqlclient::SqlException& failure, const ScriptBatch& batch);
    // Reads the reader's current result set to its end and keeps it. Rows past the cap are counted, not read.
    void read(sqlclient::SqlDataReader& reader);
    // The text of a column of the reader's current row; none for SQL NULL.
    static std::optional<QString> value(sqlclient::SqlDataReader& reader, int column);

    // A SQL error text without the row values the server quotes in it.
    static QString scrubbed(const QString& text);

    void addRowsAffected(qint64 rows);
    std::optional<QString> error() const;

    // The database's outcome from what was collected, with the tail notes on what was left out.
    DatabaseRun result(const sql::SqlTarget& target, RunState state, int batchesRun, qint64 milliseconds,
                       std::optional<QString> error, bool rolledBack) const;

private:
    mutable std::mutex lock_;
    QList<RunMessage> messages_;
    QList<RunResultSet> resultSets_;
    std::optional<QString> error_;
    int messagesLeftOut_ = 0;
    int resultSetsLeftOut_ = 0;
    const int maxRows_;
    std::atomic<qint64> rowsAffected_{0};
};

} // namespace quarlend::vellamont
