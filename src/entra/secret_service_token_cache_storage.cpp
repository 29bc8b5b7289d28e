#include "entra/secret_service_token_cache_storage.h"

#include "entra/identity_exceptions.h"
#include "platform/errors.h"

#include <libsecret/secret.h>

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

// A GCancellable that fires with the cancel token while it lives.
class Cancellable {
public:
    explicit Cancellable(const platform::CancelToken& cancel)
        : cancellable_(g_cancellable_new()),
          registration_(cancel.onCancel([c = cancellable_]() { g_cancellable_cancel(c); }))
    {
    }
    ~Cancellable()
    {
        registration_ = {}; // waits for a running callback before the object goes
        g_object_unref(cancellable_);
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    platform::CancelRegistration registration_;
};

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Throws for a failed call: cancellation as such, anything else as the store being out of reach.
void throwIfFailed(GError* raw, const platform::CancelToken& cancel)
{
    const ErrorPtr error(raw);
    if (!error)
        return;
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) || cancel.isCancellationRequested())
        throw platform::OperationCancelledError();
    throw TokenCacheUnavailableException(QStringLiteral("The token cache cannot reach the system's secret store: ")
                                         + QString::fromUtf8(error->message));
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
    const std::lock_guard lock(secretServiceMutex());
    const Cancellable cancellable(cancel);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), cancellable.get(), &error, "Product", product, "Kind",
                                                kind, "Cache", name.constData(), nullptr);
    throwIfFailed(error, cancel);
    if (!secret)
        return {};
    const QByteArray text(secret);
    secret_password_free(secret);
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // A blob that is not ours reads as an empty cache; the next write replaces it.
    return decoded ? *decoded : QByteArray();
}

void SecretServiceTokenCacheStorage::write(const QByteArray& blob, const platform::CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const QByteArray name = cacheName_.toUtf8();
    const std::lock_guard lock(secretServiceMutex());
    const Cancellable cancellable(cancel);
    GError* error = nullptr;
    if (blob.isEmpty()) {
        secret_password_clear_sync(schema(), cancellable.get(), &error, "Product", product, "Kind", kind, "Cache",
                                   name.constData(), nullptr);
        throwIfFailed(error, cancel);
        return;
    }
    const QByteArray label = (QStringLiteral("Quarlend token cache (") + cacheName_ + u')').toUtf8();
    const QByteArray secret = blob.toBase64();
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                               cancellable.get(), &error, "Product", product, "Kind", kind, "Cache",
                               name.constData(), nullptr);
    throwIfFailed(error, cancel);
}

} // namespace quarlend::entra
