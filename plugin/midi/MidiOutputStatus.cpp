/*
 * Gives display names for the lifecycle enums and the tolerant equality of MidiOutputDiagnostics.
 * Each toString sends the failed case through the shared return after the switch, so an
 * out-of-range value also reads "Failed". Equality compares every integer counter exactly and
 * every millisecond measurement within 1e-6, which decides whether a rebuilt status counts as
 * changed.
 */
#include "midi/MidiOutputStatus.h"

#include <cmath>

namespace audio_quorvelin
{

juce::String toString (MidiVirtualSourceLifecycle lifecycle)
{
    switch (lifecycle)
    {
        case MidiVirtualSourceLifecycle::notInitialised: return "Not initialised";
        case MidiVirtualSourceLifecycle::disabled: return "Disabled";
        case MidiVirtualSourceLifecycle::active: return "Active";
        case MidiVirtualSourceLifecycle::stopped: return "Stopped";
        // Breaking here lets failed and any value outside the enum reach the same return.
        case MidiVirtualSourceLifecycle::failed: break;
    }
    return "Failed";
}

juce::String toString (MidiPhysicalDestinationLifecycle lifecycle)
{
    switch (lifecycle)
    {
        case MidiPhysicalDestinationLifecycle::disabled: return "Disabled";
        case MidiPhysicalDestinationLifecycle::unresolved: return "Unresolved";
        case MidiPhysicalDestinationLifecycle::open: return "Open";
        case MidiPhysicalDestinationLifecycle::failed: break;
    }
    return "Failed";
}

bool MidiOutputDiagnostics::operator== (const MidiOutputDiagnostics& other) const
{
    // Absolute tolerance in milliseconds: 1.2 and 1.2000001 are equal, while 1.2 and 1.2001
    // differ.
    const auto close = [] (double a, double b) { return std::abs (a - b) < 1e-6; };

    // Every integer field must match exactly; only the double measurements use the tolerance.
    return blocksEnqueued == other.blocksEnqueued && eventsEnqueued == other.eventsEnqueued &&
        bytesEnqueued == other.bytesEnqueued && eventsPending == other.eventsPending &&
        eventsDispatched == other.eventsDispatched && eventsDropped == other.eventsDropped &&
        queueFullRefusals == other.queueFullRefusals && tooManyEventsRefusals == other.tooManyEventsRefusals &&
        invalidDataRefusals == other.invalidDataRefusals && invalidPositionRefusals == other.invalidPositionRefusals &&
        staleBlocks == other.staleBlocks && lateEvents == other.lateEvents && recoveries == other.recoveries &&
        outputFailures == other.outputFailures && queueHighWaterMark == other.queueHighWaterMark &&
        dispatchThreadsLeftRunning == other.dispatchThreadsLeftRunning && close (maxLatenessMs, other.maxLatenessMs) &&
        close (firstMeasurementP50Ms, other.firstMeasurementP50Ms) &&
        close (firstMeasurementP95Ms, other.firstMeasurementP95Ms) &&
        close (firstMeasurementP99Ms, other.firstMeasurementP99Ms) &&
        close (firstMeasurementMaxMs, other.firstMeasurementMaxMs) &&
        close (secondMeasurementP50Ms, other.secondMeasurementP50Ms) &&
        close (secondMeasurementP95Ms, other.secondMeasurementP95Ms) &&
        close (secondMeasurementP99Ms, other.secondMeasurementP99Ms) &&
        close (secondMeasurementMaxMs, other.secondMeasurementMaxMs);
}

} // namespace audio_quorvelin
