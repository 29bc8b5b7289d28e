#include "assistant/sse_reader.h"

#include "assistant/provider_http.h"

#include <QNetworkReply>

namespace quarlend::assistant {

SseReader::SseReader(core::HttpResponse body, platform::CancelToken cancellation)
    : body_(std::move(body))
    , cancellation_(std::move(cancellation))
{
}

QCoro::Task<std::optional<SseEvent>> SseReader::nextAsync()
{
    for (;;) {
        cancellation_.throwIfCancelled();
        if (std::optional<SseEvent> event = parser_.take())
            co_return event;
        if (!body_)
            co_return std::nullopt;
        QByteArray bytes;
        try {
            bytes = co_await ProviderHttp::readSomeAsync(*body_, bufferSize, cancellation_);
            if (!bytes.isEmpty()) {
                parser_.feed(bytes);
                continue;
            }
            parser_.finish();
        } catch (...) {
            body_.reset();
            throw;
        }
        body_.reset();
    }
}

} // namespace quarlend::assistant
