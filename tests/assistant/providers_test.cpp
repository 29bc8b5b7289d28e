// Both providers end to end against a TLS server on 127.0.0.1 whose test CA Qt trusts while it lives: recorded
// streams replayed in pieces, cancel, deadlines, error statuses, unreachable servers, model lists, and the key
// kept out of the diagnostics log.
#include "assistant/assistant_exception.h"
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "assistant/provider_http.h"
#include "assistant/providers/anthropic_provider.h"
#include "assistant/providers/openai_provider.h"
#include "core/diagnostics/diagnostic_log.h"
#include "core/identity/os_secret_store.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "assistant_print.h"
#include "../common/run_task.h"
#include "provider_server_fixture.h"
#include "support/loopback_https_server.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <memory>

using namespace quarlend::assistant;
using namespace std::chrono_literals;
using quarlend::core::DiagnosticLog;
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

// The first twelve characters alone, sk-e2e-Secre, are looked for in the logs, so they must stay
// distinctive. The 500 case of UnsuccessfulStatusesAreMessagesForTheUser spells the whole key out
// in its body and has to change along with it.
const QString key = u"sk-e2e-Secret0123456789abcdef"_qs;

// What differs between the providers on the wire, and what their recorded stream answers.
struct Wire {
    // Also the suffix of the test's name in the suite below, so letters, digits and underscores
    // only.
    const char* name;
    AssistantProvider kind;
    // The path alone, without host or query: handlers are registered under it and the path of a
    // request is compared with it.
    std::string askPath;
    std::string modelsPath;
    const char* streamFile;
    QString model;      // the one the stream names
    QString callId;
    // In the provider's own word, which the reply passes on unchanged: tool_use or tool_calls.
    QString stopReason;
    std::string modelsBody;
    QStringList modelIds; // newest first
};

// googletest finds this by argument-dependent lookup and prints the name for a failed parameter
// instead of the bytes of the struct.
void PrintTo(const Wire& wire, std::ostream* os)
{
    *os << wire.name;
}

// A file that cannot be opened marks the test as failed but does not stop it: the caller goes on
// with an empty stream. The fatal assertions are no choice here, as they return without a value.
std::string recorded(const char* file)
{
    // The macro must expand to a string literal, since it is joined to the next literal at compile
    // time.
    QFile stream(QStringLiteral(QUARLEND_ASSISTANT_TEST_DATA "/streams/") + QString::fromLatin1(file));
    if (!stream.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no file " << stream.fileName().toStdString();
        return {};
    }
    return stream.readAll().toStdString();
}

// The stream up to the end of the event that carries the first piece of text, then the rest in small pieces
// that wait for release().
std::vector<HttpsChunk> heldAfterFirstPiece(const std::string& stream)
{
    // Searches for the text first and then for the blank line that ends its event; the 2 takes
    // that blank line along. The recording must therefore hold this text and end its lines with a
    // bare LF.
    const std::size_t firstEnd = stream.find("\n\n", stream.find("Two databases ")) + 2;
    std::vector<HttpsChunk> chunks{{.data = stream.substr(0, firstEnd)}};
    // Only the first piece of the rest is marked as held, and the ones after it wait behind it. 37
    // bytes fall anywhere in lines and events: with firstEnd 300 and a stream of 400 bytes the
    // pieces start at 300, 337 and 374, and the last has 26 bytes.
    for (std::size_t at = firstEnd; at < stream.size(); at += 37)
        chunks.push_back({.data = stream.substr(at, 37), .held = at == firstEnd});
    return chunks;
}

// A body that repeats one text in pieces of 64 KiB and would end only after 64 MiB. Sent as bytes that the
// server does not compress: the client's own guard against a compressed body that swells would end it first.
HttpsReply endless(const std::string& text)
{
    // Whole copies only, so that repeating the piece never cuts the text in two; the piece may end
    // a little above 64 KiB. The text must not be empty, or the loop would not end.
    std::string piece;
    while (piece.size() < 64 * 1024)
        piece += text;
    // The division rounds down. A text of 22 bytes gives 2979 copies, 65538 bytes, and is sent
    // 1023 times, just under 64 MiB. The limits under test, 16 MiB at most, are met long before
    // that.
    return HttpsReply{.contentType = "application/octet-stream",
                      .chunks = {{.data = piece, .times = 64 * 1024 * 1024 / piece.size()}}};
}

