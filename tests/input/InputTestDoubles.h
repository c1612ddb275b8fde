#pragma once

// Test doubles shared by the input tests: a stream lifecycle that records what the
// device side announces, and scripted devices for the Core Audio stand-in.

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "routing/AudioInputStream.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{
/** Records lifecycle calls (any thread) and counts the blocks it consumes (realtime:
    atomics only). Accepts every stream unless told otherwise. */
class RecordingStreamLifecycle final : public AudioInputStreamLifecycle, public AudioInputBlockConsumer
{
public:
    AudioInputStreamAcceptance prepareForStream (const AudioInputStreamFacts& facts) override
    {
        // The log entry carries the token, so a test can tell which of several prepared streams an
        // event belongs to.
        record ("prepare " + std::to_string (facts.streamToken));
        lastFacts = facts;
        // acceptStreams is latched here: changing it later takes effect only at the next prepare.
        accepting = acceptStreams;
        return accepting ? AudioInputStreamAcceptance::accepted : AudioInputStreamAcceptance::rejected;
    }
    void beginStreamTransition() override { record ("begin"); }
    void confirmProducerDeviceLoss (std::uint64_t token) override { record ("loss " + std::to_string (token)); }
    void releaseFromStream() override
    {
        record ("release");
        // After release no consumer is handed out until a later prepare is accepted; before any
        // prepare `accepting` is false, so none is handed out then either.
        accepting = false;
    }
    AudioInputBlockConsumer* getRealtimeInputConsumer() override { return accepting ? this : nullptr; }

    int processInputBlock (
        const float* const* inputs, int channels, int frames, const AudioInputBlockContext& context) noexcept override
    {
        blocks.fetch_add (1);
        lastToken.store (context.streamToken);
        lastChannels.store (channels);
        lastFrames.store (frames);
        lastFirstSample.store (context.firstSamplePosition);
        lastHostTime.store (context.hostTimeNanoseconds);
        lastHostTimeValid.store (context.hostTimeValid);
        // The first sample is read only when there is at least one channel, one frame and a first
        // channel; otherwise the previous value stays.
        if (inputs != nullptr && channels > 0 && frames > 0 && inputs[0] != nullptr)
            lastFirstValue.store (inputs[0][0]);
        return 0;
    }

    std::vector<std::string> events() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // A copy is returned under the lock, so a test can inspect it while other threads keep
        // recording.
        return recorded;
    }
    void clearEvents()
    {
        const std::lock_guard<std::mutex> guard (lock);
        recorded.clear();
    }

    bool acceptStreams = true;
    AudioInputStreamFacts lastFacts;
    std::atomic<std::uint64_t> blocks { 0 }, lastToken { 0 }, lastHostTime { 0 };
    // Starts at -1 so a test can tell "no block yet" apart from a block at position 0.
    std::atomic<std::int64_t> lastFirstSample { -1 };
    std::atomic<int> lastChannels { 0 }, lastFrames { 0 };
    std::atomic<bool> lastHostTimeValid { false };
    std::atomic<float> lastFirstValue { 0.0f };

private:
    void record (std::string event)
    {
        const std::lock_guard<std::mutex> guard (lock);
        recorded.push_back (std::move (event));
    }

    mutable std::mutex lock;
    std::vector<std::string> recorded;
    bool accepting = false;
};

/** A multichannel interface as the tests use it: 16..512 frames, 44.1/48 kHz. */
inline coreaudio::ScriptedDevice scriptedInterface (const juce::String& uid, const juce::String& name, int channels = 8)
{
    // Fields not set here keep ScriptedDevice's own defaults.
    coreaudio::ScriptedDevice d;
    d.uid = uid;
    d.name = name;
    d.inputChannels = channels;
    d.nominalSampleRate = 48000.0;
    d.bufferFrameSize = 128;
    return d;
}
} // namespace audio_quorvelin::test
