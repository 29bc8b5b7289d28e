#pragma once

#include "entra/token_credential.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace quarlend::entra {

struct AzureCliCredentialOptions {
    // How long the Azure CLI may take before it is killed and the request fails.
    std::chrono::milliseconds processTimeout = std::chrono::seconds(60);
    // Empty: the CLI's own tenant, unless a request names one.
    QString tenantId;
    // Tenants besides tenantId that requests may name; "*" allows any. Without a tenantId any is allowed.
    QStringList additionallyAllowedTenants;
};

// Tokens from the user's own Azure CLI login ("az login"): each request runs
// `az account get-access-token --output json` with --resource (for a ".../.default" scope) or --scope, and
// --tenant when the request names a tenant, as an argument list (never through a shell), in a process
// group of its own that is killed on time-out or cancel. The CLI's output is read for the token and its
// expiry and never logged or kept. Safe to use from several threads at once; every request runs the CLI.
class AzureCliCredential : public TokenCredential {
public:
    explicit AzureCliCredential(AzureCliCredentialOptions options = {});

    // Failures:
    // - CredentialUnavailableException: az is not on the PATH ("The Azure CLI (az) is not installed, or not
    //   on the PATH. ..."), or it is not logged in (the message is the CLI's own first line of complaint);
    // - AuthenticationFailedException: the CLI did not answer within the time-out, failed otherwise (its
    //   first line of complaint), or answered with something that is not a token;
    // - ArgumentError: not exactly one scope, or a scope or tenant the CLI's arguments cannot safely carry;
    // - OperationCancelledError once cancel fires (the CLI is killed).
    AccessToken getToken(const TokenRequestContext& context, const platform::CancelToken& cancel) override;

    // The CLI's arguments for a request (for its tests); validates as getToken does.
    QStringList arguments(const TokenRequestContext& context) const;

private:
    AzureCliCredentialOptions options_;
};

} // namespace quarlend::entra
