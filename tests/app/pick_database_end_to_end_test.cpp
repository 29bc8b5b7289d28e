// The picker against the TDS test server and against Resource Graph on a loopback HTTPS server, through the real
// SQL service, password cache and Resource Graph client.
#include "app/viewmodels/pick_database_view_model.h"

#include "core/resources/resource_graph_service.h"
#include "sql/azure_sql_discovery.h"
#include "support/loopback_https_server.h"
#include "support/tds_test_server.h"

#include "../common/qt_print.h"
#include "picker_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quarlend::app {
namespace {

using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::LoopbackHttpsServer;
using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;
using sql::SqlSignIn;
using sql::SqlTarget;
using testing::PickerServices;
using testing::runCommand;

// The path the loopback server answers on. The client is given only the server's address as its
// endpoint and has to reach this path by itself.
const std::string graphPath = "/providers/Microsoft.ResourceGraph/resources";

// The SQL service of the tool, whose Azure listing asks Resource Graph at the given address.
class LoopbackGraphSqlService : public sql::SqlService {
public:
    // The credential goes both to the base class and into the function that makes the Resource
    // Graph client, so it is copied and not moved. That function gives null when there is no
    // credential.
    LoopbackGraphSqlService(std::shared_ptr<entra::TokenCredential> credential, sql::SqlPasswords& passwords,
                            QString endpoint)
        : SqlService(credential, passwords),
          discovery_([credential, endpoint]() -> std::shared_ptr<core::IResourceGraphService> {
              if (!credential)
                  return nullptr;
              return std::make_shared<core::ResourceGraphService>(credential, endpoint);
          })
    {
    }

    QCoro::Task<QList<sql::SqlDatabaseInfo>> getAzureDatabasesAsync(std::optional<QString> tenantId,
                                                                    platform::CancelToken cancel) override
    {
        // Only the Azure listing is replaced. Listing a server's databases and trying a connection
        // stay with the real service.
        return discovery_.listAsync(std::move(tenantId), std::move(cancel));
    }

private:
    sql::AzureSqlDiscovery discovery_;
};

// Counts the tokens it hands out.
class CountingCredential : public entra::TokenCredential {
public:
    entra::AccessToken getToken(const entra::TokenRequestContext& context, const platform::CancelToken&) override
    {
        // Tokens may be asked for on a thread other than the test's, so the count and the tenants
        // change under the lock.
        std::lock_guard guard(lock);
        ++tokens;
        tenants.push_back(context.tenantId);
        // The same text stands in the accepted tokens of the Entra test and in the Authorization
        // header checked in the Azure test. It stays valid for an hour, so it does not run out
        // within a test.
        return {QStringLiteral("picker-token"), QDateTime::currentDateTimeUtc().addSecs(3600)};
    }
    // Guards the two members below. The tests read them without it, once the command has finished.
    std::mutex lock;
    int tokens = 0;
    std::vector<std::optional<QString>> tenants;
};

class PickDatabaseEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Credential and factory are in place before a test builds its view model from the
        // services.
        fixture.signIn.credential = credential;
        fixture.factory = [this](std::shared_ptr<entra::TokenCredential> given) -> std::shared_ptr<sql::ISqlService> {
            // The endpoint is read when the factory runs, not here, so a test can still set
            // graphEndpoint before it builds its picker.
            return std::make_shared<LoopbackGraphSqlService>(given, fixture.passwords, graphEndpoint);
        };
    }
    // The environment variable and the HTTP client belong to the whole process, so what one test
    // leaves in them would reach the next.
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        // Qt keeps connections open for the next request; the server would wait for them to time out.
        core::ResourceGraphService::httpClient().clearConnectionCache();
    }

    static TdsTestServerOptions serverOptions()
    {
        TdsTestServerOptions options;
        // Two system databases and three of the user's. The listings below leave out master and
        // model, so at most hr, sales and stock can be offered.
        options.databases = {u"master"_qs, u"model"_qs, u"hr"_qs, u"sales"_qs, u"stock"_qs};
        options.logins = {{u"ops"_qs, u"s3cret!"_qs, {}}};
        return options;
    }

    // A picker on the by-name source over the server with a SQL login, trusting the test certificate.
    std::unique_ptr<PickDatabaseViewModel> loginPicker(const QString& password, QList<SqlTarget> existing = {})
    {
        // The existing targets are those the list already holds, and the picker does not offer
        // them again.
        auto model = std::make_unique<PickDatabaseViewModel>(fixture.services, u"Add databases to Shops"_qs,
                                                             std::nullopt, std::move(existing));
        model->setIsAzure(false);
        model->setServerName(serverName);
        model->setUseSqlLogin(true);
        model->setUserName(u"ops"_qs);
        model->setPassword(password);
        model->setTrustServerCertificate(true);
        return model;
    }

    PickerServices fixture;
    std::shared_ptr<CountingCredential> credential = std::make_shared<CountingCredential>();
    // Only the Azure test puts another address here. The others list from a TDS server and do not
    // need Resource Graph.
    QString graphEndpoint = u"https://127.0.0.1:1"_qs;
    TdsTestServer server{serverOptions()};
    // Built from the port of the server, which must therefore be declared above it.
    QString serverName = TdsTestServer::host() + u',' + QString::number(server.port());
};

