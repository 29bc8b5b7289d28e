// Windows sign-in end to end: a throw-away MIT KDC, a user ticket from kinit, and the TDS test server as the
// GSSAPI acceptor with a keytab for its service principal, all on loopback.
#include "sqlclient/kerberos_session.h"
#include "sqlclient/sql_connection.h"
#include "support/tds_test_server.h"
#include "support/test_kdc.h"

#include "../common/qt_print.h"

#include <gtest/gtest.h>

using namespace quarlend::sqlclient;
using quarlend::platform::CancelToken;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;
using quarlend::testing::TestKdc;

namespace {

const QString kUser = u"alice"_qs;
const QString kPassword = u"Alice-Pw-1"_qs;

class SqlConnectionKerberosTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!kdc.start())
            GTEST_SKIP() << "no Kerberos realm here: " << kdc.problem().toStdString();
        ASSERT_TRUE(kdc.addUser(kUser, kPassword)) << kdc.problem().toStdString();
        ASSERT_TRUE(kdc.kinit(kUser, kPassword)) << kdc.problem().toStdString();
    }

    // A server whose keytab holds the key of `principal`; "" stands for the principal the client builds.
    std::unique_ptr<TdsTestServer> startServer(const QString& registered = {})
    {
        TdsTestServerOptions options;
        options.databases = {u"master"_qs, u"sales"_qs};
        options.keytab = kdc.path(u"server.keytab"_qs);
        auto server = std::make_unique<TdsTestServer>(options);
        const QString principal = registered.isEmpty() ? sqlServerSpn(u"localhost"_qs, server->port()) : registered;
        EXPECT_TRUE(kdc.addService(principal, options.keytab)) << kdc.problem().toStdString();
        return server;
    }

    static SqlConnectionOptions options(std::uint16_t port)
    {
        SqlConnectionOptions o;
        o.server = u"localhost,"_qs + QString::number(port);
        o.database = u"sales"_qs;
        o.trustServerCertificate = true;
        o.connectTimeoutSeconds = 10;
        o.authentication = SqlAuthentication::Integrated;
        return o;
    }

    TestKdc kdc;
};

TEST_F(SqlConnectionKerberosTest, SignsInWithTheUsersTicket)
{
    auto server = startServer();
    SqlConnection connection(options(server->port()));
    connection.open(CancelToken());

    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.database(), u"sales"_qs);
    const auto sessions = server->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].integratedSecurity);
    EXPECT_TRUE(sessions[0].loggedIn);
    EXPECT_EQ(sessions[0].user, kUser + u"@"_qs + QString::fromLatin1(TestKdc::kRealm));

    SqlCommand whoAmI;
    whoAmI.text = u"SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), CAST(SERVERPROPERTY('Edition') "
                  "AS nvarchar(128)), SUSER_SNAME(), DB_NAME()"_qs;
    auto reader = connection.executeReader(whoAmI, CancelToken());
    ASSERT_TRUE(reader->read());
    EXPECT_EQ(reader->value(2).as<QString>(), sessions[0].user);
}

TEST_F(SqlConnectionKerberosTest, WithoutATicketTheFailureSaysSoAndTheServerIsNotContacted)
{
    auto server = startServer();
    kdc.kdestroy();
    SqlConnection connection(options(server->port()));
    try {
        connection.open(CancelToken());
        FAIL() << "opened without a ticket";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::SignInFailed);
        EXPECT_TRUE(e.message().startsWith(u"No Kerberos ticket was found for Windows sign-in. Run kinit"_qs))
            << e.message().toStdString();
        try {
            std::rethrow_exception(e.inner());
        } catch (const KerberosError& inner) {
            EXPECT_EQ(inner.kind(), KerberosError::Kind::NoTicket);
        }
    }
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(server->totalSessions(), 0);
}

TEST_F(SqlConnectionKerberosTest, AServerNameTheRealmDoesNotKnowIsNamedInTheFailure)
{
    auto server = startServer(u"MSSQLSvc/other-host.quarlend.test:1433"_qs);
    SqlConnection connection(options(server->port()));
    try {
        connection.open(CancelToken());
        FAIL() << "signed in to a server the realm does not know";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), ClientErrorNumber::SignInFailed);
        EXPECT_TRUE(e.message().contains(sqlServerSpn(u"localhost"_qs, server->port()))) << e.message().toStdString();
    }
    EXPECT_EQ(server->totalSessions(), 0);
}

TEST_F(SqlConnectionKerberosTest, AServerWithoutTheKeyOfItsNameRefusesTheLogin)
{
    auto server = startServer(u"MSSQLSvc/other-host.quarlend.test:1433"_qs);
    // The realm knows the name the client asks for, but the server holds another name's key.
    ASSERT_TRUE(kdc.addService(sqlServerSpn(u"localhost"_qs, server->port()), kdc.path(u"elsewhere.keytab"_qs)));
    SqlConnection connection(options(server->port()));
    try {
        connection.open(CancelToken());
        FAIL() << "the server accepted a ticket it cannot read";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.number(), 18452);
    }
    const auto sessions = server->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].loggedIn);
}

TEST(ServicePrincipalName, NamesTheCanonicalHostInLowerCaseAndThePort)
{
    const QString canonical = canonicalHostName(u"localhost"_qs);
    EXPECT_EQ(canonical, canonical.toLower());
    EXPECT_EQ(canonicalHostName(u"LOCALHOST"_qs), canonical);
    EXPECT_EQ(sqlServerSpn(u"LocalHost"_qs, 14330), u"MSSQLSvc/"_qs + canonical + u":14330"_qs);
    EXPECT_EQ(sqlServerSpn(u"127.0.0.1"_qs, 1433), u"MSSQLSvc/127.0.0.1:1433"_qs);
    // An IPv6 address with its zone holds a "%", which must not be taken for a place of the port.
    EXPECT_EQ(sqlServerSpn(u"::1%2"_qs, 1433), u"MSSQLSvc/::1%2:1433"_qs);
}

} // namespace
