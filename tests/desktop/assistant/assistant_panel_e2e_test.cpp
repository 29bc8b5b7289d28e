// The whole panel against a real provider: the question typed and sent with Ctrl+Enter goes over HTTPS to the
// test server, whose streamed answer shows piece by piece, its first piece while the server still holds the rest.
#include "assistant/assistant_secrets.h"
#include "assistant/assistant_service.h"
#include "assistant/assistant_settings_store.h"
#include "assistant/provider_http.h"
#include "desktop/assistant/assistant_panel.h"
#include "desktop/assistant/assistant_view_model.h"
#include "desktop/styles/quarlend_styles.h"
#include "support/loopback_https_server.h"

#include "../wait_until.h"
#include "assistant_panel_probe.h"
#include "scripted_assistant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace quarlend::desktop {
namespace {

using namespace assistant;
using namespace std::chrono_literals;
using quarlend::testing::HttpsChunk;
using quarlend::testing::HttpsReply;
using quarlend::testing::HttpsRequest;
using quarlend::testing::LoopbackHttpsServer;
using testing::blockTexts;
using testing::entryView;
using testing::named;
using testing::shown;
using testing::waitUntil;

// One server-sent event: its name, its data and the blank line that ends it. The data must stay on
// one line, since a line break in it would cut the event short.
std::string event(const char* name, const QString& data)
{
    return "event: " + std::string(name) + "\ndata: " + data.toStdString() + "\n\n";
}

// One piece of answer text as the Anthropic stream carries it.
std::string textDelta(const QString& piece)
{
    // A JSON document takes an array but not a bare string, so the piece is wrapped in an array
    // and the two brackets are cut off again. The word hi becomes six characters with brackets and
    // quotes, of which the middle four are kept. Line breaks in the piece come out escaped, which
    // keeps the event's data on one line.
    const QByteArray quoted = QJsonDocument(QJsonArray{piece}).toJson(QJsonDocument::Compact);
    return event("content_block_delta",
                 u"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"_qs
                     + QString::fromUtf8(quoted.mid(1, quoted.size() - 2)) + u"}}"_qs);
}

// The stream up to the first piece of text, then the other pieces held until the test releases them.
std::vector<HttpsChunk> answerStream(const QStringList& pieces)
{
    // The opening events travel in one chunk with the first piece, so the panel has text to show
    // before anything is held. The list of pieces must not be empty.
    std::string start = event("message_start", u"{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":"
                                                 "\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-5\","
                                                 "\"content\":[],\"stop_reason\":null,\"usage\":{\"input_tokens\":"
                                                 "12,\"output_tokens\":1}}}"_qs)
                        + event("content_block_start", u"{\"type\":\"content_block_start\",\"index\":0,"
                                                       "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}"_qs)
                        + textDelta(pieces.first());
    std::vector<HttpsChunk> chunks{{.data = start}};
    // Only the second piece is marked as held; the chunks go out in order, so it keeps back the
    // later ones too. Five pieces make six chunks: the start, four more pieces and the end. A
    // single piece would leave nothing held.
    for (qsizetype i = 1; i < pieces.size(); ++i)
        chunks.push_back({.data = textDelta(pieces[i]), .held = i == 1});
    chunks.push_back({.data = event("content_block_stop", u"{\"type\":\"content_block_stop\",\"index\":0}"_qs)
                              + event("message_delta", u"{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                                                       "\"end_turn\"},\"usage\":{\"output_tokens\":40}}"_qs)
                              + event("message_stop", u"{\"type\":\"message_stop\"}"_qs)});
    return chunks;
}

// A conversation with an Anthropic model on the test server, in a panel at the width of a dock.
class AssistantPanelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuarlendStyles::apply(*qApp, Theme::Light);
        // Long enough never to strike a working exchange; a panel that waited for the whole held body fails by it.
        ProviderHttp::setDeadline(30s);
    }

    void TearDown() override
    {
        // The server stops at once rather than wait for the kept connection to idle out.
        ProviderHttp::client().clearConnectionCache();
        // The deadline belongs to the class and outlasts this test, so the tests that follow in
        // the same process must not be left with the 30 seconds.
        ProviderHttp::setDeadline(600s);
    }

    // Callers wrap this in ASSERT_NO_FATAL_FAILURE: a failed ASSERT returns only from here, and
    // the test would otherwise go on, perhaps with no panel at all.
    void showPanel(const QString& modelName, std::optional<AssistantActions> actions)
    {
        ASSERT_TRUE(temp.isValid());
        AssistantSettingsStore store(temp.path() + u"/assistant.json"_qs);
        // Saved before the service is made, so that it finds the test server's address as the
        // provider's.
        store.save(AssistantSettings{AssistantProvider::Anthropic, server.url().toString(), modelName});
        AssistantSecrets keys(std::make_shared<testing::MemorySecretStore>());
        keys.set(AssistantProvider::Anthropic, u"sk-panel-e2e"_qs);
        service = std::make_unique<AssistantService>(store, keys);
        const auto context = [] {
            AssistantContext sent;
            sent.tool = u"Quarlend SQL Vellamont"_qs;
            return sent;
        };
        // The copy function is left empty because neither test copies anything. Only the test with
        // a tool call passes actions.
        model = std::make_unique<AssistantViewModel>(*service, context, AssistantViewModel::CopyFunction(),
                                                     std::move(actions));
        panel = std::make_unique<AssistantPanel>();
        panel->setAssistant(model.get());
        panel->resize(320, 640);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // Destroyed from the bottom up: the panel goes before the model it shows, the model before the
    // service it refers to, and the server last. Keep this order when adding members.
    LoopbackHttpsServer server;
    QTemporaryDir temp;
    std::unique_ptr<AssistantService> service;
    std::unique_ptr<AssistantViewModel> model;
    std::unique_ptr<AssistantPanel> panel;
};

