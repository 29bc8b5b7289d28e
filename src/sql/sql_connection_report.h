#pragma once

#include <QString>

namespace quarlend::sql {

// The answer of a connection test.
struct SqlConnectionReport {
    QString server;
    QString database;
    QString login;
    QString productVersion;
    QString edition;

    bool operator==(const SqlConnectionReport&) const = default;
    QString toString() const;
};

} // namespace quarlend::sql