TEST_F(PickDatabaseEndToEndTest, ListsAServersDatabasesWithASqlLoginAndPicksOne)
{
    const auto model =
        loginPicker(u"s3cret!"_qs, {SqlTarget{serverName, u"HR"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}});

    ASSERT_TRUE(runCommand(model->listCommand()));

    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->status(), u"Found 2. Tick the ones to add."_qs);
    ASSERT_EQ(model->choices()->count(), 2);
    EXPECT_EQ(model->choices()->at(0)->label(), u"sales"_qs);
    EXPECT_EQ(model->choices()->at(1)->label(), u"stock"_qs);
    EXPECT_EQ(model->choices()->at(0)->detail(), serverName + u", SQL login ops, trusts its certificate"_qs);
    // A password that the server accepted is kept in the cache for later connections.
    EXPECT_EQ(fixture.passwords.get(serverName, u"ops"_qs), u"s3cret!"_qs);

    // Ticks stock, the second choice, so a picker that simply took the first would be noticed.
    model->choices()->at(1)->setIsTicked(true);
    ASSERT_TRUE(runCommand(model->pickCommand()));

    EXPECT_TRUE(model->isDone());
    EXPECT_EQ(model->picked(), (QList<SqlTarget>{{serverName, u"stock"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}}));
    // Once the pick is done the box no longer holds the password.
    EXPECT_EQ(model->password(), u""_qs);
    // The database could be reached, so there was nothing to ask.
    EXPECT_TRUE(fixture.dialogs.questions.isEmpty());
    const auto sessions = server.sessions();
    // One session for each command: the listing reads from master, and the pick then connects to
    // the chosen database to try it.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].database, u"master"_qs);
    EXPECT_EQ(sessions[1].database, u"stock"_qs);
}

TEST_F(PickDatabaseEndToEndTest, ARefusedPasswordIsForgottenAndStaysInTheBox)
{
    const auto model = loginPicker(u"wrong"_qs);

    ASSERT_TRUE(runCommand(model->listCommand()));

    // The message has two parts: the reason for the refusal, and the hint that a listing adds,
    // since a name can be typed without one.
    EXPECT_EQ(model->error(), u"SQL Server refused the password for ops on "_qs + serverName
                                  + u". Enter it again. You can type the database's name instead."_qs);
    EXPECT_EQ(model->status(), std::nullopt);
    EXPECT_EQ(model->choices()->count(), 0);
    // Dropped from the cache, so later connections do not repeat a refused password. The box keeps
    // it for the user to correct.
    EXPECT_EQ(fixture.passwords.get(serverName, u"ops"_qs), std::nullopt);
    EXPECT_EQ(model->password(), u"wrong"_qs);

    // The password typed again goes with the next listing.
    model->setPassword(u"s3cret!"_qs);
    ASSERT_TRUE(runCommand(model->listCommand()));
    EXPECT_EQ(model->error(), std::nullopt);
    // This picker was given no existing targets, so hr is offered too and the count is three, not
    // two.
    EXPECT_EQ(model->choices()->count(), 3);
}

