#include "entra/token_credential.h"

#include "entra/own_thread.h"

namespace quarlend::entra {

TokenCredential::~TokenCredential() = default;

QUrl TokenCredential::authorityHost() const
{
    return {};
}

QCoro::Task<AccessToken> TokenCredential::getTokenAsync(std::shared_ptr<TokenCredential> credential,
                                                        TokenRequestContext context, platform::CancelToken cancel)
{
    return detail::runOnOwnThread<AccessToken>(
        [credential = std::move(credential), context = std::move(context), cancel = std::move(cancel)]() {
            return credential->getToken(context, cancel);
        });
}

} // namespace quarlend::entra
