/*
 * Tests how VellamontServices gathers SQL passwords, builds SQL services and describes targets,
 * with fakes for the windows, the account sign-in and the secret store. The fixture hands the
 * services pointers to its own members, so a test lines up answers, store entries or a credential
 * there, drives a coroutine to its end with runTask and then reads back what the fakes recorded.
 * Passwords go from the lined-up answers through the services into SqlPasswords, and on into the
 * fake store when they are to be remembered. This state lasts across the cases of a table, so
 * their order can matter.
 */
#include "app/services/vellamont_services.h"

#include "core/identity/sign_in_service.h"
#include "desktop/account/account_view_model.h"
#include "desktop/settings/settings_store.h"
#include "platform/errors.h"
#include "sql/sql_passwords.h"
#include "sql/sql_service.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "../sql/fake_secret_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace quarlend::app {
namespace {

using quarlend::testing::runTask;
using sql::SqlSignIn;
using sql::SqlTarget;

// The user stays optional so that a missing login (nullopt) and a blank one can be told apart.
SqlTarget login(const QString& server, std::optional<QString> user)
{
    return SqlTarget{server, u"Shop"_qs, SqlSignIn::SqlLogin, false, std::move(user)};
}

SqlTarget signedIn(const QString& server, SqlSignIn signIn)
{
    return SqlTarget{server, u"Shop"_qs, signIn, false, std::nullopt};
}

// One password prompt as the services asked for it.
struct Prompt {
    QString server;
    QString userName;
    std::optional<QString> reason;

