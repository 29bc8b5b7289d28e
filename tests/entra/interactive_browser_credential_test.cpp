// The browser sign-in against a stand-in authority over TLS, with a stand-in browser.
#include "entra/interactive_browser_credential.h"

#include "entra/identity_exceptions.h"
#include "entra/token_cache_storage.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "fake_browser.h"
#include "failure_of.h"
#include "test_authority.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace quarlend::entra;
using namespace quarlend::entra::testing;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::HttpRequestError;
using quarlend::platform::OperationCancelledError;
using quarlend::testing::runDeletionsUntil;

namespace quarlend::entra {
// Test tokens only: a failure shows which token it was.
void PrintTo(const AccessToken& token, std::ostream* os)
{
    *os << token.token.toStdString() << " until " << token.expiresOn.toString(Qt::ISODateWithMs).toStdString();
}
} // namespace quarlend::entra

namespace {

const QString arm = u"https://management.azure.com/.default"_qs;
const QString sql = u"https://database.windows.net//.default"_qs;
const QString otherTenant = u"cccccccc-0000-4000-8000-000000000003"_qs;

std::string scopeText(const QString& scope)
{
    return (scope + u" openid profile offline_access"_qs).toStdString();
}

std::string field(const TestAuthority::Call& call, const std::string& name)
{
    const auto found = call.fields.find(name);
    return found == call.fields.end() ? std::string() : found->second;
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

quint16 redirectPortOf(const QUrl& signInAddress)
{
    return static_cast<quint16>(
        QUrl(QUrlQuery(signInAddress).queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded)).port());
}

class FailingStorage : public TokenCacheStorage {
public:
    QByteArray read(const CancelToken&) override { throw TokenCacheUnavailableException(u"no keyring"_qs); }
    void write(const QByteArray&, const CancelToken&) override
    {
        throw TokenCacheUnavailableException(u"no keyring"_qs);
    }
};

class BrowserSignInTest : public ::testing::Test {
protected:
    TestAuthority authority;
    FakeBrowser browser{authority.caPem()};
    std::shared_ptr<TokenCacheStorage> storage = std::make_shared<MemoryTokenCacheStorage>();

    InteractiveBrowserCredentialOptions options(std::optional<AuthenticationRecord> record = std::nullopt,
                                                bool automatic = true)
    {
        InteractiveBrowserCredentialOptions result;
        result.authorityHost = authority.host();
        result.browserLauncher = browser.launcher();
        result.tokenCachePersistenceOptions = TokenCachePersistenceOptions{u"quarlend"_qs, storage};
        result.additionallyAllowedTenants = {u"*"_qs};
        result.authenticationRecord = std::move(record);
        result.disableAutomaticAuthentication = !automatic;
        return result;
    }

    // The same, with another stand-in browser than the fixture's.
    InteractiveBrowserCredentialOptions optionsWith(FakeBrowser& other)
    {
        InteractiveBrowserCredentialOptions result = options();
        result.browserLauncher = other.launcher();
        return result;
    }

    std::optional<TestAuthority::Issued> issuedFor(const AccessToken& token) const
    {
        return authority.issued(token.token);
    }