// Each test runs once for each Wire. The server the helpers talk to, the temporary directory and
// the reading of the log come from the base class.
class ProvidersTest : public ProviderServerFixture<::testing::TestWithParam<Wire>> {
protected:
    const Wire& wire() const { return GetParam(); }

    // The recorded stream in one piece.
    void serveRecordedStream(LoopbackHttpsServer& at)
    {
        // The file is read when the handler is registered, not when a request comes, and the
        // handler owns its copy. A missing file is thus reported even if nothing is ever asked.
        at.on("POST", wire().askPath, [stream = recorded(wire().streamFile)](const HttpsRequest&) {
            return eventStream({{.data = stream}});
        });
    }
    void serveRecordedStream() { serveRecordedStream(server); }

    std::unique_ptr<IAssistantProvider> provider() const
    {
        // Two concrete classes behind one interface: the tests below differ by provider only in
        // what they expect, not in how they call.
        if (wire().kind == AssistantProvider::Anthropic)
            return std::make_unique<AnthropicProvider>();
        return std::make_unique<OpenAIProvider>();
    }

    AssistantSettings settings(const LoopbackHttpsServer& at) const
    {
        // The slash at the end is there for SendsTheRequestTheProviderWants, which expects a path
        // without a doubled slash. The model is the same for both providers; the reply's model is
        // compared with the one the stream names instead.
        return AssistantSettings{wire().kind, at.url().toString() + u"/"_qs, u"claude-sonnet-5"_qs};
    }

    QList<AssistantMessage> history() const
    {
        return {AssistantMessage{AssistantRole::User, u"Which databases are big?"_qs, {}, {}, {}}};
    }

    QList<AssistantAction> actions() const
    {
        // The action carries the name that the recorded call uses, run_script.
        return {AssistantAction{u"run_script"_qs, u"Runs T-SQL."_qs, u"{\"type\":\"object\"}"_qs, true}};
    }

    AssistantReply ask(AssistantTextCallback onText = {}, quarlend::platform::CancelToken cancel = {})
    {
        return ask(server, std::move(onText), std::move(cancel));
    }

    AssistantReply ask(const LoopbackHttpsServer& at, AssistantTextCallback onText = {},
                       quarlend::platform::CancelToken cancel = {})
    {
        // The provider lives until runTask has returned the reply or thrown.
        // SendsTheRequestTheProviderWants builds its expected body from the same key, system text,
        // history and actions, so a change here has to be made there too.
        std::unique_ptr<IAssistantProvider> asking = provider();
        return runTask(asking->askAsync(settings(at), key, u"You help with T-SQL."_qs, history(), actions(),
                                        std::move(onText), std::move(cancel)));
    }

    QList<AssistantModel> listModels()
    {
        // Always against the fixture's own server and without a cancel.
        std::unique_ptr<IAssistantProvider> listing = provider();
        return runTask(listing->listModelsAsync(settings(server), key, {}));
    }

    // The message of the AssistantException the answer fails with.
    QString failure()
    {
        // Only an AssistantException is caught. A timeout or a failed connection leaves this
        // method and fails the test as an unexpected exception, so a returned message also proves
        // the kind of error.
        try {
            ask();
        } catch (const AssistantException& e) {
            return e.message();
        }
        // Reached when the answer succeeded; the empty text returned then fails the caller's
        // comparison as well.
        ADD_FAILURE() << "no AssistantException";
        return {};
    }

};

