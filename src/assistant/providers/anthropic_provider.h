#pragma once

#include "assistant/assistant_provider.h"
#include "assistant/providers/answer_stream.h"
#include "assistant/providers/provider_common.h"
#include "assistant/sse_parser.h"
#include "core/diagnostics/diagnostic_http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quarlend::assistant {

// Anthropic's Messages API: answers streamed as server-sent events, and the models the key may use.
class AnthropicProvider : public IAssistantProvider {
public:
    QCoro::Task<AssistantReply> askAsync(AssistantSettings settings, QString key, QString system,
                                         QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                         AssistantTextCallback onText, platform::CancelToken cancellation) override;
    QCoro::Task<QList<AssistantModel>> listModelsAsync(AssistantSettings settings, QString key,
                                                       platform::CancelToken cancellation) override;

    // Whether the model, trimmed, begins with a current family's name in any letter case. Current models get
    // the server-side fallback and a medium effort.
    static bool isCurrent(const QString& model);

    // The request of one streamed answer: address, headers and body.
    static core::HttpRequest askRequest(const AssistantSettings& settings, const QString& key, const QString& system,
                                        const QList<AssistantMessage>& messages,
                                        const QList<AssistantAction>& actions);
    static core::HttpRequest modelsRequest(const AssistantSettings& settings, const QString& key);
    // The models a listing body names, newest first. Throws JsonError for a body that is not JSON.
    static QList<AssistantModel> models(const QByteArray& body);
};

// One streamed Anthropic answer, built event by event.
class AnthropicStream : public AnswerStream {
public:
    // model: the settings' model, until the stream names its own. key: kept out of error messages.
    AnthropicStream(QString model, QString key);

    // Takes the next event; the piece of answer text it carries, when it carries one (maybe empty). Throws
    // AssistantException for an error event and JsonError for data that is no JSON or lacks what its kind needs.
    std::optional<QString> handle(const SseEvent& event) override;
    // The message_stop event came: the answer is whole, and what a connection kept open sends after it is not
    // read.
    bool ended() const override { return complete_; }
    bool complete() const override { return complete_; }
    AssistantReply reply() const override;

private:
    QString key_;
    StreamedAnswer answer_;
    bool complete_ = false;
};

} // namespace quarlend::assistant