TEST_F(PickDatabaseEndToEndTest, ADatabaseTheServerDoesNotHaveIsAddedWhenTheUserWantsItAnyway)
{
    for (const bool yes : {false, true}) {
        // The same dialogs serve both rounds, so the answer is set and the earlier questions and
        // details are cleared each time.
        fixture.dialogs.answer = yes;
        fixture.dialogs.questions.clear();
        fixture.dialogs.details.clear();
        const auto model = loginPicker(u"s3cret!"_qs);
        // The spaces around the name are dropped: the question and the picked target both say
        // "archive".
        model->setDatabaseName(u" archive "_qs);

        ASSERT_TRUE(runCommand(model->pickCommand()));

        EXPECT_EQ(fixture.dialogs.questions,
                  QStringList{u"Quarlend could not reach archive on "_qs + serverName + u". Use it anyway?"_qs});
        ASSERT_EQ(fixture.dialogs.details.size(), 1);
        EXPECT_FALSE(fixture.dialogs.details[0].isEmpty());
        // The details give the reason for the failure without the hint of a listing, because here
        // the name has already been typed.
        EXPECT_FALSE(fixture.dialogs.details[0].endsWith(u"You can type the database's name instead."_qs));
        EXPECT_EQ(model->isDone(), yes);
        if (yes) {
            EXPECT_EQ(model->picked(),
                      (QList<SqlTarget>{{serverName, u"archive"_qs, SqlSignIn::SqlLogin, true, u"ops"_qs}}));
        } else {
            // After a no, the picker stays open and shows as its error the same reason that the
            // dialog gave.
            EXPECT_EQ(model->error(), fixture.dialogs.details[0]);
            EXPECT_TRUE(model->picked().isEmpty());
        }
    }
}

// A server that is no Azure SQL host asks the client for a token for a resource of its choosing: the client's
// allow-list refuses, no token is asked for, and the picker shows why. The certificate is checked, as Entra
// always wants, although Trust is ticked.
TEST_F(PickDatabaseEndToEndTest, EntraToAServerAskingForAForeignResourceShowsTheRefusal)
{
    TdsTestServerOptions options = serverOptions();
    options.fedAuth.enabled = true;
    // The server names this resource during the sign-in, and it is the one the refusal must quote.
    options.fedAuth.spn = u"https://vault.contoso.example/"_qs;
    options.fedAuth.acceptedTokens = {u"picker-token"_qs};
    // A server of its own, because the fixture's is already running without Entra sign-in.
    TdsTestServer entraServer(options);
    QTemporaryDir caFolder;
    // Written before the connection is made. OpenSSL takes its trusted certificates from the file
    // that SSL_CERT_FILE names, and without this one the certificate check would fail before the
    // server could ask for a token.
    entraServer.writeCaPem(caFolder.filePath(u"ca.pem"_qs));
    ::setenv("SSL_CERT_FILE", caFolder.filePath(u"ca.pem"_qs).toLocal8Bit().constData(), 1);
    auto model = std::make_unique<PickDatabaseViewModel>(fixture.services, u"t"_qs);
    model->setIsAzure(false);
    model->setServerName(TdsTestServer::host() + u',' + QString::number(entraServer.port()));
    model->setUseEntra(true);
    model->setTrustServerCertificate(true);

    ASSERT_TRUE(runCommand(model->listCommand()));

    EXPECT_EQ(model->error(), u"The server asked for an Entra token for \"https://vault.contoso.example/\", which is "
                              "not an Azure SQL resource; no token was requested. You can type the database's name "
                              "instead."_qs);
    // The refusal must come before the credential is asked, not merely before a token is sent.
    EXPECT_EQ(credential->tokens, 0);
    for (const auto& session : entraServer.sessions())
        EXPECT_TRUE(session.accessToken.isEmpty());
}

