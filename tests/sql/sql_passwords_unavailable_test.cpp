// SQL-login passwords over the secret store on a session bus with no keyring (test.sh runs these).
#include "core/identity/os_secret_store.h"
#include "sql/sql_passwords.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "../common/secret_service_item.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using quarlend::core::OsSecretStore;
using quarlend::platform::InvalidOperationError;
using quarlend::sql::SqlPasswords;
using quarlend::testing::SecretServiceItem;

namespace {

// A fresh cache over a fresh store: what the next run of the program sees.
SqlPasswords restarted(const QString& dataFolder)
{
    return SqlPasswords(std::make_shared<OsSecretStore>(dataFolder));
}

} // namespace

TEST(SqlPasswordsWithoutAKeyring, KeepThePasswordUntilTheProgramCloses)
{
    const QString reason = SecretServiceItem::notOnTestBus("none");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QTemporaryDir data;
    SqlPasswords passwords = restarted(data.path());
    try {
        passwords.set(u"sales01"_qs, u"ann"_qs, u"typed"_qs, true);
        FAIL() << "set succeeded without a keyring";
    } catch (const InvalidOperationError& e) {
        EXPECT_TRUE(e.message().startsWith(u"Quarlend keeps the password until it closes"_qs)) << e.what();
    }
    EXPECT_EQ(passwords.get(u"sales01"_qs, u"ann"_qs), u"typed"_qs);
    passwords.set(u"sales01"_qs, u"bob"_qs, u"not remembered"_qs, false);
    EXPECT_EQ(passwords.get(u"sales01"_qs, u"bob"_qs), u"not remembered"_qs);
}
