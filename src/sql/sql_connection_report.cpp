#include "sql/sql_connection_report.h"

#include "platform/record_text.h"

namespace quarlend::sql {

QString SqlConnectionReport::toString() const
{
    return platform::RecordText("SqlConnectionReport")
        .field("Server", server)
        .field("Database", database)
        .field("Login", login)
        .field("ProductVersion", productVersion)
        .field("Edition", edition)
        .toString();
}

} // namespace quarlend::sql
