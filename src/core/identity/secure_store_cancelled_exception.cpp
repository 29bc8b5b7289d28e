#include "core/identity/secure_store_cancelled_exception.h"

namespace quarlend::core {

SecureStoreCancelledException::SecureStoreCancelledException(std::exception_ptr cause)
    : SecureStoreUnavailableException(fixedMessage(), std::move(cause))
{
}

QString SecureStoreCancelledException::fixedMessage()
{
    return QStringLiteral("The system's secure store stayed locked: its prompt to unlock it was cancelled.");
}

} // namespace quarlend::core