TEST_P(ProvidersTest, StreamsTheRecordedAnswerPieceByPiece)
{
    const std::vector<HttpsChunk> chunks = heldAfterFirstPiece(recorded(wire().streamFile));
    // The handler refers to the local chunks, which outlive the ask.
    server.on("POST", wire().askPath, [&chunks](const HttpsRequest&) { return eventStream(chunks); });
    QStringList pieces;
    // The rest of the body comes only once the first piece has been shown: a client that waited for the whole
    // body would never get it.
    const AssistantReply reply = ask([this, &pieces](QString piece) -> QCoro::Task<void> {
        pieces.append(piece);
        // Called for each piece, though the first call already lets the rest go: a release holds
        // for the server's life.
        server.release();
        co_return;
    });

    // Two pieces although the rest came in parts of 37 bytes: the callback follows the text events
    // of the stream, not the parts the network delivers.
    EXPECT_EQ(pieces, (QStringList{u"Two databases "_qs, u"are big – let me check the sizes."_qs}));
    EXPECT_EQ(reply.text, u"Two databases are big – let me check the sizes."_qs);
    EXPECT_EQ(reply.model, wire().model);
    // Both recordings carry the same token counts, so these two numbers are not part of Wire.
    EXPECT_EQ(reply.inputTokens, 25);
    EXPECT_EQ(reply.outputTokens, 48);
    EXPECT_EQ(reply.stopReason, wire().stopReason);
    EXPECT_FALSE(reply.refused);
    // The arguments must be kept as the text that was streamed. Parsed and written out again, 1.50
    // could become 1.5 and the spacing could change.
    EXPECT_EQ(reply.calls, (QList<AssistantCall>{{wire().callId, u"run_script"_qs, u"{\"sql\": \"SELECT 1.50\"}"_qs}}));
}

TEST_P(ProvidersTest, WaitsForTheCallbackBeforeReadingOn)
{
    // In one piece, so the second text can already be at hand while the first callback is still
    // suspended.
    serveRecordedStream();
    bool inside = false;
    QStringList pieces;
    // Each call goes back to the event loop before it ends; a provider that read on meanwhile would call again.
    const AssistantReply reply = ask([&inside, &pieces](QString piece) -> QCoro::Task<void> {
        // A second call that starts while the first is suspended finds the flag still set.
        EXPECT_FALSE(inside) << piece.toStdString();
        inside = true;
        // The suspension comes before the piece is stored, so a provider that did not await the
        // callback could also return with pieces missing.
        co_await QCoro::sleepFor(0ms);
        pieces.append(piece);
        inside = false;
    });
    EXPECT_EQ(pieces, (QStringList{u"Two databases "_qs, u"are big – let me check the sizes."_qs}));
    EXPECT_EQ(reply.text, pieces.join(QString()));
}

TEST_P(ProvidersTest, SendsTheRequestTheProviderWants)
{
    serveRecordedStream();
    ask();
    const std::vector<HttpsRequest> requests = server.requests();
    // Exactly one request: an ask that repeated itself would show here. The assertion is fatal
    // because the next line takes the first element.
    ASSERT_EQ(requests.size(), 1u);
    const HttpsRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, wire().askPath) << "the endpoint's trailing slash dropped";
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // The expected body comes from the provider's own static builder, given the same arguments as
    // ask(). This proves that the body arrives as it was built; it does not check what the builder
    // puts in it.
    const quarlend::core::HttpRequest expected =
        wire().kind == AssistantProvider::Anthropic
            ? AnthropicProvider::askRequest(settings(server), key, u"You help with T-SQL."_qs, history(), actions())
            : OpenAIProvider::askRequest(settings(server), key, u"You help with T-SQL."_qs, history(), actions());
    EXPECT_EQ(request.body, expected.body.toStdString());
    if (wire().kind == AssistantProvider::Anthropic) {
        EXPECT_EQ(request.header("x-api-key"), key.toStdString());
        EXPECT_EQ(request.header("anthropic-version"), "2026-10-21");
        EXPECT_EQ(request.header("anthropic-beta"), "server-side-fallback-2026-07-01");
        // The key travels in one header only. An absent header reads as an empty string, so this
        // also fails if the key is sent a second time in the other provider's form.
        EXPECT_EQ(request.header("authorization"), "");
    } else {
        EXPECT_EQ(request.header("authorization"), "Bearer " + key.toStdString());
        EXPECT_EQ(request.header("x-api-key"), "");
    }
}

TEST_P(ProvidersTest, ACancelMidStreamEndsTheAnswer)
{
    const std::vector<HttpsChunk> chunks = heldAfterFirstPiece(recorded(wire().streamFile));
    server.on("POST", wire().askPath, [&chunks](const HttpsRequest&) { return eventStream(chunks); });
    // Declared before the ask because the timer's lambda and the token both depend on it.
    CancelSource cancel;
    // Nothing releases the held rest, so the ask can end only by the cancel or the deadline, and
    // the deadline's TimeoutError would not match. The text that had already arrived does not turn
    // the cancel into a reply cut short.
    EXPECT_THROW(ask(
                     [&cancel](QString) -> QCoro::Task<void> {
                         // The cancel comes while the provider waits for the held rest.
                         QTimer::singleShot(0, [&cancel] { cancel.cancel(); });
                         co_return;
                     },
                     cancel.token()),
                 OperationCancelledError);
}

