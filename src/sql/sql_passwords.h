#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <shared_mutex>

namespace quarlend::core {
class ISecretStore;
}

namespace quarlend::sql {

// SQL-login passwords: an in-memory cache for the life of the process in front of the secret store,
// keyed by server and login ("sql-login|<server>|<user>", each trimmed and lower-cased). Passwords are
// kept exactly as typed. Safe on any thread; the store serialises its own work.
class SqlPasswords {
public:
    explicit SqlPasswords(std::shared_ptr<core::ISecretStore> store);

    // The one instance of the process, over a secret store of its own in the application data folder.
    static SqlPasswords& shared();

    // The cached password, else the remembered one (then cached); none when neither is known or the
    // store cannot be read. A blank server or user name throws ArgumentError ("Server", "UserName").
    std::optional<QString> get(const QString& server, const QString& userName);

    // Caches the password first, then remembers it in the store (remember) or forgets any remembered
    // one (not remember). An empty password throws ArgumentError ("Password") and changes nothing.
    // An unreachable store throws InvalidOperationError saying the password is kept until the tool
    // closes; the password stays cached.
    void set(const QString& server, const QString& userName, const QString& password, bool remember);

    // Drops the password from the cache and from the store (a store failure is not reported).
    void forget(const QString& server, const QString& userName);

private:
    std::shared_ptr<core::ISecretStore> store_;
    std::shared_mutex lock_;
    QHash<QString, QString> cache_;
    QHash<QString, quint64> generations_; // per key, counts each set and forget
};

} // namespace quarlend::sql
