// Run with a libsecret-1.so.0 that has none of libsecret's functions first on the library path.
#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "../common/qt_print.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quarlend::core::OsSecretStore;
using quarlend::core::SecureStoreUnavailableException;
using quarlend::platform::Error;

namespace {

QString messageOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.message();
    } catch (...) {
        return u"(not a platform error)"_qs;
    }
}

} // namespace

TEST(OsSecretStoreWithAnUnusableLibsecret, IsUnavailableAsWithoutAKeyringAndSaysWhy)
{
    QTemporaryDir data;
    OsSecretStore store(data.path());
    for (int round = 0; round < 2; ++round) { // the second round meets the remembered failure
        EXPECT_EQ(store.get(u"a"_qs), std::nullopt);
        try {
            store.set(u"a"_qs, u"1"_qs);
            ADD_FAILURE() << "set succeeded without a usable libsecret";
        } catch (const SecureStoreUnavailableException& e) {
            EXPECT_EQ(e.message(), SecureStoreUnavailableException::fixedMessage());
            const QString cause = messageOf(e.inner());
            EXPECT_TRUE(cause.startsWith(u"The secret store could not be reached: libsecret-1.so.0 has no function "_qs))
                << cause.toStdString();
        }
        EXPECT_FALSE(store.remove(u"a"_qs));
    }
    EXPECT_FALSE(QFileInfo::exists(data.path() + u"/secrets.bin"_qs));
}

TEST(OsSecretStoreWithAnUnusableLibsecret, EachNewStoreTriesAgainAndFailsTheSameWay)
{
    QTemporaryDir data;
    for (int store = 0; store < 2; ++store)
        EXPECT_THROW(OsSecretStore(data.path()).set(u"a"_qs, u"1"_qs), SecureStoreUnavailableException);
}
