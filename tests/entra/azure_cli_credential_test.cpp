// The Azure CLI credential against a fake `az` put first on the PATH.
#include "entra/azure_cli_credential.h"

#include "entra/identity_exceptions.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "failure_of.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace quarlend::entra;
using namespace quarlend::entra::testing;
using quarlend::platform::ArgumentError;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::OperationCancelledError;
using quarlend::platform::TimeoutError;

namespace {

const QString sql = u"https://database.windows.net//.default"_qs;

// A folder holding an `az` script, put first on the PATH while the fixture lives. The script writes its
// arguments, one a line, to args.txt and its process id to pid.txt, then does what the test says.
class AzureCliTest : public ::testing::Test {
protected:
    QTemporaryDir bin;
    QByteArray savedPath = qgetenv("PATH");

    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    void fakeAz(const QByteArray& body)
    {
        QFile script(bin.filePath(u"az"_qs));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(bin.path()) + "/args.txt\"\n"
                     "echo $$ > \"" + QFile::encodeName(bin.path()) + "/pid.txt\"\n" + body);
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }

    QStringList arguments() const
    {
        QFile file(bin.filePath(u"args.txt"_qs));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Whether the process whose id the fake wrote to this file still runs. A killed process whose parent
    // is gone may stay a zombie until the system reaps it: that counts as ended.
    bool stillRuns(const QString& pidFile) const
    {
        QFile file(bin.filePath(pidFile));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QFile stat(u"/proc/"_qs + QString::fromLatin1(file.readAll().trimmed()) + u"/stat"_qs);
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray fields = stat.readAll();
        const qsizetype end = fields.lastIndexOf(')');
        return end >= 0 && fields.size() > end + 2 && fields[end + 2] != 'Z';
    }
    bool fakeStillRuns() const { return stillRuns(u"pid.txt"_qs); }
};

} // namespace

TEST_F(AzureCliTest, GetsTheTokenWithTheResourceAndTenantAsArguments)
{
    fakeAz(R"(echo '{"accessToken":"cli-token","expiresOn":"2030-01-01 00:00:00.000000",)"
           R"("expires_on":1893456000,"tenant":"t","tokenType":"Bearer"}')");
    AzureCliCredential credential;
    const AccessToken token = credential.getToken({{sql}, u"contoso.onmicrosoft.com"_qs}, CancelToken());
    EXPECT_EQ(token.token, u"cli-token"_qs);
    EXPECT_EQ(token.expiresOn, QDateTime::fromSecsSinceEpoch(1893456000, Qt::UTC));
    EXPECT_EQ(arguments(), (QStringList{u"account"_qs, u"get-access-token"_qs, u"--output"_qs, u"json"_qs,
                                        u"--resource"_qs, u"https://database.windows.net/"_qs, u"--tenant"_qs,
                                        u"contoso.onmicrosoft.com"_qs}));
}

TEST_F(AzureCliTest, ReadsTheLocalExpiryOfOlderClis)
{
    fakeAz(R"(echo '{"accessToken":"cli-token","expiresOn":"2030-06-01 14:36:22.000000"}')");
    const AccessToken token = AzureCliCredential().getToken({{u"api://app/read"_qs}, std::nullopt}, CancelToken());
    EXPECT_EQ(token.expiresOn, QDateTime(QDate(2030, 6, 1), QTime(14, 36, 22), Qt::LocalTime).toUTC());
    EXPECT_EQ(arguments().mid(4), (QStringList{u"--scope"_qs, u"api://app/read"_qs}));
}

