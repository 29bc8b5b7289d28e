#include "entra/token_credential.h"

#include "entra/own_thread.h"

namespace quarlend::entra {

TokenCredential::~TokenCredential() = default;

QUrl TokenCredential::authorityHost() const
{
    return {};
}

QCoro::Task<AccessToken> TokenCredential::getTokenAsync(TokenRequestContext context, platform::CancelToken cancel)
{
    return detail::runOnOwnThread<AccessToken>(
        [this, context = std::move(context), cancel = std::move(cancel)]() { return getToken(context, cancel); });
}

} // namespace quarlend::entra
