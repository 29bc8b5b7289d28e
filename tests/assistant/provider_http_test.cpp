// ProviderHttp against a TLS server on 127.0.0.1 whose test CA Qt trusts while it lives.
#include "assistant/assistant_exception.h"
#include "assistant/provider_http.h"
#include "assistant/sse_reader.h"
#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "../common/qt_print.h"
#include "assistant_print.h"
#include "../common/run_task.h"
#include "provider_server_fixture.h"
#include "support/loopback_https_server.h"

#include <QFile>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quarlend::assistant;
using namespace std::chrono_literals;
using quarlend::core::DiagnosticLog;
using quarlend::core::HttpRequest;
using quarlend::core::HttpResponse;
using quarlend::platform::CancelSource;
using quarlend::platform::HttpRequestError;
using quarlend::platform::OperationCancelledError;
using quarlend::platform::TimeoutError;
using quarlend::testing::HttpsChunk;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::LoopbackHttpsServer;
using quarlend::testing::runTask;
using quarlend::assistant::testing::eventStream;
using quarlend::assistant::testing::ProviderServerFixture;

namespace {

// Each test request carries this value in a header and also hands it to sendAsync, so tests can
// check that it shows up neither in a message nor in the log. Two rows of the status table spell
// it out inside a body and must change along with it.
const QString key = u"sk-test-Key0123456789"_qs;

// Tests register an answer on the fixture's server first, then send through the real client and
// compare what comes back, what the server recorded or what was logged. runTask drives each
// asynchronous call to its end, so the test bodies read in plain order.
class ProviderHttpTest : public ProviderServerFixture<::testing::Test> {
protected:
    // Builds a complete streaming request to the fixture's server. A test that needs another
    // header value sets it again on the result, because setRawHeader replaces an earlier value of
    // the same name.
    HttpRequest post(const QString& path, QByteArray body = R"({"stream":true})")
    {
        QNetworkRequest request(server.url(path));
        request.setRawHeader("x-api-key", key.toUtf8());
        request.setRawHeader("anthropic-version", "2026-10-21");
        request.setRawHeader("accept", "text/event-stream");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
        return HttpRequest{"POST", request, std::move(body)};
    }

    // Returns once sendAsync hands over the response, which can be before the body has ended. The
    // provider name given here is the one that opens the expected error messages, as in "Anthropic
    // said 500: Overloaded".
    HttpResponse send(HttpRequest request, quarlend::platform::CancelToken cancel = {})
    {
        return runTask(ProviderHttp::sendAsync(std::move(request), u"Anthropic"_qs, key, std::move(cancel)));
    }

