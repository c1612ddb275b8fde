/*
 * Table-driven tests of AutomaticAcquisition, the automatic start of input acquisition. Each case
 * builds a fresh object, arms it, applies any earlier events, then runs ticks and compares whether
 * a start happened with the expected flag. Every tick uses one call order: resumeIfHostReturned in
 * the pause cases, then beginTick, then decideStart only when beginTick gave a value, then
 * startRequested with the outcome of the request. A start therefore needs both gates to agree, so
 * a case can be held back by either one. Further tests cover an unprepared host, a refused start,
 * restore, and refreshing the devices after a stall.
 */
#include "core/AutomaticAcquisition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

/** One service tick: what the processor sees, and whether the automatic start should start. */
struct AutoTick
{
    // The first three fields go to decideStart in this order; starts is the expected outcome, not
    // an input.
    Phase phase;
    bool deviceSelected;
    bool deviceEligible;
    bool starts;
};

struct AutoCase
{
    const char* what;
    bool armed;
    std::function<void (AutomaticAcquisition&)> before; // what happened before the first tick
    std::vector<AutoTick> ticks;
};

TEST (AutomaticAcquisition, StartsOnceWhenTheDeviceIsOrBecomesEligible)
{
    // A no-op for cases with no earlier event, so every case can call before unconditionally.
    const auto nothing = [] (AutomaticAcquisition&) {};
    const std::vector<AutoCase> cases {
        { "an eligible device starts at the first tick, and only once", true, nothing,
            { { Phase::devicesAvailable, true, true, true }, { Phase::devicesAvailable, true, true, false } } },
        { "an ineligible device is waited for until it becomes eligible", true, nothing,
            { { Phase::devicesAvailable, true, false, false }, { Phase::devicesAvailable, true, false, false },
                { Phase::devicesAvailable, true, true, true } } },
        { "not armed: never", false, nothing, { { Phase::devicesAvailable, true, true, false } } },
        { "no device selected: nothing to wait for", true, nothing,
            { { Phase::devicesAvailable, false, false, false }, { Phase::devicesAvailable, true, true, false } } },
        { "the user stopped the input: latched off", true, [] (AutomaticAcquisition& a) { a.userStopped(); },
            { { Phase::devicesAvailable, true, true, false } } },
        { "the user started it: the one attempt is spent", true, [] (AutomaticAcquisition& a) { a.userStarted(); },
            { { Phase::devicesAvailable, true, true, false } } },
        { "another device chosen: judged afresh", true,
            [] (AutomaticAcquisition& a) {
                // userStarted alone spends the attempt, as the previous case shows; deviceChosen
                // afterwards must reset it so the device is judged afresh and the first tick
                // starts.
                a.userStarted();
                a.deviceChosen();
            },
            { { Phase::devicesAvailable, true, true, true } } },
        { "an attempt that ends latches off", true, nothing,
            { { Phase::devicesAvailable, true, true, true }, { Phase::suspended, true, true, false },
                { Phase::devicesAvailable, true, true, false } } },
    };
    for (const auto& c : cases)
    {
        // A fresh object per case keeps the latches of one case from reaching the next.
        AutomaticAcquisition automatic;
        automatic.setArmed (c.armed, true);
        c.before (automatic);
        int tick = 0;
        for (const auto& t : c.ticks)
        {
            bool started = false;
            // beginTick always gets true here, so the host counts as prepared and only arming and
            // the latches decide; decideStart is not called when beginTick gives no value.
            if (automatic.beginTick (true).has_value() &&
                automatic.decideStart (t.phase, t.deviceSelected, t.deviceEligible))
            {
                // Reporting a successful request spends the single attempt, which is why the
                // second tick of the first case expects no start.
                automatic.startRequested (true);
                started = true;
            }
            EXPECT_EQ (started, t.starts) << c.what << ", tick " << tick++;
        }
    }
}

TEST (AutomaticAcquisition, AnUnpreparedHostOrARefusedStartHoldsItBack)
{
    AutomaticAcquisition automatic;
    automatic.setArmed (true, false);
    // Before hostPrepared, beginTick (false) yields no work; hostPrepared returns true to ask for
    // the tick that follows.
    EXPECT_FALSE (automatic.beginTick (false).has_value()) << "no tick work before the host prepares";
    EXPECT_TRUE (automatic.hostPrepared()) << "preparing asks for a tick";
    const auto tick = automatic.beginTick (true);
    ASSERT_TRUE (tick.has_value());
    EXPECT_TRUE (tick->refreshDevices) << "an armed start first refreshes the device list";
    EXPECT_FALSE (automatic.beginTick (true)->refreshDevices) << "once";

    ASSERT_TRUE (automatic.decideStart (Phase::devicesAvailable, true, true));
    // A refused request (false) latches off, just as an attempt that ends does.
    automatic.startRequested (false);
    EXPECT_FALSE (automatic.beginTick (true).has_value()) << "a refused start latches off";
    automatic.setArmed (true, true);
    // setArmed with the values it already holds does not re-arm; only restore clears the latch
    // here.
    EXPECT_FALSE (automatic.beginTick (true).has_value()) << "arming again as it was changes nothing";
    automatic.restore (true, true);
    EXPECT_TRUE (automatic.beginTick (true).has_value()) << "a restored project arms it afresh";
}

/** One step after the automatic start has started the input: an event, or a service tick with
    what the processor sees of the host (prepared, its block count, whether the input is still
    stopped by the stall alone) and whether that tick starts the input. */
struct PauseStep
{
    // When set, the step is an event only, and the tick fields below are ignored.
    std::function<void (AutomaticAcquisition&)> event;
    bool prepared = true;
    std::int32_t hostBlocks = 0;
    bool stoppedByStallAlone = true;
    bool starts = false;
};

