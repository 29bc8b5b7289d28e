#pragma once
// Drives the event loop from a test: runTask runs a coroutine to its end and hands back its result or throws
// its failure (QCoro::waitFor loses a failure and would wait for ever); runUntil runs events until something
// the test started without awaiting has happened; runDeletionsUntil does so for something that shows only
// once Qt has deleted an object.

#include <QCoreApplication>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace quarlend::testing {

template <typename T>
T runTask(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = driver();
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Waits for events, not for time: a condition that never comes true is left to the test program's time-out.
template <typename Condition>
void runUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Outside a running event loop Qt leaves objects handed to deleteLater alone: they are deleted here by hand. It
// does not wait for events, as the deletion that ends the wait may be the last event there is.
template <typename Condition>
void runDeletionsUntil(Condition condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace quarlend::testing
