#include "core/identity/os_secret_store.h"

#include "core/identity/secure_store_cancelled_exception.h"
#include "core/identity/secure_store_unavailable_exception.h"
#include "core/private_files.h"
#include "core/quarlend_paths.h"
#include "entra/secret_library.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/loaded_library.h"

#include <QFile>

#include <cerrno>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quarlend::core {

namespace {

using entra::SecretLibrary;
using platform::IoError;

std::mutex& processWideLock()
{
    static std::mutex lock;
    return lock;
}

// The schema name is not matched on lookup, so an item made by other tools with the same attributes counts.
const SecretSchema& itemSchema()
{
    static const SecretSchema schema = {
        "com.quarlend.secrets",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"Product", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"Kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

constexpr const char* itemLabel = "Quarlend saved secrets";

// Owns a GError and turns it into the failure the store reports.
struct ErrorHolder {
    const SecretLibrary& secret;
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            secret.g_error_free(error);
    }
    // An item read or written may need the keyring unlocked, which the desktop asks the person for.
    enum class Unlock { NotAsked, MayBeAsked };

    [[noreturn]] void raise(const QString& action, Unlock unlock = Unlock::NotAsked) const
    {
        const QString detail = error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
        const IoError failure(QStringLiteral("The secret store could not %1: %2").arg(action, detail));
        if (unlock == Unlock::MayBeAsked && keptLocked())
            throw SecureStoreCancelledException(std::make_exception_ptr(failure));
        throw failure;
    }

    // libsecret answers a dismissed unlock prompt with no error at all, or with the collection still locked; a
    // prompt cancelled on the way reports G_IO_ERROR_CANCELLED.
    bool keptLocked() const
    {
        return !error || secret.g_error_matches(error, secret.g_io_error_quark(), G_IO_ERROR_CANCELLED) ||
               secret.g_error_matches(error, secret.secret_error_get_quark(), SECRET_ERROR_IS_LOCKED);
    }
};

struct Attributes {
    const SecretLibrary& secret;
    GHashTable* table =
        secret.secret_attributes_build(&itemSchema(), "Product", "Quarlend", "Kind", "Saved secrets", nullptr);
    ~Attributes() { secret.g_hash_table_unref(table); }
};

// libsecret, or the store being out of reach, as without a keyring, when it cannot be loaded.
const SecretLibrary& loadedSecretLibrary()
{
    try {
        return entra::secretLibrary();
    } catch (const platform::LibraryError& error) {
        throw IoError(QStringLiteral("The secret store could not be reached: %1").arg(error.message()),
                      std::current_exception());
    }
}

// Names in the order they were read or added; a null value is kept as null.
using SecretMap = std::vector<std::pair<QString, std::optional<QString>>>;

SecretMap::iterator findEntry(SecretMap& map, const QString& name)
{
    return std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == name; });
}

SecretMap parseMap(const QByteArray& json)
{
    SecretMap map;
    const platform::JsonDocument document = platform::JsonDocument::parse(json);
    const platform::JsonValueRef root = document.root();
    if (root.isNull())
        return map;
    for (const platform::JsonValueRef& member : root.requireObject().members()) {
        std::optional<QString> value = member.nullableString();
        auto found = findEntry(map, member.name());
        if (found != map.end())
            found->second = std::move(value);
        else
            map.emplace_back(member.name(), std::move(value));
    }
    return map;
}

// No content, or zero bytes, is the empty map.
SecretMap mapOf(const QByteArray& content)
{
    return content.isEmpty() ? SecretMap() : parseMap(content);
}

QByteArray serializeMap(const SecretMap& map)
{
    platform::JsonWriter writer({.indented = false, .escaping = platform::JsonEscaping::Default});
    writer.writeStartObject();
    for (const auto& [name, value] : map)
        writer.writeNullableString(name, value);
    writer.writeEndObject();
    return writer.toUtf8();
}

} // namespace

