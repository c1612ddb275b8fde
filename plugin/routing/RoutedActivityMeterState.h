#pragma once

#include "routing/MeterReading.h"
#include "routing/RoutingSnapshot.h"

#include <memory>

namespace audio_quorvelin
{

/** One meter per Audio Link and one per hosted input channel of one realtime
    routing state. The audio thread writes (through the buffer router); the user
    interface reads without locks through a shared pointer that may outlive the
    state, in which case it simply shows the last values.
*/
class RoutedActivityMeterState
{
public:
    /** Throws std::invalid_argument or std::overflow_error on an impossible shape. */
    RoutedActivityMeterState (const RoutingSnapshot& snapshot, std::uint64_t runtimeGeneration);

    RoutedActivityMeterState (const RoutedActivityMeterState&) = delete;
    RoutedActivityMeterState& operator= (const RoutedActivityMeterState&) = delete;

    std::uint64_t getGraphGeneration() const noexcept { return graphGeneration; }
    std::uint64_t getStreamGeneration() const noexcept { return streamGeneration; }
    std::uint64_t getHostedGeneration() const noexcept { return hostedGeneration; }
    std::uint64_t getRuntimeGeneration() const noexcept { return runtimeGeneration; }
    const juce::Uuid& getHostedProcessorSlotUuid() const noexcept { return hostedProcessorSlotUuid; }
    int getLogicalChannelCount() const noexcept { return logicalChannelCount; }
    int getHostedInputBusCount() const noexcept { return (int) hostedInputBusChannelCounts.size(); }
    int getHostedInputChannelCount (int bus) const noexcept;

    MeterReading readLogicalChannel (int index) const noexcept;
    MeterReading readLogicalChannel (const juce::Uuid& logicalChannelUuid) const noexcept;
    MeterReading readHostedInput (int bus, int channel) const noexcept;

    // Audio thread: one writer per cell.
    void publishLogicalChannel (int index, const float* samples, int numSamples) noexcept;
    void publishHostedInput (int bus, int channel, const float* samples, int numSamples) noexcept;
    void clearAll() noexcept;

private:
    MeterCell* findHostedCell (int bus, int channel) const noexcept;

    std::uint64_t graphGeneration = 0;
    std::uint64_t streamGeneration = 0;
    std::uint64_t hostedGeneration = 0;
    std::uint64_t runtimeGeneration = 0;
    std::vector<juce::Uuid> logicalChannelUuids;
    juce::Uuid hostedProcessorSlotUuid;
    std::vector<int> hostedInputBusChannelCounts;
    std::vector<int> hostedInputBusOffsets;
    int logicalChannelCount = 0;
    int hostedInputChannelCount = 0;
    std::unique_ptr<MeterCell[]> logicalCells;
    std::unique_ptr<MeterCell[]> hostedCells;
};

} // namespace audio_quorvelin
