#include "core/diagnostics/diagnostic_credential.h"
#include "core/diagnostics/diagnostic_log.h"
#include "core/resources/resource_graph_service.h"
#include "platform/errors.h"
#include "support/loopback_https_server.h"
#include "../common/qt_print.h"
#include "log_files.h"
#include "run_task.h"

#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using quarlend::core::DiagnosticCredential;
using quarlend::core::DiagnosticLog;
using quarlend::core::ResourceGraphRow;
using quarlend::core::ResourceGraphService;
using quarlend::core::testing::readLines;
using quarlend::core::testing::readText;
using quarlend::core::testing::runTask;
using quarlend::entra::AccessToken;
using quarlend::entra::TokenCredential;
using quarlend::entra::TokenRequestContext;
using quarlend::platform::ArgumentError;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::HttpRequestError;
using quarlend::platform::InvalidOperationError;
using quarlend::platform::JsonDocument;
using quarlend::platform::JsonError;
using quarlend::platform::JsonValueRef;
using quarlend::platform::OperationCancelledError;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::LoopbackHttpsServer;
using quarlend::testing::ServerCertificate;

namespace {

const QString bearerToken = u"opaque-bearer-7f3a9c51d2e84b06"_qs;
const std::string graphPath = "/providers/Microsoft.ResourceGraph/resources";

// Hands out one token (or a failure) and keeps what it was asked. Runs on the credential's own thread.
class FakeCredential : public TokenCredential {
public:
    AccessToken getToken(const TokenRequestContext& context, const CancelToken& cancel) override
    {
        {
            std::lock_guard guard(lock_);
            requests_.push_back(context);
        }
        if (waitForCancel) {
            std::mutex waitLock;
            std::condition_variable cancelled;
            bool fired = false;
            const auto registration = cancel.onCancel([&] {
                std::lock_guard guard(waitLock);
                fired = true;
                cancelled.notify_all();
            });
            std::unique_lock guard(waitLock);
            cancelled.wait(guard, [&] { return fired; });
            throw OperationCancelledError();
        }
        if (failure)
            std::rethrow_exception(failure);
        return AccessToken{bearerToken, QDateTime::currentDateTimeUtc().addSecs(3600)};
    }

    std::vector<TokenRequestContext> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

    std::exception_ptr failure;
    bool waitForCancel = false;

private:
    mutable std::mutex lock_;
    std::vector<TokenRequestContext> requests_;
};

// Resource Graph on the loopback server. Each request gets the reply the script gives for its number (0 for the
// first); "/elsewhere" is another address on the same server.
class GraphServer {
public:
    using Script = std::function<HttpsReply(int index)>;

    explicit GraphServer(Script script, ServerCertificate certificate = ServerCertificate::TestCa)
        : https(certificate)
    {
        https.on("POST", graphPath, [this, script = std::move(script)](const HttpsRequest&) { return script(next_++); });
        https.on("POST", "/elsewhere", [](const HttpsRequest&) { return HttpsReply{200, "{}"}; });
    }
    ~GraphServer()
    {
        // Qt keeps connections open for the next request; the server would wait for them to time out.
        ResourceGraphService::httpClient().clearConnectionCache();
    }

    QString endpoint() const { return https.url().toString(); }
    int port() const { return https.port(); }

