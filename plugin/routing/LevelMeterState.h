#pragma once

#include "routing/MeterReading.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace audio_quorvelin
{

/** One meter per physical input channel of the running device, indexed by device
    channel. The input engine writes on the device IO thread; the acquisition
    controller reads on the message thread. */
class LevelMeterState
{
public:
    /** A count of 0 or less makes a state without cells: every read is invalid and
        every publish is ignored. Each cell remembers whether its bit was selected. */
    LevelMeterState (int physicalChannelCount, const juce::BigInteger& selectedChannels);

    LevelMeterState (const LevelMeterState&) = delete;
    LevelMeterState& operator= (const LevelMeterState&) = delete;

    int getPhysicalChannelCount() const noexcept { return physicalChannelCount; }

    /** Any thread; valid is the channel's selected flag. */
    MeterReading read (int channel) const noexcept;

    /** Device IO thread; the caller computes the values (see measureBlockLevel). */
    void publish (int channel, float peak, float rms) noexcept;

private:
    int physicalChannelCount = 0;
    std::unique_ptr<MeterCell[]> cells;
};

} // namespace audio_quorvelin
