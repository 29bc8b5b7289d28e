#include "sql/azure_sql_discovery.h"

#include "fake_secret_store.h"
#include "platform/errors.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "../common/qt_print.h"
#include "../core/run_task.h"

#include <gtest/gtest.h>

#include <mutex>

using quarlend::core::IResourceGraphService;
using quarlend::core::ResourceGraphRow;
using quarlend::core::testing::runTask;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::HttpRequestError;
using quarlend::platform::InvalidOperationError;
using quarlend::platform::JsonDocument;
using quarlend::platform::OperationCancelledError;
using quarlend::sql::AzureSqlDiscovery;
using quarlend::sql::ISqlService;
using quarlend::sql::SqlDatabaseInfo;
using quarlend::sql::SqlPasswords;
using quarlend::sql::SqlService;
using quarlend::sql::SqlToken;
using quarlend::sql::SqlTokenCredential;
using quarlend::sql::SqlTokenRequest;
using quarlend::sql::testing::FakeSecretStore;

namespace {

// The rows of a JSON array text.
std::vector<ResourceGraphRow> rowsOf(const char* json)
{
    const JsonDocument document = JsonDocument::parse(QByteArray(json));
    std::vector<ResourceGraphRow> rows;
    for (const auto& item : document.root().items())
        rows.push_back({document, item});
    return rows;
}

// Answers every query with the same rows or failure, and keeps what it was asked.
class FakeGraph : public IResourceGraphService {
public:
    QCoro::Task<std::vector<ResourceGraphRow>> queryAsync(QString query, std::optional<QString> tenantId,
                                                          CancelToken cancel) override
    {
        queries.push_back(query);
        tenants.push_back(tenantId);
        cancel.throwIfCancelled();
        if (failure)
            std::rethrow_exception(failure);
        co_return rows;
    }

    std::vector<ResourceGraphRow> rows;
    std::exception_ptr failure;
    QStringList queries;
    std::vector<std::optional<QString>> tenants;
};

// A discovery whose factory hands out the given graph (null: no credential) and counts its calls.
struct Discovery {
    explicit Discovery(std::shared_ptr<FakeGraph> graph, QString hostSuffix = AzureSqlDiscovery::defaultHostSuffix)
        : graph(graph), discovery([this] { ++made; return std::shared_ptr<IResourceGraphService>(this->graph); }, hostSuffix)
    {
    }

    QList<SqlDatabaseInfo> list(std::optional<QString> tenant = std::nullopt, CancelToken cancel = {})
    {
        return runTask(discovery.listAsync(std::move(tenant), std::move(cancel)));
    }

    std::shared_ptr<FakeGraph> graph;
    int made = 0;
    AzureSqlDiscovery discovery;
};

const QString signInText = u"Sign in to Quarlend first. Entra sign-in to SQL and listing Azure databases need it."_qs;

const char* const databaseId = "/subscriptions/0000-11/resourceGroups/rg-sales/providers/Microsoft.Sql/servers/sql-eu/databases/sales";

} // namespace

TEST(SqlDatabaseInfo, PrintsItsTenMembersByName)
{
    const SqlDatabaseInfo info{u"sql-eu.database.windows.net"_qs, u"sql-eu"_qs, u"sales"_qs, u"westeurope"_qs,
                               u"rg-sales"_qs, u"0000-11"_qs, u"Production"_qs, u"tenant-1"_qs, u"S0"_qs, u"/id"_qs};
    EXPECT_EQ(info.toString(),
              u"SqlDatabaseInfo { Server = sql-eu.database.windows.net, ServerName = sql-eu, Database = sales, "
              u"Location = westeurope, ResourceGroup = rg-sales, SubscriptionId = 0000-11, SubscriptionName = Production, "
              u"TenantId = tenant-1, ServiceObjective = S0, ResourceId = /id }"_qs);
    SqlDatabaseInfo other = info;
    other.resourceId = u"/ID"_qs;
    EXPECT_NE(info, other);
    EXPECT_EQ(SqlDatabaseInfo{}.toString(),
              u"SqlDatabaseInfo { Server = , ServerName = , Database = , Location = , ResourceGroup = , "
              u"SubscriptionId = , SubscriptionName = , TenantId = , ServiceObjective = , ResourceId =  }"_qs);
}