TEST_P(ProvidersTest, AFailingCallbackFailsTheAnswer)
{
    serveRecordedStream();
    // The callback's own exception has to come out with its type unchanged, not wrapped as an
    // error of the provider.
    EXPECT_THROW(ask([](QString) -> QCoro::Task<void> {
                     throw quarlend::platform::InvalidOperationError(u"view gone"_qs);
                     // Never reached, but it makes the lambda a coroutine: the exception is then
                     // kept in the task and thrown where the provider awaits it, not where it
                     // calls the callback.
                     co_return;
                 }),
                 quarlend::platform::InvalidOperationError);
}

TEST_P(ProvidersTest, TheDeadlineEndsAnAnswerStalledBeforeItsHeaders)
{
    // Set before the ask, since the deadline counts from the send.
    ProviderHttp::setDeadline(300ms);
    server.on("POST", wire().askPath, [this](const HttpsRequest&) {
        HttpsReply reply = eventStream({{.data = recorded(wire().streamFile)}});
        // Holds the whole reply, headers included, whereas a held chunk lets the headers go out
        // first. It is never released.
        reply.held = true;
        return reply;
    });
    EXPECT_THROW(ask(), TimeoutError);
}

TEST_P(ProvidersTest, TheDeadlineEndsAnAnswerStalledInItsBody)
{
    // The deadline counts from the send: the headers and the first piece come well within it, the rest never.
    ProviderHttp::setDeadline(3s);
    const std::vector<HttpsChunk> chunks = heldAfterFirstPiece(recorded(wire().streamFile));
    server.on("POST", wire().askPath, [&chunks](const HttpsRequest&) { return eventStream(chunks); });
    QStringList pieces;
    // A TimeoutError even though text has been shown: a deadline met in the body is no answer cut
    // short, unlike a connection that breaks off.
    EXPECT_THROW(ask([&pieces](QString piece) -> QCoro::Task<void> {
                     pieces.append(piece);
                     co_return;
                 }),
                 TimeoutError);
    // Exactly one piece shows that the answer stalled in its body; an empty list would mean that
    // the deadline came before the text.
    EXPECT_EQ(pieces, QStringList{u"Two databases "_qs});
}

TEST_P(ProvidersTest, UnsuccessfulStatusesAreMessagesForTheUser)
{
    const std::string provider = wire().kind == AssistantProvider::Anthropic ? "Anthropic" : "OpenAI";
    // Ends with a line feed that the message must not carry, hence the shortened copy in the 502
    // case.
    const std::string html = "<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    // Four forms of body: none at all, a JSON error whose message is taken out, a JSON error that
    // repeats the key, which must come out as ***, and a page that is no JSON and is quoted as it
    // stands. The two spaces in the 401 text are part of the exact match.
    const struct {
        int status;
        std::string body;
        std::string contentType;
        std::string message;
    } cases[] = {
        {401, "", "text/plain", provider + " refused the key:  Check it, and save it again."},
        {429, R"({"error":{"message":"Rate limit reached"}})", "application/json", provider + " said 429: Rate limit reached"},
        {500, R"({"type":"error","error":{"type":"api_error","message":"Internal error for sk-e2e-Secret0123456789abcdef"}})",
         "application/json", provider + " said 500: Internal error for ***"},
        {502, html, "text/html", provider + " said 502: " + html.substr(0, html.size() - 1)},
    };
    for (const auto& c : cases) {
        // Registering the same method and path again replaces the previous answer. The handler
        // refers to c, so the ask has to happen within the same turn of the loop.
        server.on("POST", wire().askPath, [&c](const HttpsRequest&) {
            return HttpsReply{.status = c.status, .body = c.body, .contentType = c.contentType};
        });
        EXPECT_EQ(failure().toStdString(), c.message) << c.status;
    }
}

