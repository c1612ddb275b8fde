/*
 * Checks the value semantics of MidiOutputStatus with GoogleTest: its defaults, the texts of both
 * lifecycle enums, and an equality that compares counters exactly but lets diagnostic times differ
 * by less than a millionth. Each equality test copies a base value, applies one labelled change
 * from a table of lambdas, and expects the copy to differ. A field left out of the comparison
 * therefore fails under its own label.
 */
#include "midi/MidiOutputStatus.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
TEST (MidiOutputStatus, DefaultStatus)
{
    const MidiOutputStatus status;
    // Equality with a value-initialised status shows that default construction leaves no field
    // differing from `{}`.
    EXPECT_EQ (status, MidiOutputStatus {});
    EXPECT_EQ (status.virtualSource.identity, "zyk-quorvelin.virtual-midi-source");
    EXPECT_EQ (toString (status.virtualSource.lifecycle), "Not initialised");
    EXPECT_TRUE (status.physicalDestinations.empty());
    EXPECT_EQ (status.dispatch, MidiDispatchLifecycle::stopped);
}

TEST (MidiOutputStatus, LifecycleTexts)
{
    // 7 and -1 are cast in from outside the listed values, and the test expects them to read
    // "Failed", the same text as 3.
    const std::pair<int, const char*> virtualTexts[] = {
        { 0, "Not initialised" },
        { 1, "Disabled" },
        { 2, "Active" },
        { 3, "Failed" },
        { 4, "Stopped" },
        { 7, "Failed" },
        { -1, "Failed" },
    };
    for (const auto& [value, text] : virtualTexts)
        EXPECT_EQ (toString (static_cast<MidiVirtualSourceLifecycle> (value)), text) << value;

    // Here 4 and -1 are expected to read "Failed", as 3 does.
    const std::pair<int, const char*> destinationTexts[] = {
        { 0, "Disabled" },
        { 1, "Unresolved" },
        { 2, "Open" },
        { 3, "Failed" },
        { 4, "Failed" },
        { -1, "Failed" },
    };
    for (const auto& [value, text] : destinationTexts)
        EXPECT_EQ (toString (static_cast<MidiPhysicalDestinationLifecycle> (value)), text) << value;
}

TEST (MidiOutputStatus, DiagnosticsCompareCountersExactlyAndTimesWithinAMillionth)
{
    using Field = std::function<void (MidiOutputDiagnostics&)>;
    // The two time changes, 2e-6 and 1e-3, are both above the millionth tolerance, so they must
    // count as differences just as the counter steps do.
    const std::pair<const char*, Field> changedCounters[] = {
        { "blocksEnqueued", [] (auto& d) { d.blocksEnqueued += 1; } },
        { "eventsPending", [] (auto& d) { d.eventsPending += 1; } },
        { "outputFailures", [] (auto& d) { d.outputFailures += 1; } },
        { "queueHighWaterMark", [] (auto& d) { d.queueHighWaterMark += 1; } },
        { "maxLatenessMs by 2e-6", [] (auto& d) { d.maxLatenessMs += 2e-6; } },
        { "secondMeasurementMaxMs by 1e-3", [] (auto& d) { d.secondMeasurementMaxMs += 1e-3; } },
    };

    MidiOutputDiagnostics base;
    // Non-zero base times make the drift checks below work around real values, not only around
    // zero.
    base.maxLatenessMs = 3.25;
    base.firstMeasurementP99Ms = 1.5;

    for (const auto& [what, change] : changedCounters)
    {
        // A fresh copy for each entry keeps every change isolated, so one field's difference
        // cannot hide another's.
        auto changed = base;
        change (changed);
        EXPECT_NE (base, changed) << what;
    }

    // Each drift stays under 1e-6 and they go in both directions (+1e-7, -9e-7), so all three must
    // still compare equal.
    auto nearlySame = base;
    nearlySame.maxLatenessMs += 1e-7;
    nearlySame.firstMeasurementP99Ms -= 9e-7;
    nearlySame.secondMeasurementP50Ms += 1e-7;
    EXPECT_EQ (base, nearlySame);
}

TEST (MidiOutputStatus, EveryFieldTakesPartInEquality)
{
    using Change = std::function<void (MidiOutputStatus&)>;
    const std::pair<const char*, Change> changes[] = {
        { "validity", [] (auto& s) { s.validity = MidiOutputConfigurationValidity::persistedStateInvalid; } },
        { "virtual lifecycle", [] (auto& s) { s.virtualSource.lifecycle = MidiVirtualSourceLifecycle::active; } },
        { "virtual endpoint", [] (auto& s) { s.virtualSource.endpointIdentifier = "ep"; } },
        { "destination message", [] (auto& s) { s.physicalDestinations[1].message = "x"; } },
        { "destination available", [] (auto& s) { s.physicalDestinations[0].available = true; } },
        { "destination order", [] (auto& s) { std::swap (s.physicalDestinations[0], s.physicalDestinations[1]); } },
        { "error code", [] (auto& s) { s.errorCode = MidiOutputLifecycleErrorCode::inventoryFailed; } },
        { "message", [] (auto& s) { s.message = "m"; } },
        { "inventory generation", [] (auto& s) { ++s.inventoryGeneration; } },
        { "configuration epoch", [] (auto& s) { ++s.configurationEpoch; } },
        { "applied epoch", [] (auto& s) { ++s.appliedEpoch; } },
        { "unresolved count", [] (auto& s) { ++s.unresolvedDestinationCount; } },
        { "dispatch", [] (auto& s) { s.dispatch = MidiDispatchLifecycle::running; } },
        { "diagnostics", [] (auto& s) { ++s.diagnostics.staleBlocks; } },
        { "last dispatch error", [] (auto& s) { s.lastDispatchError = "e"; } },
    };

    MidiOutputStatus base;
    // Two destinations with distinct identifiers make the index-1 edit and the swap visible;
    // swapping two identical entries would change nothing.
    base.physicalDestinations.resize (2);
    base.physicalDestinations[0].persistentIdentifier = "a";
    base.physicalDestinations[1].persistentIdentifier = "b";

    for (const auto& [what, change] : changes)
    {
        auto changed = base;
        change (changed);
        // `!=` is used here, and `==` below, so that both operators are exercised.
        EXPECT_TRUE (base != changed) << what;
    }

    auto timingOnly = base;
    // A sub-millionth drift inside the nested diagnostics must not make the whole status unequal.
    timingOnly.diagnostics.maxLatenessMs += 1e-7;
    EXPECT_TRUE (base == timingOnly);
}

} // namespace
} // namespace audio_quorvelin
