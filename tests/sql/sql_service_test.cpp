#include "sql/sql_service.h"

#include "core/diagnostics/diagnostic_credential.h"
#include "core/diagnostics/diagnostic_log.h"
#include "fake_secret_store.h"
#include "sql/sql_errors.h"
#include "sql/sql_password_required_exception.h"
#include "sql/sql_passwords.h"
#include "sqlclient/sql_connection.h"
#include "sqlclient/tls_session.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quarlend::sql;
using quarlend::core::DiagnosticCredential;
using quarlend::core::DiagnosticLog;
using quarlend::platform::ArgumentError;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::InvalidOperationError;
using quarlend::platform::OperationCancelledError;
using quarlend::sql::testing::FakeSecretStore;
using quarlend::sqlclient::SqlException;
using quarlend::testing::Reply;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;

namespace {

TEST(SqlTarget, PrintsItsMembersByName)
{
    EXPECT_EQ((SqlTarget{u"s"_qs, u"d"_qs, SqlSignIn::Entra, false, std::nullopt}).toString(),
              u"SqlTarget { Server = s, Database = d, SignIn = Entra, TrustServerCertificate = False, UserName =  }"_qs);
    EXPECT_EQ((SqlTarget{u"s"_qs, u"d"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}).toString(),
              u"SqlTarget { Server = s, Database = d, SignIn = SqlLogin, TrustServerCertificate = True, UserName = ops }"_qs);
    EXPECT_NE((SqlTarget{u"s"_qs, u"d"_qs, SqlSignIn::Entra, false, std::nullopt}),
              (SqlTarget{u"S"_qs, u"d"_qs, SqlSignIn::Entra, false, std::nullopt}));
}

TEST(SqlService, DescribesATargetWithItsUntrimmedNames)
{
    const struct {
        SqlTarget target;
        const char16_t* text;
    } cases[] = {
        {{u"sql01"_qs, u"sales"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs},
         u"sales on sql01 with a SQL login, trusting its certificate"},
        {{u" sql01 "_qs, u"sales "_qs, SqlSignIn::Windows, false, std::nullopt}, u"sales  on  sql01  with Windows sign-in"},
        {{u"sql01"_qs, u"sales"_qs, SqlSignIn::Entra, false, std::nullopt}, u"sales on sql01 with Entra"},
        {{u"sql01"_qs, u"sales"_qs, SqlSignIn(9), false, std::nullopt}, u"sales on sql01 with Entra"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlService::describe(c.target), QString::fromUtf16(c.text));
}

TEST(SqlService, TakesTheTenantFromTheAuthoritysFirstPathSegment)
{
    const struct {
        const char16_t* authority;
        std::optional<QString> tenant;
    } cases[] = {
        {u"https://login.microsoftonline.com/72f988bf-86f1-41af-91ab-2d7cd011db47", u"72f988bf-86f1-41af-91ab-2d7cd011db47"_qs},
        {u"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/", u"contoso.onmicrosoft.com"_qs},
        {u"https://login.microsoftonline.com//tenant//", u"tenant"_qs},
        {u"https://login.microsoftonline.com/organizations", std::nullopt},
        {u"https://login.microsoftonline.com/ORGANIZATIONS/", std::nullopt},
        {u"https://login.microsoftonline.com/Common", std::nullopt},
        {u"https://login.microsoftonline.com/", std::nullopt},
        {u"https://login.microsoftonline.com", std::nullopt},
        {u"/72f988bf/", std::nullopt},
        {u"login.microsoftonline.com/tenant", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SqlService::tenantFrom(QString::fromUtf16(c.authority)), c.tenant) << QString::fromUtf16(c.authority).toStdString();
}

TEST(SqlService, AsksForTheResourcesDefaultScope)
{
    EXPECT_EQ(SqlService::scopeFor(u"https://database.windows.net/"_qs), u"https://database.windows.net/.default"_qs);
    EXPECT_EQ(SqlService::scopeFor(u"https://database.windows.net"_qs), u"https://database.windows.net/.default"_qs);
    EXPECT_EQ(SqlService::scopeFor(u"https://database.windows.net//"_qs), u"https://database.windows.net/.default"_qs);
}

TEST(SqlErrors, FindsACertificateProblemAnywhereInTheChain)
{
    using quarlend::platform::Error;
    const auto chain = [](std::exception_ptr inner, const QString& message) {
        return std::make_exception_ptr(Error(message, std::move(inner)));
    };
    const auto tls = std::make_exception_ptr(quarlend::sqlclient::TlsError(u"handshake failed"_qs, false));
    EXPECT_TRUE(SqlErrors::isCertificateProblem(chain(tls, u"could not connect"_qs)));
    EXPECT_TRUE(SqlErrors::isCertificateProblem(chain(chain(nullptr, u"The CERTIFICATE chain was issued by an untrusted authority"_qs), u"outer"_qs)));
    EXPECT_TRUE(SqlErrors::isCertificateProblem(std::make_exception_ptr(std::runtime_error("bad Certificate"))));
    EXPECT_FALSE(SqlErrors::isCertificateProblem(chain(chain(nullptr, u"refused"_qs), u"could not connect"_qs)));
    EXPECT_FALSE(SqlErrors::isCertificateProblem(nullptr));
    EXPECT_FALSE(SqlErrors::isCertificateProblem(std::make_exception_ptr(42)));
}

TdsTestServerOptions serverOptions()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"model"_qs, u"sales"_qs, u"hr"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    return options;
}

// A server, a password cache over a store in memory and the diagnostics log in a folder of the test's own.
class SqlServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff();
        ASSERT_TRUE(DiagnosticLog::turnOn(logFolder.path()).has_value());
        passwords.set(serverName(), u"ops"_qs, u"s3cret!"_qs, true);
    }
    void TearDown() override { DiagnosticLog::turnOff(); }

    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    SqlTarget target(const QString& database = u"sales"_qs, std::optional<QString> user = u"ops"_qs) const
    {
        return SqlTarget{serverName(), database, SqlSignIn::SqlLogin, true, std::move(user)};
    }

