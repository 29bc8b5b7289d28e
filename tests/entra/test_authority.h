// A stand-in for the Microsoft identity platform's v2.0 endpoints on the loopback HTTPS test server, reached as
// "localhost".
#pragma once

#include "support/loopback_https_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarlend::entra::testing {

// The one user of the authority.
struct TestUser {
    static inline const QString tenantId = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
    static inline const QString objectId = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
    static inline const QString username = QStringLiteral("ada@contoso.example");
};

class TestAuthority {
public:
    using Fields = std::map<std::string, std::string>;
    struct Call {
        std::string tenant; // the first segment of the path
        Fields fields;      // the query of an authorize call, the form of a token call
        int status = 0;     // what the token endpoint answered
    };
    struct Issued {
        std::string tenant;
        std::string scope;
    };

    // trusted: whether Qt is told to trust the authority's CA.
    explicit TestAuthority(bool trusted = true);

    QUrl host() const;
    const QByteArray& caPem() const { return server_.caPem(); }
    QString environment() const;

    // expires_in of the access tokens issued from now on.
    void setLifetime(int seconds);
    // The sign-in page answers with this error instead of a code.
    void refuseSignIns(const std::string& error, const std::string& description);
    // The token endpoint refuses refresh tokens with this error and status.
    void refuseRefreshTokens(const std::string& error, int status);

    std::vector<Call> authorizeCalls() const;
    std::vector<Call> tokenCalls(const std::string& grantType = {}) const;
    // Every secret handed out or received: codes, access, refresh and id tokens, PKCE verifiers.
    QStringList secrets() const;
    // The tenant and scope an access token was issued for.
    std::optional<Issued> issued(const QString& accessToken) const;

private:
    quarlend::testing::HttpsReply authorize(const quarlend::testing::HttpsRequest& request);
    quarlend::testing::HttpsReply token(const quarlend::testing::HttpsRequest& request);
    quarlend::testing::HttpsReply issueTokens(const std::string& tenant, const std::string& scope);

    struct Code {
        std::string challenge;
        std::string redirectUri;
        std::string clientId;
    };

    mutable std::mutex mutex_;
    int lifetime_ = 3600;
    std::optional<std::pair<std::string, std::string>> signInRefusal_;
    std::optional<std::pair<std::string, int>> refreshRefusal_;
    std::map<std::string, Code> codes_;
    std::map<std::string, bool> refreshTokens_; // token -> still valid
    std::map<std::string, Issued> accessTokens_;
    std::vector<Call> authorizeCalls_;
    std::vector<Call> tokenCalls_;
    QStringList secrets_;

    // Last, so that it stops before what its handlers use goes away.
    quarlend::testing::LoopbackHttpsServer server_;
};

} // namespace quarlend::entra::testing
