/*
 * An implementation of the sign-in service that a view model can be built on without reaching a
 * real account: there is no account to report, signing out does nothing, and asking for a
 * credential fails.
 */
#pragma once
// The sign-in of the gallery's samples, which show states they set themselves: nothing signs in.

#include "core/identity/sign_in_service.h"
#include "platform/errors.h"

namespace quarlend::desktop::gallery {

class NoSignIn : public core::ISignInService {
public:
    QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(core::SignInMode,
                                                                           platform::CancelToken) override
    {
        // With no co_await or co_return in its body this is an ordinary function, so the error
        // leaves at the call itself, before a task exists.
        throw platform::InvalidOperationError(QStringLiteral("The gallery does not sign in."));
    }
    QCoro::Task<core::SignInAccount> signInAsync(platform::CancelToken) override
    {
        throw platform::InvalidOperationError(QStringLiteral("The gallery does not sign in."));
    }
    QCoro::Task<std::optional<core::SignInAccount>> getAccountAsync(platform::CancelToken) override
    {
        co_return std::nullopt;
    }
    bool signOut() override { return false; }
};

} // namespace quarlend::desktop::gallery
