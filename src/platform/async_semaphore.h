#pragma once

#include "platform/cancel.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <utility>

namespace quarlend::platform {

// One slot that coroutines take in turn, first come first served. It is used on the UI thread only, and so are
// the tokens its waiters are cancelled through; it needs no lock for that reason. A waiter given the slot
// resumes from the event loop, never inside the release() or cancel() that let it go on.
class AsyncSemaphore {
public:
    // Holds the slot and gives it back when dropped, whichever way the code that holds it ends.
    // The semaphore outlives its guards.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        ~Guard() { release(); }

        void release();

    private:
        friend class AsyncSemaphore;
        explicit Guard(AsyncSemaphore* semaphore) : semaphore_(semaphore) {}

        AsyncSemaphore* semaphore_ = nullptr;
    };

    AsyncSemaphore();
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;
    // Waiters still queued end with OperationCancelledError.
    ~AsyncSemaphore();

    // Completes when the slot is the caller's: at once when it is free, otherwise after those who waited
    // before. A waiter cancelled before its turn leaves the queue and throws OperationCancelledError.
    QCoro::Task<> waitAsync(CancelToken cancel);
    // waitAsync with a guard that releases the slot.
    QCoro::Task<Guard> acquireAsync(CancelToken cancel);
    // Hands the slot to the first waiter, or frees it. Throws InvalidOperationError when it is not held.
    void release();

private:
    struct Waiter;
    void finish(Waiter& waiter, bool granted);
    void withdraw(const std::shared_ptr<Waiter>& waiter);

    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace quarlend::platform
