#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quarlend::entra {

// Who signed in through the browser, and where: enough to get that account's tokens from the token cache
// again later without a browser. Holds no token and no secret.
struct AuthenticationRecord {
    std::optional<QString> username;      // the account's sign-in name
    std::optional<QString> authority;     // the authority host, e.g. "login.microsoftonline.com"
    std::optional<QString> homeAccountId; // "<object id>.<home tenant id>"
    std::optional<QString> tenantId;      // the account's tenant
    std::optional<QString> clientId;      // the application the sign-in was made for

    static constexpr QStringView currentVersion = u"1.0";

    // One compact UTF-8 JSON object with "username", "authority", "homeAccountId", "tenantId", "clientId"
    // (each a string or null) and "version" ("1.0"), in this order.
    QByteArray serialize() const;

    // Reads the JSON object written by serialize(); unknown members are ignored, missing ones stay none.
    // Throws JsonError only for text that is not JSON; InvalidOperationError for JSON that is not such an
    // object (another kind of value, a member of the wrong kind) and for a record of another version.
    static AuthenticationRecord deserialize(const QByteArray& utf8);

    friend bool operator==(const AuthenticationRecord&, const AuthenticationRecord&) = default;
};

} // namespace quarlend::entra
