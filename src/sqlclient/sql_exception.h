#pragma once

#include "platform/errors.h"

#include <QList>
#include <QString>

namespace quarlend::sqlclient {

struct ServerMessage;

// One message of SQL Server: an error (severity above 10) or an informational message.
struct SqlError {
    qint32 number = 0;
    quint8 state = 0;
    quint8 errorClass = 0; // severity
    QString message;
    QString server;
    QString procedure;
    qint32 lineNumber = 0; // 1-based line within the batch; 0 when the server gives none

    static SqlError from(const ServerMessage& message);
    bool operator==(const SqlError&) const = default;
};

// Error numbers the client gives its own failures; SQL Server's numbers are positive.
namespace ClientErrorNumber {
constexpr qint32 SignInFailed = -3;     // Windows or Entra sign-in could not be done on the client's side
constexpr qint32 Timeout = -2;          // a command or connection time-out
constexpr qint32 ConnectionFailed = -1; // the server could not be reached or the connection broke
} // namespace ClientErrorNumber

// A failure reported by SQL Server, or a time-out or broken connection while talking to it.
// The message joins every message; errors() holds them, informational ones that came with them too.
class SqlException : public platform::Error {
public:
    explicit SqlException(QList<SqlError> errors, std::exception_ptr inner = nullptr);
    // A failure of the client itself (time-out, broken connection) as one error.
    static SqlException clientFailure(qint32 number, QString message, std::exception_ptr inner = nullptr);

    const QList<SqlError>& errors() const noexcept { return errors_; }
    // Of the first error above severity 10 (or the first message when there is none).
    qint32 number() const;
    quint8 errorClass() const;
    qint32 lineNumber() const;

private:
    const SqlError& first() const;
    QList<SqlError> errors_;
};

} // namespace quarlend::sqlclient
