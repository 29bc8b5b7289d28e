/*
 * Sends the providers' requests through one shared client and turns refusals into messages for the
 * user. sendAsync checks the request, returns a 2xx response with its body still to be read, and
 * throws for other statuses. The body is then read in pieces with readSomeAsync or collected by
 * readAllAsync, and fetchAsync joins sending and collecting under a size limit. Error bodies pass
 * through errorMessage, which masks the key and limits the length. The remaining functions write
 * JSON bodies and group messages into turns.
 */
#include "assistant/provider_http.h"

#include "assistant/assistant_exception.h"
#include "core/secret_scrubber.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <QDateTime>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorofuture.h>


namespace quarlend::assistant {

namespace {

// Read when a request is created, so a change leaves running exchanges at the deadline they
// started with.
std::chrono::milliseconds currentDeadline = std::chrono::seconds(600);

// Qt's own transfer time-out only notices silence; this one ends each exchange at its deadline.
class DeadlineClient : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* data) override
    {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, request, data);
        // Qt's HTTP thread drops a size given before it has begun the exchange: it is given with the headers.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                         [reply] { reply->setReadBufferSize(ProviderHttp::readBufferSize); });
        // The timer is a child of the reply and is deleted with it, so it cannot fire for a reply
        // that is gone.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        // An abort makes the reply emit finished, which also wakes a reader waiting in moreOrEnd.
        QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
        // Once the exchange is complete its deadline no longer counts, and a body still being read
        // from the buffer is not aborted.
        QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
        timer->start(currentDeadline);
        return reply;
    }
};

// Resumes once more of the body is in or the reply has ended.
QCoro::Task<void> moreOrEnd(QNetworkReply& reply)
{
    QPromise<void> promise;
    QFuture<void> arrived = promise.future();
    promise.start();
    // Owns both connections. It is declared after the promise and so destroyed before it, which
    // means that no signal can reach a promise that is gone if the coroutine is dropped while
    // waiting.
    QObject context;
    const auto finish = [&promise, &context] {
        // The first signal settles the wait. Cutting both connections before finishing keeps a
        // later one from reaching a promise that is already finished.
        QObject::disconnect(&context, nullptr, nullptr, nullptr);
        promise.finish();
    };
    // readSomeAsync has looked for data and for the end just before this, without suspending in
    // between, so on the reply's own thread no signal slips through.
    QObject::connect(&reply, &QIODevice::readyRead, &context, finish);
    QObject::connect(&reply, &QNetworkReply::finished, &context, finish);
    co_await arrived;
}

// A header value with a line break would end the header early and let the rest pass as headers of its own.
void checkHeaders(const QNetworkRequest& request)
{
    // The message names the header but not its value, which may be the key.
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (value.contains('\r') || value.contains('\n'))
            throw platform::HttpRequestError(u"The header "_qs + QString::fromLatin1(name)
                                             + u" holds a line break, so the request was not sent."_qs);
    }
}

// A 3xx names where the request should go instead; nothing follows it there, so the key and the question
// reach no host but the endpoint.
QString redirectMessage(int status, const QString& provider, const QNetworkReply& reply)
{
    // A Location may be relative: "/v2/models" is resolved against the request's address and so
    // names the same host.
    const QUrl target = reply.url().resolved(QUrl(QString::fromUtf8(reply.rawHeader("Location"))));
    // The port tells a host's own server from another service on it, so the scheme's names it when none is given.
    const int port = target.port(target.scheme() == u"http" ? 80 : target.scheme() == u"https" ? 443 : -1);
    // An https target without a port is shown with 443. For a scheme other than http and https
    // without a port, the host stands alone. The path and query are left out.
    const QString host = port == -1 ? target.host() : target.host() + u':' + QString::number(port);
    return provider + u" answered "_qs + QString::number(status) + u" and pointed the request to "_qs + host
           + u". It was not sent there: check the endpoint in the assistant's settings."_qs;
}

