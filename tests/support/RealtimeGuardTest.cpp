/*
 * Checks the guard against each kind of event it counts, that a scope which saw any fails the
 * running test, and that another thread's work does not reach it.
 */
#include "support/RealtimeGuard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using audio_quorvelin::test::RealtimeGuard;

namespace
{
// Keeps the optimiser from removing a new/delete pair.
void* volatile sink = nullptr;
} // namespace

TEST (RealtimeGuard, CatchesOperatorNewAndDelete)
{
    RealtimeGuard::Scope scope ("allocating code");
    auto* p = new int (7);
    sink = p;
    delete p;
    const auto seen = scope.finish();
    EXPECT_EQ (seen.allocations, 1u);
    EXPECT_EQ (seen.frees, 1u);
    EXPECT_EQ (seen.locks, 0u);
}

TEST (RealtimeGuard, CatchesContainerGrowth)
{
    // Made before the scope opens, so only the growth is counted; the check is at least one,
    // because how often resize allocates is up to the library.
    std::vector<float> v;
    RealtimeGuard::Scope scope;
    v.resize (1024);
    EXPECT_GE (scope.finish().allocations, 1u);
}

TEST (RealtimeGuard, CatchesMallocWhereNoSanitizerOwnsIt)
{
    if (! RealtimeGuard::catchesMalloc())
        GTEST_SKIP() << "a sanitizer owns malloc in this build";

    RealtimeGuard::Scope scope;
    void* p = std::malloc (64);
    sink = p;
    std::free (p);
    const auto seen = scope.finish();
    EXPECT_EQ (seen.allocations, 1u);
    EXPECT_EQ (seen.frees, 1u);
}

TEST (RealtimeGuard, CatchesMutexLock)
{
    std::mutex m;
    RealtimeGuard::Scope scope;
    {
        std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (scope.finish().locks, 1u);
}

TEST (RealtimeGuard, AFiringScopeFailsTheTest)
{
    // EXPECT_NONFATAL_FAILURE cannot name local variables, which is why sink is a namespace-scope
    // global.
    EXPECT_NONFATAL_FAILURE (
        { ZQ_EXPECT_REALTIME_SAFE (sink = new char[16]; delete[] static_cast<char*> (sink)); }, "Realtime guard");
}

TEST (RealtimeGuard, CleanCodePasses)
{
    float buffer[64] {};
    ZQ_EXPECT_REALTIME_SAFE (for (auto& x : buffer) x += 1.0f);
    EXPECT_EQ (buffer[63], 1.0f);
}

TEST (RealtimeGuard, ScopesArePerThread)
{
    std::atomic<int> stage { 0 };
    std::thread other ([&] {
        // The threads hand off by spinning on an atomic, because a condition variable's mutex
        // would be a lock on the guarded main thread.
        while (stage.load() != 1) {}
        EXPECT_FALSE (RealtimeGuard::isActiveOnThisThread());
        auto p = std::make_unique<int> (1); // another thread's allocation
        sink = p.get();
        stage.store (2);
    });

    RealtimeGuard::Scope scope;
    stage.store (1);
    while (stage.load() != 2) {}
    const auto seen = scope.finish();
    other.join();
    // The other thread allocated while the scope was open, yet that stays out of this thread's
    // counts.
    EXPECT_TRUE (seen.clean()) << seen.describe();
}
