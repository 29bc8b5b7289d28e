#include "core/diagnostics/diagnostic_http.h"

#include "core/diagnostics/diagnostic_log.h"
#include "platform/errors.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QUrl>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace quarlend::core {

namespace {

// Host and escaped path of an absolute address (no scheme, user, port, query or fragment); the text up
// to the first "?" of a relative one.
QString placeOf(const QUrl& url)
{
    if (url.isRelative()) {
        const QString text = url.toString(QUrl::FullyEncoded);
        return text.left(text.indexOf(QLatin1Char('?')));
    }
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString path = url.path(QUrl::FullyEncoded);
    return host + (path.isEmpty() ? QStringLiteral("/") : path);
}

// Milliseconds to the nearest whole one, halves away from zero.
qint64 elapsedMilliseconds(const QElapsedTimer& clock)
{
    return (clock.nsecsElapsed() + 500'000) / 1'000'000;
}

bool brokeOff(const QNetworkReply& reply)
{
    const int error = reply.error();
    const bool networkFailure = error > 0 && error < 200;
    // Qt files an HTTP 400 among its protocol errors; it is the server's answer all the same.
    const bool protocolFailure = error > 300 && error < 400 && error != QNetworkReply::ProtocolInvalidOperationError;
    return networkFailure || protocolFailure;
}

// A reply that got an HTTP status and did not break off at the network level is a response.
bool isResponse(const QNetworkReply& reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !brokeOff(reply);
}

std::exception_ptr failureOf(const QNetworkReply& reply)
{
    // Qt reports its transfer time-out as a cancelled operation; the caller's own cancel is told apart before.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return std::make_exception_ptr(platform::TimeoutError(QStringLiteral("The request timed out.")));
    return std::make_exception_ptr(platform::HttpRequestError(reply.errorString()));
}

// Resumes once the headers are in or the reply has ended, whichever comes first.
QCoro::Task<void> headersOrEnd(QNetworkReply* reply)
{
    if (reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return;
    QPromise<void> promise;
    QFuture<void> arrived = promise.future();
    promise.start();
    QObject context;
    const auto finish = [&promise, &context] {
        QObject::disconnect(&context, nullptr, nullptr, nullptr);
        promise.finish();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, finish);
    QObject::connect(reply, &QNetworkReply::finished, &context, finish);
    co_await arrived;
}

} // namespace

void ReplyDeleter::operator()(QNetworkReply* reply) const
{
    if (reply)
        reply->deleteLater();
}

std::exception_ptr DiagnosticHttp::transferFailure(const QNetworkReply& reply)
{
    return brokeOff(reply) ? failureOf(reply) : nullptr;
}

QCoro::Task<HttpResponse> DiagnosticHttp::sendAsync(QNetworkAccessManager& client, HttpRequest request,
                                                    platform::CancelToken cancellation,
                                                    HttpCompletionOption completion)
{
    QElapsedTimer clock;
    clock.start();
    cancellation.throwIfCancelled();

    const QString method = QString::fromLatin1(request.method);
    const QString place = placeOf(request.request.url());
    HttpResponse reply(client.sendCustomRequest(request.request, request.method, request.body));
    {
        // The cancel may come from any thread: the abort is posted to the reply's own. The reply outlives
        // this registration, whose end waits for a callback that is running.
        QNetworkReply* target = reply.get();
        const platform::CancelRegistration abortOnCancel = cancellation.onCancel([target] {
            QMetaObject::invokeMethod(target, [target] { target->abort(); }, Qt::QueuedConnection);
        });
        if (completion == HttpCompletionOption::ResponseHeadersRead)
            co_await headersOrEnd(reply.get());
        else if (!reply->isFinished())
            co_await qCoro(reply.get()).waitForFinished();
    }

    const qint64 elapsed = elapsedMilliseconds(clock);
    if (cancellation.isCancellationRequested() && reply->error() == QNetworkReply::OperationCanceledError)
        throw platform::OperationCancelledError();
    if (isResponse(*reply)) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        DiagnosticLog::write(QStringLiteral("Azure"),
                             QStringLiteral("%1 %2 %3 in %4 ms")
                                 .arg(method, place, QString::number(status), QString::number(elapsed)));
        co_return reply;
    }
    const std::exception_ptr failure = failureOf(*reply);
    if (!cancellation.isCancellationRequested())
        DiagnosticLog::error(QStringLiteral("Azure"),
                             QStringLiteral("%1 %2 after %3 ms").arg(method, place, QString::number(elapsed)), failure);
    std::rethrow_exception(failure);
}

} // namespace quarlend::core
