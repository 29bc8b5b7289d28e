#include "sql/sql_service.h"

#include "core/diagnostics/diagnostic_log.h"
#include "core/resources/resource_graph_service.h"
#include "entra/token_credential.h"
#include "platform/thread_pool.h"
#include "sql/azure_sql_discovery.h"
#include "sql/sql_password_required_exception.h"
#include "sql/sql_passwords.h"
#include "sqlclient/sql_connection.h"

#include <QUrl>

#include <chrono>

namespace quarlend::sql {

using platform::CancelToken;
using sqlclient::SqlConnection;
using sqlclient::SqlConnectionOptions;

namespace {

const QString category = QStringLiteral("Sql");
constexpr int connectTimeoutSeconds = 60;

const QString connectionTestQuery = QStringLiteral(
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), CAST(SERVERPROPERTY('Edition') AS "
    "nvarchar(128)), SUSER_SNAME(), DB_NAME()");
const QString databaseListQuery = QStringLiteral(
    "SELECT name FROM sys.databases WHERE database_id > 4 AND state = 0 AND name NOT IN (N'master', N'tempdb', "
    "N'model', N'msdb') ORDER BY name");

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || isBlank(*text);
}

QString millisecondsSince(std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    return QString::number(qint64(std::llround(elapsed.count())));
}

sqlclient::SqlAccessToken tokenFor(const SqlTokenCredential& credential, const sqlclient::AccessTokenRequest& request,
                                   const CancelToken& cancel)
{
    const SqlToken token =
        credential(SqlTokenRequest{{SqlService::scopeFor(request.resource)}, SqlService::tenantFrom(request.authority)},
                   cancel);
    return {token.token, token.expiresOn};
}

// A server text the client cannot use (a named instance, a bad port) fails like a server that cannot be
// reached: as a SQL failure, which a run reports for that database alone.
void openReportingBadAddresses(SqlConnection& connection, const CancelToken& cancel)
{
    try {
        connection.open(cancel);
    } catch (const platform::ArgumentError& e) {
        throw sqlclient::SqlException::clientFailure(sqlclient::ClientErrorNumber::ConnectionFailed, e.message(),
                                                     std::current_exception());
    }
}

QString textOrEmpty(const sqlclient::SqlValue& value)
{
    return value.isNull() ? QString(u""_qs) : value.as<QString>();
}

// The service's credential as the Resource Graph client asks it for tokens.
class ServiceCredential final : public entra::TokenCredential {
public:
    explicit ServiceCredential(SqlTokenCredential credential) : credential_(std::move(credential)) {}

    entra::AccessToken getToken(const entra::TokenRequestContext& context, const CancelToken& cancel) override
    {
        const SqlToken token = credential_(SqlTokenRequest{context.scopes, context.tenantId}, cancel);
        return {token.token, token.expiresOn};
    }

private:
    SqlTokenCredential credential_;
};

SqlTokenCredential tokensOf(std::shared_ptr<entra::TokenCredential> credential)
{
    if (!credential)
        return {};
    return [credential = std::move(credential)](const SqlTokenRequest& request, const CancelToken& cancel) {
        const entra::AccessToken token = credential->getToken({request.scopes, request.tenantId}, cancel);
        return SqlToken{token.token, token.expiresOn};
    };
}

QString authorityHostOf(const entra::TokenCredential* credential)
{
    const QUrl host = credential ? credential->authorityHost() : QUrl();
    return host.isEmpty() ? sqlclient::DefaultAuthorityHost : host.toString();
}

// Makes the Azure listing's Resource Graph client over the credential; none without one.
AzureSqlDiscovery::GraphFactory resourceGraphMaker(SqlTokenCredential credential)
{
    return [credential = std::move(credential)]() -> std::shared_ptr<core::IResourceGraphService> {
        if (!credential)
            return nullptr;
        return std::make_shared<core::ResourceGraphService>(std::make_shared<ServiceCredential>(credential));
    };
}

} // namespace

