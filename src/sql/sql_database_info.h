#pragma once

#include <QString>

namespace quarlend::sql {

// One Azure SQL database found by the Azure listing.
struct SqlDatabaseInfo {
    QString server;     // the host name to connect to
    QString serverName; // the logical server's name
    QString database;
    QString location;
    QString resourceGroup;
    QString subscriptionId;
    QString subscriptionName;
    QString tenantId;
    QString serviceObjective;
    QString resourceId;

    // Ordinal over all ten members.
    bool operator==(const SqlDatabaseInfo&) const = default;
    QString toString() const;
};

} // namespace quarlend::sql
