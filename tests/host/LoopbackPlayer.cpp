/*
 * Plays a sine from inside the process on a loopback device's output so its value at any host time
 * is known. start scans the CoreAudio device type, opens every output channel of the named device
 * and registers the player as its callback. audioDeviceAboutToStart records the rate that the
 * callback uses to place each sample at its own host time. changeRate writes a new nominal rate to
 * every scripted device that has the open device's name.
 */
#include "host/LoopbackPlayer.h"

#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <cmath>

namespace audio_quorvelin::host
{

LoopbackPlayer::LoopbackPlayer (double frequencyHz, float levelIn)
    : frequency (frequencyHz)
    , level (levelIn)
{}

LoopbackPlayer::~LoopbackPlayer()
{
    if (device != nullptr)
        device->close();
}

double LoopbackPlayer::signalAt (double frequencyHz, float level, std::uint64_t hostTimeNs)
{
    // The phase in whole and fractional cycles, kept small so that doubles stay exact enough.
    const auto cyclesTimesBillion = std::fmod (double (hostTimeNs % 1'000'000'000'000ull) * frequencyHz, 1.0e9);
    // Example at 1000 Hz and host time 1,000,250,000 ns: the product 1.00025e12 leaves 2.5e8 after
    // fmod, a quarter cycle, so the value is the full level. Wrapping at 1e12 ns drops 1000 f
    // whole cycles, which keeps the phase for whole-hertz frequencies.
    return double (level) * std::sin (juce::MathConstants<double>::twoPi * cyclesTimesBillion / 1.0e9);
}

juce::String LoopbackPlayer::start (const juce::String& deviceName)
{
    type = coreaudio::createCoreAudioDeviceType();
    type->scanForDevices();
    device.reset (type->createDevice (deviceName, {}));
    if (device == nullptr)
        return "The loopback device \"" + deviceName + "\" is not listed for output.";
    juce::BigInteger outputs;
    outputs.setRange (0, device->getOutputChannelNames().size(), true);
    if (auto error = device->open ({}, outputs, 0.0, 0); error.isNotEmpty())
        return error;
    device->start (this);
    return {};
}

// Needs start to have opened the device, since it matches the scripted devices by the open
// device's name. A refusal is kept for rateChangeError rather than returned, and a later refusal
// replaces an earlier one.
void LoopbackPlayer::changeRate (double rate)
{
    // A settings panel sets the device's rate; every client of the device follows.
    for (auto id : coreaudio::scripted::deviceIds())
    {
        const auto description = coreaudio::scripted::device (id);
        if (! description.has_value() || description->name != device->getName())
            continue;
        const coreaudio::AudioObjectPropertyAddress address { coreaudio::kAudioDevicePropertyNominalSampleRate };
        if (const auto status = coreaudio::AudioObjectSetPropertyData (id, &address, 0, nullptr, sizeof (rate), &rate);
            status != coreaudio::noErr)
            rateError =
                "The loopback device refused " + juce::String (rate) + " Hz (status " + juce::String (status) + ").";
    }
}

// Stored atomically because the audio callback reads it on the device's thread.
void LoopbackPlayer::audioDeviceAboutToStart (juce::AudioIODevice* d) { sampleRate.store (d->getCurrentSampleRate()); }

void LoopbackPlayer::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
    int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    const double rate = sampleRate.load();
    for (int n = 0; n < numSamples; ++n)
    {
        // Each sample's host time is the buffer's plus n / rate seconds: n = 48 at 48000 Hz adds
        // 1,000,000 ns. Without a host time the buffer stays silent.
        const auto hostTime = context.hostTimeNs != nullptr
            ? *context.hostTimeNs + std::uint64_t (std::llround (double (n) * 1.0e9 / rate))
            : 0;
        const auto value = context.hostTimeNs != nullptr ? float (signalAt (frequency, level, hostTime)) : 0.0f;
        for (int c = 0; c < numOutputs; ++c)
            outputs[c][n] = c < 2 ? value : 0.0f; // the first two channels carry it, the rest are silent
    }
}

} // namespace audio_quorvelin::host
