#include "entra/secret_service_token_cache_storage.h"

#include "entra/identity_exceptions.h"
#include "entra/secret_library.h"
#include "platform/errors.h"
#include "platform/loaded_library.h"

#include <memory>
#include <mutex>

namespace quarlend::entra {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema value{
        .name = "com.quarlend.TokenCache",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"Product", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"Kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"Cache", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return &value;
}

constexpr const char* product = "Quarlend";
constexpr const char* kind = "Token cache";

// libsecret's synchronous calls each run a private main loop; one at a time keeps them simple.
std::mutex& secretServiceMutex()
{
    static std::mutex mutex;
    return mutex;
}

TokenCacheUnavailableException unreachable(const QString& reason, std::exception_ptr inner = nullptr)
{
    return TokenCacheUnavailableException(QStringLiteral("The token cache cannot reach the system's secret store: ")
                                              + reason,
                                          std::move(inner));
}

// libsecret, or the store being out of reach when it cannot be loaded.
const SecretLibrary& loadedSecretLibrary()
{
    try {
        return secretLibrary();
    } catch (const platform::LibraryError& error) {
        throw unreachable(error.message(), std::current_exception());
    }
}

// A GCancellable that fires with the cancel token while it lives.
class Cancellable {
public:
    Cancellable(const SecretLibrary& secret, const platform::CancelToken& cancel)
        : secret_(secret),
          cancellable_(secret.g_cancellable_new()),
          registration_(cancel.onCancel([&secret, c = cancellable_]() { secret.g_cancellable_cancel(c); }))
    {
    }
    ~Cancellable()
    {
        registration_ = {}; // waits for a running callback before the object goes
        secret_.g_object_unref(cancellable_);
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    const SecretLibrary& secret_;
    GCancellable* cancellable_;
    platform::CancelRegistration registration_;
};

struct ErrorDeleter {
    void operator()(GError* error) const { secretLibrary().g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Throws for a failed call: cancellation as such, anything else as the store being out of reach.
void throwIfFailed(const SecretLibrary& secret, GError* raw, const platform::CancelToken& cancel)
{
    const ErrorPtr error(raw);
    if (!error)
        return;
    // G_IO_ERROR names g_io_error_quark(), which is GIO's and so comes from the loaded library too.
    if (secret.g_error_matches(error.get(), secret.g_io_error_quark(), G_IO_ERROR_CANCELLED)
        || cancel.isCancellationRequested())
        throw platform::OperationCancelledError();
    throw unreachable(QString::fromUtf8(error->message));
}

} // namespace

SecretServiceTokenCacheStorage::SecretServiceTokenCacheStorage(QString cacheName)
    : cacheName_(std::move(cacheName))
{
}

QByteArray SecretServiceTokenCacheStorage::read(const platform::CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const QByteArray name = cacheName_.toUtf8();
    const SecretLibrary& library = loadedSecretLibrary();
    const std::lock_guard lock(secretServiceMutex());
    const Cancellable cancellable(library, cancel);
    GError* error = nullptr;
    gchar* secret = library.secret_password_lookup_sync(schema(), cancellable.get(), &error, "Product", product,
                                                        "Kind", kind, "Cache", name.constData(), nullptr);
    throwIfFailed(library, error, cancel);
    if (!secret)
        return {};
    const QByteArray text(secret);
    library.secret_password_free(secret);
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // A blob that is not ours reads as an empty cache; the next write replaces it.
    return decoded ? *decoded : QByteArray();
}

void SecretServiceTokenCacheStorage::write(const QByteArray& blob, const platform::CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const QByteArray name = cacheName_.toUtf8();
    const SecretLibrary& library = loadedSecretLibrary();
    const std::lock_guard lock(secretServiceMutex());
    const Cancellable cancellable(library, cancel);
    GError* error = nullptr;
    if (blob.isEmpty()) {
        library.secret_password_clear_sync(schema(), cancellable.get(), &error, "Product", product, "Kind", kind,
                                           "Cache", name.constData(), nullptr);
        throwIfFailed(library, error, cancel);
        return;
    }
    const QByteArray label = (QStringLiteral("Quarlend token cache (") + cacheName_ + u')').toUtf8();
    const QByteArray secret = blob.toBase64();
    library.secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                                       cancellable.get(), &error, "Product", product, "Kind", kind, "Cache",
                                       name.constData(), nullptr);
    throwIfFailed(library, error, cancel);
}

} // namespace quarlend::entra
