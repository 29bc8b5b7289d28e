#pragma once

#include "assistant/assistant_provider.h"
#include "assistant/assistant_reply.h"
#include "assistant/sse_reader.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::assistant {

// Feeds the reader's events to the stream, hands each non-empty piece of text to onText, and gives the reply
// once the stream has ended or the body has. Leaving at the stream's end closes the body unread.
template <class Stream>
QCoro::Task<AssistantReply> streamedReplyAsync(SseReader& reader, Stream& stream, const AssistantTextCallback& onText)
{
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

} // namespace quarlend::assistant
