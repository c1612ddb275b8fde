#pragma once

#include "routing/AudioInputStream.h"

#include <cstdint>

namespace audio_quorvelin::test
{

/** A running stream of the first `activeChannels` channels of a device with
    `deviceChannels` (-1: just those), in channel order. */
inline AudioInputStreamFacts makeStreamFacts (int activeChannels, double sampleRate, int bufferSize,
    std::uint64_t streamToken, int deviceChannels = -1, juce::String deviceUid = "device-uid")
{
    AudioInputStreamFacts facts;
    facts.deviceUid = std::move (deviceUid);
    facts.deviceInputChannelCount = deviceChannels >= 0 ? deviceChannels : activeChannels;
    for (int channel = 0; channel < activeChannels; ++channel)
        facts.activeChannelIndices.push_back (channel);
    facts.activeChannelMask.setRange (0, activeChannels, true);
    facts.sampleRate = sampleRate;
    facts.bufferSize = bufferSize;
    facts.streamToken = streamToken;
    return facts;
}

} // namespace audio_quorvelin::test