SqlService::SqlService(SqlTokenCredential credential, SqlPasswords& passwords, QString authorityHost)
    : credential_(std::move(credential)), authorityHost_(std::move(authorityHost)), passwords_(&passwords),
      azure_(std::make_unique<AzureSqlDiscovery>(resourceGraphMaker(credential_)))
{
}

SqlService::SqlService(std::shared_ptr<entra::TokenCredential> credential, SqlPasswords& passwords)
    : SqlService(tokensOf(credential), passwords, authorityHostOf(credential.get()))
{
}

SqlService::~SqlService() = default;

QCoro::Task<QList<SqlDatabaseInfo>> SqlService::getAzureDatabasesAsync(std::optional<QString> tenantId, CancelToken cancel)
{
    return azure_->listAsync(std::move(tenantId), std::move(cancel));
}

QString SqlService::describe(const SqlTarget& target)
{
    QString signIn = QStringLiteral("Entra");
    if (target.signIn == SqlSignIn::SqlLogin)
        signIn = QStringLiteral("a SQL login");
    else if (target.signIn == SqlSignIn::Windows)
        signIn = QStringLiteral("Windows sign-in");
    return target.database + QStringLiteral(" on ") + target.server + QStringLiteral(" with ") + signIn
        + (target.trustServerCertificate ? QStringLiteral(", trusting its certificate") : QString());
}

