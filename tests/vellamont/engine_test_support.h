// A TDS test server with a SQL login and a few databases, and a run engine that reaches it the way the
// tool does: through SqlService, with the login's password in a password cache over a store in memory.
#pragma once

#include "../sql/fake_secret_store.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"
#include "support/tds_test_server.h"
#include "vellamont/vellamont_service.h"

namespace quarlend::vellamont::test_support {

using quarlend::testing::TdsTestServer;
using quarlend::testing::TdsTestServerOptions;

inline TdsTestServerOptions engineServerOptions()
{
    TdsTestServerOptions options;
    options.databases = {QStringLiteral("master")};
    for (int i = 1; i <= 12; ++i)
        options.databases.append(QStringLiteral("db%1").arg(i, 2, 10, QLatin1Char('0')));
    options.logins = {{QStringLiteral("ops"), QStringLiteral("s3cret!"), {}},
                      {QStringLiteral("ops2"), QStringLiteral("other"), {}}};
    return options;
}

struct EngineSetup {
    TdsTestServer server{engineServerOptions()};
    std::shared_ptr<sql::testing::FakeSecretStore> store =
        std::make_shared<sql::testing::FakeSecretStore>();
    sql::SqlPasswords passwords{store};
    std::shared_ptr<sql::ISqlService> service = std::make_shared<sql::SqlService>(sql::SqlTokenCredential(), passwords);
    VellamontService engine{service};

    EngineSetup() { passwords.set(serverName(), QStringLiteral("ops"), QStringLiteral("s3cret!"), false); }

    QString serverName() const { return TdsTestServer::host() + u',' + QString::number(server.port()); }

    sql::SqlTarget target(const QString& database, const QString& user = QStringLiteral("ops")) const
    {
        return sql::SqlTarget{serverName(), database, sql::SqlSignIn::SqlLogin, true, user};
    }

    QList<sql::SqlTarget> targets(int count) const
    {
        QList<sql::SqlTarget> list;
        for (int i = 1; i <= count; ++i)
            list.append(target(QStringLiteral("db%1").arg(i, 2, 10, QLatin1Char('0'))));
        return list;
    }
};

} // namespace quarlend::vellamont::test_support