// The keyring item and its marker file.
class OsSecretStore::Storage {
public:
    explicit Storage(QString dataFolder)
        : markerPath_(std::move(dataFolder) + QStringLiteral("/secrets.bin")), secret_(loadedSecretLibrary())
    {
        ErrorHolder failure{secret_};
        // Opening a session asks the service itself, so a bus without a keyring fails here, once.
        service_ = secret_.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);
        if (!service_)
            failure.raise(QStringLiteral("be reached"));
    }
    ~Storage() { secret_.g_object_unref(service_); }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // The item's bytes; empty when there is no item.
    QByteArray read()
    {
        Attributes attributes{secret_};
        ErrorHolder failure{secret_};
        SecretValue* value =
            secret_.secret_service_lookup_sync(service_, &itemSchema(), attributes.table, nullptr, &failure.error);
        if (failure.error)
            failure.raise(QStringLiteral("be read"), ErrorHolder::Unlock::MayBeAsked);
        if (!value)
            return {};
        gsize length = 0;
        const gchar* text = secret_.secret_value_get(value, &length);
        QByteArray encoded(text, qsizetype(length));
        secret_.secret_value_unref(value);
        auto decoded = QByteArray::fromBase64Encoding(encoded.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw IoError(QStringLiteral("The secret store's item is not Base64 text."));
        return *std::move(decoded);
    }

    void write(const QByteArray& content)
    {
        const QByteArray encoded = content.toBase64();
        Attributes attributes{secret_};
        ErrorHolder failure{secret_};
        SecretValue* value = secret_.secret_value_new(encoded.constData(), encoded.size(), "text/plain");
        const gboolean stored = secret_.secret_service_store_sync(service_, &itemSchema(), attributes.table,
                                                                  SECRET_COLLECTION_DEFAULT, itemLabel, value,
                                                                  nullptr, &failure.error);
        secret_.secret_value_unref(value);
        if (!stored)
            failure.raise(QStringLiteral("be written"), ErrorHolder::Unlock::MayBeAsked);
        const QString folder = markerPath_.left(markerPath_.lastIndexOf(QLatin1Char('/')));
        PrivateFiles::ensureFolder(folder);
        PrivateFiles::touchFile(markerPath_);
    }

    void clear()
    {
        if (::unlink(QFile::encodeName(markerPath_).constData()) != 0 && errno != ENOENT)
            PrivateFiles::throwFromErrno(errno, QStringLiteral("delete the file"), markerPath_);
        Attributes attributes{secret_};
        ErrorHolder failure{secret_};
        secret_.secret_service_clear_sync(service_, &itemSchema(), attributes.table, nullptr, &failure.error);
        if (failure.error)
            failure.raise(QStringLiteral("be cleared"));
    }

private:
    QString markerPath_;
    const SecretLibrary& secret_;
    SecretService* service_ = nullptr;
};

OsSecretStore::OsSecretStore(const QString& dataFolder)
    : dataFolder_(dataFolder.isEmpty() ? QuarlendPaths::appDataFolder() : dataFolder)
{
}

OsSecretStore::~OsSecretStore() = default;

OsSecretStore::Storage& OsSecretStore::storage()
{
    if (storageFailure_)
        std::rethrow_exception(storageFailure_);
    if (!storage_) {
        try {
            storage_ = std::make_unique<Storage>(dataFolder_);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            storageFailure_ = std::current_exception();
            throw;
        }
    }
    return *storage_;
}

std::optional<QString> OsSecretStore::get(const QString& name)
{
    try {
        std::lock_guard guard(processWideLock());
        SecretMap map = mapOf(storage().read());
        auto found = findEntry(map, name);
        return found == map.end() ? std::nullopt : found->second;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

void OsSecretStore::set(const QString& name, const QString& value)
{
    try {
        std::lock_guard guard(processWideLock());
        Storage& item = storage();
        SecretMap map = mapOf(item.read());
        auto found = findEntry(map, name);
        if (found != map.end())
            found->second = value;
        else
            map.emplace_back(name, value);
        item.write(serializeMap(map));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const SecureStoreUnavailableException&) {
        throw;
    } catch (...) {
        throw SecureStoreUnavailableException(std::current_exception());
    }
}

bool OsSecretStore::remove(const QString& name)
{
    try {
        std::lock_guard guard(processWideLock());
        Storage& item = storage();
        SecretMap map = mapOf(item.read());
        auto found = findEntry(map, name);
        if (found == map.end())
            return false;
        map.erase(found);
        if (map.empty())
            item.clear();
        else
            item.write(serializeMap(map));
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

} // namespace quarlend::core
