#pragma once

#include "coreaudio_hardware/CoreAudioHardware.h"
#include "routing/DeviceIdentity.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace audio_quorvelin
{

/** One input-capable Core Audio device, as read from the hardware. */
struct CoreAudioInputDeviceRecord
{
    juce::String uid; // empty when unreadable
    juce::String name;
    std::vector<juce::String> channelNames; // one per input channel; unnamed ones are "Input <n>"
    std::vector<double> sampleRates; // ascending, no duplicates
    std::vector<int> bufferSizes;
    double nominalSampleRate = 0.0;
    std::int32_t inputChannelCount = 0;
    std::int32_t bufferFrameSize = 0;
    std::int32_t deviceLatencyFrames = 0;
    std::int32_t safetyOffsetFrames = 0;
    std::int32_t streamLatencyFrames = 0; // the largest among the input streams
    std::int32_t hogModeOwnerPid = -1;
    bool runningSomewhere = false;
};

/** One output-capable Core Audio device. */
struct CoreAudioOutputDeviceRecord
{
    DeviceIdentity identity;
    juce::String name;
    std::vector<double> sampleRates;
    std::vector<int> bufferSizes;
    double nominalSampleRate = 0.0;
    std::int32_t outputChannelCount = 0;
    std::int32_t bufferFrameSize = 0;
};

enum class CoreAudioDeviceLivenessRole : std::int32_t
{
    input = 0,
    output = 1
};

/** Hears, at most once per monitor, that a watched device disappeared. Called on the
    Core Audio notification thread (or inside monitorDeviceLiveness when the device is
    already gone). */
class CoreAudioDeviceLivenessListener
{
public:
    virtual ~CoreAudioDeviceLivenessListener() = default;
    virtual void coreAudioDeviceBecameUnavailable (std::uint64_t generation, CoreAudioDeviceLivenessRole role) = 0;
};

/** Watches one device's alive property. Destroying it stops it. */
class CoreAudioDeviceLivenessMonitor
{
public:
    virtual ~CoreAudioDeviceLivenessMonitor() = default;

    /** After this returns, whatever its result, the listener is never called again. */
    virtual juce::Result stopMonitoring() = 0;
};

struct CoreAudioDeviceLivenessMonitorResult
{
    juce::Result result = juce::Result::ok();
    std::unique_ptr<CoreAudioDeviceLivenessMonitor> monitor; // null whenever result failed
};

/** The plug-in's direct line to the Core Audio hardware for device facts. */
class CoreAudioDeviceIdentityProvider
{
public:
    virtual ~CoreAudioDeviceIdentityProvider() = default;

    virtual std::vector<CoreAudioInputDeviceRecord> scanInputDevices() = 0;
    virtual std::vector<CoreAudioOutputDeviceRecord> scanOutputDevices() = 0;

    /** Sets the device's native buffer size and waits (up to about 2 s) until it applies. */
    virtual juce::Result configureBufferFrameSize (const juce::String& uid, int frames) = 0;

    virtual CoreAudioDeviceLivenessMonitorResult monitorDeviceLiveness (const juce::String& uid,
        std::uint64_t generation, CoreAudioDeviceLivenessRole role, CoreAudioDeviceLivenessListener& listener) = 0;
};

/** How configureBufferFrameSize waits between polls (milliseconds). */
using CoreAudioPollSleep = std::function<void (int milliseconds)>;

/** The production provider; it sleeps for real between buffer-size polls. */
std::unique_ptr<CoreAudioDeviceIdentityProvider> makeCoreAudioDeviceIdentityProvider();

/** The same provider with its poll sleep replaced (tests count polls instead of waiting). */
std::unique_ptr<CoreAudioDeviceIdentityProvider> makeCoreAudioDeviceIdentityProvider (CoreAudioPollSleep sleep);

/** JUCE keeps its own private aggregate devices out of its lists. */
bool isJuceVisibleCoreAudioInputDevice (const CoreAudioInputDeviceRecord& record);
bool isJuceVisibleCoreAudioOutputDevice (const CoreAudioOutputDeviceRecord& record);

/** The first device whose UID equals `uid` exactly, or kAudioObjectUnknown (0). */
coreaudio::AudioObjectID findDeviceByUid (const juce::String& uid);

namespace detail
{
/** Shared by a monitor and its listener block, so it outlives whichever goes first. */
struct CoreAudioDeviceLivenessCallbackState
{
    std::uint64_t generation = 0;
    CoreAudioDeviceLivenessRole role = CoreAudioDeviceLivenessRole::input;
    std::atomic<CoreAudioDeviceLivenessListener*> listener { nullptr };
    std::atomic<bool> armed { false };
    bool registered = false;
    std::atomic<std::int32_t> inFlight { 0 };
};

// Property readers: an empty or zero result on any Core Audio error.
std::vector<coreaudio::AudioObjectID> readDeviceIds();
int readChannelCount (coreaudio::AudioObjectID device, coreaudio::AudioObjectPropertyScope scope);
juce::String readStringProperty (coreaudio::AudioObjectID object, coreaudio::AudioObjectPropertySelector selector,
    coreaudio::AudioObjectPropertyScope scope, coreaudio::AudioObjectPropertyElement element);
std::vector<double> readAvailableSampleRates (coreaudio::AudioObjectID device);
std::vector<int> readAvailableBufferSizes (coreaudio::AudioObjectID device);
} // namespace detail

} // namespace audio_quorvelin