    // The message of the AssistantException the request fails with.
    QString failure(HttpRequest request)
    {
        // Only AssistantException is caught, so a timeout or a connection error leaves this helper
        // and fails the test under its own type.
        try {
            send(std::move(request));
        } catch (const AssistantException& e) {
            // The message has to carry the whole explanation: a refused status is not wrapped
            // around another exception.
            EXPECT_FALSE(e.inner());
            return e.message();
        }
        // Reached when the request succeeds. The empty string returned next satisfies the
        // compiler, while this line is what marks the test as failed.
        ADD_FAILURE() << "no AssistantException";
        return {};
    }

};

TEST_F(ProviderHttpTest, SendsTheCallersRequestAsItIs)
{
    server.on("POST", "/v1/messages", [](const HttpsRequest&) { return eventStream({{.data = "data: x\n\n"}}); });
    HttpResponse response = send(post(u"/v1/messages"_qs, R"({"model":"m","stream":true})"));
    EXPECT_EQ(response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    response.reset();

    const std::vector<HttpsRequest> requests = server.requests();
    // An ASSERT, because the lines below index requests[0] and must not run on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), key.toStdString());
    EXPECT_EQ(requests[0].header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(requests[0].header("accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body, R"({"model":"m","stream":true})");
}

TEST_F(ProviderHttpTest, HandsTheResponseBackAtItsHeadersWhileTheServerHoldsTheRest)
{
    // The first piece holds one complete event and goes out at once; the second stays back until
    // server.release().
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        return eventStream({{.data = "event: delta\ndata: Hel\n\n"}, {.data = "data: lo\n\n", .held = true}});
    });
    // The release comes only further down, so a send that waited for the whole body could not
    // return here in time. Getting the first event before the release proves that the response is
    // handed over early.
    SseReader reader(send(post(u"/v1/messages"_qs)));
    EXPECT_EQ(runTask(reader.nextAsync()), (SseEvent{u"delta"_qs, u"Hel"_qs}));

    server.release();
    // An event without an "event:" line has no name, which is nullopt and not an empty string. The
    // next read gives nullopt for the event itself, which marks the end of the stream.
    EXPECT_EQ(runTask(reader.nextAsync()), (SseEvent{std::nullopt, u"lo"_qs}));
    EXPECT_EQ(runTask(reader.nextAsync()), std::nullopt);
}

TEST_F(ProviderHttpTest, ACancelWhileTheBodyStreamsEndsTheReading)
{
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        return eventStream({{.data = "data: first\n\n"}, {.data = "data: never\n\n", .held = true}});
    });
    CancelSource cancel;
    // The reader gets the token as well as the send, because the cancel arrives after the send has
    // already returned its response.
    SseReader reader(send(post(u"/v1/messages"_qs), cancel.token()), cancel.token());
    EXPECT_EQ(runTask(reader.nextAsync()), (SseEvent{std::nullopt, u"first"_qs}));
    // The cancel comes while the reader waits for the held piece.
    QTimer::singleShot(0, [&cancel] { cancel.cancel(); });
    EXPECT_THROW(runTask(reader.nextAsync()), OperationCancelledError);
}

TEST_F(ProviderHttpTest, TheDeadlineEndsAnExchangeStalledBeforeItsHeaders)
{
    // Set before the send, as the deadline counts from there. It can be this short because the
    // test needs nothing to arrive within it.
    ProviderHttp::setDeadline(300ms);
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        HttpsReply reply = eventStream({{.data = "data: late\n\n"}});
        // Held on the reply itself and not on one of its chunks, so not even the headers go out.
        reply.held = true;
        return reply;
    });
    EXPECT_THROW(send(post(u"/v1/messages"_qs)), TimeoutError);
    // With no status to report, the log line has "after" behind the path, where an answered
    // request has its status code, such as 200.
    EXPECT_TRUE(loggedText().contains(u"POST 127.0.0.1/v1/messages after"_qs)) << loggedText().toStdString();
}

TEST_F(ProviderHttpTest, TheDeadlineEndsAnExchangeStalledInItsBody)
{
    // The deadline counts from the send: the headers and first event come well within it, the rest never.
    ProviderHttp::setDeadline(3s);
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        return eventStream({{.data = "data: first\n\n"}, {.data = "data: never\n\n", .held = true}});
    });
    SseReader reader(send(post(u"/v1/messages"_qs)));
    EXPECT_EQ(runTask(reader.nextAsync()), (SseEvent{std::nullopt, u"first"_qs}));
    // The send finished long before, yet its deadline still ends a read that waits on the body.
    // Without that, a server that goes quiet in mid-stream would keep the reader waiting forever.
    EXPECT_THROW(runTask(reader.nextAsync()), TimeoutError);
}

// One answer of the server and the exact message it must lead to. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct StatusCase {
    const char* name;
    int status;
    std::string body;
    std::string contentType;
    QString message;
    // The default lets rows that send no extra header end at the message.
    std::vector<std::pair<std::string, std::string>> headers{};
};

// Adds WithParamInterface and not TestWithParam, because the fixture already derives from Test and
// a second copy of that base would be ambiguous.
class ProviderHttpStatusTest : public ProviderHttpTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ProviderHttpStatusTest, AnUnsuccessfulStatusIsAMessageForTheUser)
{
    const StatusCase& c = GetParam();
    // Capturing c by value copies the whole case, so the handler does not depend on the reference
    // taken above.
    server.on("POST", "/v1/messages", [c](const HttpsRequest&) {
        return HttpsReply{.status = c.status, .body = c.body, .contentType = c.contentType, .headers = c.headers};
    });
    EXPECT_EQ(failure(post(u"/v1/messages"_qs)), c.message);
}

