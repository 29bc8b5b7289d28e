// SQL-login passwords over the real secret store: gnome-keyring on a private session bus (test.sh runs these).
#include "core/identity/os_secret_store.h"
#include "sql/sql_passwords.h"
#include "../common/qt_print.h"
#include "../common/secret_service_item.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using quarlend::core::OsSecretStore;
using quarlend::sql::SqlPasswords;
using quarlend::testing::SecretServiceItem;

namespace {

// A fresh cache over a fresh store: what the next run of the program sees.
SqlPasswords restarted(const QString& dataFolder)
{
    return SqlPasswords(std::make_shared<OsSecretStore>(dataFolder));
}

} // namespace

TEST(SqlPasswordsInTheKeyring, ARememberedPasswordOutlivesTheProcessAndAForgottenOneDoesNot)
{
    const QString reason = SecretServiceItem::notOnTestBus("private");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SecretServiceItem::clear();
    QTemporaryDir data;

    restarted(data.path()).set(u"Sales01 "_qs, u"Ann"_qs, u"pa;ss word"_qs, true);
    EXPECT_EQ(restarted(data.path()).get(u"sales01"_qs, u"ann"_qs), u"pa;ss word"_qs);
    EXPECT_EQ(SecretServiceItem::content(), QByteArray(R"({"sql-login|sales01|ann":"pa;ss word"})"));

    SqlPasswords current = restarted(data.path());
    current.set(u"sales01"_qs, u"ann"_qs, u"new"_qs, false);
    EXPECT_EQ(current.get(u"sales01"_qs, u"ann"_qs), u"new"_qs);
    EXPECT_EQ(restarted(data.path()).get(u"sales01"_qs, u"ann"_qs), std::nullopt);

    current.set(u"sales01"_qs, u"ann"_qs, u"again"_qs, true);
    current.forget(u"SALES01"_qs, u"ANN"_qs);
    EXPECT_EQ(current.get(u"sales01"_qs, u"ann"_qs), std::nullopt);
    EXPECT_EQ(SecretServiceItem::lookup(), std::nullopt);
}
