// On a session bus with no Secret Service at all (test.sh runs these).
#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "../common/qt_print.h"
#include "../common/secret_service_item.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quarlend::core::OsSecretStore;
using quarlend::core::SecureStoreUnavailableException;
using quarlend::testing::SecretServiceItem;

TEST(OsSecretStoreWithoutAKeyring, GetGivesNoneSetThrowsRemoveGivesFalse)
{
    const QString reason = SecretServiceItem::notOnTestBus("none");
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    QTemporaryDir data;
    OsSecretStore store(data.path());
    for (int round = 0; round < 2; ++round) { // the second round meets the remembered failure
        EXPECT_EQ(store.get(u"a"_qs), std::nullopt);
        try {
            store.set(u"a"_qs, u"1"_qs);
            ADD_FAILURE() << "set succeeded without a keyring";
        } catch (const SecureStoreUnavailableException& e) {
            EXPECT_EQ(e.message(), u"Quarlend keeps your sign-in in the system's secure store, and it cannot be "
                                   "reached. On Linux, install and unlock a keyring such as gnome-keyring "
                                   "(libsecret), or use your az login instead."_qs);
            EXPECT_TRUE(e.inner());
        }
        EXPECT_FALSE(store.remove(u"a"_qs));
    }
    EXPECT_FALSE(QFileInfo::exists(data.path() + u"/secrets.bin"_qs));
}