QString statusMessage(int status, const QString& provider, const QString& message)
{
    switch (status) {
    case 401:
        return provider + u" refused the key: "_qs + message + u" Check it, and save it again."_qs;
    case 403:
        return provider + u" would not allow this with the key: "_qs + message
               + u" Check the key's permissions, and save it again if you change them."_qs;
    // This also takes a 3xx without a Location header, which sendAsync does not treat as a
    // redirect.
    default:
        return provider + u" said "_qs + QString::number(status) + u": "_qs + message;
    }
}

// Reads the form {"error": {"message": "..."}}. Any other shape, such as {"error": "text"}, and a
// body that is not JSON give none, so callers can fall back on the raw text.
std::optional<QString> jsonErrorMessage(const QString& body)
{
    try {
        const platform::JsonDocument document = platform::JsonDocument::parse(body);
        const platform::JsonValueRef root = document.root();
        if (!root.isObject())
            return std::nullopt;
        const std::optional<platform::JsonValueRef> error = root.find("error");
        if (!error || !error->isObject())
            return std::nullopt;
        const std::optional<platform::JsonValueRef> message = error->find("message");
        if (!message || !message->isString())
            return std::nullopt;
        return message->string();
    } catch (const platform::JsonError&) {
        return std::nullopt;
    }
}

// The wait a retry-after header names, in seconds or as a date; none without one.
std::optional<qint64> retryAfter(const QNetworkReply& reply)
{
    const QString value = QString::fromLatin1(reply.rawHeader("retry-after")).trimmed();
    bool isNumber = false;
    // "30" gives 30 and "-5" gives 0. A missing header is an empty text here, which is neither a
    // number nor a date and so ends as none.
    const qint64 seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return std::max<qint64>(seconds, 0);
    const QDateTime at = QDateTime::fromString(value, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    // A date already past gives 0 instead of a negative wait.
    return std::max<qint64>(QDateTime::currentDateTimeUtc().secsTo(at), 0);
}

// The first line of a body that holds any text: a page or a plain text, where the gist comes first.
QString firstLine(const QString& body)
{
    // The line is returned as it stands, with a "\r" it may end in; errorMessage trims it later.
    for (const QStringView line : QStringView(body).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            return line.toString();
    }
    return {};
}

// A 429 stands for a busy key as well as for an exhausted quota, where waiting never helps: the provider's own
// words tell which, and only the wait the provider names is offered.
QString tooManyMessage(const QString& provider, const QString& body, const QString& key, const QNetworkReply& reply)
{
    QString wait;
    if (const std::optional<qint64> seconds = retryAfter(reply))
        wait = u"Ask again in %1 %2."_qs.arg(*seconds).arg(*seconds == 1 ? u"second"_qs : u"seconds"_qs);
    // A body with a JSON error message goes in whole, as errorMessage has to parse it again to
    // take the message out. From any other body the first line with text is enough.
    const QString words = ProviderHttp::errorMessage(jsonErrorMessage(body) ? body : firstLine(body), key);
    if (!words.isEmpty()) {
        const QString said = provider + u" said 429: "_qs + words;
        return wait.isEmpty() ? said : said + u' ' + wait;
    }
    // Reached when the body gave no words, for example when it was empty. A wait named by the
    // header still replaces the general advice.
    return provider + u" is rate limiting this key. "_qs
           + (wait.isEmpty() ? u"Wait a moment and ask again."_qs : wait);
}

// Copies a parsed value into the writer, calling itself for the members of objects and the items
// of arrays, so its depth follows the nesting of the text.
void writeValue(platform::JsonWriter& writer, const platform::JsonValueRef& value)
{
    switch (value.kind()) {
    case platform::JsonKind::Null:
        writer.writeNullValue();
        return;
    case platform::JsonKind::Boolean:
        writer.writeBooleanValue(value.boolean());
        return;
    case platform::JsonKind::Number:
        // The integer form is tried first because it keeps every digit: a double would turn
        // 9007199254740993 into 9007199254740992.
        try {
            writer.writeNumberValue(static_cast<long long>(value.int64()));
        } catch (const platform::JsonError&) {
            // A fraction, an exponent or an integer beyond 64 bits.
            writer.writeNumberValue(value.number());
        }
        return;
    case platform::JsonKind::String:
        writer.writeStringValue(value.string());
        return;
    case platform::JsonKind::Object:
        writer.writeStartObject();
        for (const platform::JsonValueRef& member : value.members()) {
            writer.writePropertyName(member.name());
            writeValue(writer, member);
        }
        writer.writeEndObject();
        return;
    case platform::JsonKind::Array:
        writer.writeStartArray();
        for (const platform::JsonValueRef& item : value.items())
            writeValue(writer, item);
        writer.writeEndArray();
        return;
    }
}

} // namespace

