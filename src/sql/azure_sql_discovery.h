#pragma once

#include "core/resources/resource_graph_service.h"
#include "platform/cancel.h"
#include "sql/sql_database_info.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quarlend::sql {

// Finds every Azure SQL database the signed-in Entra account can see, across all its subscriptions, with
// one Resource Graph query. One per SQL service: it keeps the Resource Graph client it made.
class AzureSqlDiscovery {
public:
    // Turns a logical server name into its public host name.
    static inline const QString defaultHostSuffix = QStringLiteral(".database.windows.net");
    // Every SQL database but master (type and name ignoring case) with its server's name and host name and
    // its subscription's name, ordered by server name and then database name.
    static const QString query;

    // Makes the Resource Graph client; a null pointer when there is no credential to make it from.
    using GraphFactory = std::function<std::shared_ptr<core::IResourceGraphService>()>;

    explicit AzureSqlDiscovery(GraphFactory makeGraph, QString hostSuffix = defaultHostSuffix);

    // The databases in the order of the query's rows. The first call makes the Resource Graph client and
    // every later call uses it, whatever became of the first. With no credential it fails with
    // InvalidOperationError and sends nothing. Failures of the query and cancellation pass through; no
    // partial list is returned. Runs on the calling thread, which needs a running Qt event loop.
    QCoro::Task<QList<SqlDatabaseInfo>> listAsync(std::optional<QString> tenantId, platform::CancelToken cancel);

    const QString& hostSuffix() const noexcept { return hostSuffix_; }

    // The rows as databases, in order; rows that name no server are left out.
    static QList<SqlDatabaseInfo> readRows(const std::vector<core::ResourceGraphRow>& rows, const QString& hostSuffix);
    // One row; none when it names neither a server nor a host.
    static std::optional<SqlDatabaseInfo> readRow(const platform::JsonValueRef& row, const QString& hostSuffix);
    // The server segment of a resource id: after the first "/servers/" (any letter case) up to the next
    // "/"; empty without one.
    static QString serverOf(const QString& resourceId);

private:
    GraphFactory makeGraph_;
    QString hostSuffix_;
    std::shared_ptr<core::IResourceGraphService> graph_;
};

} // namespace quarlend::sql
