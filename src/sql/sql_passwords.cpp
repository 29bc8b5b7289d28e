#include "sql/sql_passwords.h"

#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_cancelled_exception.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "platform/errors.h"

#include <mutex>

namespace quarlend::sql {

namespace {

void requireText(const QString& value, const QString& paramName)
{
    if (value.isNull())
        throw platform::ArgumentError(QStringLiteral("Value cannot be null. (Parameter '%1')").arg(paramName),
                                      paramName);
    if (value.trimmed().isEmpty())
        throw platform::ArgumentError(
            QStringLiteral("The value cannot be an empty string or composed entirely of whitespace. (Parameter '%1')")
                .arg(paramName),
            paramName);
}

QString keyOf(const QString& server, const QString& userName)
{
    requireText(server, QStringLiteral("Server"));
    requireText(userName, QStringLiteral("UserName"));
    return QStringLiteral("sql-login|") + server.trimmed().toLower() + QLatin1Char('|') + userName.trimmed().toLower();
}

} // namespace

SqlPasswords::SqlPasswords(std::shared_ptr<core::ISecretStore> store) : store_(std::move(store)) {}

SqlPasswords& SqlPasswords::shared()
{
    static SqlPasswords instance(std::make_shared<core::OsSecretStore>());
    return instance;
}

std::optional<QString> SqlPasswords::get(const QString& server, const QString& userName)
{
    const QString key = keyOf(server, userName);
    quint64 generation = 0;
    {
        std::shared_lock guard(lock_);
        auto found = cache_.constFind(key);
        if (found != cache_.cend())
            return *found;
        generation = generations_.value(key);
    }
    std::optional<QString> remembered = store_->get(key);
    if (remembered) {
        // A forget or set while the store was read (a refused login, say) outranks what was read.
        std::unique_lock guard(lock_);
        if (generations_.value(key) == generation)
            cache_.insert(key, *remembered);
    }
    return remembered;
}

void SqlPasswords::set(const QString& server, const QString& userName, const QString& password, bool remember)
{
    if (password.isEmpty()) {
        const QString message = password.isNull()
                                    ? QStringLiteral("Value cannot be null. (Parameter 'Password')")
                                    : QStringLiteral("The value cannot be an empty string. (Parameter 'Password')");
        throw platform::ArgumentError(message, QStringLiteral("Password"));
    }
    const QString key = keyOf(server, userName);
    {
        std::unique_lock guard(lock_);
        cache_.insert(key, password);
        ++generations_[key];
    }
    if (!remember) {
        store_->remove(key);
        return;
    }
    try {
        store_->set(key, password);
    } catch (const core::SecureStoreCancelledException&) {
        throw platform::InvalidOperationError(
            QStringLiteral("Quarlend keeps the password until it closes, but did not remember it: the prompt to "
                           "unlock the system's secure store was cancelled."),
            std::current_exception());
    } catch (const core::SecureStoreUnavailableException&) {
        throw platform::InvalidOperationError(
            QStringLiteral("Quarlend keeps the password until it closes, but cannot remember it: the system's secure "
                           "store cannot be reached. On Linux, install and unlock a keyring such as gnome-keyring."),
            std::current_exception());
    }
}

void SqlPasswords::forget(const QString& server, const QString& userName)
{
    const QString key = keyOf(server, userName);
    {
        std::unique_lock guard(lock_);
        cache_.remove(key);
        ++generations_[key];
    }
    store_->remove(key);
}

} // namespace quarlend::sql
