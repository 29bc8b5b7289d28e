#include "sql/azure_sql_discovery.h"

#include "platform/errors.h"

namespace quarlend::sql {

const QString AzureSqlDiscovery::query = QStringLiteral(
    "resources\n"
    "| where type =~ \"microsoft.sql/servers/databases\" and name !~ \"master\"\n"
    "| extend serverId = tolower(tostring(split(id, \"/databases/\")[0]))\n"
    "| join kind=leftouter (resources | where type =~ \"microsoft.sql/servers\" | project serverId = tolower(id), "
    "serverName = name, serverHost = tostring(properties.fullyQualifiedDomainName)) on serverId\n"
    "| join kind=leftouter (resourcecontainers | where type =~ \"microsoft.resources/subscriptions\" | project "
    "subscriptionId, subscriptionName = name) on subscriptionId\n"
    "| project id, name, serverName, serverHost, location, resourceGroup, subscriptionId, subscriptionName, "
    "tenantId, serviceObjective = tostring(properties.currentServiceObjectiveName)\n"
    "| order by serverName asc, name asc");

namespace {

// A member read by its exact name: a JSON string gives its text, anything else the empty text.
QString textOf(const platform::JsonValueRef& row, QAnyStringView name)
{
    if (!row.isObject())
        return QString(u""_qs);
    const std::optional<platform::JsonValueRef> value = row.find(name);
    return value && value->isString() ? value->string() : QString(u""_qs);
}

} // namespace

AzureSqlDiscovery::AzureSqlDiscovery(GraphFactory makeGraph, QString hostSuffix)
    : makeGraph_(std::move(makeGraph)), hostSuffix_(std::move(hostSuffix))
{
}

QCoro::Task<QList<SqlDatabaseInfo>> AzureSqlDiscovery::listAsync(std::optional<QString> tenantId,
                                                                 platform::CancelToken cancel)
{
    if (!graph_) {
        std::shared_ptr<core::IResourceGraphService> graph = makeGraph_ ? makeGraph_() : nullptr;
        if (!graph)
            throw platform::InvalidOperationError(
                QStringLiteral("Sign in to Quarlend first. Entra sign-in to SQL and listing Azure databases need it."));
        graph_ = std::move(graph);
    }
    const std::shared_ptr<core::IResourceGraphService> graph = graph_;
    const std::vector<core::ResourceGraphRow> rows = co_await graph->queryAsync(query, std::move(tenantId), std::move(cancel));
    co_return readRows(rows, hostSuffix_);
}

QList<SqlDatabaseInfo> AzureSqlDiscovery::readRows(const std::vector<core::ResourceGraphRow>& rows,
                                                   const QString& hostSuffix)
{
    QList<SqlDatabaseInfo> databases;
    for (const core::ResourceGraphRow& row : rows) {
        if (std::optional<SqlDatabaseInfo> database = readRow(row.value, hostSuffix))
            databases.append(std::move(*database));
    }
    return databases;
}

std::optional<SqlDatabaseInfo> AzureSqlDiscovery::readRow(const platform::JsonValueRef& row, const QString& hostSuffix)
{
    const QString id = textOf(row, u"id");
    QString serverName = textOf(row, u"serverName");
    if (serverName.isEmpty())
        serverName = serverOf(id);
    QString host = textOf(row, u"serverHost");
    if (serverName.isEmpty() && host.isEmpty())
        return std::nullopt;
    if (host.isEmpty())
        host = serverName + hostSuffix;
    return SqlDatabaseInfo{host,
                           serverName,
                           textOf(row, u"name"),
                           textOf(row, u"location"),
                           textOf(row, u"resourceGroup"),
                           textOf(row, u"subscriptionId"),
                           textOf(row, u"subscriptionName"),
                           textOf(row, u"tenantId"),
                           textOf(row, u"serviceObjective"),
                           id};
}

QString AzureSqlDiscovery::serverOf(const QString& resourceId)
{
    static const QString marker = QStringLiteral("/servers/");
    const qsizetype at = resourceId.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString(u""_qs);
    const qsizetype start = at + marker.size();
    const qsizetype end = resourceId.indexOf(u'/', start);
    return resourceId.mid(start, end < 0 ? -1 : end - start);
}

} // namespace quarlend::sql