    // The requests for path, in the order they came.
    std::vector<HttpsRequest> received(const std::string& path = graphPath) const
    {
        std::vector<HttpsRequest> requests = https.requests();
        std::erase_if(requests, [&](const HttpsRequest& request) { return request.path != path; });
        return requests;
    }

private:
    std::atomic<int> next_{0};
    LoopbackHttpsServer https; // last: it stops before next_ goes away
};

// A page of rows {"n": first} .. {"n": first + count - 1}, with the continuation token as raw JSON.
std::string page(int first, int count, const std::string& skipToken)
{
    std::string rows;
    for (int n = first; n < first + count; ++n)
        rows += (n > first ? "," : "") + std::string(R"({"n":)") + std::to_string(n) + "}";
    return R"({"totalRecords":2005,"count":)" + std::to_string(count) + R"(,"data":[)" + rows + R"(],"$skipToken":)"
        + skipToken + "}";
}

HttpsReply json(std::string body, int status = 200)
{
    return HttpsReply{status, std::move(body)};
}

// The failure a call ends with; null when it ended well.
template <typename Call>
std::exception_ptr failureOf(Call call)
{
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

std::vector<ResourceGraphRow> query(ResourceGraphService& service, const QString& kql = u"resources"_qs,
                                    std::optional<QString> tenant = std::nullopt, CancelToken cancel = {})
{
    return runTask(service.queryAsync(kql, std::move(tenant), std::move(cancel)));
}

} // namespace

TEST(ResourceGraphService, ThreePagesOfMoreThanAThousandRowsComeBackInPageOrder)
{
    GraphServer server([](int index) {
        if (index == 0)
            return json(page(0, 1000, R"("token-one")"));
        if (index == 1)
            return json(page(1000, 1000, R"("token-two")"));
        return json(page(2000, 5, "null"));
    });
    auto credential = std::make_shared<FakeCredential>();
    ResourceGraphService service(credential, server.endpoint());

    const std::vector<ResourceGraphRow> rows = query(service, u"resources | take 3"_qs, u"tenant-a"_qs);

    ASSERT_EQ(rows.size(), 2005u);
    for (int n = 0; n < 2005; ++n)
        ASSERT_EQ(rows[size_t(n)].value.member(u"n").int32(), n) << "row " << n;

    const std::vector<TokenRequestContext> asked = credential->requests();
    ASSERT_EQ(asked.size(), 1u) << "one token serves every page";
    EXPECT_EQ(asked[0].scopes, QStringList{server.endpoint() + u"/.default"_qs});
    EXPECT_EQ(asked[0].tenantId, std::optional<QString>(u"tenant-a"_qs));

    const std::vector<HttpsRequest> received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].body, R"({"query":"resources | take 3","options":{"$top":1000,"resultFormat":"objectArray"}})");
    const std::string expectedTokens[] = {"", "token-one", "token-two"};
    for (size_t i = 0; i < received.size(); ++i) {
        const JsonDocument body = JsonDocument::parse(QByteArray::fromStdString(received[i].body));
        const std::vector<JsonValueRef> options = body.root().member(u"options").members();
        if (i == 0) {
            EXPECT_EQ(options.size(), 2u);
        } else {
            ASSERT_EQ(options.size(), 3u);
            EXPECT_EQ(options[0].name(), u"$skipToken"_qs) << "the token comes first";
            EXPECT_EQ(options[0].string().toStdString(), expectedTokens[i]);
        }
        EXPECT_EQ(received[i].header("Authorization"), "Bearer " + bearerToken.toStdString());
        EXPECT_EQ(received[i].header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(received[i].queryValue("api-version"), "2022-10-01");
    }
}

TEST(ResourceGraphService, TheQueryTextArrivesUnchanged)
{
    GraphServer server([](int) { return json(R"({"data":[]})"); });
    ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());
    const QString kql = u"resources\n| where name =~ \"a\\b\" and tags['x'] == '<&>+`'\n| extend note = \"Grüße 🚀\ttab\""_qs;

    EXPECT_TRUE(query(service, kql).empty());

    const std::vector<HttpsRequest> received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(JsonDocument::parse(QByteArray::fromStdString(received[0].body)).root().member(u"query").string(), kql);
}

TEST(ResourceGraphService, APageWithoutAFurtherTokenIsTheLast)
{
    const struct {
        const char* body;
        size_t rows;
    } cases[] = {
        {R"({"data":[{"a":1},{"a":2}]})", 2},
        {R"({"data":[{"a":1}],"$skipToken":""})", 1},
        {R"({"data":[{"a":1}],"$skipToken":null})", 1},
        {R"({"count":0,"$skipToken":null})", 0},
        {R"({"data":null})", 0},
        {R"({"Data":[{"a":1}],"$SkipToken":"next"})", 0}, // names are matched exactly
    };
    for (const auto& c : cases) {
        GraphServer server([&](int) { return json(c.body); });
        ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());
        EXPECT_EQ(query(service).size(), c.rows) << c.body;
        EXPECT_EQ(server.received().size(), 1u) << c.body;
    }
}