// Resource Graph answers in two pages; the account's credential signs the requests.
TEST_F(PickDatabaseEndToEndTest, ListsTheAzureDatabasesOfEveryPage)
{
    // Atomic, as the handler may run on a thread other than the test's. Declared before the
    // server, it also outlives the handler that refers to it.
    std::atomic<int> next = 0;
    LoopbackHttpsServer graph;
    graph.on("POST", graphPath, [&next](const HttpsRequest&) {
        // The first request gets two rows and a skip token, which tells the client to ask again. A
        // later one gets the last row and a null token, which ends the listing.
        if (next++ == 0)
            return HttpsReply{200, R"({"data":[
                {"id":"/subscriptions/s1/resourceGroups/rg-eu/providers/Microsoft.Sql/servers/sql-eu/databases/hr",
                 "name":"hr","serverName":"sql-eu","serverHost":"sql-eu.database.windows.net","resourceGroup":"rg-eu",
                 "subscriptionName":"Prod","serviceObjective":"S0"},
                {"id":"/subscriptions/s1/resourceGroups/rg-eu/providers/Microsoft.Sql/servers/sql-eu/databases/sales",
                 "name":"sales","serverName":"sql-eu","serverHost":"sql-eu.database.windows.net",
                 "resourceGroup":"rg-eu",
                 "subscriptionName":"Prod","serviceObjective":"S1"}],"$skipToken":"page-2"})"};
        // This row has no serverHost. The host is then made from the server's name, so "sql-us" is
        // expected below as "sql-us.database.windows.net".
        return HttpsReply{200, R"({"data":[
            {"id":"/subscriptions/s2/resourceGroups/rg-us/providers/Microsoft.Sql/servers/sql-us/databases/stock",
             "name":"stock","serverName":"sql-us","resourceGroup":"rg-us","subscriptionName":"Test",
             "serviceObjective":"GP_S_Gen5_1"}],"$skipToken":null})"};
    });
    graphEndpoint = graph.url().toString();
    desktop::DesktopSettings settings = fixture.settings.current();
    settings.tenantId = u"tenant-7"_qs;
    // Saved before the picker is built, so that the listing asks for its token in this tenant.
    fixture.settings.save(settings);
    const auto model = std::make_unique<PickDatabaseViewModel>(
        fixture.services, u"t"_qs, std::nullopt,
        QList<SqlTarget>{SqlTarget{u"SQL-EU.database.windows.net "_qs, u"Hr"_qs, SqlSignIn::Entra, false, {}}});

    ASSERT_TRUE(runCommand(model->listCommand()));

    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->status(), u"Found 2. Tick the ones to add."_qs);
    // The two pages bring three databases. The list already holds hr on sql-eu, written with other
    // capitals and a trailing space, and it still counts as the same one, which leaves two.
    ASSERT_EQ(model->choices()->count(), 2);
    EXPECT_EQ(model->choices()->at(0)->target(),
              (SqlTarget{u"sql-eu.database.windows.net"_qs, u"sales"_qs, SqlSignIn::Entra, false, {}}));
    // The parts are host, subscription, resource group and service objective, in that order.
    EXPECT_EQ(model->choices()->at(0)->detail(), u"sql-eu.database.windows.net, Prod, rg-eu, S1"_qs);
    EXPECT_EQ(model->choices()->at(1)->detail(), u"sql-us.database.windows.net, Test, rg-us, GP_S_Gen5_1"_qs);
    const std::vector<HttpsRequest> received = graph.requests();
    // One request for each page. A third would mean that the null token did not end the listing.
    ASSERT_EQ(received.size(), 2u);
    for (const HttpsRequest& request : received)
        EXPECT_EQ(request.header("Authorization"), "Bearer picker-token");
    // A single entry for two requests: the token is asked for once, in the tenant from the
    // settings, and serves both pages.
    EXPECT_EQ(credential->tenants, std::vector<std::optional<QString>>{u"tenant-7"_qs});
}

} // namespace
} // namespace quarlend::app
