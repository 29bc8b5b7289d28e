#include "desktop/account/account_view_model.h"

#include "desktop/settings/settings_store.h"
#include "desktop/widgets/error_text.h"
#include "platform/errors.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

namespace quarlend::desktop {

namespace {

const QString signedInAsText = QStringLiteral("Signed in as ");

bool startsWithLetterOrDigit(const QString& part)
{
    const QChar first = part.front();
    return first.isLetter() || first.isDigit();
}

} // namespace

AccountViewModel::AccountViewModel(core::ISignInService& signIn, SettingsStore& settings, QObject* parent)
    : ViewModelBase(parent), signIn_(signIn), settings_(settings),
      signInCommand_(new platform::AsyncCommand([this](platform::CancelToken cancel) { return signInAsync(cancel); },
                                                {}, this)),
      signOutCommand_(new platform::AsyncCommand([this](platform::CancelToken) { return signOutAsync(); }, {}, this))
{
}

AccountViewModel::~AccountViewModel() = default;

QString AccountViewModel::notSignedInText()
{
    return QStringLiteral("Not signed in");
}

QString AccountViewModel::azureCliSignInText()
{
    return QStringLiteral("Quarlend is set to use az login. Run az login in a terminal to change who is signed in.");
}

QString AccountViewModel::azureCliSignOutText()
{
    return QStringLiteral("Quarlend is set to use az login. Run az logout in a terminal to sign out.");
}

bool AccountViewModel::usesAzureCli() const
{
    return settings_.current().useAzureCli;
}

std::optional<QString> AccountViewModel::initialsOf(const std::optional<QString>& name)
{
    if (!name || name->trimmed().isEmpty())
        return std::nullopt;
    QString rest = *name;
    // An "@" in first position is part of the name, not the start of a domain.
    const qsizetype at = rest.indexOf(u'@');
    if (at > 0)
        rest.truncate(at);
    static const QRegularExpression separators(QStringLiteral("[ ._-]"));
    QString initials;
    for (const QString& part : rest.split(separators, Qt::SkipEmptyParts)) {
        if (!startsWithLetterOrDigit(part))
            continue;
        initials += part.front().toUpper();
        if (initials.size() == 2)
            break;
    }
    if (initials.isEmpty())
        return std::nullopt;
    return initials;
}

QCoro::Task<> AccountViewModel::forgetCredentialAsync(platform::CancelToken cancel)
{
    const platform::AsyncSemaphore::Guard turn = co_await turn_->acquireAsync(cancel);
    credential_.reset();
}

QCoro::Task<> AccountViewModel::refreshAsync(platform::CancelToken cancel)
{
    co_await forgetCredentialAsync(cancel);
    Q_EMIT usesAzureCliChanged();
    if (settings_.current().useAzureCli) {
        showSignedIn(QStringLiteral("Signed in through az login"), std::nullopt);
        co_return;
    }
    const std::optional<core::SignInAccount> account = co_await signIn_.getAccountAsync(cancel);
    if (account)
        showSignedIn(signedInAsText + account->userName.value_or(QString()), account);
    else
        showSignedOut();
}

QCoro::Task<std::shared_ptr<entra::TokenCredential>> AccountViewModel::getCredentialAsync(platform::CancelToken cancel)
{
    const platform::AsyncSemaphore::Guard turn = co_await turn_->acquireAsync(cancel);
    if (!credential_) {
        const core::SignInMode mode = settings_.current().useAzureCli ? core::SignInMode::AzureCli
                                                                      : core::SignInMode::Browser;
        credential_ = co_await signIn_.getCredentialAsync(mode, cancel);
    }
    // QCoro moves from an lvalue handed to co_return: the cache hands out a copy.
    std::shared_ptr<entra::TokenCredential> credential = credential_;
    co_return credential;
}

// The command's run may outlive the view model (its token is cancelled then): after each wait the body goes on
// only while the view model is still there, and the slot it holds lives as long as the run.
QCoro::Task<> AccountViewModel::signInAsync(platform::CancelToken cancel)
{
    if (usesAzureCli()) {
        setError(azureCliSignInText());
        co_return;
    }
    setIsBusy(true);
    setError(std::nullopt);
    const QPointer<AccountViewModel> self(this);
    const std::shared_ptr<platform::AsyncSemaphore> slot = turn_;
    std::exception_ptr failure;
    try {
        const platform::AsyncSemaphore::Guard turn = co_await slot->acquireAsync(cancel);
        if (!self)
            co_return;
        const core::SignInAccount account = co_await signIn_.signInAsync(cancel);
        if (!self)
            co_return;
        credential_.reset();
        showSignedIn(signedInAsText + account.userName.value_or(QString()), account);
    } catch (const platform::OperationCancelledError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setError(QStringLiteral("Sign in failed: ") + ErrorText::short_(failure));
    else if (cancel.isCancellationRequested())
        setError(std::nullopt);
    setIsBusy(false);
}

QCoro::Task<> AccountViewModel::signOutAsync()
{
    if (usesAzureCli()) {
        setError(azureCliSignOutText());
        co_return;
    }
    co_await forgetCredentialAsync(platform::CancelToken());
    signIn_.signOut();
    showSignedOut();
}

void AccountViewModel::showSignedIn(const QString& text, const std::optional<core::SignInAccount>& account)
{
    std::optional<QString> tenant = settings_.current().tenantId;
    if (!tenant && account)
        tenant = account->tenantId;
    const std::optional<QString> user = account ? account->userName : std::nullopt;
    setAccountText(text);
    setInitials(initialsOf(user));
    setUserName(user);
    setTenantText(tenant ? std::optional<QString>(QStringLiteral("Tenant ") + *tenant) : std::nullopt);
    setError(std::nullopt);
    setIsSignedIn(true);
}

void AccountViewModel::showSignedOut()
{
    setAccountText(notSignedInText());
    setInitials(std::nullopt);
    setUserName(std::nullopt);
    setTenantText(std::nullopt);
    setIsSignedIn(false);
}

} // namespace quarlend::desktop
