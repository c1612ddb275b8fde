#pragma once

// Another client of the loopback device, in the host's own process as a second application
// would be on macOS: through the host's hardware stand-in it opens the device's output and
// plays a sine whose phase follows host time on its first two channels, so that whatever comes out of the plug-in can be
// compared with what was played at any host time. It can also move the device to another rate
// while it plays, as a user would in a system audio settings panel.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace audio_quorvelin::host
{

class LoopbackPlayer final : private juce::AudioIODeviceCallback
{
public:
    LoopbackPlayer (double frequencyHz, float level);
    ~LoopbackPlayer() override;

    /** Message thread: opens the output of the device named `deviceName` and starts playing;
        an error sentence when it cannot. */
    juce::String start (const juce::String& deviceName);

    /** Message thread: sets the device's nominal rate to `rate` now. */
    void changeRate (double rate);

    /** The value played at a host time (seconds of the monotonic clock). */
    static double signalAt (double frequencyHz, float level, std::uint64_t hostTimeNs);

    juce::String rateChangeError() const { return rateError; }

private:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
        int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

    const double frequency;
    const float level;
    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;
    std::atomic<double> sampleRate { 48000.0 };
    juce::String rateError;
};

} // namespace audio_quorvelin::host
