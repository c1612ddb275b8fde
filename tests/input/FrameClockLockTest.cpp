#include "input/FrameClockLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>

namespace audio_quorvelin
{
namespace
{

constexpr double lockRate = 48000.0;
constexpr int lockBlock = 480; // 10 ms at 48 kHz

struct LockCase
{
    const char* what;
    double ppm; // how fast the stream's clock runs against host time
    double jitterSeconds; // every reading early or late by this much, alternately
    double periodTolerancePpm;
    double predictionToleranceSeconds;
};

const LockCase lockCases[] = {
    { "on time", 0.0, 0.0, 0.01, 1.0e-7 },
    { "100 ppm fast", 100.0, 0.0, 0.01, 1.0e-7 },
    { "300 ppm slow", -300.0, 0.0, 0.01, 1.0e-7 },
    { "100 ppm fast, readings 0.5 ms early or late", 100.0, 0.0005, 2.0, 2.0e-5 },
};

TEST (FrameClockLock, ReadingsOfAStreamLockItsPeriodAndPredictThroughJitter)
{
    for (const auto& c : lockCases)
    {
        FrameClockLock lock;
        const double truePeriod = 1.0 / (lockRate * (1.0 + c.ppm * 1.0e-6));
        const double start = 100.0;
        std::int64_t position = 0;
        for (int block = 0; block < 12000; ++block) // two minutes
        {
            const double jitter = (block % 2 == 0 ? 1.0 : -1.0) * c.jitterSeconds;
            lock.update (position, start + double (position) * truePeriod + jitter, lockRate);
            position += lockBlock;
        }

        ASSERT_TRUE (lock.isStarted()) << c.what;
        EXPECT_NEAR ((lock.getPeriod() / truePeriod - 1.0) * 1.0e6, 0.0, c.periodTolerancePpm) << c.what;
        const double later = double (position + 48000);
        EXPECT_NEAR (lock.timeOf (later), start + later * truePeriod, c.predictionToleranceSeconds) << c.what;
    }
}

// A host that calls blocks of random length (1-512 frames) up to 1 ms late, for ten
// minutes: once the lock has narrowed, its period must hold the stream's rate within a
// ppm or two, since the bridge's clock steers by the moments it predicts and takes any
// error in that period for the device's offset. (A 0.05 Hz floor let 8-10 ppm through.)
TEST (FrameClockLock, CallsUpToAMillisecondLateMoveTheNarrowedPeriodByLittle)
{
    for (const std::uint32_t seed : { 1u, 2u, 3u })
    {
        FrameClockLock lock;
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> lateness (0.0, 0.001);
        std::uniform_int_distribution<int> blockLength (1, 512);
        double worstPpm = 0.0;
        for (std::int64_t position = 0; position < 600 * std::int64_t (lockRate); position += blockLength (random))
        {
            lock.update (position, 100.0 + double (position) / lockRate + lateness (random), lockRate);
            if (double (position) / lockRate >= 300.0)
                worstPpm = std::max (worstPpm, std::abs (lock.getPeriod() * lockRate - 1.0) * 1.0e6);
        }
        EXPECT_LT (worstPpm, 2.0) << "seed " << seed;
    }
}

// A host's calls come when its thread is woken: never early, up to 1 ms late (uniformly
// here), for random lengths of 1-512 frames. Taken as scattered readings the lock predicts
// the calls' mean, 0.5 ms after each block is due, and its predictions wander with them;
// taken as late-only readings it predicts the moments themselves (the earliest of 16 calls
// is about 0.06 ms late) and wanders far less, so a fill measured at those moments is
// steadier. Figures over the second to the fifth minute, three seeds.
struct LatenessCase
{
    FrameClockLock::Reading reading;
    double biasFromMs, biasToMs; // mean of prediction - moment
    double wanderBelowMs; // its standard deviation
};

const LatenessCase latenessCases[] = {
    { FrameClockLock::Reading::scattered, 0.45, 0.55, 0.1 },
    { FrameClockLock::Reading::lateOnly, 0.0, 0.1, 0.03 },
};

TEST (FrameClockLock, LateOnlyReadingsPredictTheMomentsNotTheCallsMean)
{
    for (const auto& c : latenessCases)
        for (const std::uint32_t seed : { 1u, 2u, 3u })
        {
            const auto what = std::string (c.reading == FrameClockLock::Reading::lateOnly ? "late-only" : "scattered") +
                ", seed " + std::to_string (seed);
            FrameClockLock lock;
            std::mt19937 random (seed);
            std::uniform_real_distribution<double> lateness (0.0, 0.001);
            std::uniform_int_distribution<int> blockLength (1, 512);
            double sum = 0.0, squares = 0.0;
            int count = 0;
            for (std::int64_t position = 0; position < 300 * std::int64_t (lockRate); position += blockLength (random))
            {
                const double due = 100.0 + double (position) / lockRate;
                if (double (position) / lockRate >= 60.0)
                {
                    const auto error = lock.timeOf (double (position)) - due;
                    sum += error;
                    squares += error * error;
                    ++count;
                }
                lock.update (position, due + lateness (random), lockRate, c.reading);
            }
            const auto mean = sum / count;
            const auto deviation = std::sqrt (std::max (0.0, squares / count - mean * mean));
            EXPECT_GE (mean * 1.0e3, c.biasFromMs) << what;
            EXPECT_LE (mean * 1.0e3, c.biasToMs) << what;
            EXPECT_LT (deviation * 1.0e3, c.wanderBelowMs) << what;
            std::cout << what << ": prediction " << mean * 1.0e3 << " ms after the moment, wandering "
                      << deviation * 1.0e3 << " ms\n";
        }
}

// Late-only readings follow the earliest call of the last few: a host whose calls come
// 5 ms later (or earlier) for good is followed as a lock of scattered readings follows it,
// once its earlier calls have left that window (0.16 s here): after 2 s both lie as far
// from the new schedule (within 0.4 ms), the narrowed loop's own overshoot.
TEST (FrameClockLock, LateOnlyReadingsFollowAHostWhoseCallsMoveForGood)
{
    for (const double step : { 0.005, -0.005 })
    {
        const auto errorAfterStep = [step] (FrameClockLock::Reading reading) {
            FrameClockLock lock;
            std::int64_t position = 0;
            for (int block = 0; block < 3200; ++block) // 30 s on time, then 2 s after the step
            {
                const auto shift = block < 3000 ? 0.0 : step;
                lock.update (position, 100.0 + double (position) / lockRate + shift, lockRate, reading);
                position += lockBlock;
            }
            return lock.timeOf (double (position)) - (100.0 + double (position) / lockRate) - step;
        };
        const auto scattered = errorAfterStep (FrameClockLock::Reading::scattered);
        const auto lateOnly = errorAfterStep (FrameClockLock::Reading::lateOnly);
        EXPECT_LT (std::abs (scattered), 0.0015) << "step " << step;
        EXPECT_NEAR (lateOnly, scattered, 0.0004) << "step " << step;
    }
}

/** A lock that has followed ten exact 10 ms blocks: anchored at (4800, 1.1). */
FrameClockLock lockedAtOnePointOne()
{
    FrameClockLock lock;
    for (int block = 0; block <= 10; ++block)
        lock.update (block * lockBlock, 1.0 + block * 0.01, lockRate);
    return lock;
}

struct ReadingCase
{
    const char* what;
    std::int64_t position;
    double seconds;
    double rate;
    bool started;
    std::int64_t anchorPosition;
    double anchorTime;
    double framesPerSecond;
    FrameClockLock::Reading reading = FrameClockLock::Reading::scattered;
};

// 1 ms late after 0.1 s of lock, still at the wide 2 Hz: w = 2 pi * 2 Hz * 10 ms = 0.12566,
// so the anchor moves sqrt(2) w = 0.17772 of the error (1.11 + 0.000178) and the period
// w^2 = 0.015791 of it spread over 480 frames (1/48000 + 3.2899e-8 s: 47924.3 frames a second).

const ReadingCase readingCases[] = {
    { "on time", 5280, 1.11, 48000.0, true, 5280, 1.11, 48000.0 },
    { "the same position again changes nothing", 4800, 1.2, 48000.0, true, 4800, 1.1, 48000.0 },
    { "1 ms late is followed part of the way", 5280, 1.111, 48000.0, true, 5280, 1.1101777, 47924.3 },
    { "a position that went back starts again", 0, 1.11, 48000.0, true, 0, 1.11, 48000.0 },
    { "100 ms late, past a 50 ms limit, starts again", 5280, 1.21, 48000.0, true, 5280, 1.21, 48000.0 },
    // A call or an arrival is never early: that late, its thread stalled.
    { "a late-only reading 100 ms late is left out", 5280, 1.21, 48000.0, true, 4800, 1.1, 48000.0,
        FrameClockLock::Reading::lateOnly },
    { "a late-only reading 100 ms early starts again", 5280, 1.01, 48000.0, true, 5280, 1.01, 48000.0,
        FrameClockLock::Reading::lateOnly },
    { "another rate starts again at that rate", 5280, 1.11, 44100.0, true, 5280, 1.11, 44100.0 },
    { "no rate stops the lock", 5280, 1.11, 0.0, false, 5280, 1.11, 0.0 },
};

TEST (FrameClockLock, EachReadingIsFollowedIgnoredOrStartsTheLockAgain)
{
    for (const auto& c : readingCases)
    {
        auto lock = lockedAtOnePointOne();
        ASSERT_EQ (lock.getAnchorPosition(), 4800);
        ASSERT_NEAR (lock.getAnchorTime(), 1.1, 1.0e-12);

        lock.update (c.position, c.seconds, c.rate, c.reading);

        EXPECT_EQ (lock.isStarted(), c.started) << c.what;
        EXPECT_EQ (lock.getAnchorPosition(), c.anchorPosition) << c.what;
        EXPECT_NEAR (lock.getAnchorTime(), c.anchorTime, 1.0e-7) << c.what;
        if (c.started)
        {
            EXPECT_NEAR (1.0 / lock.getPeriod(), c.framesPerSecond, 0.1) << c.what;
        }
    }
}

/** A lock narrowed over 400 s of 512-frame readings on time; then every reading from the
    step's position on is `shift` later (`lateness` more for late-only readings, uniformly). */
struct StepCase
{
    const char* what;
    double shiftSeconds;
    FrameClockLock::Reading reading;
    double latenessSeconds;
    bool onceOnly; // only the first reading is shifted: a thread that woke late once
    double followedBySeconds; // how soon after the step the line stands on the new time line (< 0: never)
};

const StepCase stepCases[] = {
    { "a host that went on 20 ms later", 0.02, FrameClockLock::Reading::scattered, 0.0, false, 0.22 },
    { "a host that went on 150 ms later", 0.15, FrameClockLock::Reading::scattered, 0.0, false, 0.0 },
    { "a host that went on 20 ms later, its calls up to 1 ms late", 0.02, FrameClockLock::Reading::lateOnly, 0.001,
        false, 0.22 },
    { "a reading 20 ms late once", 0.02, FrameClockLock::Reading::scattered, 0.0, true, -1.0 },
    { "a step of 0.4 ms, within what stamps scatter by", 0.0004, FrameClockLock::Reading::scattered, 0.0, false, -1.0 },
    { "calls up to 1 ms late, for good", 0.0, FrameClockLock::Reading::lateOnly, 0.001, false, -1.0 },
};

// A time line that moved is followed as soon as the readings have stood off the old one for
// 0.2 s (a step of 150 ms starts the lock again at once); one late reading, or readings that
// scatter within the step's threshold, leave the line where it was.
TEST (FrameClockLock, AStepOfTheTimeLineIsFollowedOnceItPersists)
{
    constexpr int block = 512;
    const double period = 1.0 / lockRate;
    for (const auto& c : stepCases)
    {
        FrameClockLock lock;
        std::mt19937 random (7);
        std::uniform_real_distribution<double> lateness (0.0, c.latenessSeconds);
        std::int64_t position = 0;
        for (; double (position) * period < 400.0; position += block)
            lock.update (position, 100.0 + double (position) * period, lockRate);
        const auto stepAt = position;
        const auto tolerance = 0.0001 + c.latenessSeconds;
        double followedAt = -1.0, offTheOldLine = 0.0;
        for (; double (position - stepAt) * period < 1.0; position += block)
        {
            const bool shifted = ! c.onceOnly || position == stepAt;
            const auto due = 100.0 + double (position) * period;
            lock.update (position, due + (shifted ? c.shiftSeconds : 0.0) + lateness (random), lockRate, c.reading);
            const auto next = lock.timeOf (double (position + block));
            const auto oldLine = due + double (block) * period;
            offTheOldLine = std::max (offTheOldLine, std::abs (next - oldLine));
            if (std::abs (next - (oldLine + c.shiftSeconds)) > tolerance)
                followedAt = -1.0;
            else if (followedAt < 0.0)
                followedAt = double (position - stepAt) * period;
        }
        if (c.followedBySeconds >= 0.0)
        {
            ASSERT_GE (followedAt, 0.0) << c.what;
            EXPECT_LE (followedAt, c.followedBySeconds) << c.what;
        }
        else
        {
            EXPECT_LE (offTheOldLine, tolerance) << c.what << ": the line stays on the old time line";
        }
    }
}

/** A thread that stalls `stallSeconds` two minutes into a stream of `block`-frame readings,
    late-only, and then catches up: each reading it missed comes `catchUpSeconds` after the last
    one (0: all at once), then on time again. `everyReading` false: only the first of them is a
    reading, as a host's run of calls is read at its first call. `runSeconds` after the stall
    (above 0) the thread stalls again for `secondStallSeconds`, caught up by then or not. */
struct CatchUpCase
{
    const char* what;
    int block;
    double stallSeconds, catchUpSeconds;
    bool everyReading;
    double runSeconds = 0.0, secondStallSeconds = 0.0;
};

const CatchUpCase catchUpCases[] = {
    { "a device stalled 150 ms, catching up at once", 128, 0.15, 0.0, true },
    { "a device stalled 150 ms, catching up a block every 0.4 ms", 128, 0.15, 0.0004, true },
    { "a device stalled 150 ms, catching up a block every 1 ms", 128, 0.15, 0.001, true },
    { "a device stalled 30 ms, catching up a block every 1 ms", 128, 0.03, 0.001, true },
    { "a host stalled 150 ms, calling what it missed back to back", 512, 0.15, 0.0, false },
    // Stopped again before the catch-up ended: its readings stood later than the line from the
    // first stall on, for longer than a step persists, and the line moved 28 to 98 ms late.
    { "a device stalled 100 ms, then 350 ms 0.5 ms on, catching up a block every 0.4 ms", 128, 0.1, 0.0004, true,
        0.0005, 0.35 },
    { "a device stalled 100 ms, then 350 ms 5 ms on, catching up a block every 0.4 ms", 128, 0.1, 0.0004, true, 0.005,
        0.35 },
    { "a device stalled 30 ms, then 300 ms 2 ms on, catching up a block every 1 ms", 128, 0.03, 0.001, true, 0.002,
        0.3 },
    // A catch-up that lasts longer than a step persists (a block of 2.67 ms taking 2 to 2.66 ms):
    // its readings stood off the line, less and less so, for over 0.2 s, and the line moved late
    // by what the catch-up still had to deliver.
    { "a device stalled 100 ms, catching up a block every 2 ms", 128, 0.1, 0.002, true },
    { "a device stalled 100 ms, catching up a block every 2.6 ms", 128, 0.1, 0.0026, true },
    { "a device stalled 100 ms, catching up a block every 2.66 ms", 128, 0.1, 0.00266, true },
};

// A stall and its catch-up leave the line where it was: readings that late (or late and coming
// faster than the stream runs) are a thread catching up, not the stream's clock. Started again at
// the first of them, or pulled by the rest, the line would stand up to the stall's length late,
// and every catch-up would move the moments it predicts.
TEST (FrameClockLock, AThreadThatStallsAndCatchesUpLeavesTheLineWhereItWas)
{
    for (const auto& c : catchUpCases)
    {
        FrameClockLock lock;
        const double period = 1.0 / lockRate;
        std::int64_t position = 0;
        for (; double (position) * period < 120.0; position += c.block)
            lock.update (position, 100.0 + double (position) * period, lockRate, FrameClockLock::Reading::lateOnly);
        const auto stallAt = 100.0 + double (position) * period;
        double arrival = stallAt + c.stallSeconds, farthest = 0.0;
        bool stalledAgain = c.runSeconds <= 0.0;
        for (bool first = true; double (position) * period < 121.0; position += c.block, first = false)
        {
            const auto due = 100.0 + double (position) * period;
            arrival = std::max (arrival, due);
            if (! stalledAgain && arrival >= stallAt + c.stallSeconds + c.runSeconds)
            {
                stalledAgain = true;
                arrival += c.secondStallSeconds;
            }
            if (c.everyReading || first || due >= stallAt + c.stallSeconds)
                lock.update (position, arrival, lockRate, FrameClockLock::Reading::lateOnly);
            farthest = std::max (farthest, std::abs (lock.timeOf (double (position)) - due));
            arrival += c.catchUpSeconds;
        }
        EXPECT_LT (farthest, 1.0e-4) << c.what;
    }
}

} // namespace
} // namespace audio_quorvelin