TEST(AzureSqlDiscovery, TheQueryIsTheSevenLinesExactly)
{
    const QString expected =
        u"resources\n"
        u"| where type =~ \"microsoft.sql/servers/databases\" and name !~ \"master\"\n"
        u"| extend serverId = tolower(tostring(split(id, \"/databases/\")[0]))\n"
        u"| join kind=leftouter (resources | where type =~ \"microsoft.sql/servers\" | project serverId = tolower(id), serverName = name, serverHost = tostring(properties.fullyQualifiedDomainName)) on serverId\n"
        u"| join kind=leftouter (resourcecontainers | where type =~ \"microsoft.resources/subscriptions\" | project subscriptionId, subscriptionName = name) on subscriptionId\n"
        u"| project id, name, serverName, serverHost, location, resourceGroup, subscriptionId, subscriptionName, tenantId, serviceObjective = tostring(properties.currentServiceObjectiveName)\n"
        u"| order by serverName asc, name asc"_qs;
    Discovery d(std::make_shared<FakeGraph>());

    d.list(u"tenant-7"_qs);

    ASSERT_EQ(d.graph->queries.size(), 1);
    EXPECT_EQ(d.graph->queries[0], expected);
    EXPECT_EQ(d.graph->queries[0].toUtf8(), expected.toUtf8());
    EXPECT_EQ(d.graph->tenants[0], std::optional<QString>(u"tenant-7"_qs));
}

TEST(AzureSqlDiscovery, ReadsEachRowIntoADatabase)
{
    const struct {
        const char* name;
        const char* row;
        std::optional<SqlDatabaseInfo> expected;
    } cases[] = {
        {"a full row; the host as returned",
         R"({"id":"/x/servers/sql-eu/databases/sales","name":"sales","serverName":"sql-eu","serverHost":"sql-eu.privatelink.example",
             "location":"westeurope","resourceGroup":"rg","subscriptionId":"sub","subscriptionName":"Prod","tenantId":"t",
             "serviceObjective":"S0","extra":1})",
         SqlDatabaseInfo{u"sql-eu.privatelink.example"_qs, u"sql-eu"_qs, u"sales"_qs, u"westeurope"_qs, u"rg"_qs, u"sub"_qs,
                         u"Prod"_qs, u"t"_qs, u"S0"_qs, u"/x/servers/sql-eu/databases/sales"_qs}},
        {"no visible server: the name from the id, the host from the suffix",
         R"({"id":"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Sql/servers/sql-eu/databases/sales","name":"sales"})",
         SqlDatabaseInfo{u"sql-eu.database.windows.net"_qs, u"sql-eu"_qs, u"sales"_qs, {}, {}, {}, {}, {}, {},
                         u"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Sql/servers/sql-eu/databases/sales"_qs}},
        {"the id's segment in any letter case, up to its end",
         R"({"id":"/providers/microsoft.sql/SERVERS/Sql-Us","name":"db"})",
         SqlDatabaseInfo{u"Sql-Us.database.windows.net"_qs, u"Sql-Us"_qs, u"db"_qs, {}, {}, {}, {}, {}, {},
                         u"/providers/microsoft.sql/SERVERS/Sql-Us"_qs}},
        {"a host without a server name",
         R"({"id":"/no/server/here","serverHost":"h.example","name":"db"})",
         SqlDatabaseInfo{u"h.example"_qs, {}, u"db"_qs, {}, {}, {}, {}, {}, {}, u"/no/server/here"_qs}},
        {"the server name wins over the id",
         R"({"id":"/servers/from-id/databases/db","serverName":"named","name":"db"})",
         SqlDatabaseInfo{u"named.database.windows.net"_qs, u"named"_qs, u"db"_qs, {}, {}, {}, {}, {}, {},
                         u"/servers/from-id/databases/db"_qs}},
        {"numbers and nulls read as empty text",
         R"({"id":"/servers/s1/databases/7","name":7,"serverName":null,"serverHost":5,"location":null,"tenantId":true,
             "serviceObjective":{"name":"S0"}})",
         SqlDatabaseInfo{u"s1.database.windows.net"_qs, u"s1"_qs, {}, {}, {}, {}, {}, {}, {}, u"/servers/s1/databases/7"_qs}},
        {"names are matched exactly", R"({"ID":"/servers/s1/databases/d","ServerName":"s1","ServerHost":"h","name":"d"})",
         std::nullopt},
        {"no server name, host or servers segment", R"({"id":"/subscriptions/s/databases/d","name":"d"})", std::nullopt},
        {"an empty servers segment", R"({"id":"/servers//databases/d","serverName":"","serverHost":""})", std::nullopt},
        {"a row that is no object", R"("/servers/s1/databases/d")", std::nullopt},
    };
    for (const auto& c : cases) {
        const JsonDocument document = JsonDocument::parse(QByteArray(c.row));
        const std::optional<SqlDatabaseInfo> read = AzureSqlDiscovery::readRow(document.root(), AzureSqlDiscovery::defaultHostSuffix);
        EXPECT_EQ(read.has_value(), c.expected.has_value()) << c.name;
        if (read && c.expected) {
            EXPECT_EQ(read->toString(), c.expected->toString()) << c.name;
        }
    }
}

