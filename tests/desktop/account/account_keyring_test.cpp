// The browser sign-in of the account with its token cache in the Secret Service. These tests run only on the
// session buses test.sh makes, never on a user's own: for the "keyring" label one with a throw-away keyring
// (QUARLEND_TEST_SECRET_SERVICE=private), for "keyring-unavailable" one without any Secret Service
// (QUARLEND_TEST_SECRET_SERVICE=none).
#include "desktop/account/account_view_model.h"

#include "core/identity/secure_store_unavailable_exception.h"
#include "core/identity/sign_in_service.h"
#include "entra/identity_exceptions.h"
#include "entra/secret_service_token_cache_storage.h"

#include "../../common/qt_print.h"
#include "../../common/run_task.h"
#include "../../common/secret_service_item.h"
#include "account_setup.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quarlend::desktop;
using quarlend::core::SecureStoreUnavailableException;
using quarlend::core::SignInRequiredException;
using quarlend::desktop::testing::AccountSetup;
using quarlend::entra::SecretServiceTokenCacheStorage;
using quarlend::entra::TokenCacheUnavailableException;
using quarlend::entra::testing::FakeBrowser;
using quarlend::entra::testing::TestUser;
using quarlend::platform::CancelToken;
using quarlend::testing::runTask;
using quarlend::testing::SecretServiceItem;

namespace {

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ServiceSecret)

namespace {

const QString secrets = u"org.freedesktop.secrets"_qs;
const QString servicePath = u"/org/freedesktop/secrets"_qs;
const QString serviceInterface = u"org.freedesktop.Secret.Service"_qs;

QDBusMessage callService(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secrets, servicePath, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call);
}

// The keyring test.sh made, by the password it was made with: its login keyring is the default one.
class TestKeyring {
public:
    static QDBusObjectPath defaultCollection()
    {
        const QDBusMessage reply = callService(serviceInterface, u"ReadAlias"_qs, {u"default"_qs});
        return reply.arguments().value(0).value<QDBusObjectPath>();
    }

    static bool lock()
    {
        const QDBusMessage reply = callService(serviceInterface, u"Lock"_qs,
                                               {QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()})});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // gnome-keyring's own way to unlock without a prompt, as its tools do.
    static bool unlock()
    {
        qDBusRegisterMetaType<ServiceSecret>();
        const QDBusMessage session = callService(serviceInterface, u"OpenSession"_qs,
                                                 {u"plain"_qs, QVariant::fromValue(QDBusVariant(QString()))});
        if (session.type() != QDBusMessage::ReplyMessage)
            return false;
        const ServiceSecret password{session.arguments().value(1).value<QDBusObjectPath>(), {}, "throw-away",
                                     u"text/plain"_qs};
        const QDBusMessage reply =
            callService(u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_qs, u"UnlockWithMasterPassword"_qs,
                        {QVariant::fromValue(defaultCollection()), QVariant::fromValue(password)});
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

void forgetTokens()
{
    SecretServiceTokenCacheStorage(u"quarlend"_qs).write(QByteArray(), CancelToken());
}

// A sign-in whose tokens cannot be kept fails with the keyring's text, and leaves nothing behind.
void expectSignInFailsForTheKeyring(AccountSetup& setup)
{
    runTask(setup.model.signInCommand()->executeAsync());
    EXPECT_EQ(setup.model.error(), u"Sign in failed: "_qs + SecureStoreUnavailableException::fixedMessage());
    EXPECT_FALSE(setup.model.isBusy());
    EXPECT_FALSE(setup.model.isSignedIn());
    EXPECT_FALSE(QFile::exists(setup.recordPath()));
    for (int round = 0; round < 2; ++round)
        EXPECT_THROW(runTask(setup.model.getCredentialAsync(CancelToken())), SignInRequiredException);
}

class AccountKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = SecretServiceItem::notOnTestBus("private");
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        try {
            SecretServiceTokenCacheStorage(u"quarlend-probe"_qs).read(CancelToken());
        } catch (const TokenCacheUnavailableException& failure) {
            GTEST_SKIP() << "no Secret Service answers: " << failure.message().toStdString();
        }
    }
};

class AccountNoKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = SecretServiceItem::notOnTestBus("none");
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
    }
};

} // namespace

TEST_F(AccountKeyringTest, ASignInKeepsItsTokensInTheKeyringForTheNextStart)
{
    {
        AccountSetup setup(FakeBrowser::Mode::Follow, AccountSetup::Cache::Keyring);
        runTask(setup.model.signInCommand()->executeAsync());
        EXPECT_EQ(setup.model.error(), std::nullopt);
        EXPECT_EQ(setup.model.accountText(), u"Signed in as "_qs + TestUser::username);

        // The next start: a new service and view model over the same record, the tokens from the keyring.
        quarlend::core::SignInService service(setup.recordPath(), false);
        service.setBrowserOptionsHook(
            [&](quarlend::entra::InteractiveBrowserCredentialOptions& options) {
                options.authorityHost = setup.authority.host();
                options.browserLauncher = setup.browser.launcher();
            });
        AccountViewModel next(service, setup.settings);
        runTask(next.refreshAsync(CancelToken()));
        EXPECT_EQ(next.accountText(), u"Signed in as "_qs + TestUser::username);
        const auto credential = runTask(next.getCredentialAsync(CancelToken()));
        const auto token = runTask(quarlend::entra::TokenCredential::getTokenAsync(
            credential, {{u"https://management.azure.com/.default"_qs}, std::nullopt}, CancelToken()));
        EXPECT_FALSE(token.token.isEmpty());
        EXPECT_EQ(setup.browser.launches(), 1);
    }
    forgetTokens();
}

// A locked keyring would ask the user through a prompter on a display; test.sh runs these without one.
TEST_F(AccountKeyringTest, ALockedKeyringFailsTheSignInWithItsText)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        GTEST_SKIP() << "a locked keyring would prompt on this display";
    ASSERT_TRUE(TestKeyring::lock());
    {
        AccountSetup setup(FakeBrowser::Mode::Follow, AccountSetup::Cache::Keyring);
        expectSignInFailsForTheKeyring(setup);
    }
    ASSERT_TRUE(TestKeyring::unlock());
    EXPECT_NO_THROW(forgetTokens());
}

TEST_F(AccountNoKeyringTest, WithoutAKeyringTheSignInFailsWithItsTextBeforeTheBrowserOpens)
{
    AccountSetup setup(FakeBrowser::Mode::Follow, AccountSetup::Cache::Keyring);
    expectSignInFailsForTheKeyring(setup);
    EXPECT_EQ(setup.browser.launches(), 0);
}
