#include "core/identity/sign_in_service.h"

#include "core/diagnostics/diagnostic_credential.h"
#include "core/diagnostics/diagnostic_log.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "core/private_files.h"
#include "entra/azure_cli_credential.h"
#include "entra/identity_exceptions.h"
#include "entra/interactive_browser_credential.h"
#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/record_text.h"

#include <QFile>
#include <QFileInfo>

namespace quarlend::core {

namespace {

const QString category = QStringLiteral("SignIn");

} // namespace

QString SignInAccount::toString() const
{
    return platform::RecordText(QStringLiteral("SignInAccount"))
        .field(QStringLiteral("UserName"), userName)
        .field(QStringLiteral("TenantId"), tenantId)
        .toString();
}

SignInRequiredException::SignInRequiredException() : Error(QStringLiteral("Sign in to Quarlend first.")) {}

SignInService::SignInService(QString recordPath, bool interactive)
    : recordPath_(std::move(recordPath)), interactive_(interactive)
{
}

void SignInService::setResourceManagerEndpoint(QString endpoint)
{
    resourceManagerEndpoint_ = std::move(endpoint);
}

void SignInService::setBrowserOptionsHook(BrowserOptionsHook hook)
{
    browserOptionsHook_ = std::move(hook);
}

QCoro::Task<std::shared_ptr<entra::TokenCredential>> SignInService::getCredentialAsync(SignInMode mode,
                                                                                      platform::CancelToken cancel)
{
    if (mode == SignInMode::AzureCli) {
        entra::AzureCliCredentialOptions options;
        options.processTimeout = std::chrono::seconds(60);
        co_return std::make_shared<DiagnosticCredential>(std::make_shared<entra::AzureCliCredential>(options),
                                                         QStringLiteral("az login"));
    }
    const std::optional<entra::AuthenticationRecord> record = loadRecord();
    if (!record && !interactive_) {
        DiagnosticLog::write(category, QStringLiteral("No remembered browser sign-in, so sign in is needed."));
        throw SignInRequiredException();
    }
    std::shared_ptr<entra::InteractiveBrowserCredential> credential = createBrowserCredential(record);
    if (!record)
        co_await authenticateAndSaveAsync(credential, cancel);
    co_return std::make_shared<DiagnosticCredential>(credential, QStringLiteral("the browser sign-in"));
}

std::shared_ptr<entra::InteractiveBrowserCredential> SignInService::createBrowserCredential(
    const std::optional<entra::AuthenticationRecord>& record) const
{
    entra::InteractiveBrowserCredentialOptions options;
    options.authenticationRecord = record;
    options.disableAutomaticAuthentication = !interactive_;
    entra::TokenCachePersistenceOptions cache;
    cache.name = QStringLiteral("quarlend");
    options.tokenCachePersistenceOptions = cache;
    options.additionallyAllowedTenants = {QStringLiteral("*")};
    if (browserOptionsHook_)
        browserOptionsHook_(options);
    return std::make_shared<entra::InteractiveBrowserCredential>(std::move(options));
}

bool SignInService::isSecureStoreFailure(const std::exception_ptr& failure)
{
    std::exception_ptr current = failure;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const entra::TokenCacheUnavailableException&) {
            return true;
        } catch (const platform::Error& e) {
            current = e.inner();
        } catch (...) {
            return false;
        }
    }
    return false;
}

QCoro::Task<entra::AuthenticationRecord> SignInService::authenticateAndSaveAsync(
    std::shared_ptr<entra::InteractiveBrowserCredential> credential, platform::CancelToken cancel)
{
    // Refused before the browser opens: the sign-in could not be remembered. A damaged record is set aside first.
    readRecord();
    platform::StoreReading::refuseWrite(recordPath_, name().what);
    entra::TokenRequestContext context;
    context.scopes = {resourceManagerEndpoint_ + QStringLiteral("/.default")};
    std::exception_ptr failure;
    entra::AuthenticationRecord record;
    try {
        record = co_await credential->authenticateAsync(context, cancel);
    } catch (const entra::AuthenticationFailedException&) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isSecureStoreFailure(failure))
            throw SecureStoreUnavailableException(failure);
        std::rethrow_exception(failure);
    }
    saveRecord(record, cancel);
    co_return record;
}

QCoro::Task<SignInAccount> SignInService::signInAsync(platform::CancelToken cancel)
{
    auto credential = createBrowserCredential(std::nullopt);
    DiagnosticLog::write(category, QStringLiteral("Opening the browser to sign in."));
    const entra::AuthenticationRecord record = co_await authenticateAndSaveAsync(credential, cancel);
    const QString tenant = record.tenantId.value_or(QString());
    const QString where = tenant.trimmed().isEmpty() ? QStringLiteral("the home tenant")
                                                     : QStringLiteral("tenant ") + tenant;
    DiagnosticLog::write(category, QStringLiteral("Signed in, in ") + where + QStringLiteral("."));
    co_return toAccount(record);
}

QCoro::Task<std::optional<SignInAccount>> SignInService::getAccountAsync(platform::CancelToken cancel)
{
    cancel.throwIfCancelled();
    const std::optional<entra::AuthenticationRecord> record = loadRecord();
    if (!record)
        co_return std::nullopt;
    co_return toAccount(*record);
}

bool SignInService::signOut()
{
    platform::StoreReading::refuseWrite(recordPath_, name().what);
    if (QFileInfo(recordPath_).isSymLink()) {
        // The person's link stays: the file it leads to is left holding no sign-in.
        if (!loadRecord())
            return false;
        PrivateFiles::replaceFile(platform::AtomicFile::throughLinks(recordPath_), "null");
        return true;
    }
    if (!QFileInfo::exists(recordPath_))
        return false;
    if (!QFile::remove(recordPath_))
        throw platform::IoError(QStringLiteral("Could not delete the file '%1'.").arg(recordPath_));
    return true;
}

void SignInService::readRecord() const
{
    try {
        loadRecord();
    } catch (const platform::Error&) {
        // What the read met is kept for the session; a record of another shape is told when it is used.
    }
}

std::optional<platform::StoreProblem> SignInService::problem() const
{
    return platform::StoreReading::problem(recordPath_);
}

platform::StoreName SignInService::name()
{
    return {QStringLiteral("The sign-in record"), QStringLiteral("so no sign-in is remembered"),
            QStringLiteral("the next sign-in")};
}

std::optional<entra::AuthenticationRecord> SignInService::loadRecord() const
{
    // Text that is not JSON is a damaged record; JSON null, as a sign-out through a link leaves, is none.
    const auto read = platform::StoreReading::read(recordPath_, [](const QByteArray& text) {
        if (platform::JsonDocument::parse(text).root().isNull())
            return std::optional<entra::AuthenticationRecord>();
        return std::optional(entra::AuthenticationRecord::deserialize(text));
    });
    read.throwIfUnreadable();
    return read.value.value_or(std::nullopt);
}

void SignInService::saveRecord(const entra::AuthenticationRecord& record, const platform::CancelToken& cancel) const
{
    cancel.throwIfCancelled();
    const QString folder = QFileInfo(recordPath_).path();
    if (!folder.isEmpty())
        platform::AtomicFile::createFolders(folder);
    // Whom the user signed in as is the user's own business, whatever the folder lets others see.
    PrivateFiles::replaceFile(platform::AtomicFile::throughLinks(recordPath_), record.serialize());
    platform::StoreReading::written(recordPath_);
}

SignInAccount SignInService::toAccount(const entra::AuthenticationRecord& record)
{
    return {record.username, record.tenantId};
}

} // namespace quarlend::core
