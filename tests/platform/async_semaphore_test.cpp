#include "platform/async_semaphore.h"

#include "platform/errors.h"

#include "../common/qt_print.h"
#include "../common/run_task.h"

#include <gtest/gtest.h>

using namespace quarlend::platform;
using quarlend::testing::runTask;

namespace {

// Takes the slot, notes its turn, and gives the slot back on the way out.
QCoro::Task<> takeTurn(AsyncSemaphore& semaphore, QStringList& turns, QString name, CancelToken cancel = {})
{
    const AsyncSemaphore::Guard guard = co_await semaphore.acquireAsync(cancel);
    turns.append(name);
}

QCoro::Task<> failWhileHolding(AsyncSemaphore& semaphore)
{
    const AsyncSemaphore::Guard guard = co_await semaphore.acquireAsync({});
    throw IoError(QStringLiteral("The disk is full."));
}

bool isFree(AsyncSemaphore& semaphore)
{
    QCoro::Task<> taking = semaphore.waitAsync({});
    if (!taking.isReady())
        return false;
    semaphore.release();
    return true;
}

TEST(AsyncSemaphore, WaitersTakeTheSlotInTheOrderTheyCame)
{
    AsyncSemaphore semaphore;
    QStringList turns;
    runTask(semaphore.waitAsync({}));
    QCoro::Task<> first = takeTurn(semaphore, turns, QStringLiteral("first"));
    QCoro::Task<> second = takeTurn(semaphore, turns, QStringLiteral("second"));
    QCoro::Task<> third = takeTurn(semaphore, turns, QStringLiteral("third"));
    EXPECT_TRUE(turns.isEmpty());

    semaphore.release();
    runTask(std::move(third));

    EXPECT_EQ(turns, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    EXPECT_TRUE(isFree(semaphore));
}

TEST(AsyncSemaphore, ACancelledWaiterLeavesTheQueueAndThrows)
{
    AsyncSemaphore semaphore;
    QStringList turns;
    runTask(semaphore.waitAsync({}));
    CancelSource leaving;
    QCoro::Task<> left = takeTurn(semaphore, turns, QStringLiteral("left"), leaving.token());
    QCoro::Task<> stayed = takeTurn(semaphore, turns, QStringLiteral("stayed"));

    leaving.cancel();
    EXPECT_THROW(runTask(std::move(left)), OperationCancelledError);
    semaphore.release();
    runTask(std::move(stayed));

    EXPECT_EQ(turns, QStringList{QStringLiteral("stayed")});
    EXPECT_TRUE(isFree(semaphore));
}

TEST(AsyncSemaphore, AWaiterCancelledBeforeItAsksNeitherWaitsNorTakesAFreeSlot)
{
    AsyncSemaphore semaphore;
    CancelSource cancelled;
    cancelled.cancel();

    EXPECT_THROW(runTask(semaphore.waitAsync(cancelled.token())), OperationCancelledError);
    EXPECT_TRUE(isFree(semaphore));
}

TEST(AsyncSemaphore, TheGuardGivesTheSlotBackWhenItsHolderThrows)
{
    AsyncSemaphore semaphore;
    QStringList turns;
    runTask(semaphore.waitAsync({}));
    QCoro::Task<> failing = failWhileHolding(semaphore);
    QCoro::Task<> next = takeTurn(semaphore, turns, QStringLiteral("next"));

    semaphore.release();
    EXPECT_THROW(runTask(std::move(failing)), IoError);
    runTask(std::move(next));

    EXPECT_EQ(turns, QStringList{QStringLiteral("next")});
    EXPECT_TRUE(isFree(semaphore));
}

TEST(AsyncSemaphore, ItsEndCancelsTheWaitersStillQueued)
{
    CancelSource cancel;
    QCoro::Task<> waiting;
    {
        AsyncSemaphore semaphore;
        runTask(semaphore.waitAsync({}));
        waiting = semaphore.waitAsync(cancel.token());
    }
    // The waiter's token fires after the semaphore is gone and must not reach it.
    cancel.cancel();

    EXPECT_THROW(runTask(std::move(waiting)), OperationCancelledError);
}

TEST(AsyncSemaphore, ReleasingASlotNobodyHoldsIsRefused)
{
    AsyncSemaphore semaphore;
    EXPECT_THROW(semaphore.release(), InvalidOperationError);
}

} // namespace