TEST_P(ProvidersTest, AnUnreachableServerFailsTheConnection)
{
    // The assistant service words these for the user ("Could not reach ...").
    QTcpServer closed;
    // Listening without a port lets the system choose a free one. Once closed, nothing answers
    // there and the connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    std::unique_ptr<IAssistantProvider> asking = provider();
    const AssistantSettings nowhere{wire().kind, u"https://127.0.0.1:%1"_qs.arg(port), u"m"_qs};
    // HttpRequestError and not AssistantException: the provider passes the transport's error on as
    // it is, for asking and for listing alike.
    EXPECT_THROW(runTask(asking->askAsync(nowhere, key, {}, history(), {}, {}, {})), HttpRequestError);
    EXPECT_THROW(runTask(asking->listModelsAsync(nowhere, key, {})), HttpRequestError);

    LoopbackHttpsServer untrusted(quarlend::testing::ServerCertificate::TestCa, false);
    serveRecordedStream(untrusted);
    EXPECT_THROW(ask(untrusted), HttpRequestError);
    // The certificate is refused during the TLS handshake, before any HTTP is sent, so neither the
    // key nor the question arrives.
    EXPECT_TRUE(untrusted.requests().empty());
}

TEST_P(ProvidersTest, ARedirectSendsNothingToTheHostItNames)
{
    // A full second server that would answer both paths properly: a followed redirect would
    // succeed and leave a request in its list.
    LoopbackHttpsServer elsewhere;
    serveRecordedStream(elsewhere);
    elsewhere.on("GET", wire().modelsPath, [this](const HttpsRequest&) { return HttpsReply{.body = wire().modelsBody}; });
    const auto pointTo = [&elsewhere](int status, const std::string& path) {
        // The target is built once and copied into the handler, which is called after pointTo has
        // returned.
        return [status, to = elsewhere.url().toString().toStdString() + path](const HttpsRequest&) {
            return HttpsReply{.status = status, .headers = {{"Location", to}}};
        };
    };
    // A 307 asks the client to repeat the POST with its body, so following it would hand over the
    // whole conversation. The GET below gets the more common 302.
    server.on("POST", wire().askPath, pointTo(307, wire().askPath));
    server.on("GET", wire().modelsPath, pointTo(302, wire().modelsPath));
    const QString provider = wire().kind == AssistantProvider::Anthropic ? u"Anthropic"_qs : u"OpenAI"_qs;
    // The message names the status and the host with its port, but not the path of the Location.
    const auto expected = [&](int status) {
        return provider + u" answered %1 and pointed the request to 127.0.0.1:%2. It was not sent there: check the "
                          u"endpoint in the assistant's settings."_qs.arg(status).arg(elsewhere.port());
    };

    EXPECT_EQ(failure(), expected(307));
    // Written out as a try because the message is compared too, which EXPECT_THROW cannot do.
    try {
        listModels();
        ADD_FAILURE() << "the model list followed the redirect";
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.message(), expected(302));
    }
    ProviderHttp::client().clearConnectionCache();
    EXPECT_TRUE(elsewhere.requests().empty());
    // One ask and one list, neither tried again after the redirect.
    EXPECT_EQ(server.requests().size(), 2u);

    // A Location without a port names the scheme's.
    for (const auto& [location, named] : {std::pair{"https://gateway.example/v1", u"gateway.example:443"_qs},
                                          std::pair{"http://gateway.example/v1", u"gateway.example:80"_qs}}) {
        // Replaces the 307 from above. The host names need not resolve, as the provider only reads
        // them out of the header.
        server.on("POST", wire().askPath, [location = std::string(location)](const HttpsRequest&) {
            return HttpsReply{.status = 308, .headers = {{"Location", location}}};
        });
        EXPECT_EQ(failure(), provider + u" answered 308 and pointed the request to "_qs + named
                                 + u". It was not sent there: check the endpoint in the assistant's settings."_qs);
    }
}

TEST_P(ProvidersTest, AnEventThatNeverEndsIsStopped)
{
    // Each line ends with a single LF and no blank line ever follows, so the event stays open and
    // grows. The lines themselves have 22 bytes, which keeps the limit on the length of a line out
    // of play.
    server.on("POST", wire().askPath, [](const HttpsRequest&) { return endless("data: {\"type\":\"ping\"}\n"); });
    EXPECT_EQ(failure(), u"The answer was stopped: the provider sent an event longer than 16 MiB, which is no answer "
                         u"text."_qs);
}

