#include "core/diagnostics/diagnostic_credential.h"
#include "core/diagnostics/diagnostic_log.h"
#include "entra/identity_exceptions.h"
#include "platform/errors.h"
#include "../common/qt_print.h"
#include "log_files.h"
#include "run_task.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using quarlend::core::DiagnosticCredential;
using quarlend::core::DiagnosticLog;
using quarlend::core::testing::readLines;
using quarlend::core::testing::readText;
using quarlend::core::testing::runTask;
using quarlend::entra::AccessToken;
using quarlend::entra::AuthenticationFailedException;
using quarlend::entra::TokenCredential;
using quarlend::entra::TokenRequestContext;
using quarlend::platform::CancelSource;
using quarlend::platform::CancelToken;
using quarlend::platform::OperationCancelledError;

namespace {

// Hands out what the test says and keeps what it was asked.
class ScriptedCredential : public TokenCredential {
public:
    AccessToken getToken(const TokenRequestContext& context, const CancelToken& cancel) override
    {
        askedFor = context;
        askedWithCancel = cancel.canBeCancelled();
        if (failure)
            std::rethrow_exception(failure);
        return token;
    }

    AccessToken token;
    std::exception_ptr failure;
    std::optional<TokenRequestContext> askedFor;
    bool askedWithCancel = false;
};

const QString bearer = u"eyJ0eXAiOiJKV1QifQ.eyJhdWQiOiJodHRwczovL2RhdGFiYXNlIn0.c2lnbmF0dXJl"_qs;

class DiagnosticCredentialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLog::turnOff();
        ASSERT_TRUE(temp.isValid());
        const std::optional<QString> path = DiagnosticLog::turnOn(temp.path() + u"/logs"_qs);
        ASSERT_TRUE(path);
        logPath = *path;
        inner->token = {bearer, QDateTime(QDate(2030, 5, 6), QTime(9, 8, 7), QTimeZone(3600 * 2))};
    }
    void TearDown() override { DiagnosticLog::turnOff(); }

    QStringList entries() const { return readLines(logPath).mid(4); }

    QTemporaryDir temp;
    QString logPath;
    std::shared_ptr<ScriptedCredential> inner = std::make_shared<ScriptedCredential>();
};

const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z \[Token\] )");

} // namespace

TEST_F(DiagnosticCredentialTest, LogsEachTokenWithScopesTenantLabelAndExpiry)
{
    struct Case {
        TokenRequestContext context;
        QString label;
        QString logged; // between "Got a token for " and " in <n> ms"
    };
    const Case cases[] = {
        {{{u"https://database.windows.net//.default"_qs}, u"72f988bf-tenant"_qs},
         u"az login"_qs,
         u"https://database.windows.net//.default in tenant 72f988bf-tenant with az login"_qs},
        {{{u"https://management.azure.com/.default"_qs, u"offline_access"_qs}, std::nullopt},
         u"the browser sign-in"_qs,
         u"https://management.azure.com/.default offline_access in the home tenant with the browser sign-in"_qs},
        {{{u"s"_qs}, u""_qs}, u"az login"_qs, u"s in the home tenant with az login"_qs},
        {{{u"s"_qs}, u" \t"_qs}, u"az login"_qs, u"s in the home tenant with az login"_qs},
        // Outside texts holding what QString::arg would read as its own markers.
        {{{u"https://x%2Fy/.default"_qs}, u"t%3"_qs}, u"label %1"_qs,
         u"https://x%2Fy/.default in tenant t%3 with label %1"_qs},
    };
    for (const Case& c : cases) {
        DiagnosticCredential credential(inner, c.label);
        CancelSource cancel;
        EXPECT_EQ(credential.getToken(c.context, cancel.token()), inner->token);
        EXPECT_EQ(inner->askedFor, c.context);
        EXPECT_TRUE(inner->askedWithCancel);
        const QString line = entries().value(entries().size() - 1);
        EXPECT_TRUE(QRegularExpression(stamp + u"Got a token for "_qs + QRegularExpression::escape(c.logged) +
                                       u" in \\d+ ms, good until 07:08:07 UTC$"_qs)
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    }
    EXPECT_EQ(entries().size(), 5);
    EXPECT_FALSE(readText(logPath).contains(bearer));
}

TEST_F(DiagnosticCredentialTest, AFailureIsLoggedAndPassedOnUnchanged)
{
    const auto failure = std::make_exception_ptr(AuthenticationFailedException(
        u"AADSTS70043: The refresh token has expired. refresh_token=0.AXoA-secret"_qs));
    inner->failure = failure;
    DiagnosticCredential credential(inner, u"the browser sign-in"_qs);
    try {
        credential.getToken({{u"s/.default"_qs}, u"t1"_qs}, {});
        FAIL() << "no failure";
    } catch (const AuthenticationFailedException&) {
        EXPECT_EQ(std::current_exception(), failure);
    }
    const QStringList lines = entries();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].mid(lines[0].indexOf(u"] "_qs) + 2),
              u"A token for s/.default in tenant t1 with the browser sign-in failed: "
              "quarlend::entra::AuthenticationFailedException: AADSTS70043: The refresh token has expired. "
              "refresh_token=***"_qs);
}

TEST_F(DiagnosticCredentialTest, ACancellationIsPassedOnWithoutALine)
{
    inner->failure = std::make_exception_ptr(OperationCancelledError());
    DiagnosticCredential credential(inner, u"az login"_qs);
    EXPECT_THROW(credential.getToken({{u"s"_qs}, std::nullopt}, {}), OperationCancelledError);
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(DiagnosticCredentialTest, TheAsynchronousRequestIsLoggedToo)
{
    const auto credential = std::make_shared<DiagnosticCredential>(inner, u"az login"_qs);
    EXPECT_EQ(runTask(TokenCredential::getTokenAsync(credential, {{u"s"_qs}, std::nullopt}, {})), inner->token);
    ASSERT_EQ(entries().size(), 1);
    EXPECT_TRUE(entries()[0].contains(u"Got a token for s in the home tenant with az login in "_qs));
}
