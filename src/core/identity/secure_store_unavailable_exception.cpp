#include "core/identity/secure_store_unavailable_exception.h"

namespace quarlend::core {

SecureStoreUnavailableException::SecureStoreUnavailableException(std::exception_ptr cause)
    : Error(fixedMessage(), std::move(cause))
{
}

SecureStoreUnavailableException::SecureStoreUnavailableException(const QString& message, std::exception_ptr cause)
    : Error(message, std::move(cause))
{
}

QString SecureStoreUnavailableException::fixedMessage()
{
    return QStringLiteral("Quarlend keeps your sign-in in the system's secure store, and it cannot be reached. "
                          "On Linux, install and unlock a keyring such as gnome-keyring (libsecret), or use your "
                          "az login instead.");
}

} // namespace quarlend::core
