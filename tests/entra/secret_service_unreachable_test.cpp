// Without a session bus there is no Secret Service to reach: the storage says so as its own failure.
// (A bus without a Secret Service, and the sign-in's failure over it, are the keyring-unavailable tests.)
#include "entra/secret_service_token_cache_storage.h"

#include "entra/identity_exceptions.h"
#include "../common/qt_print.h"

#include <gtest/gtest.h>

using namespace quarlend::entra;
using quarlend::platform::CancelToken;

TEST(SecretServiceUnreachableTest, WithoutASessionBusTheStoreIsOutOfReach)
{
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarlend-test-bus");
    SecretServiceTokenCacheStorage storage(u"quarlend"_qs);
    EXPECT_THROW(storage.read(CancelToken()), TokenCacheUnavailableException);
    EXPECT_THROW(storage.write("x", CancelToken()), TokenCacheUnavailableException);
    if (savedBus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
}
