#include "entra/token_cache.h"

#include "entra/token_cache_storage.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <algorithm>

namespace quarlend::entra::detail {

using platform::JsonDocument;
using platform::JsonValueRef;
using platform::JsonWriter;

namespace {

constexpr qint64 refreshMarginSeconds = 5 * 60;
constexpr int contentVersion = 1;

void writeKey(JsonWriter& writer, const AccountKey& key)
{
    writer.writeString(u"homeAccountId", key.homeAccountId);
    writer.writeString(u"environment", key.environment);
    writer.writeString(u"clientId", key.clientId);
}

AccountKey readKey(const JsonValueRef& item)
{
    return {item.member(u"homeAccountId").string(), item.member(u"environment").string(),
            item.member(u"clientId").string()};
}

} // namespace

QStringList normalisedScopes(const QStringList& scopes)
{
    static const QStringList signInScopes{u"openid"_qs, u"profile"_qs, u"offline_access"_qs};
    QStringList result;
    for (const QString& scope : scopes) {
        const QString normal = scope.trimmed().toLower();
        if (!normal.isEmpty() && !signInScopes.contains(normal) && !result.contains(normal))
            result.append(normal);
    }
    result.sort();
    return result;
}

TokenCache::TokenCache(std::shared_ptr<TokenCacheStorage> storage) : storage_(std::move(storage)) {}

void TokenCache::load(const platform::CancelToken& cancel)
{
    if (!storage_)
        return;
    Content content = deserialize(storage_->read(cancel));
    const std::lock_guard lock(mutex_);
    content_ = std::move(content);
}

void TokenCache::save(const platform::CancelToken& cancel)
{
    if (!storage_)
        return;
    QByteArray blob;
    {
        const std::lock_guard lock(mutex_);
        blob = serialize(content_, QDateTime::currentDateTimeUtc());
    }
    storage_->write(blob, cancel);
}

std::optional<AccessToken> TokenCache::accessToken(const AccountKey& account, const QString& tenantId,
                                                   const QStringList& scopes, const QDateTime& now) const
{
    const QString tenant = tenantId.toLower();
    const QStringList wanted = normalisedScopes(scopes);
    const QDateTime goodUntil = now.addSecs(refreshMarginSeconds);
    const std::lock_guard lock(mutex_);
    for (const Token& token : content_.tokens) {
        if (token.key == account && token.tenantId == tenant && token.scopes == wanted
            && token.token.expiresOn > goodUntil)
            return token.token;
    }
    return std::nullopt;
}

std::optional<QString> TokenCache::refreshToken(const AccountKey& account) const
{
    const std::lock_guard lock(mutex_);
    for (const Account& known : content_.accounts) {
        if (known.key == account && !known.refreshToken.isEmpty())
            return known.refreshToken;
    }
    return std::nullopt;
}

void TokenCache::store(const AccountKey& account, const QString& username, const QString& homeTenantId,
                       const QString& refreshToken, const QString& tenantId, const QStringList& scopes,
                       const AccessToken& token)
{
    const QString tenant = tenantId.toLower();
    const QStringList normal = normalisedScopes(scopes);
    const std::lock_guard lock(mutex_);
    auto known = std::find_if(content_.accounts.begin(), content_.accounts.end(),
                              [&](const Account& a) { return a.key == account; });
    if (known == content_.accounts.end())
        known = content_.accounts.insert(content_.accounts.end(), Account{account, {}, {}, {}});
    if (!username.isEmpty())
        known->username = username;
    if (!homeTenantId.isEmpty())
        known->tenantId = homeTenantId;
    if (!refreshToken.isEmpty())
        known->refreshToken = refreshToken;
    std::erase_if(content_.tokens, [&](const Token& t) {
        return t.key == account && t.tenantId == tenant && t.scopes == normal;
    });
    content_.tokens.push_back({account, tenant, normal, token});
}

QByteArray TokenCache::serialize(const Content& content, const QDateTime& now)
{
    JsonWriter writer({.indented = false});
    writer.writeStartObject();
    writer.writeNumber(u"version", contentVersion);
    writer.writeStartArray(u"accounts");
    for (const Account& account : content.accounts) {
        writer.writeStartObject();
        writeKey(writer, account.key);
        writer.writeString(u"username", account.username);
        writer.writeString(u"tenantId", account.tenantId);
        writer.writeString(u"refreshToken", account.refreshToken);
        writer.writeEndObject();
    }
    writer.writeEndArray();
    writer.writeStartArray(u"accessTokens");
    for (const Token& token : content.tokens) {
        if (token.token.expiresOn <= now)
            continue;
        writer.writeStartObject();
        writeKey(writer, token.key);
        writer.writeString(u"tenantId", token.tenantId);
        writer.writeStartArray(u"scopes");
        for (const QString& scope : token.scopes)
            writer.writeStringValue(scope);
        writer.writeEndArray();
        writer.writeString(u"token", token.token.token);
        writer.writeNumber(u"expiresOn", token.token.expiresOn.toSecsSinceEpoch());
        writer.writeEndObject();
    }
    writer.writeEndArray();
    writer.writeEndObject();
    return writer.toUtf8();
}

TokenCache::Content TokenCache::deserialize(const QByteArray& blob)
{
    if (blob.isEmpty())
        return {};
    try {
        const JsonDocument document = JsonDocument::parse(blob);
        const JsonValueRef root = document.root();
        root.requireObject();
        if (root.member(u"version").int32() != contentVersion)
            return {};
        Content content;
        for (const JsonValueRef& item : root.member(u"accounts").items()) {
            content.accounts.push_back({readKey(item), item.member(u"username").string(),
                                        item.member(u"tenantId").string(), item.member(u"refreshToken").string()});
        }
        for (const JsonValueRef& item : root.member(u"accessTokens").items()) {
            QStringList scopes;
            for (const JsonValueRef& scope : item.member(u"scopes").items())
                scopes.append(scope.string());
            const AccessToken token{item.member(u"token").string(),
                                    QDateTime::fromSecsSinceEpoch(item.member(u"expiresOn").int64(), Qt::UTC)};
            content.tokens.push_back({readKey(item), item.member(u"tenantId").string(), scopes, token});
        }
        return content;
    } catch (const platform::JsonError&) {
        return {}; // a damaged cache only costs a new sign-in; the next save replaces it
    }
}

} // namespace quarlend::entra::detail
