#pragma once

#include "entra/token_cache_storage.h"

#include <QString>

namespace quarlend::entra {

// A token cache kept in the desktop's Secret Service keyring (GNOME Keyring, KWallet) through libsecret:
// one item per cache name, found by the string attributes "Product" = "Quarlend", "Kind" = "Token cache"
// and "Cache" = the name, stored in the default collection with the label "Quarlend token cache (<name>)".
// The item's secret is the blob in Base64. Nothing is ever written to a plain file.
// Every call is one round trip to the Secret Service, made on the calling thread; calls of all storages of
// the process are serialised. A locked keyring may ask the user to unlock it, and the call waits for that.
class SecretServiceTokenCacheStorage : public TokenCacheStorage {
public:
    explicit SecretServiceTokenCacheStorage(QString cacheName);

    const QString& cacheName() const noexcept { return cacheName_; }

    QByteArray read(const platform::CancelToken& cancel) override;
    void write(const QByteArray& blob, const platform::CancelToken& cancel) override;

private:
    QString cacheName_;
};

} // namespace quarlend::entra
