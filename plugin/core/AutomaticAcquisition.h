#pragma once

#include "input/FeasibilityAcquisition.h"

#include <cstdint>
#include <optional>

namespace audio_quorvelin
{

/** The automatic start of Audio Input: once armed (the project's automatic-acquisition
    intent), it starts the input when the host has prepared and the selected device is
    eligible, or, when the device is not eligible yet, as soon as it becomes so. It tries once:
    a start that fails or ends (suspended, device lost, error), a stop by the user, a stalled
    host or a failed device refresh latch it off until it is armed afresh. Choosing another
    device or mode has it judge that device afresh.

    A stalled host is the one latch that lifts by itself: a host pauses its callbacks while it
    loads a session, and a project whose input stayed off after such a pause would play silent
    until the user noticed. Once the host calls again, and nothing else has stopped the input
    meanwhile (a bypass, a suspension, the user), an armed automatic start is armed afresh.

    It only decides; the processor carries out the refresh and the start. Message thread; the
    processor guards it with its state lock, so it takes none itself and never calls out. */
class AutomaticAcquisition
{
public:
    /** The user turns the automatic start on or off. A change of arming forgets what an
        earlier arming saw; an armed one asks for a device refresh. */
    void setArmed (bool armed, bool hostIsPrepared);
    /** A restored project: arms or disarms afresh, forgetting everything. */
    void restore (bool armed, bool hostIsPrepared);

    /** The host prepared; true when the service tick has work (armed and not latched). */
    bool hostPrepared();
    void hostReleased();

    /** A user's stop or a refused refresh: no automatic start until re-armed. */
    void latchOff();
    /** The host stopped calling and the input was stopped for it: latched off, and, when
        armed, to be armed afresh once the host's block count moves on from `hostBlocks`. */
    void hostStalled (std::int32_t hostBlocks);
    /** At each tick, before beginTick: arms afresh after a stall once the host has called
        again while the input is still stopped by that stall alone (true then); forgets the
        stall once anything else has stopped or started the input. */
    bool resumeIfHostReturned (bool hostIsPrepared, std::int32_t hostBlocks, bool stoppedByStallAlone);
    /** Whether a stalled host's return would arm it afresh. */
    bool awaitsHostReturn() const noexcept { return hostReturnAwaited; }
    /** The user started the input (directly or by a switch of mode that restarts it). */
    void userStarted();
    /** The user stopped the input or chose no device. */
    void userStopped();
    /** The user chose another device: its eligibility is judged afresh. */
    void deviceChosen();
    /** The user switched the input mode: the mode's device is judged afresh and refreshed. */
    void modeChanged();

    /** What a service tick does before it judges the device. */
    struct TickStart
    {
        bool waitingForDevice = false; // a device-list change is a reason to refresh
        bool refreshDevices = false;
    };
    /** Nothing when the tick has nothing to do: not armed, latched, or the host not prepared. */
    std::optional<TickStart> beginTick (bool hostIsPrepared);

    /** Whether to start now, given the acquisition phase, whether a device is selected and
        whether it is eligible for the mode. A true answer counts as the one attempt. */
    bool decideStart (FeasibilityAcquisitionPhase phase, bool deviceSelected, bool deviceEligible);
    /** The start decided above was requested; a refused one latches off. */
    void startRequested (bool accepted);

private:
    bool armed = false;
    bool hostIsPrepared = false;
    bool latchedOff = false;
    bool eligibilityEvaluated = false;
    bool lastDeviceEligible = false;
    bool waitingForDevice = false;
    bool startAttempted = false;
    bool deviceRefreshRequested = false;
    bool hostReturnAwaited = false;
    std::int32_t hostBlocksAtStall = 0;
};

} // namespace audio_quorvelin