TEST(ResourceGraphService, RowsAreHandedOnAsTheyCame)
{
    GraphServer server([](int) {
        return json(R"({"data":[{"id":"/x","properties":{"tier":"S0"}},"text",null,[1,2]]})");
    });
    ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());

    const std::vector<ResourceGraphRow> rows = query(service);

    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value.member(u"properties").member(u"tier").string(), u"S0"_qs);
    EXPECT_EQ(rows[1].value.string(), u"text"_qs);
    EXPECT_TRUE(rows[2].value.isNull());
    EXPECT_EQ(rows[3].value.size(), 2);
}

namespace {

enum class Failure { Http, InvalidOperation, Json };

struct FailureCase {
    const char* name;
    HttpsReply reply;
    Failure kind;
    const char* message; // for Http and InvalidOperation
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResourceGraphFailure : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(ResourceGraphFailure, EndsTheQueryWithAClearFailure)
{
    const FailureCase& c = GetParam();
    GraphServer server([&](int) { return c.reply; });
    ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());

    const std::exception_ptr failure = failureOf([&] { query(service); });

    ASSERT_TRUE(failure);
    EXPECT_EQ(server.received().size(), 1u);
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestError& e) {
        ASSERT_EQ(c.kind, Failure::Http) << e.what();
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(e.statusCode(), std::optional<int>(c.reply.status));
    } catch (const InvalidOperationError& e) {
        ASSERT_EQ(c.kind, Failure::InvalidOperation) << e.what();
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    } catch (const JsonError& e) {
        ASSERT_EQ(c.kind, Failure::Json) << e.what();
    } catch (const std::exception& e) {
        FAIL() << "unexpected failure: " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Responses, ResourceGraphFailure,
    ::testing::Values(
        FailureCase{"Forbidden",
                    {403, R"({"error":{"code":"AuthorizationFailed","message":"The client has no access."}})"},
                    Failure::Http,
                    "Resource Graph query failed (403): AuthorizationFailed: The client has no access."},
        FailureCase{"HtmlBadGateway",
                    {502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"},
                    Failure::Http,
                    "Resource Graph query failed (502): Bad Gateway"},
        FailureCase{"ErrorWithoutCode",
                    {500, R"({"error":{"message":"Try again later."}})"},
                    Failure::Http,
                    "Resource Graph query failed (500): : Try again later."},
        FailureCase{"ErrorWithNullMessage",
                    {429, R"({"error":{"code":"RateLimiting","message":null}})"},
                    Failure::Http,
                    "Resource Graph query failed (429): RateLimiting: "},
        FailureCase{"JsonWithoutError", {409, R"({"message":"busy"})"}, Failure::Http,
                    "Resource Graph query failed (409): Conflict"},
        FailureCase{"JsonNotAnObject", {503, R"(["busy"])"}, Failure::Http,
                    "Resource Graph query failed (503): Service Unavailable"},
        FailureCase{"EmptyErrorBody", {404, ""}, Failure::Http, "Resource Graph query failed (404): Not Found"},
        FailureCase{"ErrorCodeNotText", {409, R"({"error":{"code":7,"message":"m"}})"}, Failure::Json, ""},
        FailureCase{"NullBody", {200, "null"}, Failure::InvalidOperation, "Resource Graph returned an empty response."},
        FailureCase{"HtmlOnSuccess", {200, "<html>fine</html>", "text/html"}, Failure::Json, ""},
        FailureCase{"DataNotAList", {200, R"({"data":{"n":1}})"}, Failure::Json, ""},
        FailureCase{"TokenNotText", {200, R"({"data":[],"$skipToken":5})"}, Failure::Json, ""},
        FailureCase{"BodyNotAnObject", {200, "[]"}, Failure::Json, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ResourceGraphService, AContinuationTokenSentAgainStopsTheQuery)
{
    const struct {
        std::vector<std::string> tokens; // of each page, as raw JSON
        size_t requests;
    } cases[] = {
        {{R"("a")", R"("a")"}, 2},
        {{R"("a")", R"("b")", R"("a")"}, 3},
        {{R"("a")", R"("b")", R"("c")", R"("b")"}, 4},
    };
    for (const auto& c : cases) {
        GraphServer server([&](int index) {
            return json(page(index, 1, c.tokens[std::min(size_t(index), c.tokens.size() - 1)]));
        });
        ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());

        try {
            query(service);
            FAIL() << "a repeated token ended well after " << server.received().size() << " requests";
        } catch (const InvalidOperationError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("Resource Graph sent a continuation token it had already sent; the query was "
                                     "stopped after %1 pages.")
                          .arg(c.requests));
        }
        EXPECT_EQ(server.received().size(), c.requests);
    }
}

TEST(ResourceGraphService, StopsAtThePageLimit)
{
    GraphServer server([](int index) { return json(page(index, 1, "\"t" + std::to_string(index) + "\"")); });
    ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());
    EXPECT_EQ(service.maxPages(), ResourceGraphService::defaultMaxPages);
    service.setMaxPages(3);

    try {
        query(service);
        FAIL() << "an endless paging ended well";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message(), u"Resource Graph had more than 3 pages of results; the query was stopped."_qs);
    }
    EXPECT_EQ(server.received().size(), 3u);
}

