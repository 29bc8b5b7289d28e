#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace quarlend::core {

// Named secrets kept outside plain files.
class ISecretStore {
public:
    virtual ~ISecretStore() = default;

    // The value stored under the name; none when it is absent, null, or anything fails.
    virtual std::optional<QString> get(const QString& name) = 0;
    // Stores the value under the name, keeping every other name. Throws SecureStoreUnavailableException
    // when the store cannot be read or written.
    virtual void set(const QString& name, const QString& value) = 0;
    // True when the name was there and the store was rewritten without it; false otherwise, also when
    // anything fails.
    virtual bool remove(const QString& name) = 0;
};

// All secrets of the tool family in one item of the Secret Service keyring (libsecret): a compact JSON
// object of names and texts, Base64-encoded, found by the attributes Product "Quarlend" and
// Kind "Saved secrets". "secrets.bin" in the data folder marks when it was last written; it never holds
// a secret. There is no plain-text fallback: without a keyring the store is unavailable.
//
// Every operation reads the item anew (no cache) and runs under one lock shared by every store object
// of the process, so read-modify-write cycles never interleave within the process. Any thread may call.
class OsSecretStore final : public ISecretStore {
public:
    // dataFolder: where "secrets.bin" goes; null or empty: the application data folder. Touches nothing.
    explicit OsSecretStore(const QString& dataFolder = {});
    ~OsSecretStore() override;
    OsSecretStore(const OsSecretStore&) = delete;
    OsSecretStore& operator=(const OsSecretStore&) = delete;

    std::optional<QString> get(const QString& name) override;
    void set(const QString& name, const QString& value) override;
    bool remove(const QString& name) override;

private:
    class Storage;

    // The caller holds the process-wide lock. Made once; a failure to make it is kept and thrown again.
    Storage& storage();

    QString dataFolder_;
    std::unique_ptr<Storage> storage_;
    std::exception_ptr storageFailure_;
};

} // namespace quarlend::core