// The client belongs to the thread that makes the first call, and Qt expects it to be used from
// that thread.
QNetworkAccessManager& ProviderHttp::client()
{
    // Never deleted: the process may end after the application object, which a client must not outlive.
    static DeadlineClient* const shared = new DeadlineClient;
    return *shared;
}

std::chrono::milliseconds ProviderHttp::deadline()
{
    return currentDeadline;
}

void ProviderHttp::setDeadline(std::chrono::milliseconds deadline)
{
    currentDeadline = deadline;
}

QCoro::Task<core::HttpResponse> ProviderHttp::sendAsync(core::HttpRequest request, QString providerName, QString key,
                                                        platform::CancelToken cancellation)
{
    // Tested ahead of checkHeaders, which would stop the same key with an HttpRequestError. The
    // service reports that kind as a provider it could not reach, whereas this message says what
    // to do about the key.
    if (key.contains(u'\r') || key.contains(u'\n'))
        throw AssistantException(u"The "_qs + providerName + u" key is malformed: it holds a line break. "_qs
                                 + u"Save it again in the assistant's settings."_qs);
    checkHeaders(request.request);
    // Set here for every request, whatever policy it came with, so that a redirect comes back as a
    // plain 3xx for the code below.
    request.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Completes when the headers are in, so a streamed answer can be read while it is still
    // arriving. The caller must keep the response for as long as it reads the body.
    core::HttpResponse response = co_await core::DiagnosticHttp::sendAsync(
        client(), std::move(request), cancellation, core::HttpCompletionOption::ResponseHeadersRead);
    const int status = response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 299)
        co_return response;
    if (status >= 300 && status <= 399 && response->hasRawHeader("Location")) {
        // The message takes the address and the header from the reply, so it is built before the
        // reply is released.
        const QString message = redirectMessage(status, providerName, *response);
        response.reset();
        throw AssistantException(message);
    }
    // An error body is read up to a limit, so a very long one is not collected in full for a short
    // message.
    const QString body = QString::fromUtf8(co_await readAllAsync(*response, errorBodyLimit, cancellation));
    const QString message = status == 429 ? tooManyMessage(providerName, body, key, *response)
                                          : statusMessage(status, providerName, errorMessage(body, key));
    response.reset();
    throw AssistantException(message);
}

QString ProviderHttp::errorMessage(const QString& body, const QString& key)
{
    QString message = jsonErrorMessage(body).value_or(body);
    // The key is masked before the text is cut: a cut through the key would leave a part that no
    // longer matches. An empty key has to be skipped, because QString::replace with an empty
    // search text inserts the stars around every character.
    if (!key.isEmpty())
        message.replace(key, u"***"_qs, Qt::CaseSensitive);
    message = core::SecretScrubber::scrub(message).trimmed();
    // The dots come on top of the limit, so a cut message is three characters longer than
    // errorMessageLength.
    if (message.size() > errorMessageLength)
        return message.left(errorMessageLength) + u"..."_qs;
    return message;
}

void ProviderHttp::writeJson(platform::JsonWriter& writer, const QString& json)
{
    // The text is parsed in full before anything is written, so malformed JSON leaves no
    // half-written value in the writer.
    std::optional<platform::JsonDocument> document;
    try {
        if (!json.trimmed().isEmpty())
            document = platform::JsonDocument::parse(json);
    } catch (const platform::JsonError&) {
    }
    // Blank or malformed text becomes {}, as the caller's document needs a value at this place to
    // stay valid.
    if (!document) {
        writer.writeStartObject();
        writer.writeEndObject();
        return;
    }
    writeValue(writer, document->root());
}

