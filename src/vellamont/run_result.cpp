#include "vellamont/run_result.h"

#include "platform/record_text.h"

#include <algorithm>

namespace quarlend::vellamont {

namespace {

// The type names a .NET list of these records prints as its text form.
constexpr auto stringType = "System.String";
constexpr auto rowType = "System.Collections.Generic.IReadOnlyList`1[System.String]";
constexpr auto messageType = "Quarlend.Vellamont.RunMessage";
constexpr auto resultSetType = "Quarlend.Vellamont.RunResultSet";
constexpr auto databaseRunType = "Quarlend.Vellamont.DatabaseRun";

int countOf(const QList<DatabaseRun>& runs, std::initializer_list<RunState> states)
{
    return int(std::count_if(runs.begin(), runs.end(), [&](const DatabaseRun& run) {
        return std::find(states.begin(), states.end(), run.state) != states.end();
    }));
}

} // namespace

namespace {

template <typename Values> RunRow rowOf(const Values& values)
{
    RunRowsWriter writer;
    writer.startRow(qsizetype(values.size()));
    for (const auto& value : values)
        writer.add(value);
    return writer.take().constFirst();
}

} // namespace

RunRow::RunRow(std::initializer_list<std::optional<QString>> values) : RunRow(rowOf(values)) {}

RunRow::RunRow(const QStringList& texts) : RunRow(rowOf(texts)) {}

QStringView RunRow::text(qsizetype i) const
{
    const qsizetype texts = at_ + 2 * (1 + size());
    return QStringView(packed_).sliced(texts + start(i), end(i) - start(i));
}

std::optional<QString> RunRow::operator[](qsizetype i) const
{
    if (isNull(i))
        return std::nullopt;
    return text(i).toString();
}

RunRow RunRow::operator+(const RunRow& other) const
{
    RunRowsWriter writer;
    writer.startRow(size() + other.size());
    for (const RunRow* row : {this, &other}) {
        for (qsizetype i = 0; i < row->size(); ++i)
            writer.add(row->text(i), row->isNull(i));
    }
    return writer.take().constFirst();
}

bool RunRow::operator==(const RunRow& other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i) {
        if (isNull(i) != other.isNull(i) || text(i) != other.text(i))
            return false;
    }
    return true;
}

void RunRowsWriter::startRow(qsizetype values)
{
    const qsizetype at = packed_.size();
    starts_.append(at);
    packed_.resize(at + 2 * (1 + values));
    setWord(at, quint32(values));
    rowText_ = packed_.size();
    nextValue_ = 0;
}

void RunRowsWriter::add(const std::optional<QString>& value)
{
    add(value ? QStringView(*value) : QStringView(), !value);
}

void RunRowsWriter::add(QStringView text, bool isNull)
{
    packed_.append(text);
    ++nextValue_;
    const quint32 end = quint32(packed_.size() - rowText_) | (isNull ? RunRow::nullMark : 0);
    setWord(starts_.constLast() + 2 * nextValue_, end);
}

QList<RunRow> RunRowsWriter::take()
{
    packed_.squeeze();
    QList<RunRow> rows;
    rows.reserve(starts_.size());
    for (const qsizetype at : std::as_const(starts_))
        rows.append(RunRow(packed_, at));
    packed_.clear();
    starts_.clear();
    return rows;
}

void RunRowsWriter::setWord(qsizetype at, quint32 value)
{
    packed_[at] = QChar(char16_t(value & 0xFFFF));
    packed_[at + 1] = QChar(char16_t(value >> 16));
}

QString runStateName(RunState state)
{
    switch (state) {
    case RunState::Succeeded:
        return QStringLiteral("Succeeded");
    case RunState::Failed:
        return QStringLiteral("Failed");
    case RunState::Stopped:
        return QStringLiteral("Stopped");
    case RunState::NotRun:
        return QStringLiteral("NotRun");
    }
    return {};
}

QString RunMessage::toString() const
{
    return platform::RecordText("RunMessage")
        .field("Text", text)
        .field("IsError", isError)
        .field("Line", line)
        .field("Number", number)
        .toString();
}

bool RunResultSet::operator==(const RunResultSet& other) const
{
    return columns.isSharedWith(other.columns) && rows.isSharedWith(other.rows) && totalRows == other.totalRows;
}

QString RunResultSet::toString() const
{
    return platform::RecordText("RunResultSet")
        .list("Columns", stringType)
        .list("Rows", rowType)
        .field("TotalRows", totalRows)
        .field("Capped", capped())
        .toString();
}

bool DatabaseRun::operator==(const DatabaseRun& other) const
{
    return target == other.target && state == other.state && messages.isSharedWith(other.messages)
        && resultSets.isSharedWith(other.resultSets) && rowsAffected == other.rowsAffected
        && batchesRun == other.batchesRun && milliseconds == other.milliseconds && error == other.error
        && rolledBack == other.rolledBack;
}

QString DatabaseRun::toString() const
{
    return platform::RecordText("DatabaseRun")
        .field("Target", target)
        .enumField("State", int(state), runStateName(state))
        .list("Messages", messageType)
        .list("ResultSets", resultSetType)
        .field("RowsAffected", rowsAffected)
        .field("BatchesRun", batchesRun)
        .field("Milliseconds", milliseconds)
        .field("Error", error)
        .field("RolledBack", rolledBack)
        .toString();
}

int RunResult::succeeded() const
{
    return countOf(databases, {RunState::Succeeded});
}

int RunResult::failed() const
{
    return countOf(databases, {RunState::Failed});
}

int RunResult::notFinished() const
{
    return countOf(databases, {RunState::Stopped, RunState::NotRun});
}

bool RunResult::operator==(const RunResult& other) const
{
    return databases.isSharedWith(other.databases) && batches == other.batches;
}

QString RunResult::toString() const
{
    return platform::RecordText("RunResult")
        .list("Databases", databaseRunType)
        .field("Batches", batches)
        .field("Succeeded", succeeded())
        .field("Failed", failed())
        .field("NotFinished", notFinished())
        .toString();
}

} // namespace quarlend::vellamont
