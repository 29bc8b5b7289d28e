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
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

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

std::string event(const char* name, const QString& data)
{
    return "event: " + std::string(name) + "\ndata: " + data.toStdString() + "\n\n";
}

// One piece of answer text as the Anthropic stream carries it.
std::string textDelta(const QString& piece)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{piece}).toJson(QJsonDocument::Compact);
    return event("content_block_delta",
                 u"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"_qs
                     + QString::fromUtf8(quoted.mid(1, quoted.size() - 2)) + u"}}"_qs);
}

// The stream up to the first piece of text, then the other pieces held until the test releases them.
std::vector<HttpsChunk> answerStream(const QStringList& pieces)
{
    std::string start = event("message_start", u"{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":"
                                                 "\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-5\","
                                                 "\"content\":[],\"stop_reason\":null,\"usage\":{\"input_tokens\":"
                                                 "12,\"output_tokens\":1}}}"_qs)
                        + event("content_block_start", u"{\"type\":\"content_block_start\",\"index\":0,"
                                                       "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}"_qs)
                        + textDelta(pieces.first());
    std::vector<HttpsChunk> chunks{{.data = start}};
    for (qsizetype i = 1; i < pieces.size(); ++i)
        chunks.push_back({.data = textDelta(pieces[i]), .held = i == 1});
    chunks.push_back({.data = event("content_block_stop", u"{\"type\":\"content_block_stop\",\"index\":0}"_qs)
                              + event("message_delta", u"{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                                                       "\"end_turn\"},\"usage\":{\"output_tokens\":40}}"_qs)
                              + event("message_stop", u"{\"type\":\"message_stop\"}"_qs)});
    return chunks;
}

TEST(AssistantPanelEndToEndTest, AnswerFromTheProviderStreamsIntoThePanel)
{
    QuarlendStyles::apply(*qApp, Theme::Light);
    // Long enough never to strike a working exchange; a panel that waited for the whole held body fails by it.
    ProviderHttp::setDeadline(30s);
    const QString line = u"SELECT "_qs + QString(493, u'x');
    const QStringList pieces{u"Here is the query you asked for.\n"_qs, u"```sql\n"_qs, line, u"\n```\n"_qs,
                             u"It lists every table."_qs};
    LoopbackHttpsServer server;
    const std::vector<HttpsChunk> chunks = answerStream(pieces);
    server.on("POST", "/v1/messages", [&chunks](const HttpsRequest&) {
        return HttpsReply{.contentType = "text/event-stream", .chunks = chunks};
    });
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    AssistantSettingsStore store(temp.path() + u"/assistant.json"_qs);
    store.save(AssistantSettings{AssistantProvider::Anthropic, server.url().toString(), u"claude-sonnet-5"_qs});
    auto secrets = std::make_shared<testing::MemorySecretStore>();
    AssistantSecrets keys(secrets);
    keys.set(AssistantProvider::Anthropic, u"sk-panel-e2e"_qs);
    AssistantService service(store, keys);
    const auto context = [] {
        AssistantContext sent;
        sent.tool = u"Quarlend SQL Vellamont"_qs;
        return sent;
    };
    AssistantViewModel model(service, context, {}, std::nullopt);
    AssistantPanel panel;
    panel.setAssistant(&model);
    panel.resize(320, 640);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    auto* question = named<QPlainTextEdit>(&panel, u"Question"_qs);
    question->setFocus();
    QTest::keyClicks(question, u"List the tables"_qs);
    QTest::keyClick(question, Qt::Key_Return, Qt::ControlModifier);

    ASSERT_TRUE(waitUntil([&] {
        return entryView(panel, 1) && blockTexts(entryView(panel, 1)) == QStringList{u"Here is the query you asked for."_qs};
    }));
    EXPECT_TRUE(model.isBusy()) << "the answer ended before the server let the rest go";
    server.release();

    QWidget* answer = entryView(panel, 1);
    const QStringList whole{u"Here is the query you asked for."_qs, line, u"It lists every table."_qs};
    // The view takes the last pieces on its next frame, which may come after the turn has ended.
    const bool arrived = waitUntil([&] {
        const auto* code = named<WrappingText>(answer, u"CodeText"_qs);
        return !model.isBusy() && blockTexts(answer) == whole && shown(code)
               && code->height() > 5 * QFontMetrics(code->font()).lineSpacing();
    });
    EXPECT_EQ(model.error(), std::nullopt);
    ASSERT_EQ(blockTexts(answer), whole);
    ASSERT_TRUE(arrived) << "the code block never wrapped onto several lines";
    const auto* code = named<WrappingText>(answer, u"CodeText"_qs);
    EXPECT_LE(QRect(code->mapTo(&panel, QPoint()), code->size()).right(), panel.width());
    EXPECT_EQ(panel.width(), 320);
    const std::vector<HttpsRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("List the tables"), std::string::npos);
    // The server stops at once rather than wait for the kept connection to idle out.
    ProviderHttp::client().clearConnectionCache();
    ProviderHttp::setDeadline(600s);
}

} // namespace
} // namespace quarlend::desktop
