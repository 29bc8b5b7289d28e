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

// OpenAI's Chat Completions API: answers streamed as server-sent events, and the chat models the key may use.
class OpenAIProvider : public IAssistantProvider {
public:
    QCoro::Task<AssistantReply> askAsync(AssistantSettings settings, QString key, QString system,
                                         QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                         AssistantTextCallback onText, platform::CancelToken cancellation) override;
    QCoro::Task<QList<AssistantModel>> listModelsAsync(AssistantSettings settings, QString key,
                                                       platform::CancelToken cancellation) override;

    // Whether a model id names a chat model: a gpt- model, or o and a digit, in any letter case, without a word
    // that marks audio, images, embeddings and the like anywhere in it.
    static bool isChatModel(const QString& id);

    // The request of one streamed answer: address, headers and body.
    static core::HttpRequest askRequest(const AssistantSettings& settings, const QString& key, const QString& system,
                                        const QList<AssistantMessage>& messages,
                                        const QList<AssistantAction>& actions);
    static core::HttpRequest modelsRequest(const AssistantSettings& settings, const QString& key);
    // The chat models a listing body names, newest first. Throws JsonError for a body that is not JSON or a
    // "created" that is no whole number of seconds, ArgumentError for one beyond the years a date can hold.
    static QList<AssistantModel> models(const QByteArray& body);
};

// One streamed OpenAI answer, built event by event.
class OpenAIStream : public AnswerStream {
public:
    // model: the settings' model, until the stream names its own. key: kept out of error messages.
    OpenAIStream(QString model, QString key);

    // Takes the next event; the piece of answer text it carries, when it carries one (maybe empty). Throws
    // AssistantException for an error event and JsonError for data that is no JSON or of the wrong form.
    std::optional<QString> handle(const SseEvent& event) override;
    // The end marker came: the rest of the stream is not read.
    bool ended() const override { return ended_; }
    // A finish reason or the end marker came: the answer is whole.
    bool complete() const override { return ended_ || answer_.stopReason.has_value(); }
    AssistantReply reply() const override;

private:
    QString key_;
    StreamedAnswer answer_;
    bool ended_ = false;
};

} // namespace quarlend::assistant
