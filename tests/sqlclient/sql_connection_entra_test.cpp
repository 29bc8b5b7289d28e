// Entra sign-in end to end: FEDAUTHREQUIRED in pre-login, the FEDAUTH feature in LOGIN7, the server's
// FEDAUTHINFO handed to the access-token callback, the token message and the feature's acknowledgement.
#include "sqlclient/sql_connection.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace quarlend::sqlclient;
using quarlend::platform::CancelToken;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;

namespace {

const QString kToken = u"eyJ0eXAiOiJKV1QifQ.test-token"_qs;

TdsTestServerOptions entraServer()
{
    TdsTestServerOptions options;
    options.databases = {u"master"_qs, u"sales"_qs};
    options.fedAuth.enabled = true;
    options.fedAuth.acceptedTokens = {kToken};
    options.fedAuth.nonce = QByteArray(32, '\x5A');
    return options;
}

class SqlConnectionEntraTest : public testing::Test {
protected:
    SqlConnectionOptions options()
    {
        SqlConnectionOptions o;
        o.server = u"127.0.0.1,"_qs + QString::number(server->port());
        o.database = u"sales"_qs;
        o.trustServerCertificate = true;
        o.connectTimeoutSeconds = 10;
        o.authentication = SqlAuthentication::AccessToken;
        o.accessTokenCallback = [this](const AccessTokenRequest& request, const CancelToken&) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            if (callbackFailure)
                std::rethrow_exception(callbackFailure);
            return SqlAccessToken{token, QDateTime::currentDateTimeUtc().addSecs(3600)};
        };
        return o;
    }

    void startServer(TdsTestServerOptions o = entraServer()) { server = std::make_unique<TdsTestServer>(o); }

    std::unique_ptr<TdsTestServer> server = std::make_unique<TdsTestServer>(entraServer());
    std::mutex mutex;
    std::vector<AccessTokenRequest> requests;
    QString token = kToken;
    std::exception_ptr callbackFailure;
};

TEST_F(SqlConnectionEntraTest, SendsTheCallbacksTokenForWhatTheServerNames)
{
    SqlConnection connection(options());
    connection.open(CancelToken());

    EXPECT_TRUE(connection.isOpen());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].resource, u"https://database.windows.net/"_qs);
    EXPECT_EQ(requests[0].authority, u"https://login.microsoftonline.com/00000000-0000-0000-0000-00000000feed"_qs);
    const auto sessions = server->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].fedAuthRequiredAsked);
    // The MSAL library (2) with the echo of the server's FEDAUTHREQUIRED, then the workflow byte.
    EXPECT_EQ(sessions[0].fedAuthFeature, QByteArray::fromHex("0503"));
    EXPECT_EQ(sessions[0].accessToken, kToken);
    EXPECT_EQ(sessions[0].accessTokenNonce, QByteArray(32, '\x5A'));
    EXPECT_EQ(sessions[0].user, u"entra-user"_qs);
    EXPECT_TRUE(sessions[0].loggedIn);
}

TEST_F(SqlConnectionEntraTest, ATokenTheServerRefusesIsLoginFailure18456)
{
    token = u"expired-token"_qs;
    SqlConnection connection(options());
    try {
        connection.open(CancelToken());
        FAIL() << "a refused token opened the connection";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 18456);
    }
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(SqlConnectionEntraTest, ACallbackFailureFailsTheOpenWithTheFailureInside)
{
    callbackFailure = std::make_exception_ptr(quarlend::platform::HttpRequestError(u"The sign-in service said no."_qs, 400));
    SqlConnection connection(options());
    try {
        connection.open(CancelToken());
        FAIL() << "opened without a token";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::SignInFailed);
        EXPECT_TRUE(e.message().contains(u"The sign-in service said no."_qs)) << e.message().toStdString();
        try {
            std::rethrow_exception(e.inner());
        } catch (const quarlend::platform::HttpRequestError& inner) {
            EXPECT_EQ(inner.statusCode(), 400);
        } catch (...) {
            FAIL() << "the callback's failure is not inside";
        }
    }
    EXPECT_FALSE(connection.isOpen());
    EXPECT_TRUE(server->sessions().at(0).accessToken.isEmpty());
}

TEST_F(SqlConnectionEntraTest, ACancelledCallbackCancelsTheOpen)
{
    callbackFailure = std::make_exception_ptr(quarlend::platform::OperationCancelledError());
    SqlConnection connection(options());
    EXPECT_THROW(connection.open(CancelToken()), quarlend::platform::OperationCancelledError);
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(SqlConnectionEntraTest, AnEmptyTokenIsNotSent)
{
    token.clear();
    SqlConnection connection(options());
    try {
        connection.open(CancelToken());
        FAIL() << "opened with an empty token";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::SignInFailed);
    }
    EXPECT_TRUE(server->sessions().at(0).accessToken.isEmpty());
}

struct UnsafeRequest {
    const char* what;
    const char* spn;
    const char* stsUrl;
};

class SqlConnectionEntraUnsafe : public SqlConnectionEntraTest, public testing::WithParamInterface<UnsafeRequest> {};

TEST_P(SqlConnectionEntraUnsafe, NoTokenIsAskedForAndTheOpenFailsPlainly)
{
    TdsTestServerOptions o = entraServer();
    o.fedAuth.spn = QString::fromUtf8(GetParam().spn);
    o.fedAuth.stsUrl = QString::fromUtf8(GetParam().stsUrl);
    startServer(o);
    SqlConnection connection(options());
    try {
        connection.open(CancelToken());
        FAIL() << "opened";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::SignInFailed);
        EXPECT_TRUE(e.message().endsWith(u"no token was requested."_qs)) << e.message().toStdString();
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(server->sessions().at(0).accessToken.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SqlConnectionEntraUnsafe,
    testing::Values(UnsafeRequest{"another resource", "https://graph.microsoft.com/",
                                  "https://login.microsoftonline.com/tenant"},
                    UnsafeRequest{"another authority", "https://database.windows.net/",
                                  "https://login.attacker.example/tenant"}),
    [](const testing::TestParamInfo<UnsafeRequest>& info) {
        return QString::fromUtf8(info.param.what).replace(u' ', u'_').toStdString();
    });

TEST(SqlConnectionEntra, WithoutACallbackNothingIsOpened)
{
    TdsTestServer server(entraServer());
    SqlConnectionOptions o;
    o.server = u"127.0.0.1,"_qs + QString::number(server.port());
    o.trustServerCertificate = true;
    o.authentication = SqlAuthentication::AccessToken;
    SqlConnection connection(o);
    EXPECT_THROW(connection.open(CancelToken()), quarlend::platform::InvalidOperationError);
    EXPECT_EQ(server.totalSessions(), 0);
}

} // namespace