void ProviderHttp::setJson(core::HttpRequest& request, const std::function<void(platform::JsonWriter&)>& writeBody)
{
    platform::JsonWriter writer(platform::JsonWriterOptions{.indented = false});
    writeBody(writer);
    request.body = writer.toUtf8();
    request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
}

// Groups neighbouring actions, and neighbouring results, so that calls made together stay
// together. User, Assistant, Action, Action, Result, Result, User gives five turns, of which the
// third and fourth hold two messages each.
QList<QList<AssistantMessage>> ProviderHttp::turns(const QList<AssistantMessage>& messages)
{
    QList<QList<AssistantMessage>> turns;
    QList<AssistantMessage> open;
    for (const AssistantMessage& message : messages) {
        const bool alone = message.role == AssistantRole::User || message.role == AssistantRole::Assistant;
        // User and assistant messages close the open turn even when it has the same role, so two
        // questions in a row stay two turns. The exchange hands the turn over and leaves an empty
        // one to fill.
        if (!open.isEmpty() && (alone || message.role != open.first().role))
            turns.append(std::exchange(open, {}));
        open.append(message);
    }
    // The last turn has no message after it to close it.
    if (!open.isEmpty())
        turns.append(open);
    return turns;
}

// Returns between one and maxBytes bytes as soon as some are there. With maxBytes above zero, an
// empty result means that the body ended without a failure.
QCoro::Task<QByteArray> ProviderHttp::readSomeAsync(QNetworkReply& body, qint64 maxBytes,
                                                    platform::CancelToken cancellation)
{
    QNetworkReply* reply = &body;
    // The cancel may come from any thread: the abort is posted to the reply's own.
    const platform::CancelRegistration abortOnCancel = cancellation.onCancel([reply] {
        // The reply is also the context of the posted call, so an abort still queued when the
        // reply is deleted is dropped.
        QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    });
    for (;;) {
        // Tested first in each round: after a cancel no buffered bytes are handed out, and the
        // aborted reply is reported as cancelled, not as a failed transfer.
        cancellation.throwIfCancelled();
        // Data comes before the end, as a finished reply can still hold unread bytes. What arrived
        // before a broken transfer is therefore delivered before its failure is thrown.
        if (body.bytesAvailable() > 0)
            co_return body.read(std::min(maxBytes, body.bytesAvailable()));
        if (body.isFinished()) {
            if (const std::exception_ptr failure = core::DiagnosticHttp::transferFailure(body))
                std::rethrow_exception(failure);
            co_return QByteArray();
        }
        co_await moreOrEnd(body);
    }
}

QCoro::Task<QByteArray> ProviderHttp::fetchAsync(core::HttpRequest request, QString providerName, QString key,
                                                 platform::CancelToken cancellation)
{
    const core::HttpResponse response =
        co_await sendAsync(std::move(request), providerName, std::move(key), cancellation);
    // Asks for one byte more than is allowed: a body of exactly fetchLimit bytes passes, and a
    // single byte beyond it shows that the body is too long without reading the rest.
    QByteArray body = co_await readAllAsync(*response, fetchLimit + 1, cancellation);
    if (body.size() > fetchLimit)
        throw AssistantException(providerName + u" sent more than 4 MiB where a list of models was expected, "_qs
                                 + u"so it was not read."_qs);
    co_return body;
}

QCoro::Task<QByteArray> ProviderHttp::readAllAsync(QNetworkReply& body, qint64 limit,
                                                   platform::CancelToken cancellation)
{
    QByteArray all;
    // Reaching the limit ends the loop without an error, so a caller that must notice a longer
    // body has to ask for more than it accepts, as fetchAsync does. The condition also keeps the
    // size asked for above zero, so an empty piece can mean the end.
    while (all.size() < limit) {
        // The room left shrinks with each piece: with a limit of 10 and 6 bytes in, at most 4 more
        // are asked for.
        const QByteArray more = co_await readSomeAsync(body, limit - all.size(), cancellation);
        if (more.isEmpty())
            break;
        all += more;
    }
    co_return all;
}

} // namespace quarlend::assistant
