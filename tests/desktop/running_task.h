#pragma once
// A coroutine a test starts and lets run while it drives the windows with QTest, then reads its result.

#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quarlend::desktop::testing {

template <typename T>
class RunningTask {
public:
    explicit RunningTask(QCoro::Task<T> task)
        : result_(std::make_shared<std::optional<T>>())
        , driver_(drive(std::move(task), result_))
    {
    }

    bool finished() const { return result_->has_value(); }

    // Handles events until the task has finished; false when it has not within the guard, so a test whose window
    // never answers fails fast instead of hanging.
    [[nodiscard]] bool finish(int guardMs = 5000)
    {
        return QTest::qWaitFor([this] { return finished(); }, guardMs);
    }

    const T& result() const { return **result_; }

private:
    // The result lives apart from the test's frame: a task still waiting when a test fails ends later, safely.
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
    {
        into->emplace(co_await std::move(task));
    }

    std::shared_ptr<std::optional<T>> result_;
    QCoro::Task<void> driver_;
};

} // namespace quarlend::desktop::testing
