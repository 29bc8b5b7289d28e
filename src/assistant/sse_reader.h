#pragma once

#include "assistant/sse_parser.h"
#include "core/diagnostics/diagnostic_http.h"
#include "platform/cancel.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quarlend::assistant {

// Hands out the events of a streamed response body one at a time, each as soon as its closing empty line is in.
// The body is read in pieces of at most 1024 bytes, and only when the consumer asks for the next event, so a
// slow consumer slows the reading instead of piling up events. Owns the body and closes it at the end of the
// stream, on a failure, or when the reader goes away early. One consumer, on the body's thread.
class SseReader {
public:
    static constexpr qint64 bufferSize = 1024;

    SseReader(core::HttpResponse body, platform::CancelToken cancellation = {});

    // The next event; none once the body has ended. Throws what reading the body throws
    // (ProviderHttp::readSomeAsync) and AssistantException for a line the parser refuses.
    QCoro::Task<std::optional<SseEvent>> nextAsync();

private:
    core::HttpResponse body_;
    platform::CancelToken cancellation_;
    SseParser parser_;
};

} // namespace quarlend::assistant
