#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <utility>

namespace quarlend::platform {

// Runs a blocking call on the global thread pool and hands its result, or the failure it throws, to the
// returned future (await it with QCoro, or take result() off the UI thread). The call owns what it captures.
template <typename T, typename Work>
QFuture<T> onThreadPool(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace quarlend::platform
