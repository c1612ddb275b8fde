/*
 * Four threads post 2000 tasks each while another thread keeps draining. Both the drained total
 * and the run count must come to 8000, so no task is lost or run twice.
 */
#include "common/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> runCount { 0 };

void count (void*) { ++runCount; }

TEST (DispatchConcurrencyTest, PostsFromManyThreadsWhileDrainingAreAllRunOnce)
{
    constexpr int threads = 4, postsEach = 2000;
    std::atomic<bool> posting { true };
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back ([] {
            for (int i = 0; i < postsEach; ++i)
                dispatch_async_f (dispatch_get_global_queue (QOS_CLASS_USER_INITIATED, 0), nullptr, count);
        });

    size_t drained = 0;
    std::thread drainer ([&] {
        while (posting.load())
            drained += zq_dispatch_drain();
    });
    for (auto& p : posters)
        p.join();
    posting.store (false);
    drainer.join();
    // This last drain picks up tasks posted after the drainer's final pass.
    drained += zq_dispatch_drain();

    EXPECT_EQ (drained, size_t (threads * postsEach));
    EXPECT_EQ (runCount.load(), threads * postsEach);
}

} // namespace