TEST_F(AzureCliTest, ShapesTheCliFailuresIntoClearOnes)
{
    struct Case {
        const char* name;
        QByteArray script;
        bool unavailable;
        QString message;
    };
    const Case cases[]{
        {"not logged in", "echo \"ERROR: Please run 'az login' to setup account.\" >&2\nexit 1\n", true,
         u"ERROR: Please run 'az login' to setup account."_qs},
        {"warning first", "echo 'WARNING: a new version' >&2\necho 'ERROR: AADSTS50076: MFA needed.' >&2\nexit 1\n",
         false, u"The Azure CLI could not get a token: ERROR: AADSTS50076: MFA needed."_qs},
        {"silent failure", "exit 3\n", false, u"The Azure CLI failed with exit code 3."_qs},
        {"not a token", "echo 'Hello there'\n", false, u"The Azure CLI's answer could not be read as a token."_qs},
        {"no token member", "echo '{\"expires_on\":1893456000}'\n", false,
         u"The Azure CLI's answer could not be read as a token."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeAz(c.script);
        const std::exception_ptr failure =
            thrownBy([&]() { AzureCliCredential().getToken({{sql}, std::nullopt}, CancelToken()); });
        EXPECT_TRUE(isA<AuthenticationFailedException>(failure));
        EXPECT_EQ(quarlend::platform::messageOf(failure), c.message);
        EXPECT_EQ(isA<CredentialUnavailableException>(failure), c.unavailable);
    }
}

TEST_F(AzureCliTest, AMissingCliIsUnavailable)
{
    qputenv("PATH", QFile::encodeName(bin.path()));
    const auto failure = failureOf<CredentialUnavailableException>(
        [&]() { AzureCliCredential().getToken({{sql}, std::nullopt}, CancelToken()); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message().startsWith(u"The Azure CLI (az) is not installed"_qs));
}

TEST_F(AzureCliTest, ACliThatHangsIsKilledAtTheTimeOut)
{
    fakeAz("exec sleep 60\n");
    const auto failure = failureOf<AuthenticationFailedException>([&]() {
        AzureCliCredentialOptions options;
        options.processTimeout = std::chrono::milliseconds(300);
        AzureCliCredential(options).getToken({{sql}, std::nullopt}, CancelToken());
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), u"The Azure CLI did not answer within 300 milliseconds."_qs);
    EXPECT_TRUE(isA<TimeoutError>(failure->inner()));
    EXPECT_FALSE(fakeStillRuns());
}

TEST_F(AzureCliTest, CancellingKillsTheCliAndWhatItStarted)
{
    fakeAz("sleep 60 &\necho $! > \"$(dirname \"$0\")/child.txt\"\nwait\n");
    CancelSource cancel;
    std::exception_ptr failure;
    std::thread request([&]() {
        try {
            AzureCliCredential().getToken({{sql}, std::nullopt}, cancel.token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    while (!QFile::exists(bin.filePath(u"child.txt"_qs)))
        std::this_thread::yield();
    cancel.cancel();
    request.join();
    EXPECT_TRUE(isA<OperationCancelledError>(failure));
    EXPECT_FALSE(fakeStillRuns());
    // SIGKILL reaches a process that is not our child a moment later; it must end, whenever that is.
    QDeadlineTimer patience(std::chrono::seconds(10));
    while (stillRuns(u"child.txt"_qs) && !patience.hasExpired())
        std::this_thread::yield();
    EXPECT_FALSE(stillRuns(u"child.txt"_qs));
}

TEST_F(AzureCliTest, RequestsTheArgumentsCannotSafelyCarryNeverRunTheCli)
{
    fakeAz("echo ran\n");
    const TokenRequestContext refused[]{
        {{}, std::nullopt},
        {{sql, sql}, std::nullopt},
        {{u"--debug"_qs}, std::nullopt},
        {{u"https://x/.default; rm -rf /"_qs}, std::nullopt},
        {{u"/.default"_qs}, std::nullopt},
        {{sql}, u"-t"_qs},
        {{sql}, u"t $(id)"_qs},
    };
    for (const TokenRequestContext& context : refused)
        EXPECT_THROW(AzureCliCredential().getToken(context, CancelToken()), ArgumentError)
            << context.scopes.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(bin.filePath(u"args.txt"_qs)));
}

TEST_F(AzureCliTest, ATenantOfItsOwnLimitsTheTenantsARequestMayName)
{
    fakeAz(R"(echo '{"accessToken":"cli-token","expires_on":1893456000}')");
    AzureCliCredentialOptions options;
    options.tenantId = u"home"_qs;
    AzureCliCredential own(options);
    EXPECT_EQ(own.arguments({{sql}, std::nullopt}).mid(6), (QStringList{u"--tenant"_qs, u"home"_qs}));
    EXPECT_NO_THROW(own.getToken({{sql}, u"HOME"_qs}, CancelToken()));
    EXPECT_THROW(own.getToken({{sql}, u"other"_qs}, CancelToken()), AuthenticationFailedException);
    options.additionallyAllowedTenants = {u"*"_qs};
    AzureCliCredential any(options);
    EXPECT_EQ(any.arguments({{sql}, u"other"_qs}).mid(6), (QStringList{u"--tenant"_qs, u"other"_qs}));
}
