#pragma once

// Who is to blame for a period that a host called late: the host's own thread or the plug-in.
// A call that comes late after the thread slept through its due time is the host's stall
// (the system did not run the thread). One that comes late because the previous period's calls
// ran past its due time is the plug-in's for as long as it worked there (its CPU time), and
// wholly when it waited (gave up the CPU of its own accord: a lock, a sleep, a blocking call).
// The plug-in's part is carried through the calls that follow back to back, and the catching
// up is counted against the host's part first, so that the plug-in's lateness never passes for
// a stall of the host.

#include <algorithm>

namespace audio_quorvelin::host
{

class LatenessBlame
{
public:
    /** A period called `lateNs` after it was due; returns the host's own part of that. */
    double hostPartOf (double lateNs)
    {
        const auto late = std::max (lateNs, 0.0);
        pluginNs = calledBackToBack ? std::min (late, pluginNs + lastPluginNs) : 0.0;
        return late - pluginNs;
    }

    /** The period's calls took `wallNs` of the clock and `cpuNs` of the thread, and the thread
        `waited` in them or not; `pastNextDue`: they ended after the next period was due. */
    void callsRan (double wallNs, double cpuNs, bool waited, bool pastNextDue)
    {
        lastPluginNs = waited ? wallNs : std::min (wallNs, cpuNs);
        calledBackToBack = pastNextDue;
    }

private:
    double pluginNs = 0.0, lastPluginNs = 0.0;
    bool calledBackToBack = false;
};

} // namespace audio_quorvelin::host
