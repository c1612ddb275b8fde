/*
 * Tests that mach_timebase_info reports a 1/1 ratio, so ticks are nanoseconds, and that
 * mach_absolute_time reads the same clock as CLOCK_MONOTONIC.
 */
#include "common/MachTime.h"

#include <gtest/gtest.h>

#include <thread>
#include <time.h>

namespace
{

TEST (MachTimeTest, TimebaseIsOneToOne)
{
    mach_timebase_info_data_t info { 0, 0 };
    EXPECT_EQ (mach_timebase_info (&info), KERN_SUCCESS);
    EXPECT_EQ (info.numer, 1u);
    EXPECT_EQ (info.denom, 1u);
    EXPECT_EQ (mach_timebase_info (nullptr), KERN_INVALID_ARGUMENT);
}

TEST (MachTimeTest, TicksAreMonotonicNanoseconds)
{
    timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC is converted to nanoseconds, so the first tick can be checked to be no
    // earlier and to fall within a second after it.
    const auto before = uint64_t (now.tv_sec) * 1000000000ull + uint64_t (now.tv_nsec);
    const auto first = mach_absolute_time();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const auto second = mach_absolute_time();

    EXPECT_GE (first, before);
    EXPECT_LT (first - before, 1000000000u);
    EXPECT_GE (second - first, 20000000u); // at least the 20 ms slept
    // A generous upper bound allows for slow or loaded machines.
    EXPECT_LT (second - first, 10000000000u);
}

} // namespace
