// Gateway routing: a login answered with ENVCHANGE routing is made again at the host and port it names,
// with TLS checked against that host, within the one connect time-out.
#include "sqlclient/sql_connection.h"
#include "sqlclient/tls_session.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <thread>

using namespace quarlend::sqlclient;
using quarlend::platform::CancelToken;
using quarlend::testing::LoginRequest;
using quarlend::testing::Reply;
using quarlend::testing::ServerCertificate;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;

namespace {

TdsTestServerOptions serverOptions(ServerCertificate certificate = ServerCertificate::TestCa)
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"sales"_qs};
    options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
    options.certificate = certificate;
    return options;
}

SqlConnectionOptions loginTo(std::uint16_t port, bool trust = true)
{
    SqlConnectionOptions o;
    o.server = u"127.0.0.1,"_qs + QString::number(port);
    o.database = u"sales"_qs;
    o.trustServerCertificate = trust;
    o.connectTimeoutSeconds = 10;
    o.userName = u"ops"_qs;
    o.password = u"s3cret!"_qs;
    return o;
}

// Logins that reach the first listener are routed to `host`,`port`; the others go on as usual.
quarlend::testing::LoginHook gateway(QString host, std::uint16_t port, bool acknowledgeFirst = false)
{
    return [host, port, acknowledgeFirst](const LoginRequest& login) -> std::optional<Reply> {
        if (login.listener != 0)
            return std::nullopt;
        Reply reply;
        if (acknowledgeFirst)
            reply.loginAck();
        return reply.routing(host, port);
    };
}

struct RouteCase {
    const char* what;
    const char* host; // as the gateway names it
    bool acknowledgeFirst;
};

class SqlConnectionRouting : public testing::TestWithParam<RouteCase> {};

TEST_P(SqlConnectionRouting, SignsInWhereTheGatewaySendsIt)
{
    TdsTestServer server(serverOptions());
    const std::uint16_t routed = server.addListener();
    server.setLoginHook(gateway(QString::fromUtf8(GetParam().host), routed, GetParam().acknowledgeFirst));

    SqlConnection connection(loginTo(server.port()));
    connection.open(CancelToken());

    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.database(), u"sales"_qs);
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].listener, 0);
    EXPECT_FALSE(sessions[0].loggedIn);
    EXPECT_EQ(sessions[1].listener, 1);
    EXPECT_TRUE(sessions[1].loggedIn);
    // The node behind a gateway learns the server the user named from the login.
    EXPECT_EQ(sessions[1].serverName, u"127.0.0.1"_qs);
    SqlCommand query;
    query.text = u"SELECT name FROM sys.databases WHERE database_id > 4 AND state = 0 AND name NOT IN (N'master', "
                 "N'tempdb', N'model', N'msdb') ORDER BY name"_qs;
    auto reader = connection.executeReader(query, CancelToken());
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(server.sessions().at(1).requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Gateways, SqlConnectionRouting,
                         testing::Values(RouteCase{"routing_alone", "localhost", false},
                                         RouteCase{"routing_after_the_acknowledgement", "localhost", true},
                                         RouteCase{"host_with_an_instance_name", "LocalHost\\SQLEXPRESS", false}),
                         [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.what); });

struct CertificateCase {
    const char* routedHost;
    bool opens;
};

class SqlConnectionRoutedCertificate : public testing::TestWithParam<CertificateCase> {};

// The routed-to server's certificate names "localhost" only; the gateway's names 127.0.0.1 too.
TEST_P(SqlConnectionRoutedCertificate, IsCheckedAgainstTheRoutedHost)
{
    TdsTestServer gatewayServer(serverOptions());
    TdsTestServer node(serverOptions(ServerCertificate::TestCaLocalhostOnly));
    gatewayServer.setLoginHook(gateway(QString::fromUtf8(GetParam().routedHost), node.port()));
    QTemporaryDir folder;
    const QString caFile = folder.filePath(u"cas.pem"_qs);
    QFile cas(caFile);
    ASSERT_TRUE(cas.open(QIODevice::WriteOnly));
    cas.write(gatewayServer.caPem() + node.caPem());
    cas.close();
    ::setenv("SSL_CERT_FILE", caFile.toLocal8Bit().constData(), 1);

    SqlConnection connection(loginTo(gatewayServer.port(), false));
    bool certificateProblem = false;
    try {
        connection.open(CancelToken());
    } catch (const SqlException& e) {
        try {
            std::rethrow_exception(e.inner());
        } catch (const TlsError& tls) {
            certificateProblem = tls.isCertificateProblem();
        } catch (...) {
        }
    }
    ::unsetenv("SSL_CERT_FILE");

    EXPECT_EQ(connection.isOpen(), GetParam().opens);
    EXPECT_EQ(certificateProblem, !GetParam().opens);
    EXPECT_EQ(node.totalSessions(), 1);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SqlConnectionRoutedCertificate,
                         testing::Values(CertificateCase{"localhost", true}, CertificateCase{"127.0.0.1", false}),
                         [](const testing::TestParamInfo<CertificateCase>& info) {
                             return std::string(info.param.opens ? "named_in_the_certificate" : "not_named_in_it");
                         });

TEST(SqlConnectionRoutingLimits, ALoopOfRoutesEndsAfterTheLastAllowedHop)
{
    TdsTestServer server(serverOptions());
    server.setLoginHook(gateway(u"127.0.0.1"_qs, server.port()));
    SqlConnection connection(loginTo(server.port()));
    try {
        connection.open(CancelToken());
        FAIL() << "a routing loop opened";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::ConnectionFailed);
        EXPECT_TRUE(e.message().contains(u"routed the login more than"_qs)) << e.message().toStdString();
    }
    EXPECT_EQ(server.totalSessions(), SqlConnection::MaxRoutingHops + 1);
}

TEST(SqlConnectionRoutingLimits, AllHopsShareTheOneConnectTimeOut)
{
    TdsTestServer server(serverOptions());
    const std::uint16_t routed = server.addListener();
    // Each hop alone fits in the time-out; both together do not.
    server.setLoginHook([routed](const LoginRequest& login) -> std::optional<Reply> {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        if (login.listener == 0)
            return Reply().routing(u"127.0.0.1"_qs, routed);
        return std::nullopt;
    });
    SqlConnectionOptions o = loginTo(server.port());
    o.connectTimeoutSeconds = 2;
    SqlConnection connection(o);
    try {
        connection.open(CancelToken());
        FAIL() << "the second hop got a time-out of its own";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::Timeout);
    }
}

TEST(SqlConnectionRoutingEntra, TheRoutedLoginGetsTheSameTokenWithoutAskingAgain)
{
    TdsTestServerOptions options = serverOptions();
    options.fedAuth.enabled = true;
    options.fedAuth.acceptedTokens = {u"the-token"_qs};
    TdsTestServer server(options);
    const std::uint16_t routed = server.addListener();
    server.setLoginHook(gateway(u"127.0.0.1"_qs, routed));
    int asked = 0;
    SqlConnectionOptions o = loginTo(server.port());
    o.authentication = SqlAuthentication::AccessToken;
    o.accessTokenCallback = [&asked](const AccessTokenRequest&, const CancelToken&) {
        ++asked;
        return SqlAccessToken{u"the-token"_qs, {}};
    };
    SqlConnection connection(o);
    connection.open(CancelToken());

    EXPECT_EQ(asked, 1);
    const auto sessions = server.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].accessToken, u"the-token"_qs);
    EXPECT_EQ(sessions[1].accessToken, u"the-token"_qs);
    EXPECT_TRUE(sessions[1].loggedIn);
}

} // namespace
