// The token cache in the Secret Service. These tests run only on the session buses test.sh makes, never
// on a user's own: for the "keyring" label one with a throw-away keyring (QUARLEND_TEST_SECRET_SERVICE=
// private; skipped when no Secret Service answers there), for "keyring-unavailable" one without any
// Secret Service (QUARLEND_TEST_SECRET_SERVICE=none).
#include "entra/secret_service_token_cache_storage.h"

#include "entra/identity_exceptions.h"
#include "entra/interactive_browser_credential.h"
#include "../common/qt_print.h"
#include "fake_browser.h"
#include "failure_of.h"
#include "test_authority.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace quarlend::entra;
using namespace quarlend::entra::testing;
using quarlend::platform::CancelToken;

namespace {

// The item's secret text as another program sees it, or none without an item.
std::optional<QByteArray> lookedUp(const QString& cacheName)
{
    QProcess tool;
    tool.start(u"secret-tool"_qs, {u"lookup"_qs, u"Product"_qs, u"Quarlend"_qs, u"Kind"_qs, u"Token cache"_qs,
                                    u"Cache"_qs, cacheName});
    tool.waitForFinished(-1);
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool onTestBus(const char* kind)
{
    return qgetenv("QUARLEND_TEST_SECRET_SERVICE") == kind;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onTestBus("private"))
            GTEST_SKIP() << "needs the private session bus with a keyring that test.sh makes "
                            "(QUARLEND_TEST_SECRET_SERVICE=private)";
        try {
            SecretServiceTokenCacheStorage(u"quarlend-probe"_qs).read(CancelToken());
        } catch (const TokenCacheUnavailableException& failure) {
            GTEST_SKIP() << "no Secret Service answers: " << failure.message().toStdString();
        }
    }
};

class NoKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onTestBus("none"))
            GTEST_SKIP() << "needs the session bus without a Secret Service that test.sh makes "
                            "(QUARLEND_TEST_SECRET_SERVICE=none)";
    }
};

} // namespace

TEST_F(KeyringTest, KeepsOneItemPerCacheNameAndAnEmptyBlobRemovesIt)
{
    SecretServiceTokenCacheStorage first(u"quarlend-test-a"_qs);
    SecretServiceTokenCacheStorage second(u"quarlend-test-b"_qs);
    const QByteArray blob("{\"bytes\":\"\xC3\xA4\x00\x01\"}", 14);
    first.write(blob, CancelToken());
    second.write("other", CancelToken());
    EXPECT_EQ(SecretServiceTokenCacheStorage(u"quarlend-test-a"_qs).read(CancelToken()), blob);
    EXPECT_EQ(second.read(CancelToken()), QByteArray("other"));
    EXPECT_EQ(lookedUp(u"quarlend-test-a"_qs), blob.toBase64());

    first.write(QByteArray(), CancelToken());
    EXPECT_TRUE(first.read(CancelToken()).isEmpty());
    EXPECT_EQ(lookedUp(u"quarlend-test-a"_qs), std::nullopt);
    EXPECT_EQ(second.read(CancelToken()), QByteArray("other"));
    second.write(QByteArray(), CancelToken());
}

TEST_F(KeyringTest, ABrowserSignInOutlivesItsCredentialInTheKeyring)
{
    TestAuthority authority;
    FakeBrowser browser(authority.caPem());
    InteractiveBrowserCredentialOptions options;
    options.authorityHost = authority.host();
    options.browserLauncher = browser.launcher();
    options.tokenCachePersistenceOptions = TokenCachePersistenceOptions{u"quarlend"_qs, nullptr};
    const TokenRequestContext arm{{u"https://management.azure.com/.default"_qs}, std::nullopt};

    AccessToken signedIn;
    {
        InteractiveBrowserCredential credential(options);
        options.authenticationRecord = credential.authenticate(arm, CancelToken());
        signedIn = credential.getToken(arm, CancelToken());
    }
    options.disableAutomaticAuthentication = true;
    InteractiveBrowserCredential later(options);
    EXPECT_EQ(later.getToken(arm, CancelToken()), signedIn);
    const TokenRequestContext sql{{u"https://database.windows.net//.default"_qs}, std::nullopt};
    EXPECT_TRUE(later.getToken(sql, CancelToken()).token.startsWith(u"at-"_qs));
    EXPECT_EQ(browser.launches(), 1);
    EXPECT_TRUE(lookedUp(u"quarlend"_qs).has_value());
    SecretServiceTokenCacheStorage(u"quarlend"_qs).write(QByteArray(), CancelToken());
}

TEST_F(NoKeyringTest, TheStoreIsOutOfReachAndTheSignInFailsBeforeTheBrowserOpens)
{
    SecretServiceTokenCacheStorage storage(u"quarlend"_qs);
    EXPECT_THROW(storage.read(CancelToken()), TokenCacheUnavailableException);
    EXPECT_THROW(storage.write("x", CancelToken()), TokenCacheUnavailableException);

    FakeBrowser browser(QByteArray(), FakeBrowser::Mode::Stay);
    InteractiveBrowserCredentialOptions options;
    options.browserLauncher = browser.launcher();
    options.tokenCachePersistenceOptions = TokenCachePersistenceOptions{u"quarlend"_qs, nullptr};
    InteractiveBrowserCredential credential(options);
    const auto failure = failureOf<AuthenticationFailedException>([&]() {
        credential.authenticate({{u"https://management.azure.com/.default"_qs}, std::nullopt}, CancelToken());
    });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isA<TokenCacheUnavailableException>(failure->inner()));
    EXPECT_EQ(browser.launches(), 0);
}
