#include "sql/sql_password_required_exception.h"

namespace quarlend::sql {

namespace {

QString messageFor(const QString& server, const QString& userName, bool refused)
{
    if (refused)
        return QStringLiteral("SQL Server refused the password for %1 on %2. Enter it again.").arg(userName, server);
    return QStringLiteral("Enter the password for %1 on %2.").arg(userName, server);
}

} // namespace

SqlPasswordRequiredException::SqlPasswordRequiredException(QString server, QString userName, bool refused,
                                                           std::exception_ptr inner)
    : Error(messageFor(server, userName, refused), std::move(inner)), server_(std::move(server)),
      userName_(std::move(userName)), refused_(refused)
{
}

} // namespace quarlend::sql