TEST(ResourceGraphService, ACredentialFailurePassesThroughAndNothingIsSent)
{
    GraphServer server([](int) { return json(R"({"data":[]})"); });
    auto credential = std::make_shared<FakeCredential>();
    credential->failure = std::make_exception_ptr(InvalidOperationError(u"Sign in to Quarlend first."_qs));
    ResourceGraphService service(credential, server.endpoint());

    try {
        query(service);
        FAIL() << "the query ran without a token";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(e.message(), u"Sign in to Quarlend first."_qs);
    }
    EXPECT_TRUE(server.received().empty());
}

TEST(ResourceGraphService, ACancelDuringTheTokenRequestSendsNothing)
{
    GraphServer server([](int) { return json(R"({"data":[]})"); });
    auto credential = std::make_shared<FakeCredential>();
    credential->waitForCancel = true;
    ResourceGraphService service(credential, server.endpoint());
    CancelSource cancel;
    QTimer::singleShot(0, [&] { cancel.cancel(); });

    EXPECT_THROW(query(service, u"resources"_qs, std::nullopt, cancel.token()), OperationCancelledError);
    EXPECT_EQ(credential->requests().size(), 1u);
    EXPECT_TRUE(server.received().empty());
}

TEST(ResourceGraphService, UntrustedCertificatesAndRedirectsElsewhereNeverGetTheToken)
{
    {
        GraphServer untrusted([](int) { return json(R"({"data":[]})"); }, ServerCertificate::SelfSignedWrongHost);
        ResourceGraphService service(std::make_shared<FakeCredential>(), untrusted.endpoint());
        EXPECT_THROW(query(service), HttpRequestError);
        EXPECT_TRUE(untrusted.received().empty());
    }
    {
        // "localhost" is another host than "127.0.0.1", although the same server answers both.
        std::string elsewhere;
        GraphServer server([&](int) { return HttpsReply{307, "", "text/plain", {{"Location", elsewhere}}}; });
        elsewhere = "https://localhost:" + std::to_string(server.port()) + "/elsewhere";
        ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());
        EXPECT_THROW(query(service), HttpRequestError);
        EXPECT_EQ(server.received().size(), 1u);
        EXPECT_TRUE(server.received("/elsewhere").empty());
    }
}

