#pragma once

#include "platform/errors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quarlend::entra {

// A sign-in or a token request failed. The message says why and can be shown as it is.
class AuthenticationFailedException : public platform::Error {
public:
    using Error::Error;
};

// The credential cannot be used at all as things stand: the Azure CLI is missing or not signed in, or the
// browser sign-in would be needed but may not be opened.
class CredentialUnavailableException : public AuthenticationFailedException {
public:
    using AuthenticationFailedException::AuthenticationFailedException;
};

// A token needs the browser, and the credential was told not to open it on its own. Signing in again
// (InteractiveBrowserCredential::authenticate) resolves it.
class AuthenticationRequiredException : public CredentialUnavailableException {
public:
    AuthenticationRequiredException(QString message, QStringList scopes, std::optional<QString> tenantId,
                                    std::exception_ptr inner = nullptr);
    // What was asked for when the browser would have been needed.
    const QStringList& scopes() const noexcept { return scopes_; }
    const std::optional<QString>& tenantId() const noexcept { return tenantId_; }

private:
    QStringList scopes_;
    std::optional<QString> tenantId_;
};

// The token cache cannot reach the place it is kept in (the system's secret store). Stands inside an
// AuthenticationFailedException raised by a credential.
class TokenCacheUnavailableException : public platform::Error {
public:
    using Error::Error;
};

// A request to an Azure service was answered with a failure: the status and the service's error code.
class RequestFailedException : public platform::Error {
public:
    RequestFailedException(QString message, int status, QString errorCode = {}, std::exception_ptr inner = nullptr);
    int status() const noexcept { return status_; }
    const QString& errorCode() const noexcept { return errorCode_; }

private:
    int status_;
    QString errorCode_;
};

} // namespace quarlend::entra