TEST_P(ProvidersTest, AnAnswerThatNeverEndsIsStopped)
{
    // At 4000 characters an event, about 250 events reach a million, roughly 1 MB of the body.
    // Each event is complete and small, so the limit on a single event cannot be what stops the
    // answer.
    const std::string piece(4000, 'a');
    const std::string event =
        wire().kind == AssistantProvider::Anthropic
            ? "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
              "{\"type\":\"text_delta\",\"text\":\"" + piece + "\"}}\n\n"
            : "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
    server.on("POST", wire().askPath, [&event](const HttpsRequest&) { return endless(event); });
    EXPECT_EQ(failure(), u"The answer was stopped: it grew past a million characters, far more than a model writes "
                         u"in one answer."_qs);
}

TEST_P(ProvidersTest, AModelListThatNeverEndsIsStopped)
{
    // The size has to be what ends this: a JsonError from parsing the repeated objects would not
    // be caught below and would fail the test.
    server.on("GET", wire().modelsPath, [](const HttpsRequest&) { return endless("{\"data\":[]}         \n"); });
    const QString provider = wire().kind == AssistantProvider::Anthropic ? u"Anthropic"_qs : u"OpenAI"_qs;
    try {
        listModels();
        ADD_FAILURE() << "listed";
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.message(), provider + u" sent more than 4 MiB where a list of models was expected, so it was "
                                          u"not read."_qs);
    }
}

