#pragma once

#include "platform/errors.h"

namespace quarlend::sql {

// A SQL-login password is missing (refused false) or SQL Server turned it down (refused true, with the
// server's error inside). The message asks the user for the password.
class SqlPasswordRequiredException : public platform::Error {
public:
    SqlPasswordRequiredException(QString server, QString userName, bool refused, std::exception_ptr inner = nullptr);

    const QString& server() const noexcept { return server_; }
    const QString& userName() const noexcept { return userName_; }
    bool refused() const noexcept { return refused_; }

private:
    QString server_;
    QString userName_;
    bool refused_;
};

} // namespace quarlend::sql
