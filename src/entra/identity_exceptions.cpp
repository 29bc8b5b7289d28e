#include "entra/identity_exceptions.h"

namespace quarlend::entra {

AuthenticationRequiredException::AuthenticationRequiredException(QString message, QStringList scopes,
                                                                 std::optional<QString> tenantId,
                                                                 std::exception_ptr inner)
    : CredentialUnavailableException(std::move(message), std::move(inner)), scopes_(std::move(scopes)),
      tenantId_(std::move(tenantId))
{
}

RequestFailedException::RequestFailedException(QString message, int status, QString errorCode,
                                               std::exception_ptr inner)
    : Error(std::move(message), std::move(inner)), status_(status), errorCode_(std::move(errorCode))
{
}

} // namespace quarlend::entra
