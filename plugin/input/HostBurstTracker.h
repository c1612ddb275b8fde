#pragma once

#include "input/RecurringPeak.h"

namespace audio_quorvelin
{

/** Learns how many host frames the host takes back to back.

    Hosts split a device period into sub-blocks called one right after another, vary the
    block length, or call each block when its last sample is due. Whatever the pattern,
    the ring must hold, at the first call of a run of back-to-back calls, what the whole
    run takes: no device frame arrives in between. A call that comes sooner after the
    previous one than a quarter of that block's duration (or than half a millisecond, for
    the shortest blocks) belongs to the same run. The
    largest run that recurs lately is the burst the bridge's fill target and priming cover; a
    run seen only once (a host catching up after a stall of the machine) is not, and one that
    has not come back within RecurringPeak's memory no longer is.

    Host audio thread only: no lock, no allocation. */
class HostBurstTracker
{
public:
    static constexpr double backToBackFraction = 0.25;
    static constexpr double backToBackSeconds = 0.0005;

    /** Forgets every run; the prepared maximum block is the burst until a larger run recurs.
        The run going on now is never counted, not even once it is complete: part of it came
        before, and a run cut in two by forgetting would be taken for a short one. */
    void forgetRuns (int preparedMaximumBlock) noexcept;

    /** A call at `callSeconds` (the moment it really happens) for `frames` host frames;
        true when it starts a run (it does not follow the previous call back to back). */
    bool add (double callSeconds, int frames, double hostRate) noexcept;

    /** The largest run of back-to-back host frames that recurs lately, rounded up to a quarter
        of the prepared maximum block, at least that block and at most `limit`. */
    int largest (int limit) const noexcept;

    /** Whether enough complete runs were seen for a burst that recurs to show. */
    bool hasLearned() const noexcept { return runs.eventCount() > decltype (runs)::ignoredLargest; }

    /** A run was seen complete, but too few yet to tell which recurs. (A caller whose
        calls all run together, as a test or an offline render may, is never learning.) */
    bool isLearning() const noexcept { return runs.eventCount() >= 1 && ! hasLearned(); }

    /** Host frames the run going on took before its latest call. */
    int framesBeforeLatestCall() const noexcept { return currentRun - latestCall; }

private:
    RecurringPeak<1> runs; // complete runs; one that came once (a host catching up) is left out
    double lastCallSeconds = 0.0;
    double lastBlockSeconds = 0.0;
    bool started = false;
    bool firstRun = true; // the run going on began before the runs were forgotten
    int currentRun = 0;
    int latestCall = 0; // frames of the latest call
    int prepared = 1;
};

} // namespace audio_quorvelin
