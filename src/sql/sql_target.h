#pragma once

#include <QString>

#include <optional>

namespace quarlend::sql {

// How a target signs in to SQL Server.
enum class SqlSignIn {
    Entra = 0,    // a Microsoft Entra access token
    Windows = 1,  // integrated security
    SqlLogin = 2, // a SQL Server login and its password
};

// The member name of a sign-in kind ("Entra", "Windows", "SqlLogin"); empty for a value that is no member.
QString signInName(SqlSignIn signIn);

// One database to connect to. Server and database are kept as given and trimmed only when used.
struct SqlTarget {
    QString server;
    QString database;
    SqlSignIn signIn = SqlSignIn::Entra;
    bool trustServerCertificate = false;
    std::optional<QString> userName; // the SQL login; used only with SqlLogin

    // Ordinal, case-sensitive over all five members.
    bool operator==(const SqlTarget&) const = default;
    QString toString() const;
};

} // namespace quarlend::sql
