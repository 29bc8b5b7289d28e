#include "platform/async_semaphore.h"

#include "platform/errors.h"

#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace quarlend::platform {

struct AsyncSemaphore::Waiter {
    QPromise<void> done;
    bool finished = false;
    bool granted = false;
};

AsyncSemaphore::Guard& AsyncSemaphore::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        release();
        semaphore_ = std::exchange(other.semaphore_, nullptr);
    }
    return *this;
}

void AsyncSemaphore::Guard::release()
{
    if (semaphore_)
        std::exchange(semaphore_, nullptr)->release();
}

AsyncSemaphore::AsyncSemaphore() = default;

AsyncSemaphore::~AsyncSemaphore()
{
    for (const auto& waiter : waiters_)
        finish(*waiter, false);
}

QCoro::Task<> AsyncSemaphore::waitAsync(CancelToken cancel)
{
    cancel.throwIfCancelled();
    if (!held_) {
        held_ = true;
        co_return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->done.start();
    waiters_.push_back(waiter);
    const CancelRegistration registration = cancel.onCancel([this, waiter] { withdraw(waiter); });
    co_await waiter->done.future();
    if (!waiter->granted)
        throw OperationCancelledError();
}

QCoro::Task<AsyncSemaphore::Guard> AsyncSemaphore::acquireAsync(CancelToken cancel)
{
    co_await waitAsync(cancel);
    co_return Guard(this);
}

void AsyncSemaphore::release()
{
    if (!held_)
        throw InvalidOperationError(QStringLiteral("The semaphore is not held."));
    if (waiters_.empty()) {
        held_ = false;
        return;
    }
    const std::shared_ptr<Waiter> next = waiters_.front();
    waiters_.pop_front();
    finish(*next, true);
}

void AsyncSemaphore::finish(Waiter& waiter, bool granted)
{
    waiter.finished = true;
    waiter.granted = granted;
    waiter.done.finish();
}

// A waiter already given the slot (or ended by the semaphore's end) keeps its outcome: the semaphore may be
// gone by the time its token fires.
void AsyncSemaphore::withdraw(const std::shared_ptr<Waiter>& waiter)
{
    if (waiter->finished)
        return;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    finish(*waiter, false);
}

} // namespace quarlend::platform