    // The log's entries after the header: what follows each line's category.
    QStringList logged() const
    {
        QStringList entries;
        const QStringList files = QDir(logFolder.path()).entryList({u"*.log"_qs}, QDir::Files);
        for (const QString& name : files) {
            QFile file(logFolder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            static const QRegularExpression entry(u"^\\S+ \\S+Z \\[Sql\\] (.*)$"_qs);
            for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
                if (const auto m = entry.match(line); m.hasMatch())
                    entries.append(m.captured(1));
            }
        }
        return entries;
    }

    QTemporaryDir logFolder;
    TdsTestServer server{serverOptions()};
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    SqlPasswords passwords{store};
    SqlService service{SqlTokenCredential(), passwords};
};

TEST_F(SqlServiceTest, OpensWithTrimmedNamesAndLogsTheUntrimmedDescription)
{
    SqlTarget padded = target(u" sales "_qs);
    padded.server = u" "_qs + serverName() + u" "_qs;
    const auto connection = service.open(padded, CancelToken());
    EXPECT_TRUE(connection->isOpen());
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].database, u"sales"_qs);
    EXPECT_EQ(sessions[0].user, u"ops"_qs);
    EXPECT_EQ(sessions[0].applicationName, u"Quarlend"_qs);
    const QStringList entries = logged();
    ASSERT_EQ(entries.size(), 1);
    static const QRegularExpression opened(u"^Opened  sales  on  [0-9.,]+  with a SQL login, trusting its certificate in "
                                           "\\d+ ms, SQL Server \\S+$"_qs);
    EXPECT_TRUE(opened.match(entries[0]).hasMatch()) << entries[0].toStdString();
}

