#pragma once

#include "routing/RoutingConfiguration.h"
#include "routing/RoutingSnapshot.h"

#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** Hosted input shapes beyond these are refused as runtime facts and never requested
    from the hosted plug-in: a saved connection may name any bus or channel index,
    and nothing is ever sized from such an index alone. 32 buses of 64 channels
    covers every effect layout we host (7th-order ambisonics is 64 channels). */
constexpr int kMaximumHostedInputBusCount = 32;
constexpr int kMaximumHostedInputBusChannelCount = 64;

/** One active device channel as it arrives in the callback. */
struct PhysicalInputChannelRuntimeFact
{
    int physicalChannelIndex = 0; // on the device, 0-based
    int callbackSlot = 0; // position in the callback's channel array

    bool operator== (const PhysicalInputChannelRuntimeFact&) const = default;
};

/** The running input stream; an empty device UID means no stream runs. */
struct PhysicalInputRuntimeFacts
{
    juce::String deviceUid;
    std::vector<PhysicalInputChannelRuntimeFact> channels;
    int callbackSlotCount = 0;
    int maximumBlockSize = 0;
    std::uint64_t streamGeneration = 0; // the stream token

    juce::Result validate() const;
    bool operator== (const PhysicalInputRuntimeFacts&) const = default;
};

/** One input bus of the hosted plug-in; preparedChannelCount <= channelCount. */
struct HostedInputBusRuntimeFact
{
    int busIndex = 0;
    int channelCount = 0; // channels routing may address
    int preparedChannelCount = 0; // channels the bus is prepared with now

    bool operator== (const HostedInputBusRuntimeFact&) const = default;
};

struct HostedProcessorRuntimeFacts
{
    juce::Uuid processorSlotUuid = juce::Uuid::null();
    std::vector<HostedInputBusRuntimeFact> inputBuses;
    std::uint64_t hostedGeneration = 0;

    juce::Result validate() const;
    bool operator== (const HostedProcessorRuntimeFacts&) const = default;
};

/** The facts of the moment a compile runs against. */
struct RoutingCompileEnvironment
{
    PhysicalInputRuntimeFacts physical;
    std::optional<HostedProcessorRuntimeFacts> hosted; // empty: no hosted plug-in prepared for the stream

    juce::Result validate() const;
    bool operator== (const RoutingCompileEnvironment&) const = default;
};

enum class RoutingCompileOutcome
{
    readyForLivePublish = 0, // every enabled connection realised or dormant
    requiresStreamReprepare = 1, // a hosted channel beyond the prepared count is needed
    validWithUnresolvedEndpoints = 2, // at least one enabled connection is unresolved
    invalid = 3 // nothing compiled
};

enum class RoutingCompileErrorCode
{
    none = 0,
    invalidConfiguration = 2,
    invalidRuntimeFacts = 3
};

struct RoutingCompileResult
{
    RoutingCompileOutcome outcome = RoutingCompileOutcome::invalid;
    std::shared_ptr<const RoutingSnapshot> snapshot;
    RoutingCompileErrorCode error = RoutingCompileErrorCode::none;
    juce::String message;
    std::vector<juce::Uuid> unresolvedConnections; // in UUID order

    bool succeeded() const noexcept { return outcome != RoutingCompileOutcome::invalid && snapshot != nullptr; }
};

/** The routing intent and its current compiled snapshot. Message thread only. */
class RoutingGraph
{
public:
    RoutingGraph();

    std::shared_ptr<const RoutingConfiguration> getConfiguration() const { return configuration; }
    std::shared_ptr<const RoutingSnapshot> getSnapshot() const { return snapshot; }
    std::uint64_t getGraphGeneration() const noexcept { return graphGeneration; }

    /** Reads its arguments and changes nothing. */
    RoutingCompileResult compileConfiguration (const RoutingConfiguration& candidate, std::uint64_t generation,
        const RoutingCompileEnvironment& environment) const;

    /** Compiles a new intent and adopts it when it compiles; a changed intent raises
        the generation by one. */
    RoutingCompileResult replaceConfiguration (
        RoutingConfiguration candidate, const RoutingCompileEnvironment& environment);

    /** Compiles the current intent against new facts. */
    RoutingCompileResult recompile (const RoutingCompileEnvironment& environment);

private:
    std::shared_ptr<const RoutingConfiguration> configuration;
    std::shared_ptr<const RoutingSnapshot> snapshot;
    std::uint64_t graphGeneration = 0;
};

} // namespace audio_quorvelin
