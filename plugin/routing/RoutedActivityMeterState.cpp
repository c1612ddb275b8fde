/*
 * Builds a fixed set of meter cells from a routing snapshot: one cell per logical channel, and one
 * per hosted input channel. The hosted cells sit in one flat array, and each bus's channels start
 * at a stored offset. Reads and publications reach a cell by index, by UUID or by bus and channel,
 * and any address out of range is ignored. A write to such an address does nothing, and a read
 * returns a default MeterReading whose valid flag is false. The constructor checks the shape once,
 * and no shown member changes it afterwards.
 */
#include "routing/RoutedActivityMeterState.h"

#include <limits>
#include <stdexcept>

namespace audio_quorvelin
{

RoutedActivityMeterState::RoutedActivityMeterState (const RoutingSnapshot& snapshot, std::uint64_t generation)
    : graphGeneration (snapshot.getGraphGeneration())
    , streamGeneration (snapshot.getStreamGeneration())
    , hostedGeneration (snapshot.getHostedGeneration())
    , runtimeGeneration (generation)
    , logicalChannelUuids (snapshot.getLogicalChannelUuids())
    , hostedProcessorSlotUuid (snapshot.getHostedProcessorSlotUuid())
    , hostedInputBusChannelCounts (snapshot.getRequiredHostedInputBusChannelCounts())
    , logicalChannelCount (snapshot.getRequiredLogicalChannelCount())
{
    // The size_t cast on the count is reached only after the negative check has passed, because
    // the || stops at the first true test.
    if (runtimeGeneration == 0 || logicalChannelCount < 0 || logicalChannelUuids.size() != (size_t) logicalChannelCount)
        throw std::invalid_argument ("The routed meter identity shape is invalid.");

    hostedInputBusOffsets.reserve (hostedInputBusChannelCounts.size());
    // The running total is kept in 64 bits so that the range check after each bus catches an
    // oversized total before it is narrowed. For example, counts {2, 3, 4} give offsets {0, 2, 5}
    // and a total of 9.
    std::int64_t total = 0;

    for (auto count : hostedInputBusChannelCounts)
    {
        if (count < 0)
            throw std::invalid_argument ("A routed hosted meter capacity is negative.");

        // The offset is recorded before this bus's count is added, so it is the index of the bus's
        // first channel. The previous pass has already confirmed that the total fits in an int.
        hostedInputBusOffsets.push_back ((int) total);
        total += count;

        if (total > std::numeric_limits<int>::max())
            throw std::overflow_error ("The routed hosted meter capacity is too large.");
    }

    hostedInputChannelCount = (int) total;

    // With zero hosted channels a null slot UUID is accepted. It is refused only when there are
    // hosted cells for it to own.
    if (hostedInputChannelCount > 0 && hostedProcessorSlotUuid.isNull())
        throw std::invalid_argument ("Hosted routed meters require an exact processor identity.");

    // Value-initialised: every cell starts at zero readings and sequence 0.
    if (logicalChannelCount > 0)
        logicalCells.reset (new MeterCell[(size_t) logicalChannelCount]);
    // With a count of zero the pointer stays empty. Every reader and writer checks the index
    // against the count before indexing, so the empty array is never touched.
    if (hostedInputChannelCount > 0)
        hostedCells.reset (new MeterCell[(size_t) hostedInputChannelCount]);
}

int RoutedActivityMeterState::getHostedInputChannelCount (int bus) const noexcept
{
    // Casting to unsigned turns a negative bus into a very large value, so one comparison rejects
    // both negative and too-large indices.
    if ((unsigned) bus >= (unsigned) hostedInputBusChannelCounts.size())
        return 0;
    return hostedInputBusChannelCounts[(size_t) bus];
}

MeterCell* RoutedActivityMeterState::findHostedCell (int bus, int channel) const noexcept
{
    if ((unsigned) bus >= (unsigned) hostedInputBusChannelCounts.size())
        return nullptr;
    // The channel is checked against its own bus's count, not the total. Channel 2 on a
    // two-channel bus is therefore refused even when later buses have cells.
    if ((unsigned) channel >= (unsigned) hostedInputBusChannelCounts[(size_t) bus])
        return nullptr;
    // With counts {2, 3}, bus 1 channel 2 maps to offset 2 plus 2, which is cell 4.
    return hostedCells.get() + hostedInputBusOffsets[(size_t) bus] + channel;
}

MeterReading RoutedActivityMeterState::readLogicalChannel (int index) const noexcept
{
    if ((unsigned) index >= (unsigned) logicalChannelCount)
        return {};
    return logicalCells[(size_t) index].read (true);
}

MeterReading RoutedActivityMeterState::readLogicalChannel (const juce::Uuid& logicalChannelUuid) const noexcept
{
    // The search is linear and the first matching UUID wins. An unknown UUID reads as invalid.
    for (size_t i = 0; i < logicalChannelUuids.size(); ++i)
        if (logicalChannelUuids[i] == logicalChannelUuid)
            return readLogicalChannel ((int) i);
    return {};
}

MeterReading RoutedActivityMeterState::readHostedInput (int bus, int channel) const noexcept
{
    if (auto* cell = findHostedCell (bus, channel))
        return cell->read (true);
    return {};
}

void RoutedActivityMeterState::publishLogicalChannel (int index, const float* samples, int numSamples) noexcept
{
    if ((unsigned) index >= (unsigned) logicalChannelCount)
        return;
    // The block is measured only after the index passes, so a publish to an out-of-range index
    // does no work.
    const auto level = measureBlockLevel (samples, numSamples);
    logicalCells[(size_t) index].publish (level.peak, level.rms);
}

void RoutedActivityMeterState::publishHostedInput (int bus, int channel, const float* samples, int numSamples) noexcept
{
    if (auto* cell = findHostedCell (bus, channel))
    {
        const auto level = measureBlockLevel (samples, numSamples);
        cell->publish (level.peak, level.rms);
    }
}

void RoutedActivityMeterState::clearAll() noexcept
{
    // Zeros are written through publish rather than by resetting the cells. A reader running at
    // the same time therefore still goes through the sequence check and never sees a half-cleared
    // pair.
    for (int i = 0; i < logicalChannelCount; ++i)
        logicalCells[(size_t) i].publish (0.0f, 0.0f);
    for (int i = 0; i < hostedInputChannelCount; ++i)
        hostedCells[(size_t) i].publish (0.0f, 0.0f);
}

} // namespace audio_quorvelin
