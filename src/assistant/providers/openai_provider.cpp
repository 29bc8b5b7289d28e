#include "assistant/providers/openai_provider.h"

#include "assistant/provider_http.h"
#include "assistant/sse_reader.h"

#include <QNetworkReply>

namespace quarlend::assistant {

QCoro::Task<AssistantReply> OpenAIProvider::askAsync(AssistantSettings settings, QString key, QString system,
                                                     QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                                     AssistantTextCallback onText, platform::CancelToken cancellation)
{
    core::HttpRequest request = askRequest(settings, key, system, messages, actions);
    SseReader reader(co_await ProviderHttp::sendAsync(std::move(request), u"OpenAI"_qs, key, cancellation),
                     cancellation);
    OpenAIStream stream(settings.model, key);
    // Leaving at the end marker closes the body unread.
    while (!stream.ended()) {
        const std::optional<SseEvent> event = co_await reader.nextAsync();
        if (!event)
            break;
        const std::optional<QString> piece = stream.handle(*event);
        if (piece && !piece->isEmpty() && onText)
            co_await onText(*piece);
    }
    co_return stream.reply();
}

QCoro::Task<QList<AssistantModel>> OpenAIProvider::listModelsAsync(AssistantSettings settings, QString key,
                                                                   platform::CancelToken cancellation)
{
    co_return models(
        co_await ProviderHttp::fetchAsync(modelsRequest(settings, key), u"OpenAI"_qs, key, cancellation));
}

} // namespace quarlend::assistant
