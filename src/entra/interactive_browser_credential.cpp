#include "entra/interactive_browser_credential.h"

#include "entra/identity_exceptions.h"
#include "entra/loopback_redirect_listener.h"
#include "entra/own_thread.h"
#include "entra/pkce.h"
#include "entra/secret_service_token_cache_storage.h"
#include "entra/token_cache.h"
#include "entra/token_endpoint.h"
#include "platform/errors.h"

#include <QProcess>

#include <condition_variable>
#include <mutex>

namespace quarlend::entra {

using detail::AccountKey;
using detail::TokenResponse;
using platform::CancelToken;

namespace {

const QString organizations = QStringLiteral("organizations");

// One holder at a time; waiting ends early when cancel fires.
class Gate {
public:
    void enter(const CancelToken& cancel)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, cancel.stopToken(), [this]() { return !busy_; }))
            throw platform::OperationCancelledError();
        busy_ = true;
    }
    void leave()
    {
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool busy_ = false;
};

class GateHold {
public:
    GateHold(Gate& gate, const CancelToken& cancel) : gate_(gate) { gate_.enter(cancel); }
    ~GateHold() { gate_.leave(); }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    Gate& gate_;
};

void requireScopes(const TokenRequestContext& context)
{
    const bool blank = std::any_of(context.scopes.begin(), context.scopes.end(),
                                   [](const QString& scope) { return scope.trimmed().isEmpty(); });
    if (context.scopes.isEmpty() || blank)
        throw platform::ArgumentError(QStringLiteral("A token request needs at least one scope, and no blank one."),
                                      QStringLiteral("context"));
}

// Errors of the token endpoint that only a new sign-in in the browser can resolve.
bool needsBrowser(const QString& errorCode)
{
    static const QStringList codes{u"invalid_grant"_qs, u"interaction_required"_qs, u"login_required"_qs,
                                   u"consent_required"_qs};
    return codes.contains(errorCode);
}

// Called inside a catch block: network, refusal and cache failures go on as AuthenticationFailedException
// with the cause inside; cancellation, our own failures and anything else go on as they are.
[[noreturn]] void rethrowAsAuthenticationFailure()
{
    try {
        throw;
    } catch (const platform::OperationCancelledError&) {
        throw;
    } catch (const AuthenticationFailedException&) {
        throw;
    } catch (const platform::JsonError&) {
        throw AuthenticationFailedException(QStringLiteral("Microsoft Entra's answer could not be read."),
                                            std::current_exception());
    } catch (const platform::Error& failure) {
        throw AuthenticationFailedException(failure.message(), std::current_exception());
    }
}

template <typename Work>
auto asAuthenticationFailure(Work&& work)
{
    try {
        return work();
    } catch (...) {
        rethrowAsAuthenticationFailure();
    }
}

struct SignIn {
    AuthenticationRecord record;
    AccessToken token;
};

} // namespace

void openInSystemBrowser(const QUrl& url)
{
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
        throw platform::InvalidOperationError(
            QStringLiteral("xdg-open could not be started. Install xdg-utils, or set a default browser."));
}

struct InteractiveBrowserCredential::State {
    InteractiveBrowserCredentialOptions options;
    detail::TokenEndpoint endpoint;
    detail::TokenCache cache;
    Gate gate; // network work and sign-ins, one at a time
    mutable std::mutex recordMutex;
    std::optional<AuthenticationRecord> record;

    explicit State(InteractiveBrowserCredentialOptions o);

    std::optional<AuthenticationRecord> currentRecord() const
    {
        const std::lock_guard lock(recordMutex);
        return record;
    }
    AccountKey keyOf(const AuthenticationRecord& r) const
    {
        return {r.homeAccountId.value_or(QString()), endpoint.environment(), options.clientId};
    }
    QString tenantFor(const TokenRequestContext& context, const std::optional<AuthenticationRecord>& r) const;
    std::optional<AccessToken> silentToken(const AuthenticationRecord& r, const TokenRequestContext& context,
                                           const CancelToken& cancel, std::exception_ptr& whyNot);
    SignIn signIn(const TokenRequestContext& context, const std::optional<AuthenticationRecord>& known,
                  const CancelToken& cancel);
    AuthenticationRecord authenticate(const TokenRequestContext& context, const CancelToken& cancel);
    void keep(const SignIn& signIn, const QString& refreshToken, const TokenRequestContext& context);
    void launch(const QUrl& url) const;
};

namespace {

std::shared_ptr<TokenCacheStorage> storageOf(const InteractiveBrowserCredentialOptions& options)
{
    if (!options.tokenCachePersistenceOptions)
        return nullptr;
    const TokenCachePersistenceOptions& persistence = *options.tokenCachePersistenceOptions;
    if (persistence.storage)
        return persistence.storage;
    return std::make_shared<SecretServiceTokenCacheStorage>(persistence.name);
}

} // namespace

