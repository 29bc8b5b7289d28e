#include "sqlclient/access_token_policy.h"

#include <QUrl>

#include <array>

namespace quarlend::sqlclient {

namespace {

// The resources of Azure SQL Database, Managed Instance and Synapse SQL in each cloud.
constexpr std::array<const char*, 3> SqlResourceHosts = {
    "database.windows.net",       // public cloud
    "database.usgovcloudapi.net", // Azure Government
    "database.chinacloudapi.cn",  // Azure operated by 21Vianet
};

// The names each cloud's sign-in service answers to.
const std::array<QStringList, 3>& authorityAliases()
{
    static const std::array<QStringList, 3> aliases = {
        QStringList{u"login.microsoftonline.com"_qs, u"login.windows.net"_qs, u"login.microsoft.com"_qs,
                    u"sts.windows.net"_qs},
        QStringList{u"login.microsoftonline.us"_qs, u"login.usgovcloudapi.net"_qs},
        QStringList{u"login.chinacloudapi.cn"_qs, u"login.partner.microsoftonline.cn"_qs},
    };
    return aliases;
}

// An https address with a host and nothing that could redirect the request elsewhere.
bool isPlainHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty()
        && (url.port() == -1 || url.port() == 443) && !url.hasQuery() && !url.hasFragment();
}

QString hostOf(const QString& authorityHost)
{
    const QString text = authorityHost.trimmed();
    const QUrl url(text.contains(u"://") ? text : u"https://"_qs + text);
    return url.host().toLower();
}

} // namespace

AccessTokenPolicy::AccessTokenPolicy(const QString& authorityHost) : configured_(hostOf(authorityHost))
{
    hosts_ = {configured_};
    for (const QStringList& cloud : authorityAliases()) {
        if (cloud.contains(configured_))
            hosts_ = cloud;
    }
}

bool AccessTokenPolicy::isKnownSqlResource(const QString& resource)
{
    const QUrl url(resource.trimmed(), QUrl::StrictMode);
    if (!isPlainHttps(url) || (url.path() != u"" && url.path() != u"/"))
        return false;
    const QString host = url.host().toLower();
    return std::any_of(SqlResourceHosts.begin(), SqlResourceHosts.end(),
                       [&host](const char* known) { return host == QLatin1String(known); });
}

bool AccessTokenPolicy::isAllowedAuthority(const QString& authority) const
{
    const QUrl url(authority.trimmed(), QUrl::StrictMode);
    return isPlainHttps(url) && !configured_.isEmpty() && hosts_.contains(url.host().toLower());
}

std::optional<QString> AccessTokenPolicy::refusal(const AccessTokenRequest& request) const
{
    if (!isKnownSqlResource(request.resource)) {
        return QStringLiteral("The server asked for an Entra token for \"%1\", which is not an Azure SQL resource; "
                              "no token was requested.")
            .arg(request.resource.left(200));
    }
    if (!isAllowedAuthority(request.authority)) {
        return QStringLiteral("The server named the sign-in service \"%1\", which is not the configured one (%2); "
                              "no token was requested.")
            .arg(request.authority.left(200), configured_);
    }
    return std::nullopt;
}

} // namespace quarlend::sqlclient