std::optional<QString> SqlService::tenantFrom(const QString& authority)
{
    if (authority.isEmpty())
        return std::nullopt;
    const QUrl url(authority, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);
    const QString tenant = path.section(u'/', 0, 0);
    if (tenant.isEmpty() || tenant.compare(u"common", Qt::CaseInsensitive) == 0
        || tenant.compare(u"organizations", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return tenant;
}

QString SqlService::scopeFor(const QString& resource)
{
    QString scope = resource;
    while (scope.endsWith(u'/'))
        scope.chop(1);
    return scope + QStringLiteral("/.default");
}

std::unique_ptr<SqlConnection> SqlService::open(const SqlTarget& target, const CancelToken& cancel)
{
    if (isBlank(target.server))
        throw platform::ArgumentError(QStringLiteral("The target has no server name."), QStringLiteral("Target.Server"));
    if (isBlank(target.database))
        throw platform::ArgumentError(QStringLiteral("The target has no database name."),
                                      QStringLiteral("Target.Database"));
    SqlConnectionOptions options;
    options.server = target.server.trimmed();
    options.database = target.database.trimmed();
    options.applicationName = QStringLiteral("Quarlend");
    options.trustServerCertificate = target.trustServerCertificate;
    options.connectTimeoutSeconds = connectTimeoutSeconds;
    switch (target.signIn) {
    case SqlSignIn::Windows:
        options.authentication = sqlclient::SqlAuthentication::Integrated;
        break;
    case SqlSignIn::SqlLogin:
        signInWithPassword(target, options);
        break;
    case SqlSignIn::Entra:
    default:
        signInWithToken(options);
        break;
    }
    return openLogged(target, std::make_unique<SqlConnection>(std::move(options)), cancel);
}

void SqlService::signInWithToken(SqlConnectionOptions& options) const
{
    if (!credential_)
        throw platform::InvalidOperationError(
            QStringLiteral("Sign in to Quarlend first. Entra sign-in to SQL and listing Azure databases need it."));
    // Over TLS that checks nothing, the token would go to whoever answers for the server's name.
    if (options.trustServerCertificate)
        throw sqlclient::SqlException::clientFailure(
            sqlclient::ClientErrorNumber::SignInFailed,
            QStringLiteral("Microsoft Entra sign-in needs a checked server certificate: turn off \"Trust the server's "
                           "certificate\" for this database."));
    options.authentication = sqlclient::SqlAuthentication::AccessToken;
    options.authorityHost = authorityHost_;
    options.accessTokenCallback = [credential = credential_](const sqlclient::AccessTokenRequest& request,
                                                             const CancelToken& cancel) {
        return tokenFor(credential, request, cancel);
    };
}

void SqlService::signInWithPassword(const SqlTarget& target, SqlConnectionOptions& options) const
{
    if (isBlank(target.userName))
        throw platform::ArgumentError(QStringLiteral("A SQL login needs a user name."), QStringLiteral("Target"));
    const std::optional<QString> password = passwords_->get(target.server, *target.userName);
    if (!password)
        throw SqlPasswordRequiredException(target.server.trimmed(), target.userName->trimmed(), false);
    options.authentication = sqlclient::SqlAuthentication::SqlLogin;
    options.userName = target.userName->trimmed();
    options.password = *password;
}

std::unique_ptr<SqlConnection> SqlService::openLogged(const SqlTarget& target,
                                                      std::unique_ptr<SqlConnection> connection,
                                                      const CancelToken& cancel)
{
    const auto start = std::chrono::steady_clock::now();
    const auto failed = [&] {
        core::DiagnosticLog::error(category,
                                   QStringLiteral("Opening ") + describe(target) + QStringLiteral(" after ")
                                       + millisecondsSince(start) + QStringLiteral(" ms"),
                                   std::current_exception());
        connection.reset();
    };
    try {
        openReportingBadAddresses(*connection, cancel);
    } catch (const sqlclient::SqlException& e) {
        if (e.number() != 18456 || target.signIn != SqlSignIn::SqlLogin) {
            failed();
            throw;
        }
        core::DiagnosticLog::write(category, QStringLiteral("Opening ") + describe(target)
                                                 + QStringLiteral(": SQL Server refused the login's password (18456)"));
        connection.reset();
        passwords_->forget(target.server, *target.userName);
        throw SqlPasswordRequiredException(target.server.trimmed(), target.userName->trimmed(), true,
                                           std::current_exception());
    } catch (...) {
        failed();
        throw;
    }
    core::DiagnosticLog::write(category, QStringLiteral("Opened ") + describe(target) + QStringLiteral(" in ")
                                             + millisecondsSince(start) + QStringLiteral(" ms, SQL Server ")
                                             + connection->serverVersion());
    return connection;
}

SqlConnectionReport SqlService::test(const SqlTarget& target, const CancelToken& cancel)
{
    const std::unique_ptr<SqlConnection> connection = open(target, cancel);
    sqlclient::SqlCommand command;
    command.text = connectionTestQuery;
    const std::unique_ptr<sqlclient::SqlDataReader> reader = connection->executeReader(command, cancel);
    if (!reader->read())
        throw platform::InvalidOperationError(QStringLiteral("The server did not describe itself."));
    SqlConnectionReport report;
    report.server = target.server;
    report.database = reader->isNull(3) ? target.database : reader->value(3).as<QString>();
    report.login = textOrEmpty(reader->value(2));
    report.productVersion = textOrEmpty(reader->value(0));
    report.edition = textOrEmpty(reader->value(1));
    reader->close();
    return report;
}

QStringList SqlService::getServerDatabases(const SqlTarget& target, const CancelToken& cancel)
{
    SqlTarget master = target;
    master.database = QStringLiteral("master");
    const std::unique_ptr<SqlConnection> connection = open(master, cancel);
    sqlclient::SqlCommand command;
    command.text = databaseListQuery;
    const std::unique_ptr<sqlclient::SqlDataReader> reader = connection->executeReader(command, cancel);
    QStringList names;
    while (reader->read())
        names.append(textOrEmpty(reader->value(0)));
    reader->close();
    return names;
}

QFuture<SqlConnectionReport> SqlService::testAsync(std::shared_ptr<ISqlService> service, SqlTarget target,
                                                   CancelToken cancel)
{
    return platform::onThreadPool<SqlConnectionReport>(
        [service = std::move(service), target = std::move(target), cancel = std::move(cancel)] {
            return service->test(target, cancel);
        });
}

QFuture<QStringList> SqlService::getServerDatabasesAsync(std::shared_ptr<ISqlService> service, SqlTarget target,
                                                         CancelToken cancel)
{
    return platform::onThreadPool<QStringList>(
        [service = std::move(service), target = std::move(target), cancel = std::move(cancel)] {
            return service->getServerDatabases(target, cancel);
        });
}

} // namespace quarlend::sql