TEST_F(AssistantPanelEndToEndTest, AnswerFromTheProviderStreamsIntoThePanel)
{
    // 500 characters in all, with no space after the first word, so the code block can only fit
    // the panel by breaking inside a word.
    const QString line = u"SELECT "_qs + QString(493, u'x');
    // The fences around the code come as pieces of their own, so the panel has to recognise the
    // block while it is still arriving.
    const QStringList pieces{u"Here is the query you asked for.\n"_qs, u"```sql\n"_qs, line, u"\n```\n"_qs,
                             u"It lists every table."_qs};
    const std::vector<HttpsChunk> chunks = answerStream(pieces);
    server.on("POST", "/v1/messages", [chunks](const HttpsRequest&) {
        return HttpsReply{.contentType = "text/event-stream", .chunks = chunks};
    });
    ASSERT_NO_FATAL_FAILURE(showPanel(u"claude-sonnet-5"_qs, std::nullopt));
    testing::ask(*panel, u"List the tables"_qs);

    // Entry 1 is the answer. It may not exist yet on the first tries, so it is looked up again
    // each time and checked before its text is read.
    ASSERT_TRUE(waitUntil([&] {
        return entryView(*panel, 1)
               && blockTexts(entryView(*panel, 1)) == QStringList{u"Here is the query you asked for."_qs};
    }));
    // This must come before the release: a turn still busy while the first piece already shows is
    // what proves that the answer streams.
    EXPECT_TRUE(model->isBusy()) << "the answer ended before the server let the rest go";
    server.release();

    QWidget* answer = entryView(*panel, 1);
    const QStringList whole{u"Here is the query you asked for."_qs, line, u"It lists every table."_qs};
    // The view takes the last pieces on its next frame, which may come after the turn has ended.
    const bool arrived = waitUntil([&] {
        const auto* code = named<WrappingText>(answer, u"CodeText"_qs);
        // Five lines would need 100 characters each in 320 pixels, about 3 pixels a character, so
        // a wrapped block must be taller than that.
        return !model->isBusy() && blockTexts(answer) == whole && shown(code)
               && code->height() > 5 * QFontMetrics(code->font()).lineSpacing();
    });
    // The error and the text are checked before the wait's own result, so that a failure names the
    // provider's error or the differing text rather than only a wait that ran out.
    EXPECT_EQ(model->error(), std::nullopt);
    ASSERT_EQ(blockTexts(answer), whole);
    ASSERT_TRUE(arrived) << "the code block never wrapped onto several lines";
    const auto* code = named<WrappingText>(answer, u"CodeText"_qs);
    // Mapped into the panel's coordinates, since the code's own position is relative to its
    // parent. The panel's width is checked next, because a panel pushed wider by the long line
    // would satisfy this too.
    EXPECT_LE(QRect(code->mapTo(panel.get(), QPoint()), code->size()).right(), panel->width());
    EXPECT_EQ(panel->width(), 320);
    const std::vector<HttpsRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("List the tables"), std::string::npos);
}

