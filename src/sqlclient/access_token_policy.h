#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::sqlclient {

// What a server asks an access token for (from its FEDAUTHINFO): the resource (audience) and the
// authority (the sign-in service, with the tenant as the first part of its path).
struct AccessTokenRequest {
    QString resource;
    QString authority;
    bool operator==(const AccessTokenRequest&) const = default;
};

// The sign-in service of the public cloud, where tokens come from unless configured otherwise.
inline const QString DefaultAuthorityHost = QStringLiteral("https://login.microsoftonline.com");

// Decides whether a server's request may go to the access-token callback. A token is asked for only
// for a known Azure SQL resource (the public cloud's and the sovereign clouds') and only from the
// configured authority host, so a server cannot make the client fetch a token for another service or
// from another sign-in service. A host's other names within the same cloud (login.windows.net for
// login.microsoftonline.com, for one) count as that host: Azure SQL names the public service either way.
class AccessTokenPolicy {
public:
    // authorityHost: "https://login.microsoftonline.com" or the bare host name.
    explicit AccessTokenPolicy(const QString& authorityHost = DefaultAuthorityHost);

    // Why the request is refused, in words for the user; nothing when it may be asked for.
    std::optional<QString> refusal(const AccessTokenRequest& request) const;

    static bool isKnownSqlResource(const QString& resource);
    bool isAllowedAuthority(const QString& authority) const;
    const QStringList& authorityHosts() const { return hosts_; }

private:
    QString configured_;
    QStringList hosts_; // lower case
};

} // namespace quarlend::sqlclient
