#pragma once

#include "core/identity/secure_store_unavailable_exception.h"

namespace quarlend::core {

// The keyring stayed locked because the person cancelled the desktop's prompt to unlock it (or no prompt could
// be shown). Nothing is wrong with the store: asked again, the person may unlock it. A caller that has no text of
// its own for this case handles it as the store being out of reach.
class SecureStoreCancelledException : public SecureStoreUnavailableException {
public:
    explicit SecureStoreCancelledException(std::exception_ptr cause);

    static QString fixedMessage();
};

} // namespace quarlend::core
