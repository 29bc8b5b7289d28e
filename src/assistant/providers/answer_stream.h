#pragma once

#include "assistant/assistant_provider.h"
#include "assistant/assistant_reply.h"
#include "assistant/sse_parser.h"
#include "core/diagnostics/diagnostic_http.h"
#include "platform/cancel.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::assistant {

// One provider's streamed answer, built event by event: what the provider reads out of its events, for the
// reading that every provider does alike (askAnswerAsync).
class AnswerStream {
public:
    virtual ~AnswerStream() = default;

    // Takes the next event; the piece of answer text it carries, when it carries one (maybe empty).
    virtual std::optional<QString> handle(const SseEvent& event) = 0;
    // The provider marked the end of the stream: the rest of the body is left unread.
    virtual bool ended() const { return false; }
    // The provider said the answer is whole.
    virtual bool complete() const = 0;
    virtual AssistantReply reply() const = 0;
};

// Sends the request as ProviderHttp::sendAsync does and hands the events of its body to the stream until the body
// ends or the stream has ended; each non-empty piece of text goes to onText (when set) before the next event is
// read. The stream's reply, or the part of it that came (cutShort) when the connection broke off or the stream
// never said the answer is whole; AssistantException when it broke off before any text. What sending, the stream
// and reading (but for a broken connection) throw passes through.
QCoro::Task<AssistantReply> askAnswerAsync(core::HttpRequest request, QString providerName, QString key,
                                           AnswerStream& stream, AssistantTextCallback onText,
                                           platform::CancelToken cancellation);

} // namespace quarlend::assistant
