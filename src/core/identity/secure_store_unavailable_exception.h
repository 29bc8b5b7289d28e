#pragma once

#include "platform/errors.h"

namespace quarlend::core {

// The system's secure store (the Secret Service keyring) cannot be reached. The message is always the
// same; the cause is kept as the inner failure.
class SecureStoreUnavailableException : public platform::Error {
public:
    explicit SecureStoreUnavailableException(std::exception_ptr cause);

    static QString fixedMessage();

protected:
    SecureStoreUnavailableException(const QString& message, std::exception_ptr cause);
};

} // namespace quarlend::core
