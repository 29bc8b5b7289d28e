#pragma once

#include "platform/cancel.h"

#include <QByteArray>

#include <mutex>

namespace quarlend::entra {

// Where a persistent token cache keeps its content: one opaque blob, read and written whole. The blob
// holds refresh and access tokens, so an implementation keeps it only in a secret store.
// Implementations are safe to call from several threads at once.
class TokenCacheStorage {
public:
    virtual ~TokenCacheStorage();

    // The stored blob; empty when nothing is stored. Throws TokenCacheUnavailableException when the
    // store cannot be reached, OperationCancelledError once cancel fires.
    virtual QByteArray read(const platform::CancelToken& cancel) = 0;
    // Replaces the stored blob (an empty one removes it). Throws as read() does.
    virtual void write(const QByteArray& blob, const platform::CancelToken& cancel) = 0;
};

// Keeps the blob in this process only (tokens are then lost when the process ends).
class MemoryTokenCacheStorage : public TokenCacheStorage {
public:
    QByteArray read(const platform::CancelToken& cancel) override;
    void write(const QByteArray& blob, const platform::CancelToken& cancel) override;

private:
    std::mutex mutex_;
    QByteArray blob_;
};

} // namespace quarlend::entra
