#include "platform/cancel.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quarlend::platform;

TEST(CancelToken, DefaultTokenIsNeverCancelled)
{
    CancelToken token;
    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_FALSE(token.isCancellationRequested());
    EXPECT_NO_THROW(token.throwIfCancelled());
}

TEST(CancelToken, CancelIsSeenOnAnotherThreadAndThrows)
{
    CancelSource source;
    CancelToken token = source.token();
    std::thread worker([&] { source.cancel(); });
    worker.join();
    EXPECT_TRUE(token.isCancellationRequested());
    EXPECT_THROW(token.throwIfCancelled(), OperationCancelledError);
}

TEST(CancelToken, CallbackRunsOnceWhileRegisteredAndAtOnceWhenAlreadyCancelled)
{
    CancelSource source;
    std::atomic<int> calls = 0;
    {
        auto dropped = source.token().onCancel([&] { calls += 100; });
    }
    auto kept = source.token().onCancel([&] { ++calls; });
    source.cancel();
    source.cancel();
    EXPECT_EQ(calls, 1);

    auto late = source.token().onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(CancelSource, LinkedSourceFollowsItsParentButNotTheOtherWay)
{
    CancelSource parent;
    CancelSource child = CancelSource::linkedTo(parent.token());
    CancelSource sibling = CancelSource::linkedTo(parent.token());
    sibling.cancel();
    EXPECT_FALSE(parent.isCancellationRequested());
    EXPECT_FALSE(child.isCancellationRequested());
    parent.cancel();
    EXPECT_TRUE(child.token().isCancellationRequested());
}
