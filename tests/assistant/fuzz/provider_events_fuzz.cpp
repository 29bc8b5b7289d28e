// libFuzzer target: both providers' handling of streamed events, over the events any body frames into.
//
// Input: a server-sent-event body. Its events go to an Anthropic and to an OpenAI answer.

#include "assistant/assistant_exception.h"
#include "assistant/providers/anthropic_provider.h"
#include "assistant/providers/openai_provider.h"
#include "assistant/sse_parser.h"
#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quarlend::assistant;

namespace {

template <typename Stream>
void replay(const std::vector<SseEvent>& events, const QString& refusal)
{
    Stream stream(u"settings-model"_qs, u"fuzz-key"_qs);
    QString pieces;
    try {
        for (const SseEvent& event : events) {
            if constexpr (std::is_same_v<Stream, OpenAIStream>)
                if (stream.ended())
                    break;
            if (const std::optional<QString> piece = stream.handle(event))
                pieces += *piece;
        }
    } catch (const AssistantException& e) {
        // The key never reaches a message for the user.
        if (e.message().contains(u"fuzz-key"_qs))
            __builtin_trap();
        return;
    } catch (const quarlend::platform::JsonError&) {
        return;
    }
    const AssistantReply reply = stream.reply();
    // The answer is exactly what was shown piece by piece.
    if (reply.text != pieces)
        __builtin_trap();
    if (reply.refused != (reply.stopReason == refusal))
        __builtin_trap();
    if (reply.calls) {
        if (reply.calls->isEmpty())
            __builtin_trap();
        for (const AssistantCall& call : *reply.calls)
            if (call.arguments.isEmpty())
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SseParser parser;
    std::vector<SseEvent> events;
    try {
        parser.feed(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        parser.finish();
    } catch (const AssistantException&) {
        return 0;
    }
    while (std::optional<SseEvent> event = parser.take())
        events.push_back(std::move(*event));
    replay<AnthropicStream>(events, u"refusal"_qs);
    replay<OpenAIStream>(events, u"content_filter"_qs);
    return 0;
}