InteractiveBrowserCredential::State::State(InteractiveBrowserCredentialOptions o)
    : options(std::move(o)), endpoint(options.authorityHost, options.clientId), cache(storageOf(options)),
      record(options.authenticationRecord)
{
    if (!options.tenantId.isEmpty() && !detail::isValidTenant(options.tenantId))
        throw platform::ArgumentError(QStringLiteral("The tenant id is not one Microsoft Entra can have."),
                                      QStringLiteral("tenantId"));
}

// The tenant to ask: the context's when it names one (and the credential may serve it), else the
// credential's own, else the signed-in account's, else "organizations". It goes into the endpoints' path,
// so one that could leave its path segment (a damaged record, say) is refused.
QString InteractiveBrowserCredential::State::tenantFor(const TokenRequestContext& context,
                                                       const std::optional<AuthenticationRecord>& r) const
{
    QString own = options.tenantId;
    if (own.isEmpty() && r)
        own = r->tenantId.value_or(QString()).trimmed();
    const QString asked = context.tenantId.value_or(QString()).trimmed();
    const QStringList& allowed = options.additionallyAllowedTenants;
    if (!asked.isEmpty() && !own.isEmpty() && asked.compare(own, Qt::CaseInsensitive) != 0
        && !allowed.contains(u"*"_qs) && !allowed.contains(asked, Qt::CaseInsensitive))
        throw AuthenticationFailedException(QStringLiteral("This sign-in may not get tokens for tenant ") + asked
                                            + QStringLiteral(". Add the tenant to the additionally allowed "
                                                             "tenants, or \"*\" to allow any tenant."));
    const QString tenant = !asked.isEmpty() ? asked : !own.isEmpty() ? own : organizations;
    if (!detail::isValidTenant(tenant))
        throw platform::ArgumentError(QStringLiteral("The tenant id is not one Microsoft Entra can have."),
                                      asked.isEmpty() ? QStringLiteral("authenticationRecord")
                                                      : QStringLiteral("context"));
    return tenant;
}