    // A sign-in on a thread of its own, as the tool runs it; its failure lands in `failure` when it ends.
    static std::thread signInOnAThread(InteractiveBrowserCredential& credential, CancelToken cancel,
                                       std::exception_ptr& failure)
    {
        return std::thread([&credential, cancel, &failure]() {
            try {
                credential.authenticate({{arm}, std::nullopt}, cancel);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
};

} // namespace

TEST_F(BrowserSignInTest, SignsInThroughTheBrowserWithPkceAndState)
{
    InteractiveBrowserCredential credential(options());
    const AuthenticationRecord record = credential.authenticate({{arm}, std::nullopt}, CancelToken());

    EXPECT_EQ(record, (AuthenticationRecord{TestUser::username, authority.environment(),
                                            TestUser::objectId + u'.' + TestUser::tenantId, TestUser::tenantId,
                                            u"04b07795-8ddb-461a-bbee-02f9e1bf7b46"_qs}));
    const std::vector<TestAuthority::Call> authorize = authority.authorizeCalls();
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0].tenant, "organizations");
    EXPECT_EQ(field(authorize[0], "code_challenge_method"), "S256");
    EXPECT_EQ(field(authorize[0], "scope"), scopeText(arm));
    EXPECT_TRUE(QRegularExpression(u"^http://localhost:\\d+$"_qs)
                    .match(QString::fromStdString(field(authorize[0], "redirect_uri")))
                    .hasMatch());
    EXPECT_GE(field(authorize[0], "state").size(), 43u);

    const std::vector<TestAuthority::Call> redeem = authority.tokenCalls("authorization_code");
    ASSERT_EQ(redeem.size(), 1u);
    EXPECT_EQ(redeem[0].status, 200);
    const QByteArray verifier = QByteArray::fromStdString(field(redeem[0], "code_verifier"));
    EXPECT_EQ(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                  .toStdString(),
              field(authorize[0], "code_challenge"));
    EXPECT_EQ(field(redeem[0], "redirect_uri"), field(authorize[0], "redirect_uri"));

    browser.waitForVisits();
    EXPECT_EQ(browser.lastStatus(), 200);
    EXPECT_NE(browser.lastPage().find("You are signed in"), std::string::npos);
    EXPECT_FALSE(acceptsConnections(redirectPortOf(browser.lastAddress())));
}

TEST_F(BrowserSignInTest, EverySignInHasItsOwnStateAndVerifier)
{
    InteractiveBrowserCredential credential(options());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    const std::vector<TestAuthority::Call> authorize = authority.authorizeCalls();
    const std::vector<TestAuthority::Call> redeem = authority.tokenCalls("authorization_code");
    ASSERT_EQ(authorize.size(), 2u);
    ASSERT_EQ(redeem.size(), 2u);
    EXPECT_NE(field(authorize[0], "state"), field(authorize[1], "state"));
    EXPECT_NE(field(redeem[0], "code_verifier"), field(redeem[1], "code_verifier"));
    EXPECT_NE(field(authorize[0], "redirect_uri"), std::string());
}

TEST_F(BrowserSignInTest, ServesTokensFromTheCacheAndByRefreshTokenForAnyScopeAndTenant)
{
    InteractiveBrowserCredential credential(options());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());

    const AccessToken fromSignIn = credential.getToken({{arm}, std::nullopt}, CancelToken());
    EXPECT_EQ(issuedFor(fromSignIn)->scope, scopeText(arm));
    EXPECT_EQ(authority.tokenCalls().size(), 1u);

    const AccessToken forSql = credential.getToken({{sql}, std::nullopt}, CancelToken());
    const AccessToken elsewhere = credential.getToken({{arm}, otherTenant}, CancelToken());
    EXPECT_EQ(issuedFor(forSql)->tenant, TestUser::tenantId.toStdString());
    EXPECT_EQ(issuedFor(forSql)->scope, scopeText(sql));
    EXPECT_EQ(issuedFor(elsewhere)->tenant, otherTenant.toStdString());
    EXPECT_EQ(issuedFor(elsewhere)->scope, scopeText(arm));
    EXPECT_EQ(authority.tokenCalls("refresh_token").size(), 2u);

