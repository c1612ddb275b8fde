/*
 * Tests that dispatch_async_f only queues a task, whatever the queue's QoS. zq_dispatch_drain then
 * runs the queued tasks on the calling thread in posting order and returns how many ran.
 */
#include "common/Dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

std::vector<int> ran;

void record (void* context) { ran.push_back (*static_cast<int*> (context)); }

// follower is static, so its address is still valid when the drain reaches the task posted here.
void postAnother (void* context)
{
    record (context);
    static int follower = 99;
    dispatch_async_f (dispatch_get_global_queue (QOS_CLASS_DEFAULT, 0), &follower, record);
}

class DispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leftover tasks from earlier tests are drained first, and then their records are cleared.
        zq_dispatch_drain();
        ran.clear();
    }
};

TEST_F (DispatchTest, TasksWaitUntilDrainedThenRunInOrder)
{
    int one = 1, two = 2, three = 3;
    auto* queue = dispatch_get_global_queue (QOS_CLASS_USER_INITIATED, 0);
    ASSERT_NE (queue, nullptr);
    dispatch_async_f (queue, &one, record);
    // The background task runs between the other two, so all QoS classes share one FIFO order.
    dispatch_async_f (dispatch_get_global_queue (QOS_CLASS_BACKGROUND, 0), &two, record);
    dispatch_async_f (queue, &three, record);
    EXPECT_EQ (zq_dispatch_last_posted_qos(), QOS_CLASS_USER_INITIATED);
    EXPECT_TRUE (ran.empty());
    EXPECT_EQ (zq_dispatch_pending_count(), 3u);

    EXPECT_EQ (zq_dispatch_drain(), 3u);
    EXPECT_EQ (ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (zq_dispatch_pending_count(), 0u);
    EXPECT_EQ (zq_dispatch_drain(), 0u);
}

TEST_F (DispatchTest, TasksPostedByTasksRunInTheSameDrain)
{
    int first = 1;
    dispatch_async_f (dispatch_get_global_queue (QOS_CLASS_USER_INITIATED, 0), &first, postAnother);
    EXPECT_EQ (zq_dispatch_drain(), 2u);
    EXPECT_EQ (ran, (std::vector<int> { 1, 99 }));
}

TEST_F (DispatchTest, InvalidPostsAreIgnored)
{
    int value = 5;
    EXPECT_EQ (dispatch_get_global_queue (QOS_CLASS_DEFAULT, 1), nullptr);
    // Nonzero flags give no queue, but an unrecognised QoS value still gives one. Posts with a
    // null queue or a null function are dropped.
    EXPECT_NE (dispatch_get_global_queue (12345, 0), nullptr);
    dispatch_async_f (nullptr, &value, record);
    dispatch_async_f (dispatch_get_global_queue (QOS_CLASS_DEFAULT, 0), &value, nullptr);
    EXPECT_EQ (zq_dispatch_pending_count(), 0u);
}

} // namespace
