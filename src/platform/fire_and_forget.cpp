#include "platform/fire_and_forget.h"

#include "platform/errors.h"

#include <QThreadPool>

#include <cstdio>

namespace quarlend::platform {
namespace {

void printFailure(std::exception_ptr failure)
{
    std::fprintf(stderr, "Unobserved failure: %s\n", messageOf(failure).toLocal8Bit().constData());
}

std::function<void(std::exception_ptr)>& unobservedFailureHook()
{
    static std::function<void(std::exception_ptr)> hook = printFailure;
    return hook;
}

std::function<void(std::exception_ptr)>& backgroundFailureHook()
{
    static std::function<void(std::exception_ptr)> hook = printFailure;
    return hook;
}

// Keeps the task in its own frame until it ends; the frame frees itself then, as nobody holds its task.
QCoro::Task<> observe(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (const OperationCancelledError&) {
    } catch (...) {
        unobservedFailureHook()(std::current_exception());
    }
}

} // namespace

void startDetached(QCoro::Task<> task)
{
    observe(std::move(task));
}

void setUnobservedFailureHook(std::function<void(std::exception_ptr)> hook)
{
    unobservedFailureHook() = hook ? std::move(hook) : printFailure;
}

void startInBackground(std::function<void()> work)
{
    QThreadPool::globalInstance()->start([work = std::move(work)] {
        try {
            work();
        } catch (const OperationCancelledError&) {
        } catch (...) {
            backgroundFailureHook()(std::current_exception());
        }
    });
}

void setBackgroundFailureHook(std::function<void(std::exception_ptr)> hook)
{
    backgroundFailureHook() = hook ? std::move(hook) : printFailure;
}

} // namespace quarlend::platform
