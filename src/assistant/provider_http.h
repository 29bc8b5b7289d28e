#pragma once

#include "assistant/assistant_message.h"
#include "core/diagnostics/diagnostic_http.h"
#include "platform/cancel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quarlend::platform {
class JsonWriter;
}

namespace quarlend::assistant {

// What the AI providers share to reach their servers: one HTTP client, sending with the diagnostics log,
// turning unsuccessful statuses into messages for the user, reading bodies as they arrive, and grouping the
// history into turns. Knows no provider's wire format. UI thread only.
class ProviderHttp {
public:
    ProviderHttp() = delete;

    // The most of an error body that is read: a page beyond that says nothing more that is shown.
    static constexpr qint64 errorBodyLimit = 64 * 1024;
    // Error messages longer than this are cut and end in "...".
    static constexpr qsizetype errorMessageLength = 400;

    // The most of a body that waits in a reply for its reader: beyond it the reply stops taking from the
    // network, so a body comes no faster than it is read, and one that never ends holds no more than this.
    static constexpr qint64 readBufferSize = 256 * 1024;

    // The one client of every provider request, made at first use and kept to the end of the process. Each
    // request it sends is aborted when deadline() has passed since it was sent, headers and body together:
    // an answer that keeps streaming is no more endless than one that is silent. Each reply holds at most
    // readBufferSize bytes unread.
    static QNetworkAccessManager& client();
    // 600 seconds unless changed; a change holds for requests sent afterwards.
    static std::chrono::milliseconds deadline();
    static void setDeadline(std::chrono::milliseconds deadline);

    // Sends the request with the shared client through DiagnosticHttp and hands the response back once its
    // headers are in, its body unread, when the status is 200 to 299. A redirect is not followed: it throws an
    // AssistantException that names the host it pointed to. Any other status: at most
    // errorBodyLimit bytes of the body are read (with the same cancellation) and an AssistantException is
    // thrown whose message names the provider and never holds the key; for a 429 it gives the provider's own
    // message and the wait a retry-after header names. A key holding CR or LF throws AssistantException, and
    // any other header value holding one throws HttpRequestError; neither sends anything. Connection and
    // transfer failures (HttpRequestError), the deadline (TimeoutError) and cancellation
    // (OperationCancelledError) pass through as DiagnosticHttp throws them.
    static QCoro::Task<core::HttpResponse> sendAsync(core::HttpRequest request, QString providerName, QString key,
                                                     platform::CancelToken cancellation = {});

    // The short message of an error body: its "error"."message" when it is JSON of that form, else the whole
    // body; the key as "***", scrubbed, trimmed, and cut to errorMessageLength characters plus "...".
    static QString errorMessage(const QString& body, const QString& key);

    // Writes the JSON value a text holds as the writer's next value (after a property name, in an array, or at
    // the root): its kinds and contents as parsed, in compact form. A blank or malformed text writes {} and
    // nothing of the text.
    static void writeJson(platform::JsonWriter& writer, const QString& json);

    // Makes the request's content the one compact JSON value the body writer writes, as UTF-8 with the content
    // type "application/json; charset=utf-8".
    static void setJson(core::HttpRequest& request, const std::function<void(platform::JsonWriter&)>& writeBody);

    // The history as turns: a User or Assistant message alone, a run of Action or of Result messages together.
    static QList<QList<AssistantMessage>> turns(const QList<AssistantMessage>& messages);

    // The most of a body that fetchAsync reads: a list of models takes a small part of it.
    static constexpr qint64 fetchLimit = 4 * 1024 * 1024;

    // Sends the request as sendAsync does and reads its whole body, a list of models. A body longer than
    // fetchLimit throws an AssistantException once that much is in.
    static QCoro::Task<QByteArray> fetchAsync(core::HttpRequest request, QString providerName, QString key,
                                              platform::CancelToken cancellation = {});

    // The next bytes of a body, at most maxBytes, once there are any; empty at the body's end. A transfer that
    // broke off, the deadline and cancellation throw as sendAsync does.
    static QCoro::Task<QByteArray> readSomeAsync(QNetworkReply& body, qint64 maxBytes,
                                                 platform::CancelToken cancellation = {});
    // The body up to its end, or its first limit bytes.
    static QCoro::Task<QByteArray> readAllAsync(QNetworkReply& body, qint64 limit,
                                                platform::CancelToken cancellation = {});
};

} // namespace quarlend::assistant
