#include "core/resources/resource_graph_service.h"

#include "core/diagnostics/diagnostic_http.h"
#include "entra/token_credential.h"
#include "platform/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QThreadStorage>
#include <QUrl>

namespace quarlend::core {

using platform::CancelToken;
using platform::JsonDocument;
using platform::JsonValueRef;

struct ResourceGraphService::Page {
    std::vector<ResourceGraphRow> rows;
    std::optional<QString> skipToken;
};

namespace {

const QString queryPath = QStringLiteral("/providers/Microsoft.ResourceGraph/resources?api-version=2022-10-01");
constexpr int pageSize = 1000;
constexpr int requestTimeoutMilliseconds = 100'000;

QString checkedEndpoint(QString endpoint)
{
    while (endpoint.endsWith(u'/'))
        endpoint.chop(1);
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        throw platform::ArgumentError(QStringLiteral("The Azure Resource Manager endpoint must be an absolute https address."),
                                      QStringLiteral("endpoint"));
    return endpoint;
}

// A member of an error object: its text, or nothing when it is missing or null.
QString errorText(const JsonValueRef& error, QAnyStringView name)
{
    return error.optionalString(name).value_or(QString());
}

// "code: message" of the body's error object; the reason phrase when the body has none.
QString errorDetail(const QByteArray& body, const QByteArray& reasonPhrase)
{
    std::optional<JsonDocument> document;
    try {
        document = JsonDocument::parse(body);
    } catch (const platform::JsonError&) {
    }
    if (document && document->root().isObject()) {
        const std::optional<JsonValueRef> error = document->root().find(u"error");
        if (error && error->isObject())
            return errorText(*error, u"code") + QStringLiteral(": ") + errorText(*error, u"message");
    }
    return reasonPhrase.isEmpty() ? QStringLiteral("Unknown error") : QString::fromUtf8(reasonPhrase);
}

std::vector<ResourceGraphRow> rowsOf(const JsonDocument& document)
{
    std::vector<ResourceGraphRow> rows;
    const std::optional<JsonValueRef> data = document.root().find(u"data");
    if (!data || data->isNull())
        return rows;
    for (const JsonValueRef& item : data->items())
        rows.push_back({document, item});
    return rows;
}

// Made outside the coroutines: GCC 12 refuses some QStringLiteral expressions inside one.
platform::HttpRequestError refusal(int status, const QByteArray& body, const QByteArray& reasonPhrase)
{
    return platform::HttpRequestError(QStringLiteral("Resource Graph query failed (") + QString::number(status)
                                          + QStringLiteral("): ") + errorDetail(body, reasonPhrase),
                                      status);
}

platform::InvalidOperationError repeatedTokenFailure(int pages)
{
    return platform::InvalidOperationError(
        QStringLiteral("Resource Graph sent a continuation token it had already sent; the query was stopped after %1 pages.")
            .arg(pages));
}

platform::InvalidOperationError tooManyPagesFailure(int maxPages)
{
    return platform::InvalidOperationError(
        QStringLiteral("Resource Graph had more than %1 pages of results; the query was stopped.").arg(maxPages));
}

} // namespace

ResourceGraphService::ResourceGraphService(std::shared_ptr<entra::TokenCredential> credential, QString endpoint)
    : credential_(std::move(credential)), endpoint_(checkedEndpoint(std::move(endpoint)))
{
    if (!credential_)
        throw platform::ArgumentError(QStringLiteral("A Resource Graph client needs a token credential."),
                                      QStringLiteral("credential"));
}

QNetworkAccessManager& ResourceGraphService::httpClient()
{
    // QThreadStorage deletes each thread's client when that thread ends, the main thread's together
    // with the application object.
    static QThreadStorage<QNetworkAccessManager*> clients;
    if (!clients.hasLocalData()) {
        auto* client = new QNetworkAccessManager();
        client->setTransferTimeout(requestTimeoutMilliseconds);
        clients.setLocalData(client);
    }
    return *clients.localData();
}

QByteArray ResourceGraphService::requestBody(const QString& query, const std::optional<QString>& skipToken)
{
    platform::JsonWriter writer({.indented = false, .escaping = platform::JsonEscaping::Default});
    writer.writeStartObject();
    writer.writeString("query", query);
    writer.writeStartObject("options");
    if (skipToken)
        writer.writeString("$skipToken", *skipToken);
    writer.writeNumber("$top", pageSize);
    writer.writeString("resultFormat", "objectArray");
    writer.writeEndObject();
    writer.writeEndObject();
    return writer.toUtf8();
}

QCoro::Task<std::vector<ResourceGraphRow>> ResourceGraphService::queryAsync(QString query,
                                                                            std::optional<QString> tenantId,
                                                                            CancelToken cancel)
{
    // Taken before the first wait: the client belongs to the calling thread, where every wait resumes.
    QNetworkAccessManager& client = httpClient();
    entra::TokenRequestContext context = tokenContext(std::move(tenantId));
    const entra::AccessToken token
        = co_await entra::TokenCredential::getTokenAsync(credential_, std::move(context), cancel);

    std::vector<ResourceGraphRow> rows;
    std::optional<QString> skipToken;
    QSet<QString> usedTokens;
    for (int pages = 1;; ++pages) {
        QByteArray body = requestBody(query, skipToken);
        Page page = co_await getPageAsync(client, std::move(body), token.token, cancel);
        std::move(page.rows.begin(), page.rows.end(), std::back_inserter(rows));
        if (!page.skipToken || page.skipToken->isEmpty())
            co_return rows;
        // A service that hands out a token again would otherwise be asked for the same pages for ever.
        if (usedTokens.contains(*page.skipToken))
            throw repeatedTokenFailure(pages);
        if (pages >= maxPages_)
            throw tooManyPagesFailure(maxPages_);
        usedTokens.insert(*page.skipToken);
        skipToken = std::move(page.skipToken);
    }
}

QCoro::Task<ResourceGraphService::Page> ResourceGraphService::getPageAsync(QNetworkAccessManager& client,
                                                                            QByteArray body, QString token,
                                                                            CancelToken cancel) const
{
    HttpRequest post = pageRequest(std::move(body), token);
    const HttpResponse response = co_await DiagnosticHttp::sendAsync(client, std::move(post), cancel);
    const int status = response->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray content = response->readAll();
    if (status < 200 || status > 299)
        throw refusal(status, content, response->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    co_return readPage(content);
}

entra::TokenRequestContext ResourceGraphService::tokenContext(std::optional<QString> tenantId) const
{
    return entra::TokenRequestContext{{endpoint_ + QStringLiteral("/.default")}, std::move(tenantId)};
}

HttpRequest ResourceGraphService::pageRequest(QByteArray body, const QString& token) const
{
    HttpRequest post;
    post.method = QByteArrayLiteral("POST");
    post.request.setUrl(QUrl(endpoint_ + queryPath));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    post.request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + token.toUtf8());
    // The bearer token may follow a redirect only to the same scheme, host and port.
    post.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // HTTP/1.1 only: a refusal without an error body is told by its reason phrase, which HTTP/2 lacks.
    post.request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    post.body = std::move(body);
    return post;
}

ResourceGraphService::Page ResourceGraphService::readPage(const QByteArray& content)
{
    const JsonDocument document = JsonDocument::parse(content);
    if (document.root().isNull())
        throw platform::InvalidOperationError(QStringLiteral("Resource Graph returned an empty response."));
    document.root().requireObject();
    return Page{rowsOf(document), document.root().optionalString(u"$skipToken")};
}

} // namespace quarlend::core
