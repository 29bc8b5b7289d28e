#include "sqlclient/sql_exception.h"

#include "sqlclient/tokens.h"

namespace quarlend::sqlclient {

namespace {

QString joinedMessages(const QList<SqlError>& errors)
{
    QStringList texts;
    for (const SqlError& e : errors)
        texts.append(e.message);
    return texts.join(u'\n');
}

} // namespace

SqlError SqlError::from(const ServerMessage& m)
{
    return {m.number, m.state, m.severity, m.text, m.serverName, m.procedureName, m.lineNumber};
}

SqlException::SqlException(QList<SqlError> errors, std::exception_ptr inner)
    : Error(joinedMessages(errors), std::move(inner)), errors_(std::move(errors))
{
    if (errors_.isEmpty())
        errors_.append(SqlError{});
}

SqlException SqlException::clientFailure(qint32 number, QString message, std::exception_ptr inner)
{
    SqlError error;
    error.number = number;
    error.errorClass = 20;
    error.message = std::move(message);
    return SqlException({error}, std::move(inner));
}

const SqlError& SqlException::first() const
{
    for (const SqlError& e : errors_) {
        if (e.errorClass > 10)
            return e;
    }
    return errors_.front();
}

qint32 SqlException::number() const
{
    return first().number;
}

quint8 SqlException::errorClass() const
{
    return first().errorClass;
}

qint32 SqlException::lineNumber() const
{
    return first().lineNumber;
}

} // namespace quarlend::sqlclient
