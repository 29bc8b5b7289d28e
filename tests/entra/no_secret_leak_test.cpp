// Tokens, codes, refresh tokens and PKCE verifiers go nowhere but into the token cache: not into any Qt
// log line (Qt's own debug output switched on), not into a failure's text, not into a file.
#include "entra/interactive_browser_credential.h"

#include "entra/identity_exceptions.h"
#include "entra/token_cache_storage.h"
#include "../common/qt_print.h"
#include "fake_browser.h"
#include "test_authority.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <mutex>

using namespace quarlend::entra;
using namespace quarlend::entra::testing;
using quarlend::platform::CancelToken;

namespace {

std::mutex linesMutex;
QStringList lines;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const std::lock_guard lock(linesMutex);
    lines.append(message);
}

// The messages of a failure and of everything inside it.
QStringList textsOf(std::exception_ptr failure)
{
    QStringList texts;
    while (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const quarlend::platform::Error& error) {
            texts.append(error.message());
            failure = error.inner();
        } catch (const std::exception& error) {
            texts.append(QString::fromUtf8(error.what()));
            failure = nullptr;
        }
    }
    return texts;
}

template <typename Work>
void collectFailure(QStringList& texts, Work&& work)
{
    try {
        work();
        ADD_FAILURE() << "expected a failure";
    } catch (...) {
        texts += textsOf(std::current_exception());
    }
}

// Every file below the (private) home folder.
QStringList filesUnderHome()
{
    QStringList contents;
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            contents.append(QString::fromLatin1(file.readAll()));
    }
    return contents;
}

} // namespace

TEST(NoSecretLeakTest, NoTokenCodeOrVerifierReachesALogLineAFailureTextOrAFile)
{
    const QString arm = u"https://management.azure.com/.default"_qs;
    const QString sql = u"https://database.windows.net//.default"_qs;
    TestAuthority authority;
    FakeBrowser browser(authority.caPem());
    auto storage = std::make_shared<MemoryTokenCacheStorage>();
    InteractiveBrowserCredentialOptions options;
    options.authorityHost = authority.host();
    options.browserLauncher = browser.launcher();
    options.tokenCachePersistenceOptions = TokenCachePersistenceOptions{u"quarlend"_qs, storage};
    options.additionallyAllowedTenants = {u"*"_qs};

    QStringList failureTexts;
    QLoggingCategory::setFilterRules(u"*.debug=true"_qs);
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        InteractiveBrowserCredential credential(options);
        credential.authenticate({{arm}, std::nullopt}, CancelToken());
        credential.getToken({{sql}, std::nullopt}, CancelToken());
        authority.refuseRefreshTokens("invalid_grant", 400);
        options.authenticationRecord = credential.authenticate({{arm}, std::nullopt}, CancelToken());
        options.disableAutomaticAuthentication = true;
        InteractiveBrowserCredential later(options);
        const TokenRequestContext vault{{u"https://vault.azure.net/.default"_qs}, std::nullopt};
        collectFailure(failureTexts, [&]() { later.getToken(vault, CancelToken()); });
        authority.refuseSignIns("access_denied", "AADSTS65004: User declined.");
        collectFailure(failureTexts, [&]() { credential.authenticate({{arm}, std::nullopt}, CancelToken()); });
        browser.waitForVisits();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const QStringList secrets = authority.secrets();
    ASSERT_GE(secrets.size(), 10);
    EXPECT_EQ(failureTexts.size(), 3); // the required sign-in with the refusal inside, the declined sign-in
    // The one place they are kept.
    const QString cache = QString::fromUtf8(storage->read(CancelToken()));
    EXPECT_TRUE(std::any_of(secrets.begin(), secrets.end(), [&](const QString& s) { return cache.contains(s); }));
    const QStringList files = filesUnderHome();
    const std::lock_guard lock(linesMutex);
    for (const QString& secret : secrets) {
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << "log line: " << line.toStdString();
        for (const QString& text : failureTexts)
            EXPECT_FALSE(text.contains(secret)) << "failure: " << text.toStdString();
        for (const QString& content : files)
            EXPECT_FALSE(content.contains(secret)) << "a file under " << QDir::homePath().toStdString();
    }
}
