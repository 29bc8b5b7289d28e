#include "assistant/providers/anthropic_provider.h"

#include "assistant/provider_http.h"
#include "assistant/sse_reader.h"

#include <QNetworkReply>

namespace quarlend::assistant {

QCoro::Task<AssistantReply> AnthropicProvider::askAsync(AssistantSettings settings, QString key, QString system,
                                                        QList<AssistantMessage> messages,
                                                        QList<AssistantAction> actions, AssistantTextCallback onText,
                                                        platform::CancelToken cancellation)
{
    core::HttpRequest request = askRequest(settings, key, system, messages, actions);
    SseReader reader(co_await ProviderHttp::sendAsync(std::move(request), u"Anthropic"_qs, key, cancellation),
                     cancellation);
    AnthropicStream stream(settings.model, key);
    while (const std::optional<SseEvent> event = co_await reader.nextAsync()) {
        const std::optional<QString> piece = stream.handle(*event);
        if (piece && !piece->isEmpty() && onText)
            co_await onText(*piece);
    }
    co_return stream.reply();
}

QCoro::Task<QList<AssistantModel>> AnthropicProvider::listModelsAsync(AssistantSettings settings, QString key,
                                                                      platform::CancelToken cancellation)
{
    co_return models(
        co_await ProviderHttp::fetchAsync(modelsRequest(settings, key), u"Anthropic"_qs, key, cancellation));
}

} // namespace quarlend::assistant
