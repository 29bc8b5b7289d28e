#pragma once

// Internal to the identity library: the random values of an authorization code sign-in.

#include <QString>

namespace quarlend::entra::detail {

// Proof Key for Code Exchange (RFC 7636) with the S256 method.
struct Pkce {
    QString verifier;  // 43 characters of base64url from 32 random bytes
    QString challenge; // base64url of the verifier's SHA-256, without padding

    static Pkce create();
    static QString challengeOf(const QString& verifier);
};

// byteCount random bytes from the system's secure generator, as base64url without padding.
QString randomUrlSafeText(int byteCount);

} // namespace quarlend::entra::detail
