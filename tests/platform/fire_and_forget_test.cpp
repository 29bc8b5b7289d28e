#include "platform/fire_and_forget.h"

#include "platform/errors.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"
#include "unobserved_failures.h"

#include <QFuture>
#include <QMutex>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

using namespace quarlend::platform;
using quarlend::platform::testing::UnobservedFailures;
using quarlend::testing::runUntil;

namespace {

enum class Ending { Returns, Cancelled, Fails };

struct DetachedCase {
    const char* name;
    bool waits;
    Ending ending;
    QStringList reported;
};

QCoro::Task<> endAfter(QFuture<void> go, Ending ending, bool* ended)
{
    co_await go;
    *ended = true;
    if (ending == Ending::Cancelled)
        throw OperationCancelledError();
    if (ending == Ending::Fails)
        throw IoError(QStringLiteral("The disk is full."));
}

void PrintTo(const DetachedCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartDetached : public ::testing::TestWithParam<DetachedCase> {};

TEST_P(StartDetached, OnlyAFailureThatIsNoCancellationReachesTheHookOnce)
{
    const DetachedCase& c = GetParam();
    UnobservedFailures failures;
    QPromise<void> go;
    go.start();
    if (!c.waits)
        go.finish();
    bool ended = false;

    startDetached(endAfter(go.future(), c.ending, &ended));
    EXPECT_EQ(ended, !c.waits) << "the task runs to its first wait before startDetached returns";
    if (c.waits)
        go.finish();
    runUntil([&] { return ended; });

    EXPECT_EQ(failures.messages(), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, StartDetached,
    ::testing::Values(DetachedCase{"ReturnsAtOnce", false, Ending::Returns, {}},
                      DetachedCase{"CancelledAtOnce", false, Ending::Cancelled, {}},
                      DetachedCase{"FailsAtOnce", false, Ending::Fails, {QStringLiteral("The disk is full.")}},
                      DetachedCase{"ReturnsAfterWaiting", true, Ending::Returns, {}},
                      DetachedCase{"CancelledAfterWaiting", true, Ending::Cancelled, {}},
                      DetachedCase{"FailsAfterWaiting", true, Ending::Fails, {QStringLiteral("The disk is full.")}}),
    [](const ::testing::TestParamInfo<DetachedCase>& info) { return std::string(info.param.name); });

TEST(StartDetached, WithoutAHookTheFailureIsPrintedToStandardError)
{
    setUnobservedFailureHook({});
    QPromise<void> go;
    go.start();
    go.finish();
    bool ended = false;

    ::testing::internal::CaptureStderr();
    startDetached(endAfter(go.future(), Ending::Fails, &ended));
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(printed, ::testing::HasSubstr("The disk is full."));
}

// Collects what reaches the background-failure hook, from whichever thread it is called on.
class BackgroundFailures {
public:
    BackgroundFailures()
    {
        setBackgroundFailureHook([this](std::exception_ptr failure) {
            QMutexLocker lock(&mutex_);
            messages_.append(messageOf(failure));
            threads_.append(QThread::currentThread());
        });
    }
    ~BackgroundFailures() { setBackgroundFailureHook({}); }

    QStringList messages() const
    {
        QMutexLocker lock(&mutex_);
        return messages_;
    }
    QList<QThread*> threads() const
    {
        QMutexLocker lock(&mutex_);
        return threads_;
    }

private:
    mutable QMutex mutex_;
    QStringList messages_;
    QList<QThread*> threads_;
};

TEST(StartInBackground, OnlyAFailureThatIsNoCancellationReachesTheHookOnceOnThePoolsThread)
{
    const struct {
        const char* name;
        Ending ending;
        QStringList reported;
    } cases[] = {
        {"returns", Ending::Returns, {}},
        {"cancelled", Ending::Cancelled, {}},
        {"fails", Ending::Fails, {QStringLiteral("The disk is full.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundFailures failures;
        UnobservedFailures screenFailures;
        std::atomic<bool> ran = false;
        startInBackground([&, ending = c.ending] {
            ran = true;
            if (ending == Ending::Cancelled)
                throw OperationCancelledError();
            if (ending == Ending::Fails)
                throw IoError(QStringLiteral("The disk is full."));
        });
        QThreadPool::globalInstance()->waitForDone();

        EXPECT_TRUE(ran);
        EXPECT_EQ(failures.messages(), c.reported);
        for (QThread* thread : failures.threads())
            EXPECT_NE(thread, QThread::currentThread());
        EXPECT_TRUE(screenFailures.messages().isEmpty()) << "the UI thread's hook is not the background's";
    }
}

} // namespace
