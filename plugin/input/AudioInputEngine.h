#pragma once

#include "foundation/ExactMeasurementBin.h"
#include "routing/AudioInputStream.h"
#include "routing/LevelMeterState.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace audio_quorvelin
{

/** The input engine's realtime counters as one value. */
struct RealtimeDiagnosticSnapshot
{
    bool timingChecksActive = false;
    bool hostTimeSeen = false;
    std::uint64_t callbackCount = 0;
    std::uint64_t framesDelivered = 0;
    std::uint64_t overrunCount = 0;
    std::uint64_t timestampDiscontinuityCount = 0;
    std::uint64_t shapeMismatchCount = 0;
    std::vector<ExactMeasurementBin> measurementBins; // the input engine keeps no histogram: always empty
    std::int32_t bufferSize = 0;

    bool operator== (const RealtimeDiagnosticSnapshot&) const = default;
};

/** What the device controller hands the engine for one stream. */
struct AudioInputStreamPreparation
{
    std::int32_t deviceInputChannelCount = 0;
    std::vector<std::int32_t> activeChannelIndices; // ascending device channel indices
    double sampleRate = 0.0;
    std::int32_t bufferSize = 0;
    std::int64_t ticksPerSecond = 0;
    std::uint64_t streamToken = 0;
    std::shared_ptr<LevelMeterState> meters;
    AudioInputBlockConsumer* consumer = nullptr;
    AudioInputStreamLifecycle* lifecycle = nullptr;
};

/** What happened since the last poll, and the realtime counters. */
struct AudioInputEngineEvents
{
    bool streamStopped = false;
    bool deviceError = false;
    bool formatChanged = false; // the device restarted itself at another rate or buffer size
    RealtimeDiagnosticSnapshot realtime;
};

/** The input device's callback. On the device IO thread it meters every block, stamps
    it with its stream token, sample position and host time, counts what it sees and
    hands the block to the stream's consumer. It takes no lock and allocates nothing.

    prepare and release run on the message thread while the device is stopped, so the
    callback never sees them happen. The start, stop and error notifications and the
    backend's loss report only set flags and call the stream lifecycle.

    A device that restarts itself at another rate or buffer size (a settings panel, another
    application) announces it with a start at the new format: from then on the engine keeps
    its blocks from the stream's consumer, which was prepared for the old format, and
    reports the change so that the stream can be opened again at the new one. */
class AudioInputEngine : public juce::AudioIODeviceCallback
{
public:
    AudioInputEngine() = default;
    ~AudioInputEngine() override = default;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
        int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    void prepare (const AudioInputStreamPreparation& preparation);
    void release();

    /** Takes the two event flags (clearing them) and reads the counters. */
    AudioInputEngineEvents readAndConsumeEvents();

    /** The device disappeared: a confirmed input loss is reported to the lifecycle as
        such, anything else as the start of a stream transition. */
    void publishDeviceUnavailableFromBackend (bool confirmedInputLoss);

private:
    void meterBlock (const float* const* inputs, int numInputs, int numSamples) noexcept;
    void checkHostTime (bool hostTimeValid, std::uint64_t hostTimeNanoseconds, int numSamples) noexcept;

    // The stream, copied from the preparation.
    std::vector<std::int32_t> activeIndices;
    const std::int32_t* activeIndexData = nullptr;
    int activeIndexCount = 0;
    int deviceInputChannelCount = 0;
    int bufferSize = 0;
    double sampleRate = 0.0;
    std::uint64_t streamToken = 0;
    std::int64_t ticksPerSecond = 0;
    std::shared_ptr<LevelMeterState> meterState;
    LevelMeterState* meters = nullptr;
    AudioInputBlockConsumer* consumer = nullptr;
    AudioInputStreamLifecycle* lifecycle = nullptr;

    std::atomic<bool> prepared { false };
    std::atomic<bool> streamStopped { false };
    std::atomic<bool> deviceError { false };
    std::atomic<bool> formatChanged { false };
    std::atomic<bool> hostTimeSeen { false };

    std::atomic<std::uint64_t> callbacks { 0 };
    std::atomic<std::uint64_t> samplePosition { 0 };
    std::atomic<std::uint64_t> overruns { 0 };
    std::atomic<std::uint64_t> timestampDiscontinuities { 0 };
    std::atomic<std::uint64_t> shapeMismatches { 0 };

    static constexpr int outputSourceIndices[2] = { 0, 1 };

    // Host-time continuity (device IO thread only).
    bool hasPreviousHostTime = false;
    std::uint64_t previousHostTimeNanoseconds = 0;
    std::uint64_t framesSincePreviousHostTime = 0;
};

} // namespace audio_quorvelin
