#pragma once

// Internal to the identity library: the tokens of the accounts a credential signed in, kept in memory and,
// for a persistent cache, in its storage.

#include "entra/token_credential.h"
#include "platform/cancel.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarlend::entra {
class TokenCacheStorage;
}

namespace quarlend::entra::detail {

// An account's tokens are valid only for the application and the authority they were issued through.
struct AccountKey {
    QString homeAccountId;
    QString environment;
    QString clientId;

    friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

// The content is one JSON object:
// {"version":1,"accounts":[{"homeAccountId","environment","clientId","username","tenantId","refreshToken"}],
//  "accessTokens":[{"homeAccountId","environment","clientId","tenantId","scopes":[...],"token","expiresOn"}]}
// with expiresOn in seconds since 1970 (UTC). Safe to use from several threads at once.
class TokenCache {
public:
    // A cache without storage lives in memory only.
    explicit TokenCache(std::shared_ptr<TokenCacheStorage> storage);

    bool isPersistent() const { return storage_ != nullptr; }

    // Replaces the memory's content with the storage's (content that cannot be read counts as empty).
    // Throws TokenCacheUnavailableException, OperationCancelledError. Does nothing without storage.
    void load(const platform::CancelToken& cancel);
    // Writes the memory's content to the storage, leaving out expired access tokens. Throws as load().
    void save(const platform::CancelToken& cancel);

    // A token for exactly these scopes (any order and letter case) in this tenant that is good for more
    // than five minutes after now.
    std::optional<AccessToken> accessToken(const AccountKey& account, const QString& tenantId,
                                           const QStringList& scopes, const QDateTime& now) const;
    std::optional<QString> refreshToken(const AccountKey& account) const;

    // Remembers the account (a new refresh token replaces the old one; an empty one keeps it) and the
    // access token it was just given for these scopes in this tenant.
    void store(const AccountKey& account, const QString& username, const QString& homeTenantId,
               const QString& refreshToken, const QString& tenantId, const QStringList& scopes,
               const AccessToken& token);

private:
    struct Account {
        AccountKey key;
        QString username;
        QString tenantId;
        QString refreshToken;
    };
    struct Token {
        AccountKey key;
        QString tenantId;   // lower case
        QStringList scopes; // normalised
        AccessToken token;
    };
    struct Content {
        std::vector<Account> accounts;
        std::vector<Token> tokens;
    };

    static QByteArray serialize(const Content& content, const QDateTime& now);
    static Content deserialize(const QByteArray& blob);

    std::shared_ptr<TokenCacheStorage> storage_;
    mutable std::mutex mutex_;
    Content content_;
};

// Scopes as the cache compares them: trimmed, lower case, sorted, each once, without the sign-in's own
// openid, profile and offline_access.
QStringList normalisedScopes(const QStringList& scopes);

} // namespace quarlend::entra::detail
