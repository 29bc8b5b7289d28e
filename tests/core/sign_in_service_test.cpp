/*
 * Checks how SignInService keeps a browser sign-in in a record file: what it reads back, what it
 * refuses and what it leaves on disk. The tests using the fixture point the service at an
 * account.json in a temporary folder. They either write that record themselves or have a sign-in
 * make it against a local test authority with a fake browser. Results are then judged from
 * outside, by the returned account, the exception type, file modes and links, and the diagnostic
 * log. Coroutines are driven to their end by runTask, so each step finishes before the next looks
 * at the files.
 */
#include "core/diagnostics/diagnostic_credential.h"
#include "core/diagnostics/diagnostic_log.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "core/identity/sign_in_service.h"
#include "entra/identity_exceptions.h"
#include "entra/token_cache_storage.h"
#include "platform/errors.h"

#include "../common/qt_print.h"
#include "../common/store_print.h"
#include "fake_browser.h"
#include "log_files.h"
#include "run_task.h"
#include "scoped_env.h"
#include "test_authority.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace quarlend::core;
using quarlend::core::testing::modeOf;
using quarlend::core::testing::runTask;
using quarlend::core::testing::ScopedUmask;
using quarlend::entra::MemoryTokenCacheStorage;
using quarlend::entra::testing::FakeBrowser;
using quarlend::entra::testing::TestAuthority;
using quarlend::entra::testing::TestUser;
using quarlend::platform::CancelToken;
using quarlend::platform::InvalidOperationError;

