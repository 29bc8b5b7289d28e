#pragma once

#include "core/identity/sign_in_service.h"
#include "entra/token_credential.h"
#include "platform/async_semaphore.h"
#include "platform/cancel.h"
#include "platform/command.h"
#include "platform/view_model_base.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quarlend::desktop {

class SettingsStore;

// The Microsoft Entra sign-in state the window shows, the browser sign-in and the sign-out, and the one place
// the tool gets its Entra token credential: made on first need, kept until a refresh, a sign-in or a sign-out.
// The settings choose between the Azure CLI's login and the remembered browser sign-in, and may name a tenant.
//
// Everything here, getCredentialAsync included, is used on the UI thread: work started by the UI awaits the
// credential from a coroutine on that thread (a QCoro task resumes where it was awaited), and only the tokens
// are then asked for on a worker. One slot serialises making and dropping the credential and the whole browser
// sign-in, so a credential request or a refresh made while the browser waits for the user waits for the
// sign-in and then sees it. The slot is not held while tokens are asked for.
class AccountViewModel : public platform::ViewModelBase {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString accountText READ accountText WRITE setAccountText NOTIFY accountTextChanged)
    Q_PROPERTY(std::optional<QString> initials READ initials WRITE setInitials NOTIFY initialsChanged)
    Q_PROPERTY(std::optional<QString> userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(std::optional<QString> tenantText READ tenantText WRITE setTenantText NOTIFY tenantTextChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool usesAzureCli READ usesAzureCli NOTIFY usesAzureCliChanged)

public:
    // Both must outlive the view model. It starts signed out.
    AccountViewModel(core::ISignInService& signIn, SettingsStore& settings, QObject* parent = nullptr);
    ~AccountViewModel() override;

    static QString notSignedInText();
    static QString azureCliSignInText();
    static QString azureCliSignOutText();

    // Up to two upper-case initials of a user name ("ann.lee@contoso.example" gives "AL"), or none.
    static std::optional<QString> initialsOf(const std::optional<QString>& name);

    // Drops the cached credential and shows the remembered sign-in, or the az login when the settings choose
    // it. Contacts no service. Failures pass to the caller, who shows them in error.
    QCoro::Task<> refreshAsync(platform::CancelToken cancel);
    // The credential for Entra SQL connections and Azure listings. Failures pass to the caller and leave nothing
    // cached, so the next call asks again.
    QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(platform::CancelToken cancel);

    // The browser sign-in; it never fails: a failure becomes the error text.
    platform::AsyncCommand* signInCommand() const { return signInCommand_; }
    platform::Command* signInCancelCommand() const { return signInCommand_->cancelCommand(); }
    // A failure to forget the sign-in is not caught: it goes on to crash handling.
    platform::AsyncCommand* signOutCommand() const { return signOutCommand_; }

    bool isSignedIn() const { return isSignedIn_; }
    void setIsSignedIn(bool value) { setField(isSignedIn_, value, &AccountViewModel::isSignedInChanged); }
    bool isBusy() const { return isBusy_; }
    void setIsBusy(bool value) { setField(isBusy_, value, &AccountViewModel::isBusyChanged); }
    QString accountText() const { return accountText_; }
    void setAccountText(const QString& value) { setField(accountText_, value, &AccountViewModel::accountTextChanged); }
    std::optional<QString> initials() const { return initials_; }
    void setInitials(std::optional<QString> value)
    {
        setField(initials_, std::move(value), &AccountViewModel::initialsChanged);
    }
    std::optional<QString> userName() const { return userName_; }
    void setUserName(std::optional<QString> value)
    {
        setField(userName_, std::move(value), &AccountViewModel::userNameChanged);
    }
    std::optional<QString> tenantText() const { return tenantText_; }
    void setTenantText(std::optional<QString> value)
    {
        setField(tenantText_, std::move(value), &AccountViewModel::tenantTextChanged);
    }
    std::optional<QString> error() const { return error_; }
    void setError(std::optional<QString> value) { setField(error_, std::move(value), &AccountViewModel::errorChanged); }
    bool usesAzureCli() const;

Q_SIGNALS:
    void isSignedInChanged();
    void isBusyChanged();
    void accountTextChanged();
    void initialsChanged();
    void userNameChanged();
    void tenantTextChanged();
    void errorChanged();
    void usesAzureCliChanged();

private:
    QCoro::Task<> signInAsync(platform::CancelToken cancel);
    QCoro::Task<> signOutAsync();
    QCoro::Task<> forgetCredentialAsync(platform::CancelToken cancel);
    void showSignedIn(const QString& text, const std::optional<core::SignInAccount>& account);
    void showSignedOut();

    core::ISignInService& signIn_;
    SettingsStore& settings_;
    // Shared with a running sign-in, which may outlive the view model.
    std::shared_ptr<platform::AsyncSemaphore> turn_ = std::make_shared<platform::AsyncSemaphore>();
    std::shared_ptr<entra::TokenCredential> credential_;

    bool isSignedIn_ = false;
    bool isBusy_ = false;
    QString accountText_ = notSignedInText();
    std::optional<QString> initials_;
    std::optional<QString> userName_;
    std::optional<QString> tenantText_;
    std::optional<QString> error_;

    platform::AsyncCommand* signInCommand_;
    platform::AsyncCommand* signOutCommand_;
};

} // namespace quarlend::desktop