TEST(AzureSqlDiscovery, ListsInRowOrderWithoutSortingOrMerging)
{
    auto graph = std::make_shared<FakeGraph>();
    graph->rows = rowsOf(R"([
        {"id":"/servers/b/databases/x","name":"x"},
        {"id":"/subscriptions/s/databases/lost","name":"lost"},
        {"id":"/servers/a/databases/y","name":"y"},
        {"id":"/servers/a/databases/y","name":"y"}
    ])");
    Discovery d(graph, u".database.sovereign.example"_qs);

    const QList<SqlDatabaseInfo> databases = d.list();

    QStringList listed;
    for (const SqlDatabaseInfo& database : databases)
        listed << database.server + u'/' + database.database;
    EXPECT_EQ(listed, (QStringList{u"b.database.sovereign.example/x"_qs, u"a.database.sovereign.example/y"_qs,
                                   u"a.database.sovereign.example/y"_qs}));
    EXPECT_EQ(d.graph->tenants[0], std::nullopt);

    graph->rows.clear();
    EXPECT_TRUE(d.list().isEmpty());
}

TEST(AzureSqlDiscovery, WithoutACredentialAsksToSignInAndSendsNothing)
{
    Discovery d(nullptr);

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            d.list();
            FAIL() << "listed without a credential";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(e.message(), signInText);
        }
    }
    EXPECT_EQ(d.made, 2) << "a listing without a client keeps trying to make one";
}

TEST(AzureSqlDiscovery, MakesItsClientOnceAndPassesQueryFailuresThrough)
{
    auto graph = std::make_shared<FakeGraph>();
    graph->failure = std::make_exception_ptr(HttpRequestError(u"Resource Graph query failed (403): A: B"_qs, 403));
    Discovery d(graph);

    try {
        d.list();
        FAIL() << "a refused query gave a list";
    } catch (const HttpRequestError& e) {
        EXPECT_EQ(e.message(), u"Resource Graph query failed (403): A: B"_qs);
        EXPECT_EQ(e.statusCode(), std::optional<int>(403));
    }
    CancelSource cancel;
    cancel.cancel();
    EXPECT_THROW(d.list(std::nullopt, cancel.token()), OperationCancelledError);
    graph->failure = nullptr;
    graph->rows = rowsOf(R"([{"id":"/servers/a/databases/y","name":"y"}])");
    EXPECT_EQ(d.list().size(), 1);

    EXPECT_EQ(d.made, 1);
    EXPECT_EQ(graph->queries.size(), 3);
}

TEST(SqlServiceAzureDatabases, WithoutACredentialAsksToSignIn)
{
    SqlPasswords passwords(std::make_shared<FakeSecretStore>());
    SqlService concrete(SqlTokenCredential(), passwords);
    ISqlService& service = concrete;

    try {
        runTask(service.getAzureDatabasesAsync(u"tenant-1"_qs, {}));
        FAIL() << "listed without a credential";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message(), signInText);
    }
}

TEST(SqlServiceAzureDatabases, AsksTheCredentialForAResourceManagerTokenInTheTenant)
{
    std::mutex lock;
    std::vector<SqlTokenRequest> asked;
    SqlPasswords passwords(std::make_shared<FakeSecretStore>());
    // Refuses every token, so nothing goes to the network.
    SqlService service(
        [&](const SqlTokenRequest& request, const CancelToken&) -> SqlToken {
            std::lock_guard guard(lock);
            asked.push_back(request);
            throw InvalidOperationError(u"The browser sign-in has expired."_qs);
        },
        passwords);

    for (const std::optional<QString>& tenant : {std::optional<QString>(u"tenant-1"_qs), std::optional<QString>()}) {
        try {
            runTask(service.getAzureDatabasesAsync(tenant, {}));
            FAIL() << "listed without a token";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(e.message(), u"The browser sign-in has expired."_qs);
        }
    }

    std::lock_guard guard(lock);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].scopes, QStringList{u"https://management.azure.com/.default"_qs});
    EXPECT_EQ(asked[0].tenantId, std::optional<QString>(u"tenant-1"_qs));
    EXPECT_EQ(asked[1].tenantId, std::nullopt);
}
