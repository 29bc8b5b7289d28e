/*
 * Checks what the account view model shows and which credential it hands out as records, settings
 * and sign-ins change. Tests put files in place through AccountSetup, run a refresh or a command,
 * and compare a Shown snapshot with the expected one; labelOf tells a browser credential from one
 * of az login. Work that is to finish first goes through runTask. Tests that look into a running
 * sign-in keep the browser in Stay mode, start the command with execute() and wait for conditions,
 * and they let the command end before the setup is destroyed.
 */
#include "desktop/account/account_view_model.h"

#include "core/diagnostics/diagnostic_credential.h"
#include "core/identity/sign_in_service.h"
#include "platform/errors.h"
#include "platform/fire_and_forget.h"

#include "../../common/qt_print.h"
#include "../../common/run_task.h"
#include "../wait_until.h"
#include "account_setup.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace quarlend::desktop;
using quarlend::core::DiagnosticCredential;
using quarlend::core::SignInRequiredException;
using quarlend::desktop::testing::AccountSetup;
using quarlend::desktop::testing::waitUntil;
using quarlend::entra::TokenCredential;
using quarlend::entra::testing::FakeBrowser;
using quarlend::entra::testing::TestUser;
using quarlend::platform::CancelToken;
using quarlend::testing::runTask;

namespace {

const QString ann = u"ann.lee@contoso.example"_qs;

// What the account shows, compared as a whole.
struct Shown {
    bool isSignedIn;
    QString accountText;
    std::optional<QString> initials;
    std::optional<QString> userName;
    std::optional<QString> tenantText;
    std::optional<QString> error;

    // Compares every field, so a test also notices a change in one it did not mean to touch. A new
    // field has to be added to shownBy and PrintTo as well.
    bool operator==(const Shown&) const = default;
};

// Prints "none" for a missing value, which keeps it apart from an empty string. It has to stand
// before the overload for Shown, which calls it.
void PrintTo(const std::optional<QString>& text, std::ostream* os)
{
    if (text)
        PrintTo(*text, os);
    else
        *os << "none";
}

// gtest finds this overload through the namespace of Shown and uses it when a comparison fails.
void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << "{signedIn " << shown.isSignedIn << ", ";
    PrintTo(shown.accountText, os);
    for (const auto* text : {&shown.initials, &shown.userName, &shown.tenantText, &shown.error}) {
        *os << ", ";
        PrintTo(*text, os);
    }
    *os << '}';
}

Shown shownBy(const AccountViewModel& model)
{
    // The order must match the fields of Shown: the last four have the same type, so two swapped
    // values would still compile.
    return {model.isSignedIn(), model.accountText(), model.initials(), model.userName(), model.tenantText(),
            model.error()};
}

QString labelOf(const std::shared_ptr<TokenCredential>& credential)
{
    // The cast gives null for a null credential or one of another type. The label is then empty
    // and fails the comparison with an expected name.
    const auto* logged = dynamic_cast<const DiagnosticCredential*>(credential.get());
    return logged ? logged->label() : QString();
}

// Whether asking for the credential fails with this failure.
template <typename Failure>
bool credentialFailsWith(AccountViewModel& model)
{
    // Only the given failure counts as true. Success gives false, and another exception leaves the
    // function and fails the test.
    try {
        runTask(model.getCredentialAsync(CancelToken()));
    } catch (const Failure&) {
        return true;
    }
    return false;
}

// The base for expected values: tests copy it and set only the error.
const Shown signedOut{false, u"Not signed in"_qs, std::nullopt, std::nullopt, std::nullopt, std::nullopt};

} // namespace

TEST(AccountViewModelTest, StartsSignedOut)
{
    AccountSetup setup;
    EXPECT_EQ(shownBy(setup.model), signedOut);
    EXPECT_FALSE(setup.model.isBusy());
    EXPECT_TRUE(setup.model.signInCommand()->canExecute());
    EXPECT_FALSE(setup.model.signInCancelCommand()->canExecute());
}