TEST_F(SqlServiceTest, BlankNamesAreRefusedBeforeAnythingIsOpened)
{
    const struct {
        SqlTarget target;
        const char16_t* parameter;
    } cases[] = {
        {SqlTarget{u" "_qs, u"sales"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}, u"Target.Server"},
        {SqlTarget{serverName(), u""_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}, u"Target.Database"},
        {SqlTarget{serverName(), u"sales"_qs, SqlSignIn::SqlLogin, true, u"\t"_qs}, u"Target"},
        {SqlTarget{serverName(), u"sales"_qs, SqlSignIn::SqlLogin, true, std::nullopt}, u"Target"},
    };
    for (const auto& c : cases) {
        try {
            service.open(c.target, CancelToken());
            ADD_FAILURE() << "opened " << c.target.toString().toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.paramName(), QString::fromUtf16(c.parameter));
        }
    }
    EXPECT_EQ(server.totalSessions(), 0);
    EXPECT_TRUE(logged().isEmpty());
}

TEST_F(SqlServiceTest, AnEntraTargetWithoutCredentialNeverReachesTheServer)
{
    const SqlTarget entra{serverName(), u"sales"_qs, SqlSignIn::Entra, true, std::nullopt};
    try {
        service.open(entra, CancelToken());
        FAIL() << "opened without a credential";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message(), u"Sign in to Quarlend first. Entra sign-in to SQL and listing Azure databases need it."_qs);
    }
    EXPECT_EQ(server.totalSessions(), 0);
}

TEST_F(SqlServiceTest, AMissingPasswordAsksForIt)
{
    try {
        service.open(target(u"sales"_qs, u" nobody "_qs), CancelToken());
        FAIL() << "opened without a password";
    } catch (const SqlPasswordRequiredException& e) {
        EXPECT_FALSE(e.refused());
        EXPECT_EQ(e.userName(), u"nobody"_qs);
        EXPECT_EQ(e.server(), serverName());
        EXPECT_FALSE(e.inner());
    }
    EXPECT_EQ(server.totalSessions(), 0);
    EXPECT_TRUE(logged().isEmpty());
}

TEST_F(SqlServiceTest, ARefusedPasswordIsForgottenAndAskedForAgain)
{
    passwords.set(serverName(), u"OPS"_qs, u"wrong"_qs, true);
    try {
        service.open(target(), CancelToken());
        FAIL() << "a wrong password was accepted";
    } catch (const SqlPasswordRequiredException& e) {
        EXPECT_TRUE(e.refused());
        EXPECT_EQ(e.message(), u"SQL Server refused the password for ops on "_qs + serverName() + u". Enter it again."_qs);
        ASSERT_TRUE(e.inner());
        try {
            std::rethrow_exception(e.inner());
        } catch (const SqlException& inner) {
            EXPECT_EQ(inner.number(), 18456);
        }
    }
    EXPECT_EQ(passwords.get(serverName(), u"ops"_qs), std::nullopt);
    EXPECT_TRUE(store->entries.isEmpty());
    EXPECT_EQ(logged(), QStringList{u"Opening sales on "_qs + serverName()
                                    + u" with a SQL login, trusting its certificate: SQL Server refused the login's "
                                      "password (18456)"_qs});
}

TEST_F(SqlServiceTest, OtherOpeningFailuresAreLoggedAndPassUnchanged)
{
    try {
        service.open(target(u"nosuchdb"_qs), CancelToken());
        FAIL() << "opened a database that is not there";
    } catch (const SqlException& e) {
        EXPECT_NE(e.number(), 18456);
    }
    CancelSource cancel;
    cancel.cancel();
    EXPECT_THROW(service.open(target(), cancel.token()), OperationCancelledError);
    EXPECT_EQ(passwords.get(serverName(), u"ops"_qs), u"s3cret!"_qs);

    const QStringList entries = logged();
    ASSERT_EQ(entries.size(), 2);
    for (const QString& entry : entries) {
        static const QRegularExpression failed(u"^Opening \\S+ on [0-9.,]+ with a SQL login, trusting its certificate "
                                               "after \\d+ ms failed: "_qs);
        EXPECT_TRUE(failed.match(entry).hasMatch()) << entry.toStdString();
    }
}

TEST_F(SqlServiceTest, TestReportsWhatTheServerSaysOfItself)
{
    SqlTarget padded = target();
    padded.server = serverName() + u" "_qs;
    const SqlConnectionReport report = service.test(padded, CancelToken());
    EXPECT_EQ(report, (SqlConnectionReport{padded.server, u"sales"_qs, u"ops"_qs, u"16.0.1000.6"_qs,
                                           u"Developer Edition (64-bit)"_qs}));
}

