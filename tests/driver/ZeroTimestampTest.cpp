// The zero-timestamp clock, alone and as the device answers it.
#include "DriverTestSupport.h"

#include "ZykClock.h"
#include "common/MachTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace audio_quorvelin::driver_test
{
namespace
{

// Used as host ticks per frame at 48 kHz: 1e9 / 48000 ≈ 20833.33.
constexpr double ticksPerFrame48k = 1e9 / 48000.0;

TEST (ZeroTimestampClockTest, WorkedFigures)
{
    struct Case
    {
        uint64_t anchor;
        double elapsedFrames;
        double ticksPerFrame;
        double sampleTime;
        uint64_t periods;
    };
    // Each expected sample time is the whole periods elapsed × 16384. For example, 20000 frames is
    // one period, giving 16384, and 16384 × 5 + 1 frames is five periods, giving 81920.
    const Case cases[] = {
        { 1000, 0.0, ticksPerFrame48k, 0.0, 0 }, // at the anchor
        { 1000, 16383.0, ticksPerFrame48k, 0.0, 0 }, // just before the first period ends
        { 1000, 20000.0, ticksPerFrame48k, 16384.0, 1 }, // the example of the device
        { 1000, 16384.0 * 5 + 1, ticksPerFrame48k, 81920.0, 5 }, { 0, 16384.0 * 2, 1e9 / 44100.0, 32768.0, 2 },
        { 77, 40000.0, 1.0, 32768.0, 2 }, // one tick per frame
    };
    for (const auto& c : cases)
    {
        // ceil keeps now at or after the exact tick of the elapsed frame, so a case exactly on a
        // period boundary is not pushed one tick short into the previous period.
        const auto now = c.anchor + uint64_t (std::ceil (c.elapsedFrames * c.ticksPerFrame));
        ZykZeroTimestamp out {};
        ASSERT_TRUE (ZykClock_ComputeZeroTimestamp (c.anchor, now, 16384, &out, c.ticksPerFrame)) << c.elapsedFrames;
        EXPECT_EQ (out.sampleTime, c.sampleTime);
        EXPECT_EQ (out.periodCount, c.periods);
        // The expected host time is the anchor plus the period start in ticks, truncated to an
        // integer.
        EXPECT_EQ (out.hostTime, c.anchor + uint64_t (c.ticksPerFrame * 16384.0 * double (c.periods)));
    }

    // 16384 frames at 48 kHz are 341333333.33 ns: the host time is truncated.
    ZykZeroTimestamp out {};
    ASSERT_TRUE (ZykClock_ComputeZeroTimestamp (
        5000, 5000 + uint64_t (20000 * ticksPerFrame48k), 16384, &out, ticksPerFrame48k));
    // 16384 × 20833.33 = 341333333.33 ticks, which truncates to 341333333.
    EXPECT_EQ (out.hostTime, 5000u + 341333333u);
}

TEST (ZeroTimestampClockTest, RefusesWhatCannotBeComputed)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double subnormal = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        const char* what;
        uint64_t anchor, now, period;
        double ticksPerFrame;
    };
    // The overflow cases: 16384 × 1e-5 ≈ 0.16 ticks per period. 16384 × 2^60 = 2^74 ticks. With
    // 2^-62 ticks per frame, 1000 ticks is 1000 × 2^62 frames. UINT64_MAX rounds up to 2^64 as a
    // double.
    const Case cases[] = {
        { "now before the anchor", 1000, 999, 16384, ticksPerFrame48k },
        { "zero period", 0, 1000, 0, ticksPerFrame48k },
        { "zero ticks per frame", 0, 1000, 16384, 0.0 },
        { "negative ticks per frame", 0, 1000, 16384, -1.0 },
        { "NaN ticks per frame", 0, 1000, 16384, nan },
        { "infinite ticks per frame", 0, 1000, 16384, inf },
        { "subnormal ticks per frame", 0, 1000, 16384, subnormal },
        { "a period shorter than one tick", 0, 1000, 16384, 1e-5 },
        { "a period longer than 2^64 ticks", 0, 1000, 16384, 0x1p60 },
        { "frames past 64 bits", 0, 1000, uint64_t (1) << 63, 0x1p-62 },
        { "an elapsed count that only fits 64 bits before rounding", 0, UINT64_MAX, 1, 1.0 },
    };
    for (const auto& c : cases)
    {
        // hostTime is preset to 7 so the test can confirm that a refused computation leaves it
        // untouched.
        ZykZeroTimestamp out { -1.0, 7, 7 };
        EXPECT_FALSE (ZykClock_ComputeZeroTimestamp (c.anchor, c.now, c.period, &out, c.ticksPerFrame)) << c.what;
        EXPECT_EQ (out.hostTime, 7u) << c.what;
    }
    // A null output is refused too.
    EXPECT_FALSE (ZykClock_ComputeZeroTimestamp (0, 1000, 16384, nullptr, ticksPerFrame48k));
}

