#pragma once

#include <QString>

#include <exception>

namespace quarlend::desktop {

// The one line a view shows for a caught failure. Every error text on screen goes through it.
class ErrorText {
public:
    ErrorText() = delete;

    // Writes the failure to the diagnostics log under "Screen" first, then returns its message; a failed Azure
    // request (exactly entra::RequestFailedException, not a type derived from it) gives the first line of its
    // long message, or a fixed sentence when the vault's firewall refused the caller.
    static QString short_(const std::exception_ptr& failure);
};

} // namespace quarlend::desktop