TEST_F(SqlServiceTest, ListsTheUserDatabasesSignedInToMaster)
{
    const QStringList names = service.getServerDatabases(target(u"sales"_qs), CancelToken());
    EXPECT_EQ(names, (QStringList{u"hr"_qs, u"sales"_qs}));
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].database, u"master"_qs);
}

TEST_F(SqlServiceTest, AsyncCallsRunOffTheCallingThread)
{
    auto shared = std::make_shared<SqlService>(SqlTokenCredential(), passwords);
    QFuture<QStringList> names = SqlService::getServerDatabasesAsync(shared, target(), CancelToken());
    EXPECT_EQ(names.result(), (QStringList{u"hr"_qs, u"sales"_qs}));
    QFuture<SqlConnectionReport> failing =
        SqlService::testAsync(shared, target(u"sales"_qs, u"nobody"_qs), CancelToken());
    EXPECT_THROW(failing.waitForFinished(), SqlPasswordRequiredException);
}

// Entra sign-in: the server names its resource and authority, the service asks the credential for a token.
// Tokens go only over a checked certificate, so each server's test CA is what the client trusts.
class SqlServiceEntraTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    void start(const TdsTestServerOptions& options)
    {
        server = std::make_unique<TdsTestServer>(options);
        caFolders.push_back(std::make_unique<QTemporaryDir>());
        const QString caFile = caFolders.back()->filePath(u"ca.pem"_qs);
        server->writeCaPem(caFile);
        ::setenv("SSL_CERT_FILE", caFile.toLocal8Bit().constData(), 1);
    }

    static TdsTestServerOptions entraOptions(const QString& authority)
    {
        TdsTestServerOptions options = serverOptions();
        options.fedAuth.enabled = true;
        options.fedAuth.stsUrl = authority;
        options.fedAuth.acceptedTokens = {u"good-token"_qs};
        return options;
    }

    SqlTarget target() const
    {
        return SqlTarget{TdsTestServer::host() + u',' + QString::number(server->port()), u"sales"_qs, SqlSignIn::Entra,
                         false, std::nullopt};
    }

    SqlTokenCredential credentialGiving(QString token)
    {
        return [this, token](const SqlTokenRequest& request, const CancelToken&) {
            std::lock_guard guard(lock);
            requests.push_back(request);
            if (token.isEmpty())
                throw InvalidOperationError(u"no token today"_qs);
            return SqlToken{token, QDateTime::currentDateTimeUtc().addSecs(3600)};
        };
    }

    SqlService serviceGiving(QString token) { return SqlService(credentialGiving(std::move(token)), passwords); }

    std::vector<std::unique_ptr<QTemporaryDir>> caFolders;
    std::unique_ptr<TdsTestServer> server;
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    SqlPasswords passwords{store};
    std::mutex lock;
    std::vector<SqlTokenRequest> requests;
};

TEST_F(SqlServiceEntraTest, AsksTheCredentialForTheServersResourceInItsTenant)
{
    const struct {
        const char16_t* authority;
        std::optional<QString> tenant;
    } cases[] = {
        {u"https://login.microsoftonline.com/00000000-0000-0000-0000-00000000feed", u"00000000-0000-0000-0000-00000000feed"_qs},
        {u"https://login.microsoftonline.com/Organizations/", std::nullopt},
    };
    for (const auto& c : cases) {
        start(entraOptions(QString::fromUtf16(c.authority)));
        requests.clear();
        SqlService service = serviceGiving(u"good-token"_qs);
        const auto connection = service.open(target(), CancelToken());
        EXPECT_TRUE(connection->isOpen());
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].scopes, QStringList{u"https://database.windows.net/.default"_qs});
        EXPECT_EQ(requests[0].tenantId, c.tenant);
        EXPECT_EQ(server->sessions().at(0).accessToken, u"good-token"_qs);
    }
}

