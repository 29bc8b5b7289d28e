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

RunRow::RunRow(std::initializer_list<std::optional<QString>> values)
{
    ends_.reserve(qsizetype(values.size()));
    for (const std::optional<QString>& value : values)
        append(value);
}

RunRow::RunRow(const QStringList& texts)
{
    ends_.reserve(texts.size());
    for (const QString& text : texts)
        append(text);
}

QStringView RunRow::text(qsizetype i) const
{
    const qsizetype from = start(i);
    return QStringView(texts_).sliced(from, qsizetype(ends_[i] & ~nullMark) - from);
}

std::optional<QString> RunRow::operator[](qsizetype i) const
{
    if (isNull(i))
        return std::nullopt;
    return text(i).toString();
}

void RunRow::append(const std::optional<QString>& value)
{
    if (value)
        texts_ += *value;
    ends_.append(quint32(texts_.size()) | (value ? 0 : nullMark));
}

void RunRow::squeeze()
{
    texts_.squeeze();
    ends_.squeeze();
}

RunRow RunRow::operator+(const RunRow& other) const
{
    RunRow joined = *this;
    for (const std::optional<QString>& value : other)
        joined.append(value);
    return joined;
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