    // Lets whole vectors of prompts be compared, which checks their number and order along with
    // their texts.
    bool operator==(const Prompt&) const = default;
};

void PrintTo(const Prompt& prompt, std::ostream* os)
{
    *os << '{' << prompt.server.toStdString() << ", " << prompt.userName.toStdString() << ", "
        << (prompt.reason ? prompt.reason->toStdString() : "none") << '}';
}

// Records the password prompts and gives the answers lined up for them; no answer left means the user cancels.
class FakeWindows : public IVellamontWindows {
public:
    QCoro::Task<> showPickDatabaseAsync(PickDatabaseViewModel&) override { co_return; }
    QCoro::Task<std::optional<SqlPasswordAnswer>> askPasswordAsync(QString server, QString userName,
                                                                  std::optional<QString> reason) override
    {
        prompts.push_back({server, userName, reason});
        std::optional<SqlPasswordAnswer> answer;
        // An empty queue cancels, and so does a queued nullopt. The nullopt lets a test cancel in
        // the middle with answers still behind it, as in first, nullopt, third.
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> askNameAsync(QString, QString, NameValidator) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> pickScriptAsync() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolderAsync(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickProjectAsync() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickSaveProjectAsync(QString) override { co_return std::nullopt; }
    QCoro::Task<> openFileAsync(QString) override { co_return; }

    std::vector<Prompt> prompts;
    std::deque<std::optional<SqlPasswordAnswer>> answers;
};

// Serves as an identity to compare pointers with; the tests check that it is handed on, not that
// it works.
class NoCredential : public entra::TokenCredential {
public:
    entra::AccessToken getToken(const entra::TokenRequestContext&, const platform::CancelToken&) override
    {
        throw platform::InvalidOperationError(u"No tokens in this test."_qs);
    }
};

// Hands out one credential, or fails as an account without a remembered sign-in does; counts the requests.
class FakeSignIn : public core::ISignInService {
public:
    QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(core::SignInMode,
                                                                           platform::CancelToken) override
    {
        ++credentialRequests;
        // Thrown inside the coroutine, so the caller meets the exception when it awaits the task,
        // not when it makes the call.
        if (!credential)
            throw core::SignInRequiredException();
        // QCoro moves from an lvalue handed to co_return.
        std::shared_ptr<entra::TokenCredential> handedOut = credential;
        co_return handedOut;
    }
    QCoro::Task<core::SignInAccount> signInAsync(platform::CancelToken) override { co_return core::SignInAccount{}; }
    QCoro::Task<std::optional<core::SignInAccount>> getAccountAsync(platform::CancelToken) override
    {
        co_return std::nullopt;
    }
    bool signOut() override { return true; }

    std::shared_ptr<entra::TokenCredential> credential = std::make_shared<NoCredential>();
    int credentialRequests = 0;
};

// The services over a secret store in memory, a window service that records its prompts and a factory that
// records the credential each service was made with.
class VellamontServicesTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the addresses taken here belong to
    // objects that do not exist yet. They may be stored now but used only once the fixture is
    // complete; the same goes for the factory, which reaches madeWith and passwords through this.
    VellamontServices services{{
        .sqlServiceFactory =
            [this](std::shared_ptr<entra::TokenCredential> credential) {
                // The copy has to be recorded before the move below, which leaves the parameter
                // empty.
                madeWith.push_back(credential);
                return std::make_shared<sql::SqlService>(std::move(credential), passwords);
            },
        .account = &account,
        .assistant = nullptr,
        .settings = &settings,
        .lists = nullptr,
        .dialogs = nullptr,
        .windows = &windows,
        .passwords = &passwords,
    }};

    QTemporaryDir folder;
    std::shared_ptr<sql::testing::FakeSecretStore> store = std::make_shared<sql::testing::FakeSecretStore>();
    // Shares the store object with the fixture, so a test can change entries or make the store
    // unreachable behind it. The store must be declared first, just as folder comes before
    // settings, and signIn and settings before account.
    sql::SqlPasswords passwords{store};
    FakeWindows windows;
    FakeSignIn signIn;
    desktop::SettingsStore settings{folder.filePath(u"desktop.json"_qs)};
    desktop::AccountViewModel account{signIn, settings};
    // One entry for each service the factory made; null means that it got no credential.
    std::vector<std::shared_ptr<entra::TokenCredential>> madeWith;
};

SqlPasswordAnswer typed(const QString& password, bool remember = false)
{
    return SqlPasswordAnswer{password, remember};
}

struct PasswordCase {
    const char* name;
    QList<SqlTarget> targets;
    QMap<QString, QString> remembered; // the secret store's entries before the call
    std::deque<std::optional<SqlPasswordAnswer>> answers;
    std::vector<Prompt> prompts;
    bool result;
};

// The passwords cached in memory carry over from case to case, and the last case needs that: sql01
// with ann is not asked for because the cancelled round before it already got an answer for that
// login. Moving or removing a case can therefore change the prompts another one expects.
TEST_F(VellamontServicesTest, AsksOnceForEachLoginWithoutAPassword)
{
    const std::optional<QString> reason = u"The server refused the password."_qs;
    const PasswordCase cases[] = {
        {"the same server and login in other letter case and with blanks are asked for once, as first named",
         {login(u"Sql01.Contoso.Example "_qs, u" Ann "_qs), login(u"sql01.contoso.example"_qs, u"ann"_qs),
          login(u" SQL01.CONTOSO.EXAMPLE"_qs, u"ANN "_qs)},
         {},
         {typed(u"pw"_qs)},
         {{u"Sql01.Contoso.Example"_qs, u"Ann"_qs, reason}},
         true},
        {"a blank or missing login and the other sign-ins are never asked for",
         {login(u"sql01"_qs, u"  "_qs), login(u"sql01"_qs, u""_qs), login(u"sql01"_qs, std::nullopt),
          signedIn(u"sql02"_qs, SqlSignIn::Windows), signedIn(u"sql03"_qs, SqlSignIn::Entra)},
         {},
         {},
         {},
         true},
        {"a cancelled prompt ends the round: the logins after it are not asked for",
         {login(u"sql01"_qs, u"ann"_qs), login(u"sql02"_qs, u"bob"_qs), login(u"sql03"_qs, u"cy"_qs)},
         {},
         {typed(u"first"_qs), std::nullopt, typed(u"third"_qs)},
         {{u"sql01"_qs, u"ann"_qs, reason}, {u"sql02"_qs, u"bob"_qs, reason}},
         false},
        {"a password the secret store remembers or an earlier round cached is not asked for",
         {login(u"sql01"_qs, u"ann"_qs), login(u"sql04"_qs, u"dee"_qs), login(u"SQL05"_qs, u"Bob"_qs)},
         {{u"sql-login|sql05|bob"_qs, u"kept"_qs}},
         {typed(u"new"_qs)},
         {{u"sql04"_qs, u"dee"_qs, reason}},
         true},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the store remembers but leaves the passwords cached in memory alone. In
        // the last case the lower-case key must be found for the target SQL05 with Bob.
        store->entries = c.remembered;
        windows.prompts.clear();
        // Assigning the queue also drops leftovers, such as the answer third that the cancelled
        // case does not take.
        windows.answers = c.answers;

        EXPECT_EQ(runTask(services.ensurePasswordsAsync(c.targets, reason)), c.result);
        EXPECT_EQ(windows.prompts, c.prompts);
    }
}

// Cancelling stops the asking but undoes nothing. The answers for sql01 and sql02 stay although
// the round returns false, so a second round over the same three targets has just sql03 left to
// ask for.
TEST_F(VellamontServicesTest, AnsweredPasswordsAreKeptEvenWhenARoundIsCancelled)
{
    const QList<SqlTarget> targets{login(u"sql01"_qs, u"ann"_qs), login(u"sql02"_qs, u"bob"_qs),
                                   login(u"sql03"_qs, u"cy"_qs)};
    windows.answers = {typed(u"   "_qs), typed(u"remembered"_qs, true), std::nullopt};

    EXPECT_FALSE(runTask(services.ensurePasswordsAsync(targets, std::nullopt)));

    EXPECT_EQ(passwords.get(u"sql01"_qs, u"ann"_qs), u"   "_qs); // in memory only
    // Comparing the whole map shows that the blank password, typed without Remember, did not reach
    // the store.
    EXPECT_EQ(store->entries, (QMap<QString, QString>{{u"sql-login|sql02|bob"_qs, u"remembered"_qs}}));
    ASSERT_EQ(windows.prompts.size(), 3u);
    EXPECT_EQ(windows.prompts[0].reason, std::nullopt);

    // The next round asks only for what is still missing.
    windows.prompts.clear();
    windows.answers = {typed(u"pw"_qs)};
    EXPECT_TRUE(runTask(services.ensurePasswordsAsync(targets, std::nullopt)));
    EXPECT_EQ(windows.prompts, (std::vector<Prompt>{{u"sql03"_qs, u"cy"_qs, std::nullopt}}));
}

// Both answers are to be remembered, which the store cannot do. The round must still go on to the
// second login and return true, with the password held in memory.
TEST_F(VellamontServicesTest, AnUnreachableSecretStoreDoesNotStopTheRound)
{
    store->unreachable = true;
    windows.answers = {typed(u"one"_qs, true), typed(u"two"_qs, true)};

    EXPECT_TRUE(runTask(services.ensurePasswordsAsync({login(u"sql01"_qs, u"ann"_qs), login(u"sql02"_qs, u"bob"_qs)},
                                                      std::nullopt)));

    EXPECT_EQ(windows.prompts.size(), 2u);
    EXPECT_EQ(passwords.get(u"sql02"_qs, u"bob"_qs), u"two"_qs);
}

// rememberPassword reports in two ways: it returns a text when the store cannot be reached, and
// throws for arguments it does not accept. The table covers the first, the two throws at the end
// the second.
TEST_F(VellamontServicesTest, OnlyTheSecretStoresRefusalBecomesAText)
{
    const QString unreachable = u"Quarlend keeps the password until it closes, but cannot remember it: the system's "
                                u"secure store cannot be reached. On Linux, install and unlock a keyring such as "
                                u"gnome-keyring."_qs;
    struct Case {
        const char* name;
        bool storeUnreachable;
        bool remember;
        std::optional<QString> result;
    };
    const Case cases[] = {
        {"remembered", false, true, std::nullopt},
        {"kept in memory", false, false, std::nullopt},
        {"remembered, the store unreachable", true, true, unreachable},
        {"kept in memory, the store unreachable", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->unreachable = c.storeUnreachable;
        EXPECT_EQ(services.rememberPassword(u"sql01"_qs, u"ann"_qs, u"pw"_qs, c.remember), c.result);
        EXPECT_EQ(passwords.get(u"sql01"_qs, u"ann"_qs), u"pw"_qs);
        // Without this the next case would find pw from the one before and prove nothing. It also
        // runs while the store is unreachable, so forget must not throw then.
        passwords.forget(u"sql01"_qs, u"ann"_qs);
    }

    store->unreachable = false;
    EXPECT_THROW(services.rememberPassword(u"sql01"_qs, u"ann"_qs, QString(u""_qs), true), platform::ArgumentError);
    EXPECT_THROW(services.rememberPassword(u" "_qs, u"ann"_qs, u"pw"_qs, true), platform::ArgumentError);
}

// Follows the credential from the account to the factory. One Entra target among others is enough
// to ask for it; without one the account is left alone, so no sign-in is needed.
TEST_F(VellamontServicesTest, OnlyAnEntraTargetBringsTheAccountsCredential)
{
    struct Case {
        const char* name;
        QList<SqlTarget> targets;
        bool withCredential;
    };
    const Case cases[] = {
        {"no targets", {}, false},
        {"Windows and SQL login",
         {signedIn(u"sql01"_qs, SqlSignIn::Windows), login(u"sql02"_qs, u"ann"_qs)},
         false},
        {"one Entra target among them",
         {signedIn(u"sql01"_qs, SqlSignIn::Windows), login(u"sql02"_qs, u"ann"_qs),
          signedIn(u"sql03"_qs, SqlSignIn::Entra)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        madeWith.clear();
        signIn.credentialRequests = 0;

        const std::shared_ptr<sql::ISqlService> service = runTask(services.getSqlServiceAsync(c.targets, {}));

        EXPECT_NE(service, nullptr);
        ASSERT_EQ(madeWith.size(), 1u);
        // Compares pointers, so it must be the very credential the account handed out.
        EXPECT_EQ(madeWith[0], c.withCredential ? signIn.credential : nullptr);
        EXPECT_EQ(signIn.credentialRequests, c.withCredential ? 1 : 0);
    }
}

// With a null credential FakeSignIn throws. Both calls must pass that on, and the empty madeWith
// shows that the credential is fetched before the factory is called.
TEST_F(VellamontServicesTest, TheAccountsFailureReachesTheCallerAndNoServiceIsMade)
{
    signIn.credential = nullptr;
    const QList<SqlTarget> targets{signedIn(u"sql01"_qs, SqlSignIn::Entra)};

    EXPECT_THROW(runTask(services.getSqlServiceAsync(targets, {})), core::SignInRequiredException);
    EXPECT_THROW(runTask(services.createRunnerAsync(targets, {})), core::SignInRequiredException);
    EXPECT_TRUE(madeWith.empty());
}

// The text is built in the order server, sign-in, certificate. Entra is the sign-in that goes
// unnamed, and the database Shop appears in no row.
TEST(VellamontServicesDescribe, NamesTheSignInAndTheTrustedCertificate)
{
    struct Case {
        SqlTarget target;
        QString text;
    };
    // The server is shown as given, its trailing blank included. A login name matters only for an
    // SQL login: the Windows row that carries one does not show it.
    const Case cases[] = {
        {{u"sql01 "_qs, u"Shop"_qs, SqlSignIn::Entra, false, std::nullopt}, u"sql01 "_qs},
        {{u"sql01"_qs, u"Shop"_qs, SqlSignIn::Entra, true, std::nullopt}, u"sql01, trusts its certificate"_qs},
        {{u"sql01"_qs, u"Shop"_qs, SqlSignIn::Windows, true, std::nullopt},
         u"sql01, Windows sign-in, trusts its certificate"_qs},
        {{u"sql01"_qs, u"Shop"_qs, SqlSignIn::Windows, false, u"ann"_qs}, u"sql01, Windows sign-in"_qs},
        {{u"sql01"_qs, u"Shop"_qs, SqlSignIn::SqlLogin, false, u"ann"_qs}, u"sql01, SQL login ann"_qs},
        {{u"sql01"_qs, u"Shop"_qs, SqlSignIn::SqlLogin, true, std::nullopt},
         u"sql01, SQL login , trusts its certificate"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VellamontServices::describe(c.target), c.text) << c.target.toString().toStdString();
}

} // namespace
} // namespace quarlend::app