TEST_F(SqlServiceEntraTest, ARefusedTokenIsAnOrdinaryFailureThatForgetsNoPassword)
{
    start(entraOptions(u"https://login.microsoftonline.com/common"_qs));
    passwords.set(target().server, u"ops"_qs, u"s3cret!"_qs, true);
    SqlService service = serviceGiving(u"stale-token"_qs);
    try {
        service.open(target(), CancelToken());
        FAIL() << "a refused token was accepted";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 18456);
    }
    EXPECT_EQ(passwords.get(target().server, u"ops"_qs), u"s3cret!"_qs);
}

TEST_F(SqlServiceEntraTest, ACredentialFailureFailsTheOpeningWithItInside)
{
    start(entraOptions(u"https://login.microsoftonline.com/common"_qs));
    SqlService service = serviceGiving(QString());
    try {
        service.open(target(), CancelToken());
        FAIL() << "opened without a token";
    } catch (const SqlException& e) {
        ASSERT_TRUE(e.inner());
        EXPECT_THROW(std::rethrow_exception(e.inner()), InvalidOperationError);
    }
    for (const auto& session : server->sessions())
        EXPECT_FALSE(session.loggedIn);
}

// Over a certificate nobody checked, whoever answers for the server's name would get the token.
TEST_F(SqlServiceEntraTest, TrustingTheCertificateFailsBeforeAnyTokenOrConnection)
{
    start(entraOptions(u"https://login.microsoftonline.com/common"_qs));
    SqlService service = serviceGiving(u"good-token"_qs);
    SqlTarget trusting = target();
    trusting.trustServerCertificate = true;
    try {
        service.open(trusting, CancelToken());
        FAIL() << "a token went over an unchecked certificate";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.message(), u"Microsoft Entra sign-in needs a checked server certificate: turn off \"Trust the "
                               "server's certificate\" for this database."_qs);
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(server->totalSessions(), 0);
}

// A credential that says which cloud's sign-in service it uses, as the browser sign-in does.
class CloudCredential final : public quarlend::entra::TokenCredential {
public:
    CloudCredential(QUrl authorityHost, SqlTokenCredential tokens)
        : authorityHost_(std::move(authorityHost)), tokens_(std::move(tokens))
    {
    }
    quarlend::entra::AccessToken getToken(const quarlend::entra::TokenRequestContext& context,
                                          const CancelToken& cancel) override
    {
        const SqlToken token = tokens_({context.scopes, context.tenantId}, cancel);
        return {token.token, token.expiresOn};
    }
    QUrl authorityHost() const override { return authorityHost_; }

private:
    QUrl authorityHost_;
    SqlTokenCredential tokens_;
};

TEST_F(SqlServiceEntraTest, TokensComeOnlyFromTheSignedInCloudsSignInService)
{
    const struct {
        const char16_t* signedInAt;
        const char16_t* serverNames;
        bool opens;
    } cases[] = {
        {u"", u"https://login.microsoftonline.com/common", true}, // the credential does not say: the public cloud
        {u"https://login.microsoftonline.us/", u"https://login.microsoftonline.us/00000000-0000-0000-0000-00000000feed",
         true},
        {u"https://login.chinacloudapi.cn", u"https://login.partner.microsoftonline.cn/common", true},
        {u"https://login.microsoftonline.us/", u"https://login.microsoftonline.com/common", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.signedInAt).toStdString() + " " + QString::fromUtf16(c.serverNames).toStdString());
        start(entraOptions(QString::fromUtf16(c.serverNames)));
        requests.clear();
        const auto signedIn = std::make_shared<CloudCredential>(QUrl(QString::fromUtf16(c.signedInAt)),
                                                                credentialGiving(u"good-token"_qs));
        // The sign-in service hands its credentials out wrapped for the log.
        SqlService service(std::make_shared<DiagnosticCredential>(signedIn, u"the test"_qs), passwords);
        if (c.opens) {
            EXPECT_TRUE(service.open(target(), CancelToken())->isOpen());
            EXPECT_EQ(requests.size(), 1u);
        } else {
            EXPECT_THROW(service.open(target(), CancelToken()), SqlException);
            EXPECT_TRUE(requests.empty());
        }
    }
}

} // namespace
