/*
 * Keeps the automatic start as a set of flags that the processor's calls move between: setArmed
 * and restore reset it, hostPrepared and modeChanged ask for a device refresh that beginTick hands
 * out once, decideStart makes the single attempt, and latchOff, userStopped, hostStalled or a
 * refused startRequested block further attempts. startAttempted marks that attempt as used: once
 * it is set, decideStart never starts again, and it latches off when the phase shows the attempt
 * ended. Only resumeIfHostReturned, restore and a change of arming in setArmed clear a latch.
 */
#include "core/AutomaticAcquisition.h"

#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{

void AutomaticAcquisition::setArmed (bool shouldBeArmed, bool isPrepared)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (shouldBeArmed != armed)
    {
        *this = {};
        armed = shouldBeArmed;
    }
    hostIsPrepared = isPrepared;
    // This is set on every call, even without a change of arming; beginTick hands it out once and
    // clears it.
    deviceRefreshRequested = shouldBeArmed;
}

void AutomaticAcquisition::restore (bool shouldBeArmed, bool isPrepared)
{
    *this = {};
    setArmed (shouldBeArmed, isPrepared);
}

bool AutomaticAcquisition::hostPrepared()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostIsPrepared = true;
    if (! armed || latchedOff)
        return false;
    deviceRefreshRequested = true;
    return true;
}

void AutomaticAcquisition::hostReleased()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostIsPrepared = false;
    deviceRefreshRequested = false;
}

void AutomaticAcquisition::latchOff()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! armed)
        return;
    // startAttempted is set too, so decideStart refuses until something resets it. A disarmed
    // instance ignores the call, so nothing is latched that could be lifted later.
    latchedOff = true;
    waitingForDevice = false;
    startAttempted = true;
}

void AutomaticAcquisition::hostStalled (std::int32_t hostBlocks)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    latchOff();
    // Latching first and then copying armed means an unarmed instance neither latches nor waits
    // for the host's return.
    hostReturnAwaited = armed;
    hostBlocksAtStall = hostBlocks;
}

bool AutomaticAcquisition::resumeIfHostReturned (bool isPrepared, std::int32_t hostBlocks, bool stoppedByStallAlone)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! hostReturnAwaited)
        return false;
    if (! stoppedByStallAlone)
    {
        hostReturnAwaited = false; // a bypass, a suspension or the user stops it for good
        return false;
    }
    // The test is equality only: any different count, such as 1200 at the stall and 1201 now,
    // counts as the host calling again.
    if (hostBlocks == hostBlocksAtStall)
        return false;
    // restore clears the latch, the awaited return and the stored count, and arms from scratch.
    restore (true, isPrepared); // a host that has released since waits for its prepare, as ever
    return true;
}

void AutomaticAcquisition::userStarted()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostReturnAwaited = false;
    waitingForDevice = false;
    // The one attempt is marked as used without latching, so decideStart will not start again but
    // will latch off once the phase shows this start ended.
    startAttempted = true;
    deviceRefreshRequested = false;
}

void AutomaticAcquisition::userStopped()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostReturnAwaited = false;
    latchOff();
    deviceRefreshRequested = false;
}

void AutomaticAcquisition::deviceChosen()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    eligibilityEvaluated = lastDeviceEligible = false;
    // Clearing startAttempted gives the new device a first look in decideStart. A latch set
    // earlier still stands, and no refresh is asked for.
    waitingForDevice = startAttempted = false;
    deviceRefreshRequested = false;
}

void AutomaticAcquisition::modeChanged()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Same as deviceChosen, except that an armed, unlatched instance also asks for a device
    // refresh at the next tick.
    eligibilityEvaluated = lastDeviceEligible = waitingForDevice = startAttempted = false;
    deviceRefreshRequested = armed && ! latchedOff;
}

std::optional<AutomaticAcquisition::TickStart> AutomaticAcquisition::beginTick (bool isPrepared)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostIsPrepared = isPrepared;
    if (! hostIsPrepared || ! armed || latchedOff)
        return std::nullopt;
    const TickStart start { waitingForDevice, deviceRefreshRequested };
    // The refresh request is consumed here so the next tick does not refresh again.
    deviceRefreshRequested = false;
    return start;
}

bool AutomaticAcquisition::decideStart (FeasibilityAcquisitionPhase phase, bool deviceSelected, bool deviceEligible)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    using Phase = FeasibilityAcquisitionPhase;
    // This is checked before the armed test: a started attempt that is suspended, loses its device
    // or fails latches off instead of retrying.
    const bool attemptEnded = phase == Phase::suspended || phase == Phase::deviceLost || phase == Phase::error;
    if (attemptEnded && startAttempted)
    {
        latchOff();
        return false;
    }
    if (! armed || ! hostIsPrepared || latchedOff || startAttempted)
        return false;

    bool start = false;
    if (! deviceSelected)
    {
        // No device counts as ineligible and not waited for. If a device is then selected without
        // deviceChosen, it lands in the final branch, which only records eligibility and never
        // starts.
        eligibilityEvaluated = true;
        lastDeviceEligible = false;
        waitingForDevice = false;
    }
    else if (! eligibilityEvaluated)
    {
        // The first look: an eligible device starts now, any other is waited for.
        eligibilityEvaluated = true;
        lastDeviceEligible = deviceEligible;
        waitingForDevice = ! deviceEligible;
        start = deviceEligible;
    }
    else if (waitingForDevice)
    {
        // Only a device that becomes eligible starts the input, not one that stays so.
        start = deviceEligible && ! lastDeviceEligible;
        if (start)
            waitingForDevice = false;
        lastDeviceEligible = deviceEligible;
    }
    else
        lastDeviceEligible = deviceEligible;
    if (start)
        startAttempted = true;
    return start;
}

void AutomaticAcquisition::startRequested (bool accepted)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    waitingForDevice = false;
    startAttempted = true;
    // An accepted start leaves startAttempted set, so the end-of-attempt check in decideStart
    // latches off later.
    if (! accepted)
        latchedOff = true;
}

} // namespace audio_quorvelin
