#include "sql/sql_database_info.h"

#include "platform/record_text.h"

namespace quarlend::sql {

QString SqlDatabaseInfo::toString() const
{
    return platform::RecordText("SqlDatabaseInfo")
        .field("Server", server)
        .field("ServerName", serverName)
        .field("Database", database)
        .field("Location", location)
        .field("ResourceGroup", resourceGroup)
        .field("SubscriptionId", subscriptionId)
        .field("SubscriptionName", subscriptionName)
        .field("TenantId", tenantId)
        .field("ServiceObjective", serviceObjective)
        .field("ResourceId", resourceId)
        .toString();
}

} // namespace quarlend::sql
