#pragma once

#include "platform/cancel.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quarlend::entra {

// What a token is asked for: its scopes (for example "https://management.azure.com/.default") and,
// optionally, the tenant to get it in (none, empty or blank: the credential's own tenant).
struct TokenRequestContext {
    QStringList scopes;
    std::optional<QString> tenantId;

    friend bool operator==(const TokenRequestContext&, const TokenRequestContext&) = default;
};

// A bearer token and when it stops being accepted (UTC). Deliberately without a text form: the token is a
// secret and never goes into a log or onto the screen.
struct AccessToken {
    QString token;
    QDateTime expiresOn;

    friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

// Something that hands out Microsoft Entra access tokens.
class TokenCredential {
public:
    virtual ~TokenCredential();

    // Blocks the calling thread until the token is there. Safe to call from several threads at once. Runs
    // its network and process work on the calling thread with a local event loop, so call it from a worker
    // thread (the SQL connection's token callback), never from the UI thread. Failures:
    // AuthenticationFailedException and its kinds, ArgumentError for a context it cannot serve,
    // OperationCancelledError once cancel fires.
    virtual AccessToken getToken(const TokenRequestContext& context, const platform::CancelToken& cancel) = 0;

    // The sign-in service (authority host) the tokens come from, so that a SQL server naming another one is
    // refused; empty when the credential does not know it (the public cloud's, then).
    virtual QUrl authorityHost() const;

    // For the UI thread: runs the credential's getToken on a thread of its own and resumes the awaiting
    // coroutine on the awaiting thread. The request shares the credential: a sign-out or a window closed while
    // it runs drops the caller's hold and the task, never the credential under the running request.
    static QCoro::Task<AccessToken> getTokenAsync(std::shared_ptr<TokenCredential> credential,
                                                  TokenRequestContext context, platform::CancelToken cancel);
};

} // namespace quarlend::entra