TEST(ResourceGraphService, TakesOnlyAnHttpsEndpoint)
{
    const auto credential = std::make_shared<FakeCredential>();
    EXPECT_EQ(ResourceGraphService(credential).endpoint(), u"https://management.azure.com"_qs);
    EXPECT_EQ(ResourceGraphService(credential, u"https://management.usgovcloudapi.net/"_qs).endpoint(),
              u"https://management.usgovcloudapi.net"_qs);
    for (const QString& endpoint : {u"http://management.azure.com"_qs, u"management.azure.com"_qs, u""_qs,
                                    u"https://management.azure.com/?x=1"_qs, u"https:///path"_qs}) {
        EXPECT_THROW(ResourceGraphService(credential, endpoint), ArgumentError) << endpoint.toStdString();
    }
    EXPECT_THROW(ResourceGraphService(nullptr), ArgumentError);
}

namespace {

// With the diagnostics log on in a folder of its own.
class ResourceGraphLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff();
        ASSERT_TRUE(temp.isValid());
        const std::optional<QString> path = DiagnosticLog::turnOn(temp.path() + u"/logs"_qs);
        ASSERT_TRUE(path);
        logPath = *path;
    }
    void TearDown() override { DiagnosticLog::turnOff(); }

    // The entries written since the log was turned on.
    QStringList entries() const { return readLines(logPath).mid(4); }

    QTemporaryDir temp;
    QString logPath;
};

bool matches(const QString& pattern, const QString& line)
{
    return QRegularExpression(pattern).match(line).hasMatch();
}

const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z )");

} // namespace

TEST_F(ResourceGraphLogTest, EveryRequestIsLoggedAndTheBearerTokenNever)
{
    GraphServer server([](int index) {
        if (index == 0)
            return json(page(0, 2, R"("next")"));
        if (index == 1)
            return json(page(2, 1, "null"));
        return json(R"({"error":{"code":"AuthorizationFailed","message":"No access."}})", 403);
    });
    auto credential = std::make_shared<DiagnosticCredential>(std::make_shared<FakeCredential>(), u"the browser sign-in"_qs);
    ResourceGraphService service(credential, server.endpoint());

    EXPECT_EQ(query(service, u"resources"_qs, u"tenant-b"_qs).size(), 3u);
    const std::exception_ptr refused = failureOf([&] { query(service); });

    ASSERT_TRUE(refused);
    const QString scope = QRegularExpression::escape(server.endpoint() + u"/.default"_qs);
    const QString request = u"\\[Azure\\] POST 127\\.0\\.0\\.1/providers/Microsoft\\.ResourceGraph/resources "_qs;
    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(matches(stamp + u"\\[Token\\] Got a token for "_qs + scope + u" in tenant tenant-b with the browser sign-in in"_qs,
                        lines[0]))
        << lines[0].toStdString();
    EXPECT_TRUE(matches(stamp + request + u"200 in \\d+ ms$"_qs, lines[1])) << lines[1].toStdString();
    EXPECT_TRUE(matches(stamp + request + u"200 in \\d+ ms$"_qs, lines[2])) << lines[2].toStdString();
    EXPECT_TRUE(matches(stamp + u"\\[Token\\] Got a token for "_qs + scope + u" in the home tenant"_qs, lines[3]))
        << lines[3].toStdString();
    EXPECT_TRUE(matches(stamp + request + u"403 in \\d+ ms$"_qs, lines[4])) << lines[4].toStdString();

    EXPECT_FALSE(readText(logPath).contains(bearerToken));
    EXPECT_FALSE(quarlend::platform::messageOf(refused).contains(bearerToken));
}

TEST_F(ResourceGraphLogTest, ACancelDuringAPageDropsTheRowsAndLogsNothingForThatPage)
{
    CancelSource cancel;
    GraphServer server([&](int index) {
        HttpsReply reply = json(page(index, 1, index == 0 ? R"("more")" : "null"));
        if (index == 1) {
            cancel.cancel(); // from the server's thread, while the page is awaited
            reply.held = true;
        }
        return reply;
    });
    ResourceGraphService service(std::make_shared<FakeCredential>(), server.endpoint());

    EXPECT_THROW(query(service, u"resources"_qs, std::nullopt, cancel.token()), OperationCancelledError);

    EXPECT_EQ(server.received().size(), 2u);
    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].contains(u"[Azure] POST 127.0.0.1/providers/Microsoft.ResourceGraph/resources 200 in"_qs));
}
