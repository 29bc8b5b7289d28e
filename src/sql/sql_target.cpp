#include "sql/sql_target.h"

#include "platform/record_text.h"

namespace quarlend::sql {

QString signInName(SqlSignIn signIn)
{
    switch (signIn) {
    case SqlSignIn::Entra:
        return QStringLiteral("Entra");
    case SqlSignIn::Windows:
        return QStringLiteral("Windows");
    case SqlSignIn::SqlLogin:
        return QStringLiteral("SqlLogin");
    }
    return {};
}

QString SqlTarget::toString() const
{
    return platform::RecordText("SqlTarget")
        .field("Server", server)
        .field("Database", database)
        .enumField("SignIn", int(signIn), signInName(signIn))
        .field("TrustServerCertificate", trustServerCertificate)
        .field("UserName", userName)
        .toString();
}

} // namespace quarlend::sql