TEST_P(ProvidersTest, AKeyWithALineBreakIsMalformedAndSendsNothing)
{
    // Both paths would answer, so a request that did go out would succeed and be counted at the
    // end.
    serveRecordedStream();
    server.on("GET", wire().modelsPath, [this](const HttpsRequest&) { return HttpsReply{.body = wire().modelsBody}; });
    const QString name = wire().kind == AssistantProvider::Anthropic ? u"Anthropic"_qs : u"OpenAI"_qs;
    const QString expected =
        u"The "_qs + name + u" key is malformed: it holds a line break. Save it again in the assistant's settings."_qs;
    std::unique_ptr<IAssistantProvider> asking = provider();
    // CR LF, LF alone and CR alone, since each can end a header line. Written out as it stands,
    // the first key would add a header of its own.
    for (const QString& broken : {u"sk-1\r\nx-injected: yes"_qs, u"sk-1\nx"_qs, u"sk-1\rx"_qs}) {
        try {
            runTask(asking->askAsync(settings(server), broken, {}, history(), {}, {}, {}));
            ADD_FAILURE() << "asked";
        } catch (const AssistantException& e) {
            // The same text for all three keys and for both calls, and it repeats no part of the
            // key.
            EXPECT_EQ(e.message(), expected);
        }
        try {
            runTask(asking->listModelsAsync(settings(server), broken, {}));
            ADD_FAILURE() << "listed";
        } catch (const AssistantException& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
    // Checked after all six calls: the key is refused before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_P(ProvidersTest, AnAnswerThatBreaksOffIsMarkedCutShortAndKeepsWhatArrived)
{
    // The stream up to the first half of a call's arguments: the whole text, and a call that must not run.
    const std::string stream = recorded(wire().streamFile);
    // Cut after the blank line of the event that holds SELECT, so the last event is complete and
    // is parsed; what is missing is the rest of the arguments and the end of the answer.
    const std::string halfCall = stream.substr(0, stream.find("\n\n", stream.find("SELECT")) + 2);
    // With true the connection is broken, with false the body ends in good order but without the
    // stream's own end mark. Both must give the same reply.
    for (const bool dropped : {true, false}) {
        // Each answer on a connection of its own: the one the server broke is no use to the next.
        ProviderHttp::client().clearConnectionCache();
        std::vector<HttpsChunk> chunks{{.data = halfCall}};
        // The connection breaks off once the first piece is shown, so well after the headers came. (A release
        // holds for the server's life: the answer held first is the only one held.)
        if (dropped)
            chunks.push_back({.held = true, .drop = true});
        server.on("POST", wire().askPath, [&chunks](const HttpsRequest&) { return eventStream(chunks); });
        const AssistantReply reply = ask([this](QString) -> QCoro::Task<void> {
            server.release();
            co_return;
        });
        EXPECT_EQ(reply.text, u"Two databases are big – let me check the sizes."_qs) << dropped;
        EXPECT_TRUE(reply.cutShort) << dropped;
        // No list at all, neither an empty one nor one with the half call, so the caller can tell
        // this from an answer that made no calls.
        EXPECT_EQ(reply.calls, std::nullopt) << dropped;
    }

    ProviderHttp::client().clearConnectionCache();
    // A comment line gives no event, so nothing of an answer has come. That is an error to show,
    // not an empty reply marked as cut short.
    server.on("POST", wire().askPath, [](const HttpsRequest&) { return eventStream({{.data = ": thinking\n\n"}}); });
    const QString name = wire().kind == AssistantProvider::Anthropic ? u"Anthropic"_qs : u"OpenAI"_qs;
    EXPECT_EQ(failure(), name + u" broke off the answer before any of it came. Ask again."_qs);
}

TEST_P(ProvidersTest, ListsTheModels)
{
    server.on("GET", wire().modelsPath, [this](const HttpsRequest&) { return HttpsReply{.body = wire().modelsBody}; });
    QStringList ids;
    for (const AssistantModel& model : listModels())
        ids.append(model.id);
    // The bodies are not in this order. For Anthropic the model of September comes before the one
    // of June, and the one without a date goes last. For OpenAI the larger created number comes
    // first, 1762000000 before 1715367049, and whisper-1 is left out.
    EXPECT_EQ(ids, wire().modelIds);

    const std::vector<HttpsRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, wire().modelsPath);
    // The list is a plain JSON body; only an ask requests an event stream.
    EXPECT_EQ(requests[0].header("accept").find("text/event-stream"), std::string::npos);
    EXPECT_EQ(requests[0].header("anthropic-beta"), "");
    if (wire().kind == AssistantProvider::Anthropic) {
        EXPECT_EQ(requests[0].queryValue("limit"), "1000");
        EXPECT_EQ(requests[0].header("x-api-key"), key.toStdString());
        EXPECT_EQ(requests[0].header("anthropic-version"), "2026-10-21");
    } else {
        // The query is kept apart from the path, so the comparison of paths above holds for both
        // providers.
        EXPECT_TRUE(requests[0].query.empty());
        EXPECT_EQ(requests[0].header("authorization"), "Bearer " + key.toStdString());
    }
}

TEST_P(ProvidersTest, AModelListThatIsNoJsonFails)
{
    server.on("GET", wire().modelsPath, [](const HttpsRequest&) {
        return HttpsReply{.body = "<html>maintenance</html>", .contentType = "text/html"};
    });
    // A JsonError, not an AssistantException: the page is not quoted to the user as the body of a
    // failed status is.
    EXPECT_THROW(listModels(), quarlend::platform::JsonError);
}

TEST_P(ProvidersTest, TheKeyReachesNoLogFile)
{
    serveRecordedStream();
    server.on("GET", wire().modelsPath, [this](const HttpsRequest&) { return HttpsReply{.body = wire().modelsBody}; });
    EXPECT_EQ(ask().text, u"Two databases are big – let me check the sizes."_qs);
    listModels();
    // Logging ends before loggedText() reads what was written.
    DiagnosticLog::turnOff();
    const QString logged = loggedText();
    // Shows that the requests were logged at all; without it the two checks below would also pass
    // on an empty log.
    EXPECT_TRUE(logged.contains(u"POST 127.0.0.1"_qs + QString::fromStdString(wire().askPath) + u" 200"_qs))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains(key));
    // Stricter than the line above: it also finds a key that was logged only in part, as long as
    // its beginning is there.
    EXPECT_FALSE(logged.contains(key.left(12)));
}

TEST_P(ProvidersTest, TheEndOfTheAnswerEndsTheReadingOnAConnectionKeptOpen)
{
    // What follows the end (message_stop, [DONE]) is held until the server goes, as a proxy that keeps the
    // connection open would: a provider that read on would meet the deadline and lose the whole answer.
    ProviderHttp::setDeadline(5s);
    server.on("POST", wire().askPath, [this](const HttpsRequest&) {
        // The held part is never released and is no JSON either, so a provider that reached it
        // could not parse it.
        return eventStream({{.data = recorded(wire().streamFile)}, {.data = "data: not json\n\n", .held = true}});
    });
    const AssistantReply reply = ask();
    EXPECT_EQ(reply.text, u"Two databases are big – let me check the sizes."_qs);
    EXPECT_EQ(reply.stopReason, wire().stopReason);
    // The body has not ended when the reply is returned; the stream's own end mark is what makes
    // the answer complete.
    EXPECT_FALSE(reply.cutShort);
}

// The key a service keeps in the secret store, for the whole ask through the service.
class KeptKeys : public quarlend::core::ISecretStore {
public:
    std::optional<QString> get(const QString& name) override
    {
        // A name that was never set gives nullopt, which differs from a name stored with an empty
        // value.
        return values.contains(name) ? std::optional<QString>(values.value(name)) : std::nullopt;
    }
    void set(const QString& name, const QString& value) override { values.insert(name, value); }
    // QMap::remove returns how many entries went, so a name that is not there gives false.
    bool remove(const QString& name) override { return values.remove(name) > 0; }
    QMap<QString, QString> values;
};

// As the application builds it: no provider given, so the saved settings choose it; the key comes from the
// secret store and reaches the provider, and no log file, through the whole answer.
TEST_P(ProvidersTest, TheServiceAsksTheProviderOfItsSettingsAndLogsNoKey)
{
    serveRecordedStream();
    const QString settingsPath = temp.path() + u"/assistant.json"_qs;
    // Saved through one store and loaded through another on the same path, so the service gets its
    // settings from the file and not from this object.
    AssistantSettingsStore(settingsPath).save(settings(server));
    auto keys = std::make_shared<KeptKeys>();
    // Stored under the name that AssistantSecrets makes for this provider, which is where the
    // service looks it up.
    keys->values.insert(AssistantSecrets::key(wire().kind), key);
    AssistantService service{AssistantSettingsStore(settingsPath), AssistantSecrets(keys)};

    AssistantRequest request;
    request.history = history();
    request.task = u"Which databases are big?"_qs;
    const AssistantReply reply = runTask(service.askAsync(request));

    EXPECT_EQ(reply.text, u"Two databases are big – let me check the sizes."_qs);
    ASSERT_EQ(server.requests().size(), 1u);
    // The path tells which provider was chosen, as the two differ only here: /v1/messages or
    // /v1/chat/completions.
    EXPECT_EQ(server.requests().front().path, wire().askPath);
    DiagnosticLog::turnOff();
    EXPECT_FALSE(loggedText().contains(key.left(12)));
}

// The values are given by position and must keep the order of the fields in Wire. The last
// argument names each run after its provider, as in Providers/ProvidersTest.ListsTheModels/OpenAI.
INSTANTIATE_TEST_SUITE_P(
    Providers, ProvidersTest,
    ::testing::Values(
        Wire{"Anthropic", AssistantProvider::Anthropic, "/v1/messages", "/v1/models", "anthropic-tool-use.sse",
             u"claude-sonnet-5-20260901"_qs, u"toolu_01"_qs, u"tool_use"_qs,
             R"({"data":[{"type":"model","id":"claude-haiku-5","display_name":"Claude Haiku 5","created_at":"2026-06-01T00:00:00Z"},
                         {"type":"model","id":"claude-opus-5","display_name":"Claude Opus 5","created_at":"2026-09-01T00:00:00Z"},
                         {"type":"model","id":"claude-3-haiku","display_name":"Claude Haiku 3"}],"has_more":false})",
             {u"claude-opus-5"_qs, u"claude-haiku-5"_qs, u"claude-3-haiku"_qs}},
        Wire{"OpenAI", AssistantProvider::OpenAI, "/v1/chat/completions", "/v1/models", "openai-tool-use.sse",
             u"gpt-5.1-2026-11-13"_qs, u"call_01"_qs, u"tool_calls"_qs,
             R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
                                          {"id":"whisper-1","object":"model","created":1677532384,"owned_by":"openai"},
                                          {"id":"gpt-5.1","object":"model","created":1762000000,"owned_by":"system"}]})",
             {u"gpt-5.1"_qs, u"gpt-4o"_qs}}),
    [](const ::testing::TestParamInfo<Wire>& info) { return std::string(info.param.name); });

} // namespace
