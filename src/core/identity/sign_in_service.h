#pragma once

#include "entra/authentication_record.h"
#include "entra/interactive_browser_credential.h"
#include "entra/token_credential.h"
#include "platform/cancel.h"
#include "platform/errors.h"
#include "platform/store_reading.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>


namespace quarlend::core {

// Which credential the tool hands out.
enum class SignInMode { Browser = 0, AzureCli = 1 };

// Who is signed in through the browser.
struct SignInAccount {
    std::optional<QString> userName;
    std::optional<QString> tenantId;

    bool operator==(const SignInAccount&) const = default;
    QString toString() const;
};

// A browser sign-in is needed and may not be started here.
class SignInRequiredException : public platform::Error {
public:
    SignInRequiredException();
};

// Gives the tool its Microsoft Entra credential: the Azure CLI's login, or a browser sign-in remembered in
// a record file (who signed in, no token) plus the identity library's token cache in the secret store.
// Not synchronised: its one caller runs every call one at a time.
class ISignInService {
public:
    virtual ~ISignInService() = default;
    virtual QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(SignInMode mode,
                                                                                   platform::CancelToken cancel) = 0;
    virtual QCoro::Task<SignInAccount> signInAsync(platform::CancelToken cancel) = 0;
    virtual QCoro::Task<std::optional<SignInAccount>> getAccountAsync(platform::CancelToken cancel) = 0;
    virtual bool signOut() = 0;
};

class SignInService : public ISignInService {
public:
    // recordPath: account.json in the application folder. interactive: whether asking for the browser
    // credential may open the browser when nothing is remembered.
    SignInService(QString recordPath, bool interactive);

    QCoro::Task<std::shared_ptr<entra::TokenCredential>> getCredentialAsync(SignInMode mode,
                                                                           platform::CancelToken cancel) override;
    QCoro::Task<SignInAccount> signInAsync(platform::CancelToken cancel) override;
    QCoro::Task<std::optional<SignInAccount>> getAccountAsync(platform::CancelToken cancel) override;
    bool signOut() override;

    // The Azure Resource Manager endpoint whose "/.default" scope the browser sign-in asks for.
    void setResourceManagerEndpoint(QString endpoint);
    // Options the identity library takes from its callers (the browser launcher, the authority, the cache
    // storage); tests point them at a loopback authority.
    using BrowserOptionsHook = std::function<void(entra::InteractiveBrowserCredentialOptions&)>;
    void setBrowserOptionsHook(BrowserOptionsHook hook);

    static bool isSecureStoreFailure(const std::exception_ptr& failure);

    // Reads the record now, so that what it met is known from the start (StoreReading); throws nothing.
    void readRecord() const;
    // What reading the record met this session, or none.
    std::optional<platform::StoreProblem> problem() const;
    // How the window names the record.
    static platform::StoreName name();

private:
    std::shared_ptr<entra::InteractiveBrowserCredential> createBrowserCredential(
        const std::optional<entra::AuthenticationRecord>& record) const;
    QCoro::Task<entra::AuthenticationRecord> authenticateAndSaveAsync(
        std::shared_ptr<entra::InteractiveBrowserCredential> credential, platform::CancelToken cancel);
    std::optional<entra::AuthenticationRecord> loadRecord() const;
    void saveRecord(const entra::AuthenticationRecord& record, const platform::CancelToken& cancel) const;
    static SignInAccount toAccount(const entra::AuthenticationRecord& record);

    QString recordPath_;
    bool interactive_;
    QString resourceManagerEndpoint_ = QStringLiteral("https://management.azure.com");
    BrowserOptionsHook browserOptionsHook_;
};

} // namespace quarlend::core
