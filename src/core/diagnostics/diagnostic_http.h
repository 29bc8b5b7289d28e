#pragma once

#include "platform/cancel.h"

#include <QByteArray>
#include <QNetworkRequest>

#include <qcoro/qcorotask.h>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace quarlend::core {

// When DiagnosticHttp::sendAsync hands the reply back.
enum class HttpCompletionOption {
    ResponseContentRead, // after the whole body has arrived and is buffered in the reply
    ResponseHeadersRead, // once the status line and headers are in; the body is still to be read
};

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QNetworkRequest request;
    QByteArray body;
};

// Deletes a reply through deleteLater(): it may still be inside one of its own signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using HttpResponse = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Sends HTTP requests and writes each to the diagnostics log under "Azure": method, host and path (never
// the query, user or port), status and elapsed milliseconds.
class DiagnosticHttp {
public:
    DiagnosticHttp() = delete;

    // Sends the request through the client (on the client's thread). Any HTTP status, 404 and 500
    // included, is a response, not a failure. A request that gets no response throws HttpRequestError
    // (name resolution, connection, TLS or protocol trouble) or TimeoutError (the client's own transfer
    // time-out), both logged first; once the caller cancels, it throws OperationCancelledError and logs
    // nothing. The response belongs to the caller.
    static QCoro::Task<HttpResponse> sendAsync(QNetworkAccessManager& client, HttpRequest request,
                                               platform::CancelToken cancellation = {},
                                               HttpCompletionOption completion = HttpCompletionOption::ResponseContentRead);

    // What a reply that broke off at the network level, before its headers or while its body came in, failed
    // with, as sendAsync throws it (the caller's own cancel told apart first); null for a reply that did not.
    static std::exception_ptr transferFailure(const QNetworkReply& reply);
};

} // namespace quarlend::core
