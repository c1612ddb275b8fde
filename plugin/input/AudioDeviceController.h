#pragma once

#include "input/AudioInputEngine.h"
#include "input/CoreAudioDeviceIdentity.h"
#include "routing/AudioInputStream.h"
#include "routing/LevelMeterState.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** One input channel of a listed device. */
struct InputChannelDescriptor
{
    juce::String deviceUid;
    juce::String deviceName;
    std::int32_t channelIndex = 0; // from 0
    juce::String channelName;
    double sampleRate = 0.0; // the device's current rate
    std::int32_t deviceChannelCount = 0;

    bool operator== (const InputChannelDescriptor&) const = default;
};

/** One input device as listed. */
struct AudioDeviceSnapshot
{
    juce::String uid;
    juce::String name;
    juce::String juceDeviceName; // the name JUCE's device type lists it under; used to create it
    std::vector<InputChannelDescriptor> channels;
    std::vector<double> sampleRates;
    std::vector<std::int32_t> bufferSizes;
    double currentSampleRate = 0.0;
    std::int32_t currentBufferSize = 0;
};

/** One output device of the validated output list. */
struct AudioOutputDeviceSnapshot
{
    juce::String uid;
    juce::String name;
    juce::String juceDeviceName;
    std::vector<double> sampleRates;
    std::vector<std::int32_t> bufferSizes;
    double currentSampleRate = 0.0;
    std::int32_t currentBufferSize = 0;
    std::int32_t channelCount = 0;
};

struct AudioDeviceOpenRequest
{
    juce::String deviceUid;
    juce::BigInteger inputChannels; // one bit per device input channel to activate
    double sampleRate = 0.0; // 0 keeps the device's current rate
    std::int32_t bufferSize = 0;
};

/** What the running device actually does. */
struct ActiveInputFormat
{
    double sampleRate = 0.0;
    std::int32_t bufferSize = 0;
    std::int32_t inputLatencySamples = 0;
    std::int32_t deviceInputChannelCount = 0;
    juce::BigInteger activeInputChannels;

    bool operator== (const ActiveInputFormat&) const = default;
};

struct AudioDeviceOpenResult
{
    juce::Result result = juce::Result::ok();
    std::optional<ActiveInputFormat> format;
    std::shared_ptr<LevelMeterState> meters;
};

struct RuntimeDeviceMetrics
{
    bool deviceOpen = false;
    bool devicePlaying = false;
    juce::String message;
    bool xrunCountAvailable = false;
    std::int32_t xrunCount = 0;
    bool streamStopped = false;
    bool deviceError = false;
    bool formatChanged = false; // the running device restarted itself at another format
    RealtimeDiagnosticSnapshot realtime;
};

/** Lists the Core Audio input devices by matching JUCE's names with Core Audio's UIDs,
    opens, starts, stops and closes the one input device, announces every stream to its
    lifecycle, watches the running device's liveness and reports runtime metrics.

    Message thread, except coreAudioDeviceBecameUnavailable (the identity provider's
    notification thread) and audioDeviceListChanged (JUCE's device type). */
class AudioDeviceController : public juce::AudioIODeviceType::Listener, public CoreAudioDeviceLivenessListener
{
public:
    AudioDeviceController (std::unique_ptr<juce::AudioIODeviceType> deviceType,
        std::unique_ptr<CoreAudioDeviceIdentityProvider> identityProvider, AudioInputEngine& engine,
        AudioInputStreamLifecycle* lifecycle);
    ~AudioDeviceController() override;

    void audioDeviceListChanged() override;
    void coreAudioDeviceBecameUnavailable (std::uint64_t generation, CoreAudioDeviceLivenessRole role) override;

    juce::Result refreshDeviceList();
    const std::vector<AudioDeviceSnapshot>& getDeviceList() const { return inputDevices; }

    /** Closes any open device first; every failure leaves no device open. */
    AudioDeviceOpenResult open (const AudioDeviceOpenRequest& request);
    void close();

    bool consumeDeviceListChangeRequest();
    RuntimeDeviceMetrics pollRuntimeMetrics();

private:
    juce::Result refreshOutputDevices();

    // The steps of open.
    const AudioDeviceSnapshot* findInputDevice (const juce::String& uid) const;
    juce::Result openDevice (
        const AudioDeviceSnapshot& snapshot, const AudioDeviceOpenRequest& request, double& actualRate);
    AudioInputStreamPreparation prepareStream (
        const AudioDeviceSnapshot& snapshot, const juce::BigInteger& activeMask, double sampleRate);
    juce::Result startStream (const juce::String& deviceUid, std::uint64_t streamToken);

    juce::Result releaseLivenessMonitors();
    void destroyDevice();

    /** Ends the stream an open attempt or close set up: tells the lifecycle, releases
        the liveness monitor, stops the device if it was started, releases the engine
        and the meters, and destroys the device. Returns the monitor's release. */
    juce::Result endStream (bool deviceStarted);

    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::unique_ptr<CoreAudioDeviceIdentityProvider> identityProvider;
    AudioInputEngine& engine;
    AudioInputStreamLifecycle* const lifecycle;

    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<CoreAudioDeviceLivenessMonitor> inputLivenessMonitor;

    std::vector<AudioDeviceSnapshot> inputDevices;
    std::vector<AudioOutputDeviceSnapshot> outputDevices;

    std::shared_ptr<LevelMeterState> meters;

    std::atomic<bool> deviceListChangeRequested { false };
    std::atomic<std::uint64_t> monitoredStreamToken { 0 };
    std::atomic<std::uint64_t> unavailableToken { 0 };
    std::atomic<std::uint64_t> inputLossToken { 0 };

    juce::String lastError;
    std::uint64_t streamCounter = 0;
};

} // namespace audio_quorvelin
