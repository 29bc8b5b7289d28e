#pragma once

#include "entra/token_credential.h"

#include <memory>

namespace quarlend::core {

// A token credential that hands out the inner credential's tokens unchanged and writes each request to
// the diagnostics log under "Token": the scopes, the tenant, how the user signed in (the label), the time
// taken and when the token expires. Never the token itself. A failure is logged and passed on unchanged;
// a cancellation is passed on without a line. Both getToken and getTokenAsync go through here.
class DiagnosticCredential final : public entra::TokenCredential {
public:
    DiagnosticCredential(std::shared_ptr<entra::TokenCredential> inner, QString label);

    entra::AccessToken getToken(const entra::TokenRequestContext& context, const platform::CancelToken& cancel) override;
    QUrl authorityHost() const override { return inner_->authorityHost(); }

    const QString& label() const noexcept { return label_; }
    const std::shared_ptr<entra::TokenCredential>& inner() const noexcept { return inner_; }

private:
    std::shared_ptr<entra::TokenCredential> inner_;
    QString label_;
};

} // namespace quarlend::core
