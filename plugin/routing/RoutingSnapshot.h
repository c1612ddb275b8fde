#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace audio_quorvelin
{

/** Copy one device callback channel into one Audio Link's scratch channel. */
struct PhysicalToLogicalCopyOperation
{
    int callbackSlot = 0;
    int logicalChannelIndex = 0;

    bool operator== (const PhysicalToLogicalCopyOperation&) const = default;
};

/** Copy one Audio Link into one channel of one hosted input bus. */
struct LogicalToHostedCopyOperation
{
    int logicalChannelIndex = 0;
    int busIndex = 0;
    int channelIndex = 0; // channel within the bus

    bool operator== (const LogicalToHostedCopyOperation&) const = default;
};

struct UnresolvedRoutingSummary
{
    int unresolvedConnectionCount = 0; // always the sum of the two below
    int unresolvedPhysicalCount = 0;
    int unresolvedHostedCount = 0;

    bool operator== (const UnresolvedRoutingSummary&) const = default;
};

/** A compiled routing configuration: dense index operations in execution order plus
    the capacities the buffer router sizes itself from. Immutable once built, shared
    as std::shared_ptr<const RoutingSnapshot> so the audio thread can hold it while
    the message thread compiles the next one.
*/
class RoutingSnapshot
{
public:
    /** Everything a snapshot holds, in the snapshot's member order. */
    struct Contents
    {
        std::uint64_t graphGeneration = 0;
        std::uint64_t streamGeneration = 0;
        std::uint64_t hostedGeneration = 0;
        int maximumBlockSize = 0;
        int requiredPhysicalCallbackSlotCount = 0;
        int requiredLogicalChannelCount = 0;
        std::vector<juce::Uuid> logicalChannelUuids; // position = logical channel index
        juce::Uuid hostedProcessorSlotUuid = juce::Uuid::null();
        std::vector<int> requiredHostedInputBusChannelCounts;
        std::vector<PhysicalToLogicalCopyOperation> physicalToLogicalOperations;
        std::vector<LogicalToHostedCopyOperation> logicalToHostedOperations;
        std::vector<std::uint8_t> logicalClearMask;
        std::vector<std::vector<std::uint8_t>> hostedInputClearMasks;
        UnresolvedRoutingSummary unresolvedSummary;
    };

    explicit RoutingSnapshot (Contents contentsToKeep)
        : contents (std::move (contentsToKeep))
    {}

    std::uint64_t getGraphGeneration() const noexcept { return contents.graphGeneration; }
    std::uint64_t getStreamGeneration() const noexcept { return contents.streamGeneration; }
    std::uint64_t getHostedGeneration() const noexcept { return contents.hostedGeneration; }
    int getMaximumBlockSize() const noexcept { return contents.maximumBlockSize; }
    int getRequiredPhysicalCallbackSlotCount() const noexcept { return contents.requiredPhysicalCallbackSlotCount; }
    int getRequiredLogicalChannelCount() const noexcept { return contents.requiredLogicalChannelCount; }
    const std::vector<juce::Uuid>& getLogicalChannelUuids() const noexcept { return contents.logicalChannelUuids; }
    const juce::Uuid& getHostedProcessorSlotUuid() const noexcept { return contents.hostedProcessorSlotUuid; }
    const std::vector<int>& getRequiredHostedInputBusChannelCounts() const noexcept
    {
        return contents.requiredHostedInputBusChannelCounts;
    }
    const std::vector<PhysicalToLogicalCopyOperation>& getPhysicalToLogicalOperations() const noexcept
    {
        return contents.physicalToLogicalOperations;
    }
    const std::vector<LogicalToHostedCopyOperation>& getLogicalToHostedOperations() const noexcept
    {
        return contents.logicalToHostedOperations;
    }
    const std::vector<std::uint8_t>& getLogicalClearMask() const noexcept { return contents.logicalClearMask; }
    const std::vector<std::vector<std::uint8_t>>& getHostedInputClearMasks() const noexcept
    {
        return contents.hostedInputClearMasks;
    }
    const UnresolvedRoutingSummary& getUnresolvedSummary() const noexcept { return contents.unresolvedSummary; }

private:
    const Contents contents;
};

} // namespace audio_quorvelin