// A model that thinks before it calls an action: its reasoning, one block of it sealed, then the call.
std::string thinkingThenCall()
{
    // Three blocks in order: reasoning in two pieces with its signature, the sealed reasoning, and
    // the call. The stop reason tool_use ends this message but not the turn, which goes on with a
    // second request that carries the action's result.
    return event("message_start", u"{\"type\":\"message_start\",\"message\":{\"model\":\"claude-opus-5\","
                                  "\"usage\":{\"input_tokens\":30}}}"_qs)
           + event("content_block_start", u"{\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
                                          "{\"type\":\"thinking\",\"thinking\":\"\",\"signature\":\"\"}}"_qs)
           + event("content_block_delta", u"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                                          "{\"type\":\"thinking_delta\",\"thinking\":\"The person wants the "
                                          "tables; \"}}"_qs)
           + event("content_block_delta", u"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                                          "{\"type\":\"thinking_delta\",\"thinking\":\"I list them first.\"}}"_qs)
           + event("content_block_delta", u"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
                                          "{\"type\":\"signature_delta\",\"signature\":\"EqQBCgIYAh+/IM==\"}}"_qs)
           + event("content_block_stop", u"{\"type\":\"content_block_stop\",\"index\":0}"_qs)
           + event("content_block_start", u"{\"type\":\"content_block_start\",\"index\":1,\"content_block\":"
                                          "{\"type\":\"redacted_thinking\",\"data\":\"EmwKAhgBEgy3va3pzix\"}}"_qs)
           + event("content_block_stop", u"{\"type\":\"content_block_stop\",\"index\":1}"_qs)
           + event("content_block_start", u"{\"type\":\"content_block_start\",\"index\":2,\"content_block\":"
                                          "{\"type\":\"tool_use\",\"id\":\"toolu_9\",\"name\":\"list_tables\","
                                          "\"input\":{}}}"_qs)
           + event("content_block_delta", u"{\"type\":\"content_block_delta\",\"index\":2,\"delta\":"
                                          "{\"type\":\"input_json_delta\",\"partial_json\":\"{}\"}}"_qs)
           + event("content_block_stop", u"{\"type\":\"content_block_stop\",\"index\":2}"_qs)
           + event("message_delta", u"{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},"
                                    "\"usage\":{\"output_tokens\":60}}"_qs)
           + event("message_stop", u"{\"type\":\"message_stop\"}"_qs);
}

// Sends the text without opening or closing a content block. The test that uses it checks only
// that the turn ends without an error, not how the answer looks.
std::string plainAnswer(const QString& text)
{
    return event("message_start", u"{\"type\":\"message_start\",\"message\":{\"model\":\"claude-opus-5\"}}"_qs)
           + textDelta(text)
           + event("message_delta", u"{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}"_qs)
           + event("message_stop", u"{\"type\":\"message_stop\"}"_qs);
}

// The assistant message of a request body that holds a call.
QJsonArray callingContent(const std::string& body)
{
    // A body that is not JSON, or a message whose content is a plain string, yields an empty array
    // here and is passed over. With no call found the result is empty, which the caller notices by
    // its size.
    const QJsonArray messages = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object()[u"messages"].toArray();
    for (const QJsonValue& message : messages) {
        const QJsonArray content = message[u"content"].toArray();
        for (const QJsonValue& block : content) {
            if (message[u"role"] == u"assistant"_qs && block[u"type"] == u"tool_use"_qs)
                return content;
        }
    }
    return {};
}

TEST_F(AssistantPanelEndToEndTest, TheModelsReasoningGoesBackFirstWithItsCallAndShowsNowhere)
{
    // The server's handler counts while the test polls the same number, so it is atomic. The first
    // request sees 0 and gets the reasoning with the call; each later one gets the plain answer.
    std::atomic<int> asked = 0;
    server.on("POST", "/v1/messages", [&asked](const HttpsRequest&) {
        return HttpsReply{.contentType = "text/event-stream",
                          .chunks = {{.data = asked++ == 0 ? thinkingThenCall() : plainAnswer(u"Two tables."_qs)}}};
    });
    // One action, whose function answers at once with a fixed text, so the turn goes straight on
    // to the second request.
    AssistantActions actions{
        {AssistantAction{u"list_tables"_qs, u"Lists the tables."_qs, u"{\"type\":\"object\"}"_qs, false}},
        [](AssistantCall, platform::CancelToken) -> QCoro::Task<QString> { co_return u"dbo.Orders, dbo.Customers"_qs; },
        {}};
    ASSERT_NO_FATAL_FAILURE(showPanel(u"claude-opus-5"_qs, actions));
    testing::ask(*panel, u"List the tables"_qs);
    // Both conditions are needed: the model may not be busy before the turn has begun, and the
    // second request is counted before its answer has been taken in.
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy() && asked == 2; }));
    EXPECT_EQ(model->error(), std::nullopt);

    const std::vector<HttpsRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const QJsonArray content = callingContent(requests[1].body);
    // Exactly three blocks, in the order they came. The call alone would not do, and neither would
    // reasoning placed after it.
    ASSERT_EQ(content.size(), 3);
    // The two pieces of reasoning come back joined into one text, and the signature unchanged down
    // to its plus, slash and equals signs.
    EXPECT_EQ(content[0].toObject(), (QJsonObject{{u"type"_qs, u"thinking"_qs},
                                                  {u"thinking"_qs, u"The person wants the tables; I list them first."_qs},
                                                  {u"signature"_qs, u"EqQBCgIYAh+/IM=="_qs}}));
    EXPECT_EQ(content[1].toObject(),
              (QJsonObject{{u"type"_qs, u"redacted_thinking"_qs}, {u"data"_qs, u"EmwKAhgBEgy3va3pzix"_qs}}));
    EXPECT_EQ(content[2][u"id"], u"toolu_9"_qs);
    // The words searched for lie within the second piece of reasoning, so they would be found even
    // if only that piece had slipped through. Hidden widgets are searched as well.
    for (const WrappingText* text : panel->findChildren<WrappingText*>())
        EXPECT_FALSE(text->plainText().contains(u"I list them"_qs)) << text->plainText().toStdString();
    for (const QLabel* label : panel->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(u"I list them"_qs)) << label->text().toStdString();
}

} // namespace
} // namespace quarlend::desktop
