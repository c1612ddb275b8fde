#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace audio_quorvelin
{

/** Source: one channel of a physical input device. */
struct PhysicalInputEndpoint
{
    juce::String deviceUid;
    std::int32_t physicalChannelIndex = -1;

    bool operator== (const PhysicalInputEndpoint& other) const
    {
        return deviceUid == other.deviceUid && physicalChannelIndex == other.physicalChannelIndex;
    }
};

/** Destination: the input side of an Audio Link. */
struct LogicalChannelInputEndpoint
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();

    bool operator== (const LogicalChannelInputEndpoint& other) const
    {
        return logicalChannelUuid == other.logicalChannelUuid;
    }
};

/** Source: the output side of an Audio Link. */
struct LogicalChannelOutputEndpoint
{
    juce::Uuid logicalChannelUuid = juce::Uuid::null();

    bool operator== (const LogicalChannelOutputEndpoint& other) const
    {
        return logicalChannelUuid == other.logicalChannelUuid;
    }
};

enum class HostedChannelDirection
{
    input,
    output
};

/** One channel of one bus of the hosted plug-in in a processor slot. The last-known labels are
    display data only (what the plug-in called the bus and channel when the connection was
    made), so they take part in neither equality nor validation. The direction only keeps inputs
    and outputs apart as types. */
template <HostedChannelDirection direction>
struct HostedProcessorChannelEndpoint
{
    juce::Uuid processorSlotUuid = juce::Uuid::null();
    std::int32_t busIndex = 0;
    std::int32_t channelIndex = 0;
    std::optional<juce::String> lastKnownBusLabel;
    std::optional<juce::String> lastKnownChannelLabel;

    bool operator== (const HostedProcessorChannelEndpoint& other) const
    {
        return processorSlotUuid == other.processorSlotUuid && busIndex == other.busIndex &&
            channelIndex == other.channelIndex;
    }
};

/** Destination: one input channel of one bus of the hosted plug-in. */
using HostedProcessorInputEndpoint = HostedProcessorChannelEndpoint<HostedChannelDirection::input>;

/** One output channel of the hosted plug-in, the source of a hosted output mapping. It is not
    a routing endpoint: routing never reads the hosted plug-in's outputs. */
using HostedProcessorOutputEndpoint = HostedProcessorChannelEndpoint<HostedChannelDirection::output>;

/** The alternative a RoutingEndpoint holds. Kinds 0 and 2 are sources, 1 and 3 destinations. */
enum class RoutingEndpointKind : std::int32_t
{
    physicalInput = 0,
    logicalChannelInput = 1,
    logicalChannelOutput = 2,
    hostedProcessorInput = 3
};

/** Either end of a routing connection. */
struct RoutingEndpoint
{
    using Alternatives = std::variant<PhysicalInputEndpoint, LogicalChannelInputEndpoint, LogicalChannelOutputEndpoint,
        HostedProcessorInputEndpoint>;

    RoutingEndpoint() = default;
    RoutingEndpoint (PhysicalInputEndpoint endpoint)
        : value (std::move (endpoint))
    {}
    RoutingEndpoint (LogicalChannelInputEndpoint endpoint)
        : value (std::move (endpoint))
    {}
    RoutingEndpoint (LogicalChannelOutputEndpoint endpoint)
        : value (std::move (endpoint))
    {}
    RoutingEndpoint (HostedProcessorInputEndpoint endpoint)
        : value (std::move (endpoint))
    {}

    /** The index of the held alternative; an endpoint left empty by a failed assignment reports
        physicalInput. */
    RoutingEndpointKind kind() const;

    /** The held alternative of type T, or null. */
    template <typename T>
    const T* getIf() const
    {
        return std::get_if<T> (&value);
    }

    /** The first failing rule's sentence for the held kind, or ok. */
    juce::Result validate() const;

    bool operator== (const RoutingEndpoint& other) const { return value == other.value; }
    bool operator!= (const RoutingEndpoint& other) const { return ! operator== (other); }

    Alternatives value;
};

} // namespace audio_quorvelin
