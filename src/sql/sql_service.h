#pragma once

#include "platform/cancel.h"
#include "sql/sql_connection_report.h"
#include "sql/sql_database_info.h"
#include "sql/sql_target.h"
#include "sqlclient/access_token_policy.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quarlend::entra {
class TokenCredential;
}

namespace quarlend::sqlclient {
class SqlConnection;
struct SqlConnectionOptions;
} // namespace quarlend::sqlclient

namespace quarlend::sql {

class AzureSqlDiscovery;
class SqlPasswords;

// What an Entra token is asked for: the scopes and the tenant (none: the account's home tenant).
struct SqlTokenRequest {
    QStringList scopes;
    std::optional<QString> tenantId;
};

struct SqlToken {
    QString token;
    QDateTime expiresOn;
};

// The signed-in account's token credential, as the SQL service uses it. Safe to call from any thread;
// its failures pass through. An empty function is no credential.
using SqlTokenCredential = std::function<SqlToken(const SqlTokenRequest& request, const platform::CancelToken& cancel)>;

// Opens connections to SQL Server and Azure SQL, tests them and lists a server's databases.
// Every call blocks the calling thread (never the UI thread) and may run on several threads at once.
class ISqlService {
public:
    virtual ~ISqlService() = default;

    // The names of the online user databases of the target's server, signed in to its master database.
    virtual QStringList getServerDatabases(const SqlTarget& target, const platform::CancelToken& cancel) = 0;
    // Opens the target and reads what the server says of itself.
    virtual SqlConnectionReport test(const SqlTarget& target, const platform::CancelToken& cancel) = 0;
    // An open connection, owned by the caller.
    virtual std::unique_ptr<sqlclient::SqlConnection> open(const SqlTarget& target,
                                                            const platform::CancelToken& cancel) = 0;
    // The Azure SQL databases the signed-in account can see, for the UI thread to await; the service must
    // outlive the task. Not signed in: the sign-in text.
    virtual QCoro::Task<QList<SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString> tenantId,
                                                                      platform::CancelToken cancel) = 0;
};

class SqlService : public ISqlService {
public:
    // The credential may be empty: Entra targets then fail with the sign-in text. Its tokens come from the
    // authority host, the only sign-in service a server may name. The password cache
    // (SqlPasswords::shared() in the tool) must outlive the service.
    SqlService(SqlTokenCredential credential, SqlPasswords& passwords,
               QString authorityHost = sqlclient::DefaultAuthorityHost);
    // Over the signed-in account's credential (none: not signed in), with its authority host.
    SqlService(std::shared_ptr<entra::TokenCredential> credential, SqlPasswords& passwords);
    ~SqlService() override;

    // Through AzureSqlDiscovery, with one Resource Graph client for the service's life.
    QCoro::Task<QList<SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString> tenantId,
                                                              platform::CancelToken cancel) override;

    QStringList getServerDatabases(const SqlTarget& target, const platform::CancelToken& cancel) override;
    SqlConnectionReport test(const SqlTarget& target, const platform::CancelToken& cancel) override;
    std::unique_ptr<sqlclient::SqlConnection> open(const SqlTarget& target,
                                                    const platform::CancelToken& cancel) override;

    // test() and getServerDatabases() on the global thread pool, for the UI thread to await.
    static QFuture<SqlConnectionReport> testAsync(std::shared_ptr<ISqlService> service, SqlTarget target,
                                                  platform::CancelToken cancel);
    static QFuture<QStringList> getServerDatabasesAsync(std::shared_ptr<ISqlService> service, SqlTarget target,
                                                        platform::CancelToken cancel);

    // "sales on sql01 with a SQL login, trusting its certificate": untrimmed names, for log lines.
    static QString describe(const SqlTarget& target);
    // The tenant an authority address names: the first segment of its path, unless that is empty,
    // "common" or "organizations"; none for a missing or relative address.
    static std::optional<QString> tenantFrom(const QString& authority);
    // The scope of a token for a resource: the resource without trailing "/" and "/.default".
    static QString scopeFor(const QString& resource);

private:
    void signInWithToken(sqlclient::SqlConnectionOptions& options) const;
    void signInWithPassword(const SqlTarget& target, sqlclient::SqlConnectionOptions& options) const;
    std::unique_ptr<sqlclient::SqlConnection> openLogged(const SqlTarget& target,
                                                          std::unique_ptr<sqlclient::SqlConnection> connection,
                                                          const platform::CancelToken& cancel);

    SqlTokenCredential credential_;
    QString authorityHost_;
    SqlPasswords* passwords_;
    std::unique_ptr<AzureSqlDiscovery> azure_;
};

} // namespace quarlend::sql