    EXPECT_EQ(credential.getToken({{sql}, std::nullopt}, CancelToken()), forSql);
    EXPECT_EQ(credential.getToken({{arm}, otherTenant.toUpper()}, CancelToken()), elsewhere);
    EXPECT_EQ(authority.tokenCalls().size(), 3u);
    EXPECT_EQ(browser.launches(), 1);
    EXPECT_GT(forSql.expiresOn, QDateTime::currentDateTimeUtc().addSecs(3000));
}

TEST_F(BrowserSignInTest, ALaterCredentialWithTheRecordUsesTheStoredTokensWithoutTheBrowser)
{
    InteractiveBrowserCredential first(options());
    const AuthenticationRecord record = first.authenticate({{arm}, std::nullopt}, CancelToken());
    const AccessToken signInToken = first.getToken({{arm}, std::nullopt}, CancelToken());

    InteractiveBrowserCredential later(options(record, false));
    EXPECT_EQ(later.getToken({{arm}, std::nullopt}, CancelToken()), signInToken);
    const AccessToken forSql = later.getToken({{sql}, std::nullopt}, CancelToken());
    EXPECT_EQ(issuedFor(forSql)->scope, scopeText(sql));

    // The later credential's refresh spent the refresh token the first one holds in memory; the first one
    // reads the store again before refreshing, so it goes on with the new one.
    const AccessToken vault = first.getToken({{u"https://vault.azure.net/.default"_qs}, std::nullopt}, CancelToken());
    EXPECT_TRUE(issuedFor(vault));
    EXPECT_EQ(browser.launches(), 1);
}

TEST_F(BrowserSignInTest, RenewsATokenThatEndsWithinFiveMinutes)
{
    authority.setLifetime(120);
    InteractiveBrowserCredential credential(options());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    const AccessToken renewed = credential.getToken({{arm}, std::nullopt}, CancelToken());
    EXPECT_EQ(authority.tokenCalls("refresh_token").size(), 1u);
    EXPECT_EQ(issuedFor(renewed)->tenant, TestUser::tenantId.toStdString());
}

TEST_F(BrowserSignInTest, ManyThreadsAskingAtOnceShareOneRefresh)
{
    InteractiveBrowserCredential credential(options());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    std::vector<AccessToken> tokens(8);
    std::vector<std::thread> threads;
    for (AccessToken& token : tokens)
        threads.emplace_back([&]() { token = credential.getToken({{sql}, std::nullopt}, CancelToken()); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(authority.tokenCalls("refresh_token").size(), 1u);
    for (const AccessToken& token : tokens)
        EXPECT_EQ(token, tokens.front());
}

TEST_F(BrowserSignInTest, ARefusedSignInFailsAndKeepsNothing)
{
    authority.refuseSignIns("access_denied", "AADSTS65004: User declined to consent to access the app.");
    InteractiveBrowserCredential credential(options());
    const auto failure = failureOf<AuthenticationFailedException>(
        [&]() { credential.authenticate({{arm}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              u"The sign-in did not complete (access_denied): "
              u"AADSTS65004: User declined to consent to access the app."_qs);
    EXPECT_TRUE(authority.tokenCalls().empty());
    EXPECT_TRUE(storage->read(CancelToken()).isEmpty());
    browser.waitForVisits();
    EXPECT_NE(browser.lastPage().find("did not complete"), std::string::npos);
}

TEST_F(BrowserSignInTest, AnAnswerWithAnotherStateIsTurnedAwayAndItsCodeNeverRedeemed)
{
    FakeBrowser forger(authority.caPem(), FakeBrowser::Mode::ForgeState);
    InteractiveBrowserCredential credential(optionsWith(forger));
    CancelSource cancel;
    std::exception_ptr failure;
    std::thread signIn = signInOnAThread(credential, cancel.token(), failure);
    forger.waitForLaunch();
    forger.waitForVisits();
    EXPECT_EQ(forger.lastStatus(), 404);
    cancel.cancel(); // the sign-in would go on waiting for its own answer
    signIn.join();
    EXPECT_TRUE(isA<OperationCancelledError>(failure)) << quarlend::platform::messageOf(failure).toStdString();
    EXPECT_TRUE(authority.tokenCalls().empty());
}

TEST_F(BrowserSignInTest, OnlyTheAnswerWithTheSignInsStateEndsTheWait)
{
    FakeBrowser idle(authority.caPem(), FakeBrowser::Mode::Stay);
    InteractiveBrowserCredential credential(optionsWith(idle));
    std::exception_ptr failure;
    std::thread signIn = signInOnAThread(credential, CancelToken(), failure);
    idle.waitForLaunch();
    const QUrl address = idle.lastAddress();
    const std::string state = QUrlQuery(address).queryItemValue(u"state"_qs, QUrl::FullyDecoded).toStdString();
    // Any local process can reach the listener: what it sends without the state must not end the sign-in.
    httplib::Client local("127.0.0.1", redirectPortOf(address));
    const std::vector<std::string> others{"/?code=stolen&state=forged", "/?error=access_denied&state=forged",
                                          "/?code=stolen", "/?error=access_denied&state=",
                                          "/?code=stolen&state=" + state + "x"};
    for (const std::string& other : others) {
        const httplib::Result answer = local.Get(other);
        EXPECT_EQ(answer ? answer->status : -1, 404) << other;
    }
    const httplib::Result own = local.Get("/?error=access_denied&state=" + state);
    signIn.join();
    EXPECT_EQ(own ? own->status : -1, 200);
    EXPECT_EQ(quarlend::platform::messageOf(failure), u"The sign-in did not complete (access_denied)"_qs);
    EXPECT_TRUE(authority.tokenCalls().empty());
}

TEST_F(BrowserSignInTest, CancellingTheWaitForTheBrowserEndsTheSignInAndClosesTheListener)
{
    FakeBrowser idle(authority.caPem(), FakeBrowser::Mode::Stay);
    InteractiveBrowserCredential credential(optionsWith(idle));
    CancelSource cancel;
    std::exception_ptr failure;
    std::thread signIn = signInOnAThread(credential, cancel.token(), failure);
    idle.waitForLaunch();
    const quint16 port = redirectPortOf(idle.lastAddress());
    EXPECT_TRUE(acceptsConnections(port));
    cancel.cancel();
    signIn.join();
    EXPECT_TRUE(isA<OperationCancelledError>(failure));
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_TRUE(authority.tokenCalls().empty());
}

TEST_F(BrowserSignInTest, WithoutAutomaticSignInATokenThatNeedsTheBrowserFailsInstead)
{
    InteractiveBrowserCredential nobody(options(std::nullopt, false));
    EXPECT_TRUE(failureOf<AuthenticationRequiredException>(
        [&]() { nobody.getToken({{arm}, std::nullopt}, CancelToken()); }));
    EXPECT_EQ(browser.launches(), 0);

    const AuthenticationRecord record =
        InteractiveBrowserCredential(options()).authenticate({{arm}, std::nullopt}, CancelToken());
    authority.refuseRefreshTokens("invalid_grant", 400);
    InteractiveBrowserCredential expired(options(record, false));
    const auto failure = failureOf<AuthenticationRequiredException>(
        [&]() { expired.getToken({{sql}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->scopes(), QStringList{sql});
    ASSERT_TRUE(isA<RequestFailedException>(failure->inner()));
    EXPECT_EQ(browser.launches(), 1);
}

TEST_F(BrowserSignInTest, WithAutomaticSignInTheFirstTokenOpensTheBrowserOnce)
{
    InteractiveBrowserCredential credential(options());
    const AccessToken first = credential.getToken({{arm}, std::nullopt}, CancelToken());
    EXPECT_EQ(browser.launches(), 1);
    EXPECT_EQ(issuedFor(first)->scope, scopeText(arm));
    EXPECT_EQ(credential.getToken({{arm}, std::nullopt}, CancelToken()), first);
    EXPECT_EQ(browser.launches(), 1);
}

TEST_F(BrowserSignInTest, OtherRefusalsComeAsAuthenticationFailuresWithTheRefusalInside)
{
    InteractiveBrowserCredential credential(options());
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    authority.refuseRefreshTokens("temporarily_unavailable", 503);
    EXPECT_FALSE(isA<AuthenticationRequiredException>(
        thrownBy([&]() { credential.getToken({{sql}, std::nullopt}, CancelToken()); })));
    const auto failure = failureOf<AuthenticationFailedException>(
        [&]() { credential.getToken({{sql}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(),
              u"Microsoft Entra refused the request (temporarily_unavailable): "
              u"AADSTS700082: The refresh token has expired."_qs);
    try {
        std::rethrow_exception(failure->inner());
    } catch (const RequestFailedException& refusal) {
        EXPECT_EQ(refusal.status(), 503);
        EXPECT_EQ(refusal.errorCode(), u"temporarily_unavailable"_qs);
    } catch (...) {
        ADD_FAILURE() << "the refusal is not inside";
    }
}

TEST_F(BrowserSignInTest, AnAuthorityWithoutATrustedCertificateIsNotTalkedTo)
{
    TestAuthority untrusted(false);
    FakeBrowser follower(untrusted.caPem());
    InteractiveBrowserCredentialOptions elsewhere = options();
    elsewhere.authorityHost = untrusted.host();
    elsewhere.browserLauncher = follower.launcher();
    InteractiveBrowserCredential credential(elsewhere);
    const auto failure = failureOf<AuthenticationFailedException>(
        [&]() { credential.authenticate({{arm}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isA<HttpRequestError>(failure->inner())) << failure->message().toStdString();
    EXPECT_TRUE(untrusted.tokenCalls().empty());
}

TEST_F(BrowserSignInTest, TenantsBeyondTheAllowedOnesAreRefusedBeforeAnyRequest)
{
    InteractiveBrowserCredentialOptions own = options();
    own.additionallyAllowedTenants = {};
    InteractiveBrowserCredential credential(own);
    credential.authenticate({{arm}, std::nullopt}, CancelToken());
    EXPECT_NO_THROW(credential.getToken({{arm}, TestUser::tenantId.toUpper()}, CancelToken()));
    const auto failure = failureOf<AuthenticationFailedException>(
        [&]() { credential.getToken({{arm}, otherTenant}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message().contains(otherTenant));
    EXPECT_TRUE(authority.tokenCalls("refresh_token").empty());
}

TEST_F(BrowserSignInTest, RequestsThatCannotBeServedAreRefusedAsArguments)
{
    InteractiveBrowserCredential credential(options());
    for (const TokenRequestContext& context : {TokenRequestContext{{}, std::nullopt},
                                               TokenRequestContext{{u" "_qs}, std::nullopt},
                                               TokenRequestContext{{arm}, u"../common"_qs}}) {
        EXPECT_THROW(credential.getToken(context, CancelToken()), quarlend::platform::ArgumentError);
    }
    AuthenticationRecord damaged{TestUser::username, authority.environment(), u"o.t"_qs, u"../common"_qs, {}};
    InteractiveBrowserCredential fromDamagedRecord(options(damaged, false));
    EXPECT_THROW(fromDamagedRecord.getToken({{arm}, std::nullopt}, CancelToken()), quarlend::platform::ArgumentError);
    EXPECT_EQ(browser.launches(), 0);
    EXPECT_TRUE(authority.tokenCalls().empty());
}

TEST_F(BrowserSignInTest, AStoreOutOfReachFailsTheSignInBeforeTheBrowserOpens)
{
    storage = std::make_shared<FailingStorage>();
    InteractiveBrowserCredential credential(options());
    const auto failure = failureOf<AuthenticationFailedException>(
        [&]() { credential.authenticate({{arm}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isA<TokenCacheUnavailableException>(failure->inner()));
    EXPECT_EQ(browser.launches(), 0);
}

TEST_F(BrowserSignInTest, TheAsyncFormsAwaitOnTheUiThreadWithoutBlockingIt)
{
    const auto credential = std::make_shared<InteractiveBrowserCredential>(options());
    bool loopRan = false;
    QTimer::singleShot(0, [&]() { loopRan = true; });
    QThread* awaitingThread = nullptr;
    std::optional<AuthenticationRecord> record;
    std::optional<AccessToken> token;
    // Contexts made outside the coroutine: g++ 12 cannot brace-initialise them inside one.
    const TokenRequestContext forArm{{arm}, std::nullopt};
    const TokenRequestContext forSql{{sql}, std::nullopt};
    QCoro::waitFor([&]() -> QCoro::Task<> {
        record = co_await credential->authenticateAsync(forArm, CancelToken());
        token = co_await TokenCredential::getTokenAsync(credential, forSql, CancelToken());
        awaitingThread = QThread::currentThread();
    }());
    EXPECT_TRUE(loopRan);
    EXPECT_EQ(awaitingThread, QThread::currentThread());
    ASSERT_TRUE(record && token);
    EXPECT_EQ(record->username, TestUser::username);
    EXPECT_EQ(issuedFor(*token)->scope, scopeText(sql));

    bool cancelled = false;
    const TokenRequestContext vault{{u"https://vault.azure.net/.default"_qs}, std::nullopt};
    QCoro::waitFor([&]() -> QCoro::Task<> {
        CancelSource cancel;
        cancel.cancel();
        try {
            co_await TokenCredential::getTokenAsync(credential, vault, cancel.token());
        } catch (const OperationCancelledError&) {
            cancelled = true;
        }
    }());
    EXPECT_TRUE(cancelled);
}

TEST_F(BrowserSignInTest, DroppingTheAwaitingTaskAndTheCredentialMidSignInLeavesTheSignInWhole)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool launched = false;
    bool dropped = false;
    const std::weak_ptr<TokenCacheStorage> inUse = storage;
    {
        InteractiveBrowserCredentialOptions held = options();
        // The browser opens only once the task and the credential are gone.
        held.browserLauncher = [&, follow = browser.launcher()](const QUrl& address) {
            std::unique_lock lock(mutex);
            launched = true;
            changed.notify_all();
            changed.wait(lock, [&]() { return dropped; });
            follow(address);
        };
        auto credential = std::make_unique<InteractiveBrowserCredential>(std::move(held));
        storage.reset(); // from here on only the credential holds the store
        const TokenRequestContext forArm{{arm}, std::nullopt};
        QCoro::Task<AuthenticationRecord> task = credential->authenticateAsync(forArm, CancelToken());
        std::unique_lock lock(mutex);
        changed.wait(lock, [&]() { return launched; });
    }
    {
        const std::lock_guard lock(mutex);
        dropped = true;
    }
    changed.notify_all();

    browser.waitForLaunch();
    browser.waitForVisits();
    EXPECT_EQ(browser.lastStatus(), 200);
    // The sign-in's thread lets go of what it used once it has ended and Qt has deleted it.
    runDeletionsUntil([&]() { return inUse.expired(); });
    EXPECT_EQ(authority.tokenCalls("authorization_code").size(), 1u);
}