std::optional<AccessToken> InteractiveBrowserCredential::State::silentToken(const AuthenticationRecord& r,
                                                                            const TokenRequestContext& context,
                                                                            const CancelToken& cancel,
                                                                            std::exception_ptr& whyNot)
{
    const QString tenant = tenantFor(context, r);
    const AccountKey key = keyOf(r);
    try {
        cache.load(cancel); // another credential or process may have refreshed meanwhile
    } catch (const TokenCacheUnavailableException&) {
        if (!cache.refreshToken(key))
            rethrowAsAuthenticationFailure();
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (std::optional<AccessToken> token = cache.accessToken(key, tenant, context.scopes, now))
        return token;
    const std::optional<QString> refreshToken = cache.refreshToken(key);
    if (!refreshToken)
        return std::nullopt;
    TokenResponse response;
    try {
        response = endpoint.redeemRefreshToken(tenant, context.scopes, *refreshToken, cancel);
    } catch (const RequestFailedException& refusal) {
        if (!needsBrowser(refusal.errorCode()))
            rethrowAsAuthenticationFailure();
        whyNot = std::current_exception();
        return std::nullopt;
    } catch (...) {
        rethrowAsAuthenticationFailure();
    }
    const AccessToken token{response.accessToken, response.expiresOn};
    cache.store(key, QString(), QString(), response.refreshToken, tenant, context.scopes, token);
    try {
        cache.save(cancel);
    } catch (const TokenCacheUnavailableException&) {
        // The token is good; the store takes the new refresh token on a later save.
    }
    return token;
}

void InteractiveBrowserCredential::State::launch(const QUrl& url) const
{
    try {
        if (options.browserLauncher)
            options.browserLauncher(url);
        else
            openInSystemBrowser(url);
    } catch (const platform::OperationCancelledError&) {
        throw;
    } catch (...) {
        throw AuthenticationFailedException(QStringLiteral("Could not open the browser to sign in: ")
                                                + platform::messageOf(std::current_exception()),
                                            std::current_exception());
    }
}

SignIn InteractiveBrowserCredential::State::signIn(const TokenRequestContext& context,
                                                   const std::optional<AuthenticationRecord>& known,
                                                   const CancelToken& cancel)
{
    const QString tenant = tenantFor(context, known);
    const detail::Pkce pkce = detail::Pkce::create();
    const QString state = detail::randomUrlSafeText(32);
    detail::LoopbackRedirectListener listener;
    launch(endpoint.authorizeUrl({tenant, context.scopes, listener.redirectUri(), pkce.challenge, state,
                                  known ? known->username.value_or(QString()) : QString()}));
    const QHash<QString, QString> answer = listener.waitForRedirect(state, cancel);
    if (answer.value(u"state"_qs) != state)
        throw AuthenticationFailedException(QStringLiteral(
            "The browser's answer does not belong to the sign-in that was started, so it was refused. Sign in again."));
    if (answer.contains(u"error"_qs)) {
        QString message = QStringLiteral("The sign-in did not complete (") + answer.value(u"error"_qs) + u')';
        if (const QString line = detail::firstLine(answer.value(u"error_description"_qs)); !line.isEmpty())
            message += QStringLiteral(": ") + line;
        throw AuthenticationFailedException(message);
    }
    const TokenResponse response = asAuthenticationFailure([&]() {
        return endpoint.redeemCode(tenant, context.scopes, answer.value(u"code"_qs), listener.redirectUri(),
                                   pkce.verifier, cancel);
    });
    const detail::SignedInAccount account = detail::TokenEndpoint::accountOf(response);
    SignIn result{{account.username, endpoint.environment(), account.homeAccountId, account.tenantId,
                   options.clientId},
                  {response.accessToken, response.expiresOn}};
    keep(result, response.refreshToken, context);
    return result;
}

void InteractiveBrowserCredential::State::keep(const SignIn& signIn, const QString& refreshToken,
                                               const TokenRequestContext& context)
{
    const QString asked = context.tenantId.value_or(QString()).trimmed();
    const QString tenant = asked.isEmpty() ? signIn.record.tenantId.value_or(QString()) : asked;
    cache.store(keyOf(signIn.record), signIn.record.username.value_or(QString()),
                signIn.record.tenantId.value_or(QString()), refreshToken, tenant, context.scopes, signIn.token);
}

AuthenticationRecord InteractiveBrowserCredential::State::authenticate(const TokenRequestContext& context,
                                                                       const CancelToken& cancel)
{
    cancel.throwIfCancelled();
    requireScopes(context);
    const GateHold hold(gate, cancel);
    // Reached before the browser opens: a store that is out of reach fails the sign-in at once.
    asAuthenticationFailure([&]() { cache.load(cancel); });
    const SignIn done = signIn(context, std::nullopt, cancel);
    asAuthenticationFailure([&]() { cache.save(cancel); });
    const std::lock_guard lock(recordMutex);
    record = done.record;
    return done.record;
}

InteractiveBrowserCredential::InteractiveBrowserCredential(InteractiveBrowserCredentialOptions options)
    : d_(std::make_shared<State>(std::move(options)))
{
}

InteractiveBrowserCredential::~InteractiveBrowserCredential() = default;

AccessToken InteractiveBrowserCredential::getToken(const TokenRequestContext& context, const CancelToken& cancel)
{
    cancel.throwIfCancelled();
    requireScopes(context);
    if (const std::optional<AuthenticationRecord> record = d_->currentRecord()) {
        const std::optional<AccessToken> token = d_->cache.accessToken(
            d_->keyOf(*record), d_->tenantFor(context, record), context.scopes, QDateTime::currentDateTimeUtc());
        if (token)
            return *token;
    }
    const GateHold hold(d_->gate, cancel);
    const std::optional<AuthenticationRecord> record = d_->currentRecord(); // a sign-in may have just ended
    std::exception_ptr whyNot;
    if (record) {
        if (std::optional<AccessToken> token = d_->silentToken(*record, context, cancel, whyNot))
            return *token;
    }
    if (d_->options.disableAutomaticAuthentication) {
        throw AuthenticationRequiredException(
            record ? QStringLiteral("The sign-in has expired or needs to be confirmed. Sign in again.")
                   : QStringLiteral("Sign in first: this token needs a sign-in in the browser."),
            context.scopes, context.tenantId, whyNot);
    }
    const SignIn signIn = d_->signIn(context, record, cancel);
    try {
        d_->cache.save(cancel);
    } catch (const TokenCacheUnavailableException&) {
        // The sign-in serves this credential from memory; the store takes it on a later save.
    }
    const std::lock_guard lock(d_->recordMutex);
    d_->record = signIn.record;
    return signIn.token;
}

QUrl InteractiveBrowserCredential::authorityHost() const
{
    return d_->options.authorityHost;
}

AuthenticationRecord InteractiveBrowserCredential::authenticate(const TokenRequestContext& context,
                                                                const CancelToken& cancel)
{
    return d_->authenticate(context, cancel);
}

QCoro::Task<AuthenticationRecord> InteractiveBrowserCredential::authenticateAsync(TokenRequestContext context,
                                                                                   CancelToken cancel)
{
    return detail::runOnOwnThread<AuthenticationRecord>(
        [state = d_, context = std::move(context), cancel = std::move(cancel)]() {
            return state->authenticate(context, cancel);
        });
}

} // namespace quarlend::entra