namespace {

// Gives each test its own empty folder, so a test starts with no record unless it writes one. The
// diagnostic log is switched through static calls and is therefore shared by the process, which is
// why it is turned on and off around each test.
class SignInServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        recordPath = folder.filePath(u"account.json"_qs);
        DiagnosticLog::turnOn(folder.filePath(u"logs"_qs));
    }
    // Runs before the fixture's members are destroyed, so the log is off by the time QTemporaryDir
    // deletes the folder holding it.
    void TearDown() override { DiagnosticLog::turnOff(); }

    // Signs in at the test authority, the browser being a person who signs in, the token cache in memory.
    static void signInThrough(SignInService& service, TestAuthority& authority, FakeBrowser& browser)
    {
        // The hook holds references to authority and browser, so both must outlive the service's
        // use of it. Tests declare them before the service, which makes them be destroyed after
        // it.
        service.setBrowserOptionsHook([&](quarlend::entra::InteractiveBrowserCredentialOptions& options) {
            options.authorityHost = authority.host();
            options.browserLauncher = browser.launcher();
            // Dereferences the persistence options, so they must already be set when the hook
            // runs. Each run of the hook starts with an empty cache.
            options.tokenCachePersistenceOptions->storage = std::make_shared<MemoryTokenCacheStorage>();
        });
    }

    // Joins the text of the log files that can be opened. One that cannot be opened adds nothing,
    // so the loss shows up as a missing line in the caller's expectation.
    QString logText() const
    {
        QString text;
        const QDir logs(folder.filePath(u"logs"_qs));
        for (const QString& name : logs.entryList({u"*.log"_qs}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Opening with WriteOnly empties an existing file, so a later call leaves only its own text.
    // The file closes on return, which puts the bytes on disk before a service reads them. A
    // failed assertion here ends only this helper, not the calling test.
    void writeRecord(const QByteArray& text) const
    {
        QFile file(recordPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir folder;
    QString recordPath;
};

const QByteArray recordJson =
    R"({"username":"ann@contoso.example","authority":"login.microsoftonline.com","homeAccountId":"o.t","tenantId":"t1","clientId":"04b07795-8ddb-461a-bbee-02f9e1bf7b46","version":"1.0"})";

TEST_F(SignInServiceTest, WithoutARecordANonInteractiveServiceAsksForASignIn)
{
    SignInService service(recordPath, false);
    EXPECT_THROW(runTask(service.getCredentialAsync(SignInMode::Browser, CancelToken())),
                 SignInRequiredException);
    EXPECT_TRUE(logText().contains(u"[SignIn] No remembered browser sign-in, so sign in is needed."_qs));
    EXPECT_FALSE(QFile::exists(recordPath));
}

// A damaged record counts as no sign-in, and is copied aside first: the next sign-in replaces it.
TEST_F(SignInServiceTest, ADamagedRecordCountsAsNoSignInAndIsCopiedAside)
{
    writeRecord("this is not json");
    SignInService service(recordPath, false);
    EXPECT_EQ(runTask(service.getAccountAsync(CancelToken())), std::nullopt);
    EXPECT_THROW(runTask(service.getCredentialAsync(SignInMode::Browser, CancelToken())),
                 SignInRequiredException);
    QFile copy(recordPath + u".damaged"_qs);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("this is not json"));
    // The problem names the copy, account.json.damaged, not the record itself.
    EXPECT_EQ(service.problem(), (quarlend::platform::StoreProblem{
                                     quarlend::platform::StoreProblem::Kind::DamagedSetAside, copy.fileName()}));
}

TEST_F(SignInServiceTest, OnlyTextThatIsNotJsonCountsAsNoSignInWhileAnotherShapeOrVersionFails)
{
    struct Case {
        QByteArray text;
        bool damaged; // true: reads as signed out (null, as a sign-out through a link leaves, too); false: InvalidOperationError
    };
    // The first three texts do not parse. The failing ones do parse, but have the wrong outer
    // shape, a field of the wrong type (version as the number 1), or the version "2.0" where
    // recordJson has "1.0".
    const Case cases[] = {
        {"", true},
        {"{\"username\":", true},
        {"this is not json", true},
        {"[]", false},
        {"null", true},
        {"\"ann\"", false},
        {"{\"username\":42}", false},
        {"{\"tenantId\":[\"t1\"]}", false},
        {"{\"version\":1}", false},
        {"{\"username\":\"ann\",\"version\":\"2.0\"}", false},
    };
    for (const Case& c : cases) {
        // The expectations are shared by all rows, so the trace is what tells which text failed.
        SCOPED_TRACE(c.text.toStdString());
        writeRecord(c.text);
        // A new service for each row keeps what an earlier one read from deciding the result.
        SignInService service(recordPath, false);
        if (c.damaged) {
            EXPECT_EQ(runTask(service.getAccountAsync(CancelToken())), std::nullopt);
            EXPECT_THROW(runTask(service.getCredentialAsync(SignInMode::Browser, CancelToken())),
                         SignInRequiredException);
        } else {
            EXPECT_THROW(runTask(service.getAccountAsync(CancelToken())), InvalidOperationError);
            EXPECT_THROW(runTask(service.getCredentialAsync(SignInMode::Browser, CancelToken())),
                         InvalidOperationError);
        }
    }
}

TEST_F(SignInServiceTest, ASignInIsRememberedInAFileOnlyTheUserCanRead)
{
    TestAuthority authority;
    FakeBrowser browser(authority.caPem());
    // With this mask and an open folder, a file created in the ordinary way would get 0666 & ~022
    // = 0644. Finding 0600 below therefore shows that the service narrows the mode itself.
    const ScopedUmask usual(022);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    SignInService service(recordPath, false);
    signInThrough(service, authority, browser);

    const SignInAccount account = runTask(service.signInAsync(CancelToken()));
    EXPECT_EQ(account, (SignInAccount{TestUser::username, TestUser::tenantId}));
    EXPECT_EQ(modeOf(recordPath), 0600u);
    EXPECT_EQ(runTask(service.getAccountAsync(CancelToken())), account);
    EXPECT_TRUE(logText().contains(u"[SignIn] Signed in, in tenant "_qs + TestUser::tenantId + u'.'));
}

// A record that cannot be read may be the person's sign-in: it is never written over, so a sign-in is refused,
// before any browser opens, with the reason.
TEST_F(SignInServiceTest, ARecordThatCannotBeReadRefusesASignInBeforeTheBrowserOpens)
{
    TestAuthority authority;
    FakeBrowser browser(authority.caPem());
    // EIO, whoever runs the test: the process's memory at address 0 is never mapped.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, recordPath));
    SignInService service(recordPath, false);
    signInThrough(service, authority, browser);

    EXPECT_THROW(runTask(service.getAccountAsync(CancelToken())), quarlend::platform::IoError);
    // A try block instead of EXPECT_THROW, because the message is compared too.
    try {
        runTask(service.signInAsync(CancelToken()));
        ADD_FAILURE() << "the sign-in was made";
    } catch (const quarlend::platform::IoError& e) {
        EXPECT_EQ(e.message(), u"The sign-in record could not be read. No change is saved until the file can be read "
                               u"and Quarlend is started again."_qs);
    }
    EXPECT_EQ(browser.launches(), 0);
    EXPECT_TRUE(QFileInfo(recordPath).isSymLink());
}

// A record kept elsewhere through a link (a synced folder) stays the person's link: a sign-in replaces the file it
// leads to, in that file's own folder, and a sign-out leaves that file holding no sign-in.
TEST_F(SignInServiceTest, ARecordBehindALinkIsWrittenThroughItAndTheLinkStays)
{
    TestAuthority authority;
    FakeBrowser browser(authority.caPem());
    const QString synced = folder.filePath(u"synced"_qs);
    ASSERT_TRUE(QDir().mkpath(synced));
    const QString target = synced + u"/account.json"_qs;
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write(recordJson);
    // Closing flushes the buffered record, so the service finds the whole earlier sign-in behind
    // the link.
    earlier.close();
    ASSERT_TRUE(QFile::link(target, recordPath));
    SignInService service(recordPath, false);
    signInThrough(service, authority, browser);

    const SignInAccount account = runTask(service.signInAsync(CancelToken()));
    EXPECT_EQ(account, (SignInAccount{TestUser::username, TestUser::tenantId}));
    // Had the sign-in replaced the link with a plain file, symLinkTarget would be empty here.
    EXPECT_EQ(QFileInfo(recordPath).symLinkTarget(), target);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(runTask(service.getAccountAsync(CancelToken())), account);

    EXPECT_TRUE(service.signOut());
    EXPECT_EQ(QFileInfo(recordPath).symLinkTarget(), target);
    EXPECT_EQ(runTask(service.getAccountAsync(CancelToken())), std::nullopt);
    // The file still exists after the first sign-out but holds no sign-in, so there is nothing
    // left to forget.
    EXPECT_FALSE(service.signOut());
    // Hidden files are listed too, so a leftover temporary file or a .damaged copy would fail
    // this.
    EXPECT_EQ(QDir(synced).entryList(QDir::Files | QDir::Hidden), QStringList{u"account.json"_qs});
    EXPECT_EQ(service.problem(), std::nullopt);
}

TEST_F(SignInServiceTest, ARememberedRecordGivesItsAccountAndALoggingCredential)
{
    writeRecord(recordJson);
    SignInService service(recordPath, false);
    const std::optional<SignInAccount> account = runTask(service.getAccountAsync(CancelToken()));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->userName, u"ann@contoso.example"_qs);
    EXPECT_EQ(account->tenantId, u"t1"_qs);
    EXPECT_EQ(account->toString(), u"SignInAccount { UserName = ann@contoso.example, TenantId = t1 }"_qs);

    const auto credential = runTask(service.getCredentialAsync(SignInMode::Browser, CancelToken()));
    // The cast proves that the credential is wrapped for logging. The raw pointer is valid only
    // while credential lives.
    const auto* logged = dynamic_cast<const DiagnosticCredential*>(credential.get());
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(logged->label(), u"the browser sign-in"_qs);
}

TEST_F(SignInServiceTest, TheAzureCliCredentialIsHandedOutWithoutCheckingTheCli)
{
    const QByteArray path = qgetenv("PATH");
    // No az can be found on this path, so a lookup of the tool while handing out the credential
    // would fail the test.
    qputenv("PATH", QByteArray("/nonexistent"));
    SignInService service(recordPath, false);
    const auto credential = runTask(service.getCredentialAsync(SignInMode::AzureCli, CancelToken()));
    qputenv("PATH", path);
    const auto* logged = dynamic_cast<const DiagnosticCredential*>(credential.get());
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(logged->label(), u"az login"_qs);
}

TEST_F(SignInServiceTest, SigningOutTwiceForgetsOnce)
{
    writeRecord(recordJson);
    SignInService service(recordPath, false);
    EXPECT_TRUE(service.signOut());
    EXPECT_FALSE(service.signOut());
    // A plain record is removed altogether, unlike one behind a link, whose file stays.
    EXPECT_FALSE(QFile::exists(recordPath));
}

TEST(SignInServiceFailures, ATokenCacheThatCannotReachTheStoreIsASecureStoreFailureAnywhereInTheChain)
{
    // The store failure sits two levels below the outer exception, so looking only at the first
    // cause would miss it.
    const auto nested = std::make_exception_ptr(quarlend::entra::AuthenticationFailedException(
        u"Sign-in failed."_qs,
        std::make_exception_ptr(quarlend::platform::Error(
            u"outer"_qs, std::make_exception_ptr(quarlend::entra::TokenCacheUnavailableException(u"no store"_qs))))));
    EXPECT_TRUE(SignInService::isSecureStoreFailure(nested));
    // Same outer type but no store failure inside, so the type of the outer exception alone must
    // not decide.
    const auto plain = std::make_exception_ptr(quarlend::entra::AuthenticationFailedException(u"Refused."_qs));
    EXPECT_FALSE(SignInService::isSecureStoreFailure(plain));
    EXPECT_FALSE(SignInService::isSecureStoreFailure(nullptr));
}

} // namespace