TEST(AccountViewModelTest, RefreshShowsTheRememberedAccountInTheTenantOfTheSettingsFirst)
{
    struct Case {
        const char* name;
        std::optional<QString> settingsTenant;
        QString tenantText;
    };
    // The record says t1 in both cases. Without a tenant in the settings that one is shown; with
    // contoso.onmicrosoft.com there, the settings win.
    const Case cases[] = {
        {"no tenant in the settings", std::nullopt, u"Tenant t1"_qs},
        {"a tenant in the settings", u"contoso.onmicrosoft.com"_qs, u"Tenant contoso.onmicrosoft.com"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountSetup setup;
        setup.writeRecord(ann, u"t1"_qs);
        setup.saveSettings(c.settingsTenant, false);
        // Set before the refresh to show that finding an account clears an older error.
        setup.model.setError(u"Sign in failed: earlier"_qs);
        QSignalSpy usesAzureCli(&setup.model, &AccountViewModel::usesAzureCliChanged);
        runTask(setup.model.refreshAsync(CancelToken()));
        EXPECT_EQ(shownBy(setup.model),
                  (Shown{true, u"Signed in as ann.lee@contoso.example"_qs, u"AL"_qs, ann, c.tenantText, std::nullopt}));
        EXPECT_EQ(usesAzureCli.count(), 1);
        EXPECT_FALSE(setup.model.usesAzureCli());
    }
}

// No record, or one that is not JSON, is no remembered sign-in; an error shown before stays.
TEST(AccountViewModelTest, RefreshWithoutAUsableRecordShowsSignedOut)
{
    for (const char* record : {"", "this is not json"}) {
        SCOPED_TRACE(record);
        AccountSetup setup;
        setup.writeRecord(ann, u"t1"_qs);
        // The first refresh signs the model in, so the second one has to take the account away
        // again and cannot pass by doing nothing.
        runTask(setup.model.refreshAsync(CancelToken()));
        // An empty string stands for no file: its first character is the terminating zero, so the
        // record is removed. The other text overwrites the record, and the file is closed at the
        // end of this block, before the refresh reads it.
        if (*record) {
            QFile file(setup.recordPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(record);
        } else {
            ASSERT_TRUE(QFile::remove(setup.recordPath()));
        }
        // Has to follow the first refresh, which would clear it.
        setup.model.setError(u"earlier"_qs);
        runTask(setup.model.refreshAsync(CancelToken()));
        Shown expected = signedOut;
        expected.error = u"earlier"_qs;
        EXPECT_EQ(shownBy(setup.model), expected);
    }
}

TEST(AccountViewModelTest, RefreshFailuresPassToTheCaller)
{
    AccountSetup setup;
    // A record that cannot be read: EIO, whoever runs the test, as the process's memory at address 0 is never mapped.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, setup.recordPath()));
    EXPECT_THROW(runTask(setup.model.refreshAsync(CancelToken())), quarlend::platform::Error);
    // Unlike a missing record, a failed read is thrown, and the model keeps the state it had.
    EXPECT_EQ(shownBy(setup.model), signedOut);
}

TEST(AccountViewModelTest, TheCredentialIsMadeOnceUntilTheNextRefresh)
{
    AccountSetup setup;
    setup.writeRecord(ann, u"t1"_qs);
    // No refresh comes before this: the request finds the record by itself.
    const auto first = runTask(setup.model.getCredentialAsync(CancelToken()));
    ASSERT_TRUE(first);
    EXPECT_EQ(runTask(setup.model.getCredentialAsync(CancelToken())), first);
    runTask(setup.model.refreshAsync(CancelToken()));
    const auto afterRefresh = runTask(setup.model.getCredentialAsync(CancelToken()));
    // The variable first still holds the old credential, so a new one cannot get the same address
    // and the pointers can be compared.
    EXPECT_NE(afterRefresh, first);
    EXPECT_EQ(labelOf(afterRefresh), u"the browser sign-in"_qs);
}

// In browser mode without a remembered sign-in nothing is cached, so the next request tries again.
TEST(AccountViewModelTest, AFailedCredentialRequestIsTriedAgainNextTime)
{
    AccountSetup setup;
    EXPECT_TRUE(credentialFailsWith<SignInRequiredException>(setup.model));
    EXPECT_TRUE(credentialFailsWith<SignInRequiredException>(setup.model));
    // No refresh follows, so a remembered failure would hide the new record from the next request.
    setup.writeRecord(ann, u"t1"_qs);
    EXPECT_EQ(labelOf(runTask(setup.model.getCredentialAsync(CancelToken()))), u"the browser sign-in"_qs);
}

TEST(AccountViewModelTest, SwitchingToAzLoginShowsItAndTheNextCredentialIsTheCli)
{
    AccountSetup setup;
    setup.writeRecord(ann, u"t1"_qs);
    runTask(setup.model.refreshAsync(CancelToken()));
    // Makes the model hold a browser credential first, so the label "az login" below proves that
    // the refresh dropped it.
    EXPECT_EQ(labelOf(runTask(setup.model.getCredentialAsync(CancelToken()))), u"the browser sign-in"_qs);

    setup.saveSettings(std::nullopt, true);
    QSignalSpy usesAzureCli(&setup.model, &AccountViewModel::usesAzureCliChanged);
    runTask(setup.model.refreshAsync(CancelToken()));
    EXPECT_EQ(usesAzureCli.count(), 1);
    EXPECT_TRUE(setup.model.usesAzureCli());
    // The record is still on disk, but its user name and t1 are not shown: in this mode the tenant
    // comes from the settings alone, as t9 does below.
    EXPECT_EQ(shownBy(setup.model),
              (Shown{true, u"Signed in through az login"_qs, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(labelOf(runTask(setup.model.getCredentialAsync(CancelToken()))), u"az login"_qs);

    setup.saveSettings(u"t9"_qs, true);
    runTask(setup.model.refreshAsync(CancelToken()));
    EXPECT_EQ(setup.model.tenantText(), u"Tenant t9"_qs);
}

// The credential of az login hands out what the CLI prints.
TEST(AccountViewModelTest, TheAzLoginCredentialGetsItsTokensFromTheCli)
{
    QTemporaryDir bin;
    QFile az(bin.filePath(u"az"_qs));
    ASSERT_TRUE(az.open(QIODevice::WriteOnly));
    az.write("#!/bin/sh\necho '{\"accessToken\":\"cli-token\",\"expires_on\":1893456000}'\n");
    // Writes the script out before it is run; Linux also refuses to execute a file that is still
    // open for writing.
    az.close();
    az.setPermissions(az.permissions() | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // In front of the old value, so this script is found before an installed az. The variable
    // belongs to the whole process and is put back below for the tests that follow.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    AccountSetup setup;
    setup.saveSettings(std::nullopt, true);
    runTask(setup.model.refreshAsync(CancelToken()));
    const auto credential = runTask(setup.model.getCredentialAsync(CancelToken()));
    const quarlend::entra::TokenRequestContext sql{{u"https://database.windows.net//.default"_qs}, std::nullopt};
    const auto token = runTask(quarlend::entra::TokenCredential::getTokenAsync(credential, sql, CancelToken()));
    qputenv("PATH", path);
    EXPECT_EQ(token.token, u"cli-token"_qs);
}

// In az-login mode the commands only tell the user what to run; nothing else changes.
TEST(AccountViewModelTest, SignInAndSignOutOnlySetTheErrorInAzLoginMode)
{
    struct Case {
        const char* name;
        quarlend::platform::AsyncCommand* (AccountViewModel::*command)() const;
        QString error;
    };
    const Case cases[] = {
        {"sign in", &AccountViewModel::signInCommand,
         u"Quarlend is set to use az login. Run az login in a terminal to change who is signed in."_qs},
        {"sign out", &AccountViewModel::signOutCommand,
         u"Quarlend is set to use az login. Run az logout in a terminal to sign out."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountSetup setup;
        // Gives a sign-out something it could delete; the check below finds the file still there.
        setup.writeRecord(ann, u"t1"_qs);
        setup.saveSettings(std::nullopt, true);
        runTask(setup.model.refreshAsync(CancelToken()));
        const auto credential = runTask(setup.model.getCredentialAsync(CancelToken()));
        QSignalSpy busy(&setup.model, &AccountViewModel::isBusyChanged);

        // The inner parentheses are needed because a call binds tighter than the member pointer
        // operator.
        runTask((setup.model.*c.command)()->executeAsync());
        Shown expected{true, u"Signed in through az login"_qs, std::nullopt, std::nullopt, std::nullopt, c.error};
        EXPECT_EQ(shownBy(setup.model), expected);
        EXPECT_EQ(busy.count(), 0);
        EXPECT_EQ(setup.browser.launches(), 0);
        EXPECT_TRUE(QFile::exists(setup.recordPath()));
        EXPECT_EQ(runTask(setup.model.getCredentialAsync(CancelToken())), credential);
    }
}

TEST(AccountViewModelTest, ABrowserSignInShowsTheNewAccountAndClearsAnEarlierError)
{
    AccountSetup setup;
    setup.writeRecord(ann, u"t1"_qs);
    runTask(setup.model.refreshAsync(CancelToken()));
    const auto before = runTask(setup.model.getCredentialAsync(CancelToken()));
    setup.model.setError(u"Sign in failed: earlier"_qs);
    std::vector<bool> busy;
    // Stores the value at each signal, which shows the order true, then false, where a count would
    // only show two changes.
    QObject::connect(&setup.model, &AccountViewModel::isBusyChanged, [&] { busy.push_back(setup.model.isBusy()); });

    runTask(setup.model.signInCommand()->executeAsync());
    EXPECT_EQ(shownBy(setup.model), (Shown{true, u"Signed in as "_qs + TestUser::username, u"A"_qs,
                                           TestUser::username, u"Tenant "_qs + TestUser::tenantId, std::nullopt}));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(setup.browser.launches(), 1);
    const auto after = runTask(setup.model.getCredentialAsync(CancelToken()));
    EXPECT_NE(after, before);
    EXPECT_EQ(labelOf(after), u"the browser sign-in"_qs);
}

TEST(AccountViewModelTest, CancellingASignInMidWayLeavesTheStateAsItWas)
{
    AccountSetup setup(FakeBrowser::Mode::Stay);
    setup.writeRecord(ann, u"t1"_qs);
    runTask(setup.model.refreshAsync(CancelToken()));
    const Shown before = shownBy(setup.model);

    // Starts the command without waiting for it. Waiting for its end here would block, as the
    // browser never finishes in this mode.
    setup.model.signInCommand()->execute();
    ASSERT_TRUE(setup.waitForBrowser());
    EXPECT_TRUE(setup.model.isBusy());
    EXPECT_FALSE(setup.model.signInCommand()->canExecute());
    ASSERT_TRUE(setup.model.signInCancelCommand()->canExecute());
    setup.model.signInCancelCommand()->execute();
    ASSERT_TRUE(waitUntil([&] { return !setup.model.isBusy(); }));

    EXPECT_EQ(shownBy(setup.model), before);
    EXPECT_TRUE(setup.model.signInCommand()->canExecute());
    EXPECT_FALSE(setup.model.signInCancelCommand()->canExecute());
    // The model can stop being busy before the command has returned. Waiting for the command too
    // shows that its last steps change nothing, and that it ends before the setup goes away.
    ASSERT_TRUE(waitUntil([&] { return !setup.model.signInCommand()->isRunning(); }));
    EXPECT_EQ(shownBy(setup.model), before);
}

// Both leave no account behind and show an error: the sign-in's own, or the one that was shown before.
TEST(AccountViewModelTest, AFailedSignInShowsWhyAndSignOutForgetsTheAccountButKeepsTheError)
{
    struct Case {
        const char* name;
        std::function<void(AccountSetup&)> before;
        quarlend::platform::AsyncCommand* (AccountViewModel::*command)() const;
        QString error;
    };
    const Case cases[] = {
        {"a refused sign-in",
         [](AccountSetup& setup) {
             // The code and the description both reach the user: "access_denied" in parentheses,
             // then the sentence after it.
             setup.authority.refuseSignIns("access_denied", "The user declined to sign in.");
         },
         &AccountViewModel::signInCommand,
         u"Sign in failed: The sign-in did not complete (access_denied): The user declined to sign in."_qs},
        {"a sign-out after an error",
         [](AccountSetup& setup) {
             setup.writeRecord(ann, u"t1"_qs);
             runTask(setup.model.refreshAsync(CancelToken()));
             // Makes the model hold a credential, so the last check of the loop shows that signing
             // out drops it.
             ASSERT_TRUE(runTask(setup.model.getCredentialAsync(CancelToken())));
             setup.model.setError(u"earlier"_qs);
         },
         &AccountViewModel::signOutCommand, u"earlier"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountSetup setup;
        c.before(setup);
        // A failed ASSERT inside the lambda only leaves the lambda, so the test has to stop here
        // itself.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        runTask((setup.model.*c.command)()->executeAsync());
        EXPECT_FALSE(setup.model.isBusy());
        Shown expected = signedOut;
        expected.error = c.error;
        EXPECT_EQ(shownBy(setup.model), expected);
        EXPECT_FALSE(QFile::exists(setup.recordPath()));
        EXPECT_TRUE(credentialFailsWith<SignInRequiredException>(setup.model));
    }
}

// A record that cannot be deleted: the failure goes on from the command to crash handling.
TEST(AccountViewModelTest, AFailedSignOutReachesCrashHandling)
{
    AccountSetup setup;
    setup.writeRecord(ann, u"t1"_qs);
    runTask(setup.model.refreshAsync(CancelToken()));
    ASSERT_TRUE(QFile::remove(setup.recordPath()));
    // A directory in the place of the record cannot be deleted as a file. The record goes first,
    // because mkdir fails where a file exists, and no refresh follows, so the model still shows
    // the account.
    ASSERT_TRUE(QDir().mkdir(setup.recordPath()));
    std::exception_ptr reported;
    quarlend::platform::setUnobservedFailureHook([&](std::exception_ptr failure) { reported = failure; });

    setup.model.signOutCommand()->execute();
    quarlend::testing::runUntil([&] { return !setup.model.signOutCommand()->isRunning(); });
    // The hook refers to a local variable, so it must be taken out before the test returns.
    quarlend::platform::setUnobservedFailureHook({});
    EXPECT_TRUE(reported);
    EXPECT_THROW(std::rethrow_exception(reported), quarlend::platform::IoError);
    // The failed deletion leaves the account shown, in line with a sign-out that did not happen.
    EXPECT_TRUE(setup.model.isSignedIn());
}

// While the browser waits for the user, a credential request and a refresh wait too, then see the new sign-in.
TEST(AccountViewModelTest, CredentialRequestsAndRefreshesWaitForABrowserSignIn)
{
    AccountSetup setup(FakeBrowser::Mode::Stay);
    setup.model.signInCommand()->execute();
    ASSERT_TRUE(setup.waitForBrowser());

    std::shared_ptr<TokenCredential> credential;
    std::exception_ptr credentialFailure;
    bool refreshed = false;
    // The coroutine uses the captures through the lambda object, so the lambda is a named variable
    // that outlives it and not a temporary.
    auto request = [&]() -> QCoro::Task<> {
        try {
            credential = co_await setup.model.getCredentialAsync(CancelToken());
        } catch (...) {
            credentialFailure = std::current_exception();
        }
    };
    auto refresh = [&]() -> QCoro::Task<> {
        co_await setup.model.refreshAsync(CancelToken());
        refreshed = true;
    };
    // QCoro starts a task when it is called, so both run up to their first wait here, and the
    // events below give them a chance to go further.
    QCoro::Task<> requesting = request();
    QCoro::Task<> refreshing = refresh();
    QCoreApplication::processEvents();
    // Without a remembered sign-in a request that did not wait would have failed at once.
    EXPECT_FALSE(credential || credentialFailure);
    EXPECT_FALSE(refreshed);

    setup.letTheUserFinish();
    // A failure ends the wait as well, so the test reports it at once and does not run into the
    // time limit.
    ASSERT_TRUE(waitUntil([&] { return refreshed && (credential || credentialFailure); }));
    EXPECT_FALSE(credentialFailure);
    EXPECT_EQ(labelOf(credential), u"the browser sign-in"_qs);
    EXPECT_EQ(setup.model.accountText(), u"Signed in as "_qs + TestUser::username);
    EXPECT_FALSE(setup.model.isBusy());
}

// A request waiting for its turn can be cancelled.
TEST(AccountViewModelTest, ACredentialRequestWaitingForItsTurnCanBeCancelled)
{
    AccountSetup setup(FakeBrowser::Mode::Stay);
    setup.model.signInCommand()->execute();
    ASSERT_TRUE(setup.waitForBrowser());
    quarlend::platform::CancelSource cancel;
    bool cancelled = false;
    auto request = [&]() -> QCoro::Task<> {
        try {
            co_await setup.model.getCredentialAsync(cancel.token());
        } catch (const quarlend::platform::OperationCancelledError&) {
            cancelled = true;
        }
    };
    QCoro::Task<> requesting = request();
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
    // Cancelling the request does not touch the sign-in it was waiting for; that one is cancelled
    // separately so that it ends before the setup does.
    EXPECT_TRUE(setup.model.isBusy());
    setup.model.signInCancelCommand()->execute();
    ASSERT_TRUE(waitUntil([&] { return !setup.model.signInCommand()->isRunning(); }));
}

TEST(AccountViewModelTest, InitialsAreTheFirstLettersOfUpToTwoWordsOfTheName)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> initials;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u""_qs, std::nullopt},
        {u" \t "_qs, std::nullopt},
        {u"ann.lee@contoso.example"_qs, u"AL"_qs},
        {u"_word"_qs, u"W"_qs},
        {u"a"_qs, u"A"_qs},
        {u"--"_qs, std::nullopt},
        {u"@word"_qs, std::nullopt},
        {u"@ann lee"_qs, u"L"_qs},
        {u"ann maria lee"_qs, u"AM"_qs},
        {u"ann-lee_smith"_qs, u"AL"_qs},
        {u"ann..lee"_qs, u"AL"_qs},
        {u"2nd.user@x"_qs, u"2U"_qs},
        {u"(ann) lee"_qs, u"L"_qs},
        {u"ann@lee@x"_qs, u"A"_qs},
        {u"élodie ömer"_qs, u"ÉÖ"_qs},
        {u"ǅemal"_qs, u"Ǆ"_qs},
        {u"ʰa b"_qs, u"ʰB"_qs},
        {u"李 王"_qs, u"李王"_qs},
        {u"ann\u00A0lee"_qs, u"A"_qs},
    };
    for (const Case& c : cases) {
        // A missing name is traced as "(none)" to tell it from the empty one.
        SCOPED_TRACE(c.name.value_or(u"(none)"_qs).toStdString());
        EXPECT_EQ(AccountViewModel::initialsOf(c.name), c.initials);
    }
}
