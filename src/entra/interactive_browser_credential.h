#pragma once

#include "entra/authentication_record.h"
#include "entra/token_credential.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace quarlend::entra {

class TokenCacheStorage;

// Opens an address in the user's browser. It must return without waiting for the page (the browser's
// answer arrives on the calling thread after it returns); it throws when no browser can be opened.
using BrowserLauncher = std::function<void(const QUrl& url)>;

// The system browser through xdg-open, started with the address as its one argument.
void openInSystemBrowser(const QUrl& url);

struct TokenCachePersistenceOptions {
    // The persistent cache's name; credentials with the same name share their tokens.
    QString name = QStringLiteral("quarlend");
    // Where the cache lives. None: the Secret Service item of this name (the only store the library
    // itself offers: tokens are never kept in a plain file).
    std::shared_ptr<TokenCacheStorage> storage;
};

struct InteractiveBrowserCredentialOptions {
    // Whose tokens to serve without a browser: the record of an earlier sign-in.
    std::optional<AuthenticationRecord> authenticationRecord;
    // When set, a token that would need the browser fails with AuthenticationRequiredException instead;
    // only authenticate() opens it then.
    bool disableAutomaticAuthentication = false;
    // None: the tokens live in this credential's memory only.
    std::optional<TokenCachePersistenceOptions> tokenCachePersistenceOptions;
    // Tenants besides the credential's own that tokens may be asked for; "*" allows any.
    QStringList additionallyAllowedTenants;
    // The public client Azure's identity tools sign in as.
    QString clientId = QStringLiteral("04b07795-8ddb-461a-bbee-02f9e1bf7b46");
    // Empty: "organizations" for a new sign-in, the record's tenant once there is one.
    QString tenantId;
    // The Microsoft identity platform of the public Azure cloud; another cloud's, or a test's. https only.
    QUrl authorityHost = QUrl(QStringLiteral("https://login.microsoftonline.com/"));
    // None: openInSystemBrowser.
    BrowserLauncher browserLauncher;
};

// Signs a user in through the system browser (OAuth 2.0 authorization code with PKCE, the answer taken on
// a loopback http://localhost:<port> listener) and then serves that account's tokens for any scope, from
// the token cache or by its refresh token, in the allowed tenants. Safe to use from several threads at
// once: tokens at hand are served concurrently, while network work and sign-ins run one at a time.
// Nothing here logs; tokens, codes and the PKCE verifier go nowhere but into the token cache.
class InteractiveBrowserCredential : public TokenCredential {
public:
    // Throws ArgumentError for an authority host that is not https, or a tenant id that cannot be one.
    explicit InteractiveBrowserCredential(InteractiveBrowserCredentialOptions options = {});
    ~InteractiveBrowserCredential() override;

    // A token for the signed-in account; the browser opens when neither the cache nor the refresh token
    // serve and automatic authentication is on, otherwise AuthenticationRequiredException. A cache that
    // cannot be reached, a refused or failed sign-in or token request: AuthenticationFailedException
    // (a TokenCacheUnavailableException inside for the cache).
    AccessToken getToken(const TokenRequestContext& context, const platform::CancelToken& cancel) override;
    // The options' authority host.
    QUrl authorityHost() const override;

    // Always opens the browser, signs in, keeps the tokens and returns who signed in; this account is the
    // credential's from then on. The token cache is read before the browser opens, so an unreachable
    // secret store fails at once (AuthenticationFailedException with a TokenCacheUnavailableException
    // inside), as does one that cannot take the new tokens. A refused sign-in (the user declined) fails
    // with AuthenticationFailedException; an answer with another state is turned away and the wait goes
    // on. Blocks while the user is in the browser; cancel ends the wait and closes the listener.
    AuthenticationRecord authenticate(const TokenRequestContext& context, const platform::CancelToken& cancel);
    // authenticate() on a thread of its own, for the UI thread. The thread shares what the sign-in uses:
    // the task and the credential may go first, and the sign-in then runs to its end (or to cancel) alone.
    QCoro::Task<AuthenticationRecord> authenticateAsync(TokenRequestContext context, platform::CancelToken cancel);

private:
    struct State;
    std::shared_ptr<State> d_;
};

} // namespace quarlend::entra
