#include "core/AutomaticAcquisition.h"

#include <gtest/gtest.h>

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
        AutomaticAcquisition automatic;
        automatic.setArmed (c.armed, true);
        c.before (automatic);
        int tick = 0;
        for (const auto& t : c.ticks)
        {
            bool started = false;
            if (automatic.beginTick (true).has_value() &&
                automatic.decideStart (t.phase, t.deviceSelected, t.deviceEligible))
            {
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
    EXPECT_FALSE (automatic.beginTick (false).has_value()) << "no tick work before the host prepares";
    EXPECT_TRUE (automatic.hostPrepared()) << "preparing asks for a tick";
    const auto tick = automatic.beginTick (true);
    ASSERT_TRUE (tick.has_value());
    EXPECT_TRUE (tick->refreshDevices) << "an armed start first refreshes the device list";
    EXPECT_FALSE (automatic.beginTick (true)->refreshDevices) << "once";

    ASSERT_TRUE (automatic.decideStart (Phase::devicesAvailable, true, true));
    automatic.startRequested (false);
    EXPECT_FALSE (automatic.beginTick (true).has_value()) << "a refused start latches off";
    automatic.setArmed (true, true);
    EXPECT_FALSE (automatic.beginTick (true).has_value()) << "arming again as it was changes nothing";
    automatic.restore (true, true);
    EXPECT_TRUE (automatic.beginTick (true).has_value()) << "a restored project arms it afresh";
}

} // namespace
} // namespace audio_quorvelin
