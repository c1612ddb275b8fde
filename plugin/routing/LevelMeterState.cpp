/*
 * Holds one meter cell per device channel, built once with each cell's selected flag, and
 * range-checks every read and publish against the channel count.
 */
#include "routing/LevelMeterState.h"

namespace audio_quorvelin
{

LevelMeterState::LevelMeterState (int channelCount, const juce::BigInteger& selectedChannels)
    : physicalChannelCount (juce::jmax (0, channelCount))
{
    if (physicalChannelCount == 0)
        return;

    cells.reset (new MeterCell[(size_t) physicalChannelCount]);
    for (int i = 0; i < physicalChannelCount; ++i)
        cells[(size_t) i].selected = selectedChannels[i];
}

MeterReading LevelMeterState::read (int channel) const noexcept
{
    // Casting to unsigned makes a negative index huge, so one comparison rejects both -1 and any
    // index at or past the count.
    if ((unsigned) channel >= (unsigned) physicalChannelCount)
        return {};
    const auto& cell = cells[(size_t) channel];
    return cell.read (cell.selected);
}

void LevelMeterState::publish (int channel, float peak, float rms) noexcept
{
    if ((unsigned) channel >= (unsigned) physicalChannelCount)
        return;
    cells[(size_t) channel].publish (peak, rms);
}

} // namespace audio_quorvelin
