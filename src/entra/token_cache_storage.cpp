#include "entra/token_cache_storage.h"

namespace quarlend::entra {

TokenCacheStorage::~TokenCacheStorage() = default;

QByteArray MemoryTokenCacheStorage::read(const platform::CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const std::lock_guard lock(mutex_);
    return blob_;
}

void MemoryTokenCacheStorage::write(const QByteArray& blob, const platform::CancelToken& cancel)
{
    cancel.throwIfCancelled();
    const std::lock_guard lock(mutex_);
    blob_ = blob;
}

} // namespace quarlend::entra
