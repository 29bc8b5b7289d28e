#include "vellamont/collected.h"

#include "core/secret_scrubber.h"
#include "sqlclient/sql_connection.h"
#include "vellamont/count_text.h"
#include "vellamont/run_values.h"

#include <limits>

namespace quarlend::vellamont {

using sqlclient::SqlDataReader;
using sqlclient::SqlError;
using sqlclient::SqlException;

namespace {

QStringList columnNames(const SqlDataReader& reader)
{
    QStringList names;
    for (int i = 0; i < reader.fieldCount(); ++i) {
        const QString name = reader.name(i);
        names.append(name.isEmpty() ? QStringLiteral("(No column name)") : name);
    }
    return names;
}

} // namespace

VellamontService::Collected::Collected(int maxRows) : maxRows_(maxRows) {}

void VellamontService::Collected::note(const QString& text, bool isError, std::optional<int> line,
                                       std::optional<int> number)
{
    std::lock_guard guard(lock_);
    if (isError && !error_)
        error_ = line ? QStringLiteral("Line ") + QString::number(*line) + QStringLiteral(": ") + text : text;
    if (messages_.size() < maxMessages)
        messages_.append(RunMessage{text, isError, line, number});
    else
        ++messagesLeftOut_;
}

void VellamontService::Collected::info(const QList<SqlError>& messages)
{
    for (const SqlError& message : messages)
        note(message.message, false);
}

void VellamontService::Collected::errors(const SqlException& failure, const ScriptBatch& batch)
{
    for (const SqlError& e : failure.errors()) {
        if (e.errorClass <= 10) {
            note(e.message, false);
            continue;
        }
        const std::optional<int> line =
            e.lineNumber > 0 ? std::optional<int>(e.lineNumber + batch.line - 1) : std::nullopt;
        note(scrubbed(e.message), true, line, e.number);
    }
    if (!error())
        note(scrubbed(failure.message()), true);
}

void VellamontService::Collected::read(SqlDataReader& reader)
{
    RunResultSet set;
    set.columns = columnNames(reader);
    const int columns = int(set.columns.size());
    qint64 total = 0;
    RunRowsWriter rows;
    while (reader.read()) {
        ++total;
        if (rows.rows() >= maxRows_)
            continue;
        rows.startRow(columns);
        for (int i = 0; i < columns; ++i)
            rows.add(value(reader, i));
    }
    set.totalRows = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
    set.rows = rows.take();

    std::lock_guard guard(lock_);
    if (resultSets_.size() < maxResultSets)
        resultSets_.append(std::move(set));
    else
        ++resultSetsLeftOut_;
}

std::optional<QString> VellamontService::Collected::value(SqlDataReader& reader, int column)
{
    return RunValues::text(reader.value(column));
}

QString VellamontService::Collected::scrubbed(const QString& text)
{
    // An empty message may arrive as a null text, which the scrubber refuses.
    return core::SecretScrubber::withoutSqlValues(text.isNull() ? QStringLiteral("") : text);
}

void VellamontService::Collected::addRowsAffected(qint64 rows)
{
    rowsAffected_.fetch_add(rows);
}

std::optional<QString> VellamontService::Collected::error() const
{
    std::lock_guard guard(lock_);
    return error_;
}

DatabaseRun VellamontService::Collected::result(const sql::SqlTarget& target, RunState state, int batchesRun,
                                                qint64 milliseconds, std::optional<QString> error,
                                                bool rolledBack) const
{
    std::lock_guard guard(lock_);
    QList<RunMessage> messages = messages_;
    if (messagesLeftOut_ > 0)
        messages.append({cultureCount(messagesLeftOut_) + QStringLiteral(" more messages were left out."), false,
                         std::nullopt, std::nullopt});
    if (resultSetsLeftOut_ > 0)
        messages.append({cultureCount(resultSetsLeftOut_)
                             + QStringLiteral(" more result sets were left out; only the first ")
                             + QString::number(maxResultSets) + QStringLiteral(" are kept."),
                         false, std::nullopt, std::nullopt});
    return DatabaseRun{target,      state,        messages,      resultSets_, rowsAffected_.load(),
                       batchesRun, milliseconds, std::move(error), rolledBack};
}

} // namespace quarlend::vellamont
