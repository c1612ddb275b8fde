#pragma once

#include "input/AudioDeviceController.h"

#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The input setup the editor describes to the routing presentation: the current device (if
    any), its rate and buffer, and the channels of the current setup. */
struct EngineConfiguration
{
    struct Device
    {
        juce::String uid;
        juce::String name;
    };

    std::optional<Device> inputDevice;
    double sampleRate = 0.0; // 0: none
    std::int32_t bufferSize = 128;
    std::vector<InputChannelDescriptor> inputChannels;
};

} // namespace audio_quorvelin