// Longer than the 400 characters a message keeps. Of the 502 answer, the 13 characters of
// "<html>", the line feed and "<body>" survive with 387 x's, then "..." follows. The 429 answer
// keeps only the first line, "<html>".
const std::string htmlPage = "<html>\n<body>" + std::string(500, 'x') + "</body></html>\n";

// 401 and 403 wrap the provider's words in advice about the key, 429 adds the wait when
// Retry-After names one, and other statuses give only the number and the words. A 429 in plain
// text is trimmed and reduced to its first line, while a 502 page keeps its line breaks. A wait of
// 1 gives "1 second" and 20 gives "20 seconds". The header is found in either spelling, and a body
// of blanks counts as no message.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ProviderHttpStatusTest,
    ::testing::Values(
        StatusCase{"unauthorized_empty", 401, "", "text/plain", u"Anthropic refused the key:  Check it, and save it again."_qs},
        StatusCase{"unauthorized_quoting_the_key", 401,
                   R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key sk-test-Key0123456789"}})",
                   "application/json", u"Anthropic refused the key: invalid x-api-key *** Check it, and save it again."_qs},
        StatusCase{"forbidden", 403, R"({"error":{"message":"No access to this model."}})", "application/json",
                   u"Anthropic would not allow this with the key: No access to this model. Check the key's permissions, "
                   u"and save it again if you change them."_qs},
        StatusCase{"rate_limited", 429, R"({"error":{"message":"slow down"}})", "application/json",
                   u"Anthropic said 429: slow down"_qs},
        StatusCase{"rate_limited_naming_the_wait", 429, R"({"error":{"message":"slow down"}})", "application/json",
                   u"Anthropic said 429: slow down Ask again in 20 seconds."_qs, {{"retry-after", "20"}}},
        StatusCase{"out_of_quota", 429,
                   R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","code":"insufficient_quota"}})",
                   "application/json",
                   u"Anthropic said 429: You exceeded your current quota, please check your plan and billing details."_qs},
        StatusCase{"rate_limited_without_a_message", 429, "", "text/plain",
                   u"Anthropic is rate limiting this key. Wait a moment and ask again."_qs},
        StatusCase{"rate_limited_without_a_message_naming_the_wait", 429, " \n", "text/plain",
                   u"Anthropic is rate limiting this key. Ask again in 1 second."_qs, {{"Retry-After", "1"}}},
        StatusCase{"rate_limited_in_plain_words", 429,
                   "\n  Too many requests for key sk-test-Key0123456789.\r\nSee the status page.\n", "text/plain",
                   u"Anthropic said 429: Too many requests for key ***."_qs},
        StatusCase{"rate_limited_by_a_page", 429, htmlPage, "text/html",
                   u"Anthropic said 429: <html> Ask again in 2 seconds."_qs, {{"Retry-After", "2"}}},
        StatusCase{"rate_limited_in_a_long_line", 429, std::string(500, 'w') + "\nmore", "text/plain",
                   u"Anthropic said 429: "_qs + QString(400, u'w') + u"..."_qs},
        StatusCase{"overloaded", 500, R"({"error":{"message":"Overloaded"}})", "application/json",
                   u"Anthropic said 500: Overloaded"_qs},
        StatusCase{"html_page", 502, htmlPage, "text/html",
                   u"Anthropic said 502: "_qs + QString::fromStdString(htmlPage).trimmed().left(400) + u"..."_qs},
        StatusCase{"not_found_plain", 404, "  no such route\n", "text/plain", u"Anthropic said 404: no such route"_qs},
        StatusCase{"bad_request_scrubbed", 400, R"({"error":{"message":"Bad header Authorization: Bearer abc.def"}})",
                   "application/json", u"Anthropic said 400: Bad header Authorization: ***"_qs}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(ProviderHttpTest, AnErrorBodyIsReadOnlyToItsCap)
{
    // A client that read the whole body would wait for the held rest until the deadline. (The test server
    // compresses text and JSON bodies whole, which would hold back the first piece too.)
    server.on("POST", "/v1/messages", [](const HttpsRequest&) {
        // The first piece is two bytes longer than the cap, so the cap is reached without the held
        // piece. The two leading spaces are trimmed before the cut, which is why the message still
        // shows a full 400 e's.
        return HttpsReply{.status = 500, .contentType = "application/octet-stream",
                          .chunks = {{.data = "  " + std::string(ProviderHttp::errorBodyLimit, 'e')},
                                     {.data = "never read", .held = true}}};
    });
    EXPECT_EQ(failure(post(u"/v1/messages"_qs)), u"Anthropic said 500: "_qs + QString(400, u'e') + u"..."_qs);
}

TEST_F(ProviderHttpTest, AHeaderValueWithALineBreakSendsNothing)
{
    server.on("POST", "/v1/messages", [](const HttpsRequest&) { return eventStream({{.data = "data: x\n\n"}}); });
    // A carriage return and a line feed together, and each of them alone: any one of the three
    // could end the header early and start a new one.
    for (const QByteArray& value : {QByteArray("sk-1\r\nx-injected: yes"), QByteArray("sk-1\nx-injected: yes"),
                                    QByteArray("sk-1\rx-injected: yes")}) {
        HttpRequest request = post(u"/v1/messages"_qs);
        request.request.setRawHeader("x-api-key", value);
        try {
            send(std::move(request));
            ADD_FAILURE() << "sent " << value.toStdString();
        } catch (const HttpRequestError& e) {
            // The message names the header but does not quote its value, which here would be a
            // key.
            EXPECT_EQ(e.message(), u"The header x-api-key holds a line break, so the request was not sent."_qs);
        }
    }
    // Checked after all three attempts. The route is registered, so a request that did get out
    // would have been answered and recorded.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderHttpTest, AClosedPortFailsTheConnection)
{
    // Listening and closing again yields a port number that was free a moment ago, so nothing
    // should accept the connection.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    QNetworkRequest request(QUrl(u"https://127.0.0.1:%1/v1/messages"_qs.arg(port)));
    EXPECT_THROW(send(HttpRequest{"POST", request, "{}"}), HttpRequestError);
}

TEST_F(ProviderHttpTest, AnUntrustedCertificateFailsTheConnection)
{
    LoopbackHttpsServer untrusted(quarlend::testing::ServerCertificate::TestCa, false);
    untrusted.on("POST", "/v1/messages", [](const HttpsRequest&) { return eventStream({{.data = "data: x\n\n"}}); });
    QNetworkRequest request(untrusted.url(u"/v1/messages"_qs));
    request.setRawHeader("x-api-key", key.toUtf8());
    EXPECT_THROW(send(HttpRequest{"POST", request, "{}"}), HttpRequestError);
    // The certificate is rejected during the TLS handshake, before HTTP data is sent, so the key
    // in the header never leaves the client.
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(ProviderHttpTest, TheKeyReachesNoLogFile)
{
    server.on("POST", "/v1/messages", [](const HttpsRequest&) { return eventStream({{.data = "data: x\n\n"}}); });
    server.on("POST", "/v1/refused", [](const HttpsRequest& request) {
        // The server quotes the received key back, so the key could reach the log through the
        // error message as well as through the request's headers.
        return HttpsReply{.status = 401, .body = R"({"error":{"message":"bad key )" + request.header("x-api-key") + R"("}})"};
    });
    HttpRequest openAi = post(u"/v1/messages"_qs);
    // Puts the key into a second header, in the Bearer form, so that both ways of sending it are
    // covered by the checks on the log.
    openAi.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    send(std::move(openAi)).reset();
    try {
        send(post(u"/v1/refused"_qs));
        ADD_FAILURE() << "not refused";
    } catch (const AssistantException& e) {
        // Logs the exception as a caller would, so its text is part of what is searched below. It
        // must happen inside the catch block, since current_exception is null outside it.
        DiagnosticLog::error(u"Assistant"_qs, u"Ask"_qs, std::current_exception());
        EXPECT_FALSE(e.message().contains(key));
    }
    DiagnosticLog::turnOff();
    const QString logged = loggedText();
    // These two lines must be present first: an empty log would pass the checks for absence below
    // without proving anything.
    EXPECT_TRUE(logged.contains(u"POST 127.0.0.1/v1/messages 200"_qs)) << logged.toStdString();
    EXPECT_TRUE(logged.contains(u"POST 127.0.0.1/v1/refused 401"_qs)) << logged.toStdString();
    EXPECT_FALSE(logged.contains(key));
    // Header names are looked for in any case, because HTTP does not distinguish it and a log
    // could write them differently.
    EXPECT_FALSE(logged.contains(u"x-api-key"_qs, Qt::CaseInsensitive));
    EXPECT_FALSE(logged.contains(u"Authorization"_qs, Qt::CaseInsensitive));
}

// --- error messages and turns ---

struct MessageCase {
    const char* name;
    QString body;
    QString message;
};

// Calls errorMessage directly, with no server, so the rows can pin down its text rules without the
// wording that a status adds.
class ErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, ShortAndFreeOfSecrets)
{
    EXPECT_EQ(ProviderHttp::errorMessage(GetParam().body, u"k3y-Value"_qs), GetParam().message);
}

// Only a string at error.message inside a root object is picked out; any other shape, and text
// that is not strict JSON, is kept whole. The key is replaced in its exact case only. Trimming
// comes before the length check: two spaces, 400 a's and a line feed make 403 characters, yet
// nothing is cut. With 399 a's and " b" the cut falls after the space, and that space stays in
// front of the dots.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ErrorMessageTest,
    ::testing::Values(
        MessageCase{"error_message", uR"({"error":{"message":"  Overloaded "}})"_qs, u"Overloaded"_qs},
        MessageCase{"error_is_a_string", uR"({"error":"Overloaded"})"_qs, uR"({"error":"Overloaded"})"_qs},
        MessageCase{"message_is_a_number", uR"({"error":{"message":5}})"_qs, uR"({"error":{"message":5}})"_qs},
        MessageCase{"root_is_an_array", uR"([{"error":{"message":"x"}}])"_qs, uR"([{"error":{"message":"x"}}])"_qs},
        MessageCase{"comments_are_no_json", u"{\"error\":{\"message\":\"x\"}} // note"_qs,
                    u"{\"error\":{\"message\":\"x\"}} // note"_qs},
        MessageCase{"key_replaced", u"wrong key k3y-Value, k3y-Value"_qs, u"wrong key ***, ***"_qs},
        MessageCase{"key_in_another_case_stays", u"wrong key K3Y-VALUE"_qs, u"wrong key K3Y-VALUE"_qs},
        MessageCase{"scrubbed", u"Server=s;Password=hunter2;"_qs, u"Server=s;Password=***;"_qs},
        MessageCase{"empty", u""_qs, u""_qs},
        MessageCase{"exactly_400", u"  "_qs + QString(400, u'a') + u"\n"_qs, QString(400, u'a')},
        MessageCase{"401_is_cut", QString(401, u'a'), QString(400, u'a') + u"..."_qs},
        MessageCase{"cut_text_not_trimmed_again", QString(399, u'a') + u" b"_qs, QString(399, u'a') + u" ..."_qs}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Only the role and the text matter for grouping, so the other three fields stay empty.
AssistantMessage says(AssistantRole role, QString text = {})
{
    return AssistantMessage{role, std::move(text), {}, {}, {}};
}

// Neighbouring actions form one turn, and so do neighbouring results, but user and assistant
// messages each stay alone even when repeated. In the first case seven messages give five turns:
// the two actions join, the two results join, and the change of role between them starts a new
// turn.
TEST(ProviderHttpTurnsTest, GroupsRunsOfActionsAndOfResults)
{
    using R = AssistantRole;
    const struct {
        std::vector<R> roles;
        std::vector<int> sizes;
    } cases[] = {
        {{R::User, R::Assistant, R::Action, R::Action, R::Result, R::Result, R::User}, {1, 1, 2, 2, 1}},
        {{R::Action, R::Result, R::Action, R::Result}, {1, 1, 1, 1}},
        {{R::User, R::User}, {1, 1}},
        {{R::Assistant, R::Assistant, R::Action}, {1, 1, 1}},
        {{R::Result, R::Result, R::Result}, {3}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        QList<AssistantMessage> messages;
        // Numbers the texts m0, m1 and so on, so that messages of the same role differ and the
        // final comparison notices a swap within a turn.
        for (const R role : c.roles)
            messages.append(says(role, u"m%1"_qs.arg(messages.size())));
        const QList<QList<AssistantMessage>> turns = ProviderHttp::turns(messages);
        std::vector<int> sizes;
        QList<AssistantMessage> flattened;
        for (const QList<AssistantMessage>& turn : turns) {
            sizes.push_back(int(turn.size()));
            for (const AssistantMessage& message : turn) {
                EXPECT_EQ(message.role, turn.first().role);
                flattened.append(message);
            }
        }
        // For an empty history this expects no turns at all, not a single empty one.
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(flattened, messages) << "in history order";
    }
}

} // namespace

namespace {

// Calls writeJson where the writer is waiting for a property's value, as in a request body. It
// therefore has to write exactly one value whatever the text holds, or the object around it would
// be broken.
QByteArray written(const QString& json)
{
    quarlend::platform::JsonWriter writer(quarlend::platform::JsonWriterOptions{.indented = false});
    writer.writeStartObject();
    writer.writePropertyName("input_schema");
    ProviderHttp::writeJson(writer, json);
    writer.writeEndObject();
    return writer.toUtf8();
}

TEST(ProviderHttpJsonTest, CopiesAJsonTextAsAValueOrWritesAnEmptyObject)
{
    const struct {
        QString text;
        QByteArray value;
    } cases[] = {
        {QString(), "{}"},
        {u""_qs, "{}"},
        {u"  \n "_qs, "{}"},
        {u"{\"type\":"_qs, "{}"},
        {u"{\"a\":1,}"_qs, "{}"},
        {u"// note\n{}"_qs, "{}"},
        {u"[1, \"two\", null]"_qs, "[1,\"two\",null]"},
        {u" \"text\" "_qs, "\"text\""},
        {u"true"_qs, "true"},
        {u"-12"_qs, "-12"},
        {u"2.5"_qs, "2.5"},
        {u"{ \"type\" : \"object\", \"properties\" : { \"sql\" : { \"type\" : \"string\" } }, \"required\" : [\"sql\"] }"_qs,
         "{\"type\":\"object\",\"properties\":{\"sql\":{\"type\":\"string\"}},\"required\":[\"sql\"]}"},
        {u"{\"text\":\"line\\nbreak \\u00e9\"}"_qs, "{\"text\":\"line\\nbreak \xC3\xA9\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.text), "{\"input_schema\":" + c.value + "}") << c.text.toStdString();
}

TEST(ProviderHttpJsonTest, ARequestBodyIsCompactUtf8Json)
{
    // Starts with an empty body and no content type, so both values checked below must come from
    // setJson.
    HttpRequest request{"POST", QNetworkRequest(QUrl(u"https://127.0.0.1/v1/messages"_qs)), {}};
    ProviderHttp::setJson(request, [](quarlend::platform::JsonWriter& writer) {
        writer.writeStartObject();
        writer.writeString("model", u"claude-\u00E9");
        writer.writeBoolean("stream", true);
        writer.writeEndObject();
    });
    // Compared byte by byte: no spaces between the parts, properties in the order they were
    // written, and the accented letter as two raw bytes rather than an escape.
    EXPECT_EQ(request.body, QByteArray("{\"model\":\"claude-\xC3\xA9\",\"stream\":true}"));
    EXPECT_EQ(request.request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
              QByteArray("application/json; charset=utf-8"));
}

} // namespace
