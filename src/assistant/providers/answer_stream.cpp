#include "assistant/providers/answer_stream.h"

#include "assistant/provider_http.h"
#include "assistant/providers/provider_common.h"
#include "assistant/sse_reader.h"
#include "platform/errors.h"

namespace quarlend::assistant {

QCoro::Task<AssistantReply> askAnswerAsync(core::HttpRequest request, QString providerName, QString key,
                                           AnswerStream& stream, AssistantTextCallback onText,
                                           platform::CancelToken cancellation)
{
    SseReader reader(co_await ProviderHttp::sendAsync(std::move(request), providerName, key, cancellation),
                     cancellation);
    bool broken = false;
    // Leaving at the end marker closes the body unread.
    while (!stream.ended()) {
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
    if (broken || !stream.complete())
        co_return cutShort(stream.reply(), providerName);
    co_return stream.reply();
}

} // namespace quarlend::assistant
