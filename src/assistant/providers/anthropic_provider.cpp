/*
 * Runs the two network calls of the provider as coroutines, while the requests and the reading of
 * events are built elsewhere in the class. An answer goes from askRequest through sendAsync into
 * an SseReader, whose events feed an AnthropicStream one at a time. Each non-empty piece of text
 * is awaited in onText before the next event is read, so a slow receiver holds back the reading.
 * The listing is fetched whole and then parsed.
 */
#include "assistant/providers/anthropic_provider.h"

#include "assistant/provider_http.h"
#include "assistant/sse_reader.h"
#include "platform/errors.h"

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
    bool broken = false;
    for (;;) {
        std::optional<SseEvent> event;
        try {
            event = co_await reader.nextAsync();
        } catch (const platform::HttpRequestError&) {
            // The answer so far stays: the connection broke off in the middle of it.
            broken = true;
        }
        if (!event)
            break;
        const std::optional<QString> piece = stream.handle(*event);
        if (piece && !piece->isEmpty() && onText)
            co_await onText(*piece);
    }
    // A body that ends normally but without message_stop counts as cut short too, just as a broken
    // connection does.
    if (broken || !stream.complete())
        co_return cutShort(stream.reply(), u"Anthropic"_qs);
    co_return stream.reply();
}

QCoro::Task<QList<AssistantModel>> AnthropicProvider::listModelsAsync(AssistantSettings settings, QString key,
                                                                      platform::CancelToken cancellation)
{
    co_return models(
        co_await ProviderHttp::fetchAsync(modelsRequest(settings, key), u"Anthropic"_qs, key, cancellation));
}

} // namespace quarlend::assistant
