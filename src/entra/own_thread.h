#pragma once

// Internal to the identity library: runs blocking work on a thread of its own and awaits it.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quarlend::entra::detail {

template <typename T>
struct ThreadOutcome {
    std::optional<T> value;
    std::exception_ptr failure;
    QPromise<void> done;
};

// The coroutine half. It takes nothing it moves elsewhere: g++ 12 destroys a coroutine's parameter twice
// when the parameter was moved into a lambda and a failure then leaves the coroutine.
template <typename T>
QCoro::Task<T> awaitOutcome(std::shared_ptr<ThreadOutcome<T>> outcome)
{
    co_await outcome->done.future();
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return std::move(*outcome->value);
}

// The awaiting thread needs a running event loop (the UI thread's, or QCoro::waitFor's); the work gets a
// fresh QThread, so it may run local event loops and block for as long as a browser sign-in takes. The
// awaiting task may be dropped while the work runs, so the work owns (or shares) everything it uses.
// Deliberately not a coroutine itself, for the reason above; callers forward its task, they do not
// co_await it inside a coroutine of their own that takes parameters by value.
template <typename T>
QCoro::Task<T> runOnOwnThread(std::function<T()> work)
{
    auto outcome = std::make_shared<ThreadOutcome<T>>();
    outcome->done.start();
    QThread* thread = QThread::create([work = std::move(work), outcome]() {
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        outcome->done.finish();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return awaitOutcome<T>(outcome);
}

} // namespace quarlend::entra::detail
