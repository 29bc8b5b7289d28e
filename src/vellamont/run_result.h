#pragma once

#include "sql/sql_target.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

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

// One kept row: a text per column, none for SQL NULL. A row is a place in a buffer that holds the number of its
// values, where each value's text ends (marked for NULL), then the texts end to end; the rows of one result set
// share one buffer (see RunRowsWriter), so that a large result costs little more than its text.
class RunRow {
public:
    class const_iterator;

    RunRow() = default;
    RunRow(std::initializer_list<std::optional<QString>> values);
    explicit RunRow(const QStringList& texts);

    qsizetype size() const { return packed_.isEmpty() ? 0 : qsizetype(word(0)); }
    bool isEmpty() const { return size() == 0; }
    bool isNull(qsizetype i) const { return (word(1 + i) & nullMark) != 0; }
    // The value's text, empty for NULL; valid while the row is.
    QStringView text(qsizetype i) const;
    std::optional<QString> operator[](qsizetype i) const;

    // The values of this row, then the other's.
    RunRow operator+(const RunRow& other) const;
    bool operator==(const RunRow& other) const;

    const_iterator begin() const;
    const_iterator end() const;

private:
    friend class RunRowsWriter;

    static constexpr quint32 nullMark = 0x80000000u;

    RunRow(QString packed, qsizetype at) : packed_(std::move(packed)), at_(at) {}

    // The n-th 32-bit number at the row's place, as two UTF-16 units, low first: 0 is the count, then the ends.
    quint32 word(qsizetype n) const
    {
        const QChar* units = packed_.constData() + at_ + 2 * n;
        return quint32(units[0].unicode()) | (quint32(units[1].unicode()) << 16);
    }
    qsizetype end(qsizetype i) const { return qsizetype(word(1 + i) & ~nullMark); }
    qsizetype start(qsizetype i) const { return i == 0 ? 0 : end(i - 1); }

    QString packed_;
    qsizetype at_ = 0;
};

// Writes rows one after another into one buffer, then hands them over sharing it.
class RunRowsWriter {
public:
    // Starts a row of the given number of values, each then given by add().
    void startRow(qsizetype values);
    void add(const std::optional<QString>& value);
    void add(QStringView text, bool isNull);
    qsizetype rows() const { return starts_.size(); }
    // The rows written, sharing a buffer of just their size; the writer starts empty again.
    QList<RunRow> take();

private:
    void setWord(qsizetype at, quint32 value);

    QString packed_;
    QList<qsizetype> starts_;
    qsizetype rowText_ = 0;  // where the open row's texts start
    qsizetype nextValue_ = 0;
};

class RunRow::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::optional<QString>;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = std::optional<QString>;

    const_iterator() = default;
    const_iterator(const RunRow* row, qsizetype at) : row_(row), at_(at) {}
    std::optional<QString> operator*() const { return (*row_)[at_]; }
    const_iterator& operator++()
    {
        ++at_;
        return *this;
    }
    const_iterator operator++(int)
    {
        const const_iterator was = *this;
        ++at_;
        return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

private:
    const RunRow* row_ = nullptr;
    qsizetype at_ = 0;
};

inline RunRow::const_iterator RunRow::begin() const
{
    return {this, 0};
}

inline RunRow::const_iterator RunRow::end() const
{
    return {this, size()};
}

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
