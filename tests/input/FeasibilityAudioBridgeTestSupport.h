#pragma once

#include "input/FeasibilityAudioBridge.h"
#include "tests/support/StreamFactsTestValues.h" // also read by the bridge benchmark

#include <cstdint>
#include <vector>

namespace audio_quorvelin::test
{

/** Stream facts for the first `channels` channels of a device with `deviceChannels`. */
inline AudioInputStreamFacts makeBridgeFacts (
    double rate, int bufferSize, int channels, std::uint64_t token, int deviceChannels = 8)
{
    return test::makeStreamFacts (channels, rate, bufferSize, token, deviceChannels, "test-device");
}

/** A device that writes blocks of a fixed value per channel (channel c holds
    base + c), with preallocated storage so it can run under the realtime guard. */
class ConstantDevice
{
public:
    ConstantDevice (int channelCount, int maxFrames, float base)
        : storage ((size_t) channelCount, std::vector<float> ((size_t) maxFrames))
        , pointers ((size_t) channelCount)
    {
        setValue (base);
        for (size_t c = 0; c < storage.size(); ++c)
            pointers[c] = storage[c].data();
    }

    void setValue (float base)
    {
        for (size_t c = 0; c < storage.size(); ++c)
            std::fill (storage[c].begin(), storage[c].end(), base + static_cast<float> (c));
    }

    int write (FeasibilityAudioBridge& bridge, int frames, std::uint64_t token, double rate)
    {
        AudioInputBlockContext context;
        context.streamToken = token;
        context.firstSamplePosition = position;
        context.sampleRate = rate;
        context.containsInput = true;
        position += frames;
        return bridge.processInputBlock (pointers.data(), static_cast<int> (pointers.size()), frames, context);
    }

    const float* const* channels() const { return pointers.data(); }

private:
    std::vector<std::vector<float>> storage;
    std::vector<const float*> pointers;
    std::int64_t position = 0;
};

} // namespace audio_quorvelin::test
