#pragma once

#include "sql/sql_target.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::vellamont {

// How one database's run ended.
enum class RunState {
    Succeeded = 0,
    Failed = 1,
    Stopped = 2,
    NotRun = 3,
};

// The member name of a state; empty for a value that is no member.
QString runStateName(RunState state);

// One message of a database's run, in arrival order.
struct RunMessage {
    QString text;
    bool isError = false;          // errors above severity 10, and the engine's failure and stop notes
    std::optional<int> line;       // the script line of an error, when the server gave one
    std::optional<int> number;     // the SQL Server error number of an error

    bool operator==(const RunMessage&) const = default;
    QString toString() const;
};

// One kept row: a text per column, none for SQL NULL.
using RunRow = QList<std::optional<QString>>;

// One result set as kept.
struct RunResultSet {
    QStringList columns;   // an unnamed column is "(No column name)"
    QList<RunRow> rows;    // at most the run's row cap, in server order
    int totalRows = 0;     // every row the server returned, kept or not

    bool capped() const { return rows.size() < totalRows; }

    // List members compare by identity (the same shared list), not by content.
    bool operator==(const RunResultSet& other) const;
    QString toString() const;
};

// The outcome on one database.
struct DatabaseRun {
    sql::SqlTarget target;
    RunState state = RunState::NotRun;
    QList<RunMessage> messages;       // kept messages, then the collector's tail notes
    QList<RunResultSet> resultSets;   // kept result sets in arrival order
    qint64 rowsAffected = 0;          // positive row counts of every batch execution, repeats included
    int batchesRun = 0;               // batches that finished all their repeats
    qint64 milliseconds = 0;          // from the database's start (past the gate) to its outcome
    std::optional<QString> error;     // the short failure text; none on success
    bool rolledBack = false;

    // List members compare by identity (the same shared list), not by content.
    bool operator==(const DatabaseRun& other) const;
    QString toString() const;
};

// The outcome of a run: one database run per target, in target order.
struct RunResult {
    QList<DatabaseRun> databases;
    int batches = 0; // the script's batches, repeats not counted

    int succeeded() const;
    int failed() const;
    int notFinished() const; // stopped or not run

    // The list member compares by identity (the same shared list), not by content.
    bool operator==(const RunResult& other) const;
    QString toString() const;
};

} // namespace quarlend::vellamont
