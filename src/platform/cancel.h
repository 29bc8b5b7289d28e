#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace quarlend::platform {

class CancelSource;

// Keeps a cancel callback registered; dropping it unregisters the callback.
class CancelRegistration {
public:
    CancelRegistration() = default;
    explicit CancelRegistration(std::unique_ptr<std::stop_callback<std::function<void()>>> callback)
        : callback_(std::move(callback))
    {
    }

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
};

// Observes cancellation requested through a CancelSource. A default token is never cancelled.
// Safe to copy and to use from any thread.
class CancelToken {
public:
    CancelToken() = default;

    bool isCancellationRequested() const noexcept { return token_.stop_requested(); }
    bool canBeCancelled() const noexcept { return token_.stop_possible(); }
    // Throws OperationCancelledError once cancellation was requested.
    void throwIfCancelled() const;
    // Runs the callback when cancellation is requested (at once, on this thread, if it already was),
    // for as long as the returned registration is kept.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;
    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    friend class CancelSource;
    explicit CancelToken(std::stop_token token) : token_(std::move(token)) {}
    std::stop_token token_;
};

class CancelSource {
public:
    CancelSource() = default;
    // A source that is also cancelled when the given token is.
    static CancelSource linkedTo(const CancelToken& parent);

    CancelToken token() const noexcept { return CancelToken(source_.get_token()); }
    void cancel() noexcept { source_.request_stop(); }
    bool isCancellationRequested() const noexcept { return source_.stop_requested(); }

private:
    std::stop_source source_;
    std::shared_ptr<CancelRegistration> link_;
};

} // namespace quarlend::platform