class ZeroTimestampTest : public DriverTest
{};

TEST_F (ZeroTimestampTest, DeviceReportsWholePeriodsFromTheAnchorOfTheFirstStart)
{
    UInt32 period = 0;
    ASSERT_EQ (h.get (kDevice, address (kAudioDevicePropertyZeroTimeStampPeriod), period), 0);
    EXPECT_EQ (period, 16384u);

    Float64 sampleTime = -1;
    UInt64 hostTime = 0, seed = 0, seedBefore = 0;
    // A query before IO starts still succeeds, and its seed is the baseline for the start below.
    ASSERT_EQ (h.zeroTimeStamp (sampleTime, hostTime, seedBefore), 0);

    const auto before = mach_absolute_time();
    ASSERT_EQ (h.startIO(), 0);
    const auto after = mach_absolute_time();
    // Starting IO anchors the clock between the two clock reads around startIO, at sample time 0,
    // and advances the seed by one.
    ASSERT_EQ (h.zeroTimeStamp (sampleTime, hostTime, seed), 0);
    EXPECT_EQ (sampleTime, 0.0);
    EXPECT_GE (hostTime, before);
    EXPECT_LE (hostTime, after);
    EXPECT_EQ (seed, seedBefore + 1);
    const auto anchor = hostTime;

    // 20000 frames later (0.42 s at 48 kHz) the last zero time stamp is 16384
    // frames in. A loaded machine may wake later: the period the call fell into
    // is bracketed by the clock read just before and after it.
    const double ticksPerPeriod = 16384 * ticksPerFrame48k;
    // wake is the anchor plus 20000 frames, about 0.417 s. That is under a second, so the whole
    // wait fits in the nanosecond field of the timespec.
    const auto wake = anchor + uint64_t (20000 * ticksPerFrame48k);
    const auto now = mach_absolute_time();
    if (now < wake)
    {
        struct timespec pause
        {
            0, long (wake - now)
        };
        nanosleep (&pause, nullptr);
    }
    const auto callStart = mach_absolute_time();
    ASSERT_EQ (h.zeroTimeStamp (sampleTime, hostTime, seed), 0);
    const auto callEnd = mach_absolute_time();
    // The whole periods elapsed at the call's start and end bound the period the answer may name,
    // whichever one the call fell into.
    const auto periodsBefore = uint64_t (double (callStart - anchor) / ticksPerPeriod);
    const auto periodsAfter = uint64_t (double (callEnd - anchor) / ticksPerPeriod);
    EXPECT_GE (periodsBefore, 1u);
    EXPECT_GE (sampleTime, 16384.0 * double (periodsBefore));
    EXPECT_LE (sampleTime, 16384.0 * double (periodsAfter));
    // The host time tracks sample time × ticks per frame, within one tick of truncation.
    EXPECT_NEAR (double (hostTime - anchor), sampleTime * ticksPerFrame48k, 1.0);
    if (periodsAfter == 1)
    {
        EXPECT_EQ (sampleTime, 16384.0);
        EXPECT_EQ (hostTime, anchor + uint64_t (16384 * ticksPerFrame48k));
    }

    // Three queries were made: before the start, after the start and after the wait.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).zeroTimestampQueries, 3u);
}

TEST_F (ZeroTimestampTest, NullOutputsAreRefused)
{
    Float64 sampleTime;
    UInt64 hostTime, seed;
    auto& d = h.ops();
    // Each null output, and the input stream given instead of the device, is answered with
    // kBadObject and counts no query.
    EXPECT_EQ (d.GetZeroTimeStamp (h.driver(), kDevice, 1, nullptr, &hostTime, &seed), kBadObject);
    EXPECT_EQ (d.GetZeroTimeStamp (h.driver(), kDevice, 1, &sampleTime, nullptr, &seed), kBadObject);
    EXPECT_EQ (d.GetZeroTimeStamp (h.driver(), kDevice, 1, &sampleTime, &hostTime, nullptr), kBadObject);
    EXPECT_EQ (d.GetZeroTimeStamp (h.driver(), kInputStream, 1, &sampleTime, &hostTime, &seed), kBadObject);
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).zeroTimestampQueries, 0u);
}

} // namespace
} // namespace audio_quorvelin::driver_test
