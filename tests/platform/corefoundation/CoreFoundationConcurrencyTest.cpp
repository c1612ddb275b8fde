/*
 * Works one CoreFoundation string from four threads, each doing 5000 rounds of retain, format and
 * release. Afterwards it checks that the string's retain count is back at one, that the CFSTR
 * constant taken on every thread is the same object, and that the final release returns the live
 * object count to its starting value.
 */
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

TEST (CoreFoundationConcurrencyTest, SharedObjectsSurviveRetainsAndReleasesFromManyThreads)
{
    const auto live = ZqCFLiveObjectCount();
    CFStringRef shared = CFStringCreateWithCString (nullptr, "shared", kCFStringEncodingUTF8);
    std::vector<std::thread> threads;
    std::vector<CFStringRef> interned (4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 5000; ++i)
            {
                CFRetain (shared);
                CFStringRef made = CFStringCreateWithFormat (nullptr, nullptr, CFSTR ("%@ %u"), shared, unsigned (i));
                CFRelease (made);
                CFRelease (shared);
            }
            interned[size_t (t)] = CFSTR ("interned from many threads");
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (CFGetRetainCount (shared), 1);
    for (auto* s : interned)
        EXPECT_EQ (s, interned[0]);
    CFRelease (shared);
    EXPECT_EQ (ZqCFLiveObjectCount(), live);
}

} // namespace
