#pragma once

#include "platform/cancel.h"
#include "platform/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace quarlend::entra {
class TokenCredential;
struct TokenRequestContext;
}

namespace quarlend::core {

struct HttpRequest;

// One row of a query's answer, handed on uninterpreted (normally a JSON object). It keeps the parsed
// page it came from alive, so the value stays valid as long as the row is kept.
struct ResourceGraphRow {
    platform::JsonDocument page;
    platform::JsonValueRef value;
};

// Runs Kusto queries against Azure Resource Graph for the signed-in account.
class IResourceGraphService {
public:
    virtual ~IResourceGraphService() = default;

    // Every row of every page, in the order the service returned them. The tenant picks the tenant of the
    // token (none: the credential's home tenant). The cancellation stops the token request and every page
    // request. Runs on the calling thread, which needs a running Qt event loop.
    virtual QCoro::Task<std::vector<ResourceGraphRow>> queryAsync(QString query, std::optional<QString> tenantId,
                                                                  platform::CancelToken cancel) = 0;
};

class ResourceGraphService final : public IResourceGraphService {
public:
    // The public Azure cloud's Resource Manager.
    static inline const QString defaultEndpoint = QStringLiteral("https://management.azure.com");
    // No real query comes near this many pages of 1000 rows; a service that never stops paging does.
    static constexpr int defaultMaxPages = 10'000;

    // The endpoint must be an absolute https address; a trailing "/" is dropped. Throws ArgumentError
    // for any other address, so a token is never sent in the clear.
    explicit ResourceGraphService(std::shared_ptr<entra::TokenCredential> credential,
                                  QString endpoint = defaultEndpoint);

    // Asks for one token, then fetches page after page until a page has no continuation token.
    // Failures: the credential's and the HTTP sender's as they are; HttpRequestError with the status for
    // a refusal ("Resource Graph query failed (403): AuthorizationFailed: ..."); JsonError for a body
    // that cannot be read; InvalidOperationError for a null body, for a continuation token that was
    // already used in this query, and for more than maxPages pages.
    QCoro::Task<std::vector<ResourceGraphRow>> queryAsync(QString query, std::optional<QString> tenantId,
                                                          platform::CancelToken cancel) override;

    const QString& endpoint() const noexcept { return endpoint_; }
    int maxPages() const noexcept { return maxPages_; }
    void setMaxPages(int pages) { maxPages_ = pages; }

    // The body of one page request: compact JSON, "$skipToken" left out while there is none.
    static QByteArray requestBody(const QString& query, const std::optional<QString>& skipToken);

    // The HTTP client of the calling thread, made on first use and shared by every Resource Graph client
    // on that thread (Qt's network objects belong to one thread). Deleted when its thread ends, the main
    // thread's with the application object.
    static QNetworkAccessManager& httpClient();

private:
    struct Page;
    QCoro::Task<Page> getPageAsync(QNetworkAccessManager& client, QByteArray body, QString token,
                                   platform::CancelToken cancel) const;
    entra::TokenRequestContext tokenContext(std::optional<QString> tenantId) const;
    HttpRequest pageRequest(QByteArray body, const QString& token) const;
    static Page readPage(const QByteArray& content);

    std::shared_ptr<entra::TokenCredential> credential_;
    QString endpoint_;
    int maxPages_ = defaultMaxPages;
};

} // namespace quarlend::core
