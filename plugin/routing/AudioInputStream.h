#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** What a started device stream is. Filled by the device controller when a stream
    starts and handed to every AudioInputStreamLifecycle. */
struct AudioInputStreamFacts
{
    juce::String deviceUid; // the device's Core Audio UID
    int deviceInputChannelCount = 0; // input channels the device has
    std::vector<int> activeChannelIndices; // delivered channels, in callback order (position = slot)
    juce::BigInteger activeChannelMask; // the same channels as a bit mask
    double sampleRate = 0.0;
    int bufferSize = 0; // the largest callback block, in frames
    std::uint64_t streamToken = 0; // never 0 for a running stream

    bool operator== (const AudioInputStreamFacts&) const = default;
};

/** The timing of one realtime block. */
struct AudioInputBlockContext
{
    std::uint64_t streamToken = 0;
    std::int64_t firstSamplePosition = 0;
    double sampleRate = 0.0;
    std::uint64_t hostTimeNanoseconds = 0;
    bool hostTimeValid = false;
    const juce::MidiBuffer* collectedMidi = nullptr; // MIDI for the hosted plug-in with this block; may be null
    bool containsInput = false; // whether the block carries device input
};

class AudioInputBlockConsumer;

/** What a consumer answers when a stream is announced to it. */
enum class AudioInputStreamAcceptance : std::int32_t
{
    shutDown = 0, // refused: the consumer is shut down
    accepted = 1, // prepared for the stream (the routing engine: its state is published)
    rejected = 2 // not prepared; the consumer's status says why
};

/** How the device side announces a stream to whatever consumes it. */
class AudioInputStreamLifecycle
{
public:
    virtual ~AudioInputStreamLifecycle() = default;

    virtual AudioInputStreamAcceptance prepareForStream (const AudioInputStreamFacts& facts) = 0;

    /** The producer's stream is about to end. */
    virtual void beginStreamTransition() = 0;

    /** The producer's device is gone. */
    virtual void confirmProducerDeviceLoss (std::uint64_t streamToken)
    {
        juce::ignoreUnused (streamToken);
        beginStreamTransition();
    }

    /** The stream has ended. */
    virtual void releaseFromStream() = 0;

    /** Where to deliver blocks now, or null. */
    virtual AudioInputBlockConsumer* getRealtimeInputConsumer() = 0;
};

/** Realtime receiver of device blocks. Both operations run on a realtime thread:
    they must not lock, allocate, block or throw. */
class AudioInputBlockConsumer
{
public:
    virtual ~AudioInputBlockConsumer() = default;

    virtual int processInputBlock (const float* const* inputs, int inputChannelCount, int frameCount,
        const AudioInputBlockContext& context) noexcept = 0;

    /** The default clears every non-null output channel, then consumes the inputs. */
    virtual int processInputOutputBlock (const float* const* inputs, int inputChannelCount, float* const* outputs,
        int outputChannelCount, const int* outputSourceIndices, int frameCount,
        const AudioInputBlockContext& context) noexcept
    {
        juce::ignoreUnused (outputSourceIndices);

        if (outputs != nullptr && outputChannelCount > 0 && frameCount > 0)
            for (int channel = 0; channel < outputChannelCount; ++channel)
                if (outputs[channel] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[channel], frameCount);

        return processInputBlock (inputs, inputChannelCount, frameCount, context);
    }
};

} // namespace audio_quorvelin
