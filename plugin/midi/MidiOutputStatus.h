#pragma once

#include "midi/MidiOutputConfiguration.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

enum class MidiOutputConfigurationValidity : std::int32_t
{
    valid = 0,
    persistedStateInvalid = 1 // the saved settings were refused and all outputs are disabled
};

enum class MidiVirtualSourceLifecycle : std::int32_t
{
    notInitialised = 0,
    disabled = 1,
    active = 2,
    failed = 3,
    stopped = 4
};

enum class MidiPhysicalDestinationLifecycle : std::int32_t
{
    disabled = 0,
    unresolved = 1, // not in the current inventory
    open = 2,
    failed = 3
};

enum class MidiOutputLifecycleErrorCode : std::int32_t
{
    none = 0,
    persistedStateInvalid = 1,
    inventoryFailed = 2,
    virtualNameCollision = 3,
    virtualSourceCreationFailed = 4,
    physicalDestinationOpenFailed = 5,
    virtualSourceSendFailed = 6,
    physicalDestinationSendFailed = 7
};

enum class MidiDispatchLifecycle : std::int32_t
{
    stopped = 0,
    running = 1
};

/** "Not initialised", "Disabled", "Active", "Failed", "Stopped"; any other value "Failed". */
juce::String toString (MidiVirtualSourceLifecycle lifecycle);

/** "Disabled", "Unresolved", "Open"; any other value "Failed". */
juce::String toString (MidiPhysicalDestinationLifecycle lifecycle);

struct MidiVirtualSourceStatus
{
    juce::String identity = "zyk-quorvelin.virtual-midi-source"; // fixed identity of our virtual source
    juce::String displayName; // the configured name
    juce::String endpointIdentifier; // the live endpoint's identifier while active, else empty
    MidiVirtualSourceLifecycle lifecycle = MidiVirtualSourceLifecycle::notInitialised;
    MidiOutputLifecycleErrorCode errorCode = MidiOutputLifecycleErrorCode::none;
    juce::String message;

    bool operator== (const MidiVirtualSourceStatus&) const = default;
};

struct MidiPhysicalDestinationStatus
{
    juce::String persistentIdentifier;
    juce::String displayName;
    bool configured = false;
    bool enabled = false;
    bool available = false; // present in the current inventory
    MidiPhysicalDestinationLifecycle lifecycle = MidiPhysicalDestinationLifecycle::disabled;
    MidiOutputLifecycleErrorCode errorCode = MidiOutputLifecycleErrorCode::none;
    juce::String message;

    bool operator== (const MidiPhysicalDestinationStatus&) const = default;
};

/** Counters of the MIDI path. Doubles compare within 1e-6, so that a rebuilt status whose
    measurements moved only by rounding does not count as changed. */
struct MidiOutputDiagnostics
{
    std::uint64_t blocksEnqueued = 0;
    std::uint64_t eventsEnqueued = 0;
    std::uint64_t bytesEnqueued = 0;
    std::uint64_t eventsPending = 0;
    std::uint64_t eventsDispatched = 0;
    std::uint64_t eventsDropped = 0;
    std::uint64_t queueFullRefusals = 0;
    std::uint64_t tooManyEventsRefusals = 0;
    std::uint64_t invalidDataRefusals = 0;
    std::uint64_t invalidPositionRefusals = 0;
    std::uint64_t staleBlocks = 0;
    std::uint64_t lateEvents = 0;
    std::uint64_t recoveries = 0;
    std::uint64_t outputFailures = 0;
    std::uint32_t queueHighWaterMark = 0;
    double maxLatenessMs = 0.0;
    double firstMeasurementP50Ms = 0.0;
    double firstMeasurementP95Ms = 0.0;
    double firstMeasurementP99Ms = 0.0;
    double firstMeasurementMaxMs = 0.0;
    double secondMeasurementP50Ms = 0.0;
    double secondMeasurementP95Ms = 0.0;
    double secondMeasurementP99Ms = 0.0;
    double secondMeasurementMaxMs = 0.0;
    // Dispatch threads that a shutdown left running because they did not stop in time.
    std::uint64_t dispatchThreadsLeftRunning = 0;

    bool operator== (const MidiOutputDiagnostics& other) const;
    bool operator!= (const MidiOutputDiagnostics& other) const { return ! operator== (other); }
};

/** What the MIDI output router publishes for the editor and the diagnostics report. */
struct MidiOutputStatus
{
    MidiOutputConfigurationValidity validity = MidiOutputConfigurationValidity::valid;
    MidiVirtualSourceStatus virtualSource;
    std::vector<MidiPhysicalDestinationStatus> physicalDestinations; // one per configured destination
    MidiOutputLifecycleErrorCode errorCode = MidiOutputLifecycleErrorCode::none;
    juce::String message;
    std::uint64_t inventoryGeneration = 0;
    std::uint64_t configurationEpoch = 0;
    std::uint64_t appliedEpoch = 0;
    std::int32_t unresolvedDestinationCount = 0;
    MidiDispatchLifecycle dispatch = MidiDispatchLifecycle::stopped;
    MidiOutputDiagnostics diagnostics;
    juce::String lastDispatchError;
    MidiOutputConfiguration configuration; // the configuration the status describes
    std::uint64_t changeCounter = 0; // raised whenever a rebuilt status differs from the one before

    /** Every field exactly, destinations in stored order; diagnostics by their own equality. */
    bool operator== (const MidiOutputStatus& other) const = default;
    bool operator!= (const MidiOutputStatus& other) const { return ! operator== (other); }
};

} // namespace audio_quorvelin
