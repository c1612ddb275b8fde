#pragma once

// One session of the headless host (ZQ_HEADLESS_HOST) on a stand-in device whose first channel
// carries pulses centred on known host times, routed through Audio Links into the gain
// fixture: what the output carries of them says how late each came out (host/PulseDelays.h).

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace audio_quorvelin::test
{

struct PulseSession
{
    juce::var report;
    juce::AudioBuffer<float> output;
    juce::String printed;
};

/** Plays `arguments` (the host's own, after the configuration of the pulses device) in `work`,
    on a device "pulses" of `deviceRate` and `ppm` whose first channel carries a pulse every
    `periodFrames`. `secondChannelSineHz` above 0 puts a sine on the second channel, which
    comes out on the right: the output is then silent only where the plug-in left it silent,
    so that the report's gaps are the plug-in's. */
inline PulseSession playPulses (const juce::File& work, double deviceRate, double ppm, std::int64_t periodFrames,
    const juce::StringArray& arguments, double secondChannelSineHz = 0.0)
{
    const auto home = work.getChildFile ("home");
    EXPECT_TRUE (juce::File (ZQ_FIXTURE_GAIN_VST3).copyDirectoryTo (home.getChildFile (".vst3/ZQ Gain Fixture.vst3")));
    juce::String channels =
        "{ \"signal\": \"pulses\", \"periodFrames\": " + juce::String (periodFrames) + ", \"level\": 1.0 }";
    for (int channel = 1; channel < 8; ++channel)
        channels << (channel == 1 && secondChannelSineHz > 0.0 ? ", { \"signal\": \"sine\", \"frequency\": " +
                    juce::String (secondChannelSineHz) + ", \"level\": 0.25 }"
                                                               : juce::String (", { \"signal\": \"silence\" }"));
    const auto script = work.getChildFile ("devices.json");
    script.replaceWithText ("{ \"devices\": [ { \"uid\": \"pulses\", \"name\": \"Pulses\", \"sampleRates\": [" +
        juce::String (deviceRate) + "], \"sampleRate\": " + juce::String (deviceRate) +
        ", \"ppmOffset\": " + juce::String (ppm) + ", \"channels\": [ " + channels + " ] } ] }");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("ZYK_QUORVELIN_DEVICE_SCRIPT", script.getFullPathName().toRawUTF8(), 1);

    const auto wav = work.getChildFile ("out.wav");
    const auto reportFile = work.getChildFile ("report.json");
    juce::StringArray command { ZQ_HEADLESS_HOST, "--configure=gain", "--device-uid=pulses",
        "--wav=" + wav.getFullPathName(), "--report=" + reportFile.getFullPathName() };
    command.addArray (arguments);
    juce::ChildProcess host;
    PulseSession session;
    EXPECT_TRUE (host.start (command));
    session.printed = host.readAllProcessOutput();
    ::unsetenv ("ZYK_QUORVELIN_DEVICE_SCRIPT");
    EXPECT_EQ (host.getExitCode(), 0u) << session.printed;
    session.report = juce::JSON::parse (reportFile.loadFileAsString());
    juce::WavAudioFormat format;
    if (auto stream = wav.createInputStream())
        if (std::unique_ptr<juce::AudioFormatReader> reader { format.createReaderFor (stream.release(), true) })
        {
            session.output.setSize (int (reader->numChannels), int (reader->lengthInSamples));
            reader->read (&session.output, 0, session.output.getNumSamples(), 0, true, true);
        }
    return session;
}

} // namespace audio_quorvelin::test
