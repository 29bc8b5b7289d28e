/*
 * Joins the OpenAI request building and stream reading to the shared network helpers, as two
 * coroutines. An ask builds its request and an empty stream state, then awaits the helper that is
 * given both. A listing awaits the whole body and then turns it into models.
 */
#include "assistant/providers/openai_provider.h"

#include "assistant/provider_http.h"
#include "assistant/providers/answer_stream.h"

namespace quarlend::assistant {

QCoro::Task<AssistantReply> OpenAIProvider::askAsync(AssistantSettings settings, QString key, QString system,
                                                     QList<AssistantMessage> messages, QList<AssistantAction> actions,
                                                     AssistantTextCallback onText, platform::CancelToken cancellation)
{
    // The helper works on this local by reference. Awaiting it here, not just returning its task,
    // keeps the stream alive until the answer is done.
    OpenAIStream stream(settings.model, key);
    co_return co_await askAnswerAsync(askRequest(settings, key, system, messages, actions), u"OpenAI"_qs, key,
                                      stream, std::move(onText), std::move(cancellation));
}

QCoro::Task<QList<AssistantModel>> OpenAIProvider::listModelsAsync(AssistantSettings settings, QString key,
                                                                   platform::CancelToken cancellation)
{
    co_return models(
        co_await ProviderHttp::fetchAsync(modelsRequest(settings, key), u"OpenAI"_qs, key, cancellation));
}

} // namespace quarlend::assistant
