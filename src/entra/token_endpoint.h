#pragma once

// Internal to the identity library: the Microsoft identity platform's v2.0 authorize and token endpoints.

#include "platform/cancel.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quarlend::entra::detail {

// What the token endpoint answered. Every member but expiresOn is a secret or holds one.
struct TokenResponse {
    QString accessToken;
    QString refreshToken; // empty when none was issued
    QString idToken;
    QString clientInfo;
    QDateTime expiresOn;
};

// Who a sign-in's tokens belong to, from its id token and client info.
struct SignedInAccount {
    QString homeAccountId; // "<object id>.<home tenant id>"
    QString username;
    QString tenantId;
};

struct AuthorizeRequest {
    QString tenant;
    QStringList scopes;
    QString redirectUri;
    QString codeChallenge;
    QString state;
    QString loginHint; // empty: none
};

class TokenEndpoint {
public:
    // The authority host must be an https address (ArgumentError otherwise).
    TokenEndpoint(const QUrl& authorityHost, QString clientId);

    const QString& clientId() const noexcept { return clientId_; }
    // The authority's host (with its port when it has one): where an account's tokens are valid.
    QString environment() const;

    QUrl authorizeUrl(const AuthorizeRequest& request) const;

    // Both post to the tenant's token endpoint on the calling thread. Failures: RequestFailedException
    // for a refusal (its error code is the endpoint's "error"), HttpRequestError when the endpoint cannot
    // be reached, JsonError for an answer that cannot be read, OperationCancelledError.
    TokenResponse redeemCode(const QString& tenant, const QStringList& scopes, const QString& code,
                             const QString& redirectUri, const QString& codeVerifier,
                             const platform::CancelToken& cancel) const;
    TokenResponse redeemRefreshToken(const QString& tenant, const QStringList& scopes, const QString& refreshToken,
                                     const platform::CancelToken& cancel) const;

    // The account of a sign-in's answer. Throws AuthenticationFailedException when it names none.
    static SignedInAccount accountOf(const TokenResponse& response);

private:
    QUrl endpointUrl(const QString& tenant, QStringView leaf) const;
    TokenResponse post(const QString& tenant, const QList<std::pair<QString, QString>>& fields,
                       const platform::CancelToken& cancel) const;

    QUrl authorityHost_;
    QString clientId_;
};

// The token endpoint's answer to a granted request. Throws JsonError when it is not an object with an
// access token.
TokenResponse readTokenResponse(const QByteArray& body);

// Whether a tenant text may stand in an endpoint's path: a tenant id, a domain name or one of the
// authority's own names ("organizations", "common").
bool isValidTenant(QStringView tenant);

// The scopes sent with every sign-in and token request: the asked ones, then openid, profile and
// offline_access (for the id token and the refresh token), each once.
QStringList requestScopes(const QStringList& scopes);

// The first line of a text, trimmed.
QString firstLine(QStringView text);

} // namespace quarlend::entra::detail
