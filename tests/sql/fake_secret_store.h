#pragma once
// An in-memory secret store that can be switched to "unreachable", and counts what it was asked.

#include "core/identity/os_secret_store.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "platform/errors.h"

#include <QMap>

#include <functional>
#include <mutex>
#include <utility>

namespace quarlend::sql::testing {

class FakeSecretStore : public core::ISecretStore {
public:
    std::optional<QString> get(const QString& name) override
    {
        std::optional<QString> value;
        std::function<void()> hook;
        {
            std::lock_guard guard(lock_);
            ++gets;
            if (!unreachable && entries.contains(name))
                value = entries.value(name);
            hook = std::exchange(afterNextRead, nullptr);
        }
        if (hook)
            hook();
        return value;
    }
    void set(const QString& name, const QString& value) override
    {
        std::lock_guard guard(lock_);
        if (unreachable)
            throw core::SecureStoreUnavailableException(
                std::make_exception_ptr(platform::IoError(QStringLiteral("no keyring on the bus"))));
        entries.insert(name, value);
    }
    bool remove(const QString& name) override
    {
        std::lock_guard guard(lock_);
        if (unreachable)
            return false;
        return entries.remove(name) > 0;
    }

    QMap<QString, QString> entries;
    bool unreachable = false;
    int gets = 0;
    // Runs once, in the next get, after the entry was read and before it is returned, outside the lock.
    std::function<void()> afterNextRead;

private:
    std::mutex lock_;
};

} // namespace quarlend::sql::testing