// Only the event is given, so the tick fields keep their defaults.
PauseStep on (std::function<void (AutomaticAcquisition&)> event) { return { std::move (event) }; }
PauseStep stallAt (std::int32_t blocks)
{
    // blocks is captured by value because the lambda is stored in the case table and runs after
    // this call returns.
    return on ([blocks] (AutomaticAcquisition& a) { a.hostStalled (blocks); });
}
// starts comes second to keep the tables short; stoppedByStallAlone and prepared default to the
// common case.
PauseStep tick (std::int32_t blocks, bool starts, bool stoppedByStallAlone = true, bool prepared = true)
{
    return { {}, prepared, blocks, stoppedByStallAlone, starts };
}

struct PauseCase
{
    const char* what;
    bool armed;
    std::vector<PauseStep> steps;
};

TEST (AutomaticAcquisition, AHostThatCallsAgainAfterAStallStartsTheInputAgainOnlyIfArmed)
{
    const auto userStops = on ([] (AutomaticAcquisition& a) { a.userStopped(); });
    // Every tick repeats the stall's own block count of 100, so the count never moves past it and
    // the host never counts as returned.
    std::vector<PauseStep> neverReturns { stallAt (100) };
    for (int i = 0; i < 200; ++i) // ten seconds of ticks
        neverReturns.push_back (tick (100, false));

    // In the first case, stallAt (100) then tick (100) starts nothing, tick (101) starts again,
    // and the later ticks with stoppedByStallAlone false start nothing more.
    const std::vector<PauseCase> cases {
        { "the host calls again: started again, once", true,
            { stallAt (100), tick (100, false), tick (100, false), tick (101, true), tick (140, false, false),
                tick (180, false, false) } },
        { "a host that never returns: the device stays released", true, neverReturns },
        { "not armed: the stall stays a stop", false, { stallAt (100), tick (101, false), tick (102, false) } },
        { "the user stops during the pause", true, { stallAt (100), userStops, tick (101, false), tick (102, false) } },
        { "the user stops once it plays again", true,
            { stallAt (100), tick (101, true), userStops, tick (102, false, false), tick (103, false, false) } },
        { "a bypass during the pause: its blocks are calls, but the stop stays", true,
            { stallAt (100), tick (100, false, false), tick (101, false, false), tick (102, false) } },
        { "a host that called and released starts it once it has prepared again", true,
            { stallAt (100), on ([] (AutomaticAcquisition& a) { a.hostReleased(); }), tick (101, false, true, false),
                tick (101, false, true, false), on ([] (AutomaticAcquisition& a) { a.hostPrepared(); }),
                tick (101, true) } },
        { "every pause of a session: each return starts it again", true,
            { stallAt (100), tick (101, true), stallAt (300), tick (300, false), tick (301, true) } },
        { "the user started it during the pause: nothing more to start", true,
            { stallAt (100), on ([] (AutomaticAcquisition& a) { a.userStarted(); }), tick (101, false, false),
                stallAt (200), tick (201, true) } },
    };
    for (const auto& c : cases)
    {
        AutomaticAcquisition automatic;
        automatic.setArmed (true, true);
        ASSERT_TRUE (automatic.beginTick (true).has_value());
        ASSERT_TRUE (automatic.decideStart (Phase::devicesAvailable, true, true));
        // Each case begins from an input the automatic start has already started, so every stall
        // hits a running attempt.
        automatic.startRequested (true);
        if (! c.armed)
            automatic = {}; // the user started the input without the automatic start

        int step = 0;
        for (const auto& s : c.steps)
        {
            ++step;
            // Event steps take no tick, but they still advance step, so failure messages count
            // them.
            if (s.event)
            {
                s.event (automatic);
                continue;
            }
            // Its result is not used here; the beginTick and decideStart pair that follows shows
            // whether the return allowed a start.
            automatic.resumeIfHostReturned (s.prepared, s.hostBlocks, s.stoppedByStallAlone);
            // The phase is still the stall's: a start after it must not count as the ended one.
            const bool started =
                automatic.beginTick (s.prepared).has_value() && automatic.decideStart (Phase::suspended, true, true);
            if (started)
                automatic.startRequested (true);
            EXPECT_EQ (started, s.starts) << c.what << ", step " << step;
        }
    }
}

TEST (AutomaticAcquisition, AStartAfterAStallRefreshesTheDevicesAndWaitsForAnAbsentDevice)
{
    AutomaticAcquisition automatic;
    automatic.setArmed (true, true);
    automatic.beginTick (true);
    ASSERT_TRUE (automatic.decideStart (Phase::devicesAvailable, true, true));
    automatic.startRequested (true);
    // The stall is recorded at block 7, so a block count of 8 below counts as the host's return.
    automatic.hostStalled (7);
    EXPECT_TRUE (automatic.awaitsHostReturn());

    ASSERT_TRUE (automatic.resumeIfHostReturned (true, 8, true));
    EXPECT_FALSE (automatic.awaitsHostReturn());
    const auto tick = automatic.beginTick (true);
    ASSERT_TRUE (tick.has_value());
    // After the return, beginTick asks for a device refresh again, as it does at the first armed
    // tick.
    EXPECT_TRUE (tick->refreshDevices) << "the device list may have changed during the pause";
    // decideStart refuses while the device is ineligible, yet the attempt is kept: the next tick
    // reports waitingForDevice, and a later eligible device still starts.
    EXPECT_FALSE (automatic.decideStart (Phase::devicesAvailable, true, false)) << "the device went during the pause";
    EXPECT_TRUE (automatic.beginTick (true)->waitingForDevice);
    EXPECT_TRUE (automatic.decideStart (Phase::devicesAvailable, true, true)) << "and came back";
}

} // namespace
} // namespace audio_quorvelin
