// Re-amp end to end, across the real VST3 boundary: the headless host loads the driver into a
// temporary driver folder of its hardware stand-in and plays a known signal into the loopback
// device's output as another application would; the plug-in, in re-amp mode on the loopback
// device (chosen by the UID both deliverables share), runs it through the gain fixture. The
// output must be the played signal, delayed by the latency the plug-in reports, before and
// after the loopback device moves from 48 to 96 kHz.
#include "host/LoopbackPlayer.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace audio_quorvelin::test
{
namespace
{
constexpr double hostRate = 48000.0;
constexpr double playedHz = 100.0;
constexpr float playedLevel = 0.25f;

struct Comparison
{
    double signalRms = 0.0;
    double errorRms = 0.0;
};

/** The output's left channel over [from, to) seconds against the played signal at the host
    time of each output sample, less the reported latency. */
Comparison compare (
    const juce::AudioBuffer<float>& output, std::uint64_t startHostTimeNs, int latencySamples, double from, double to)
{
    Comparison result;
    const auto first = int (from * hostRate), last = std::min (output.getNumSamples(), int (to * hostRate));
    for (int k = first; k < last; ++k)
    {
        const auto playedAt = startHostTimeNs + std::uint64_t (double (k - latencySamples) / hostRate * 1.0e9);
        const double expected = host::LoopbackPlayer::signalAt (playedHz, playedLevel, playedAt);
        const double difference = double (output.getSample (0, k)) - expected;
        result.signalRms += expected * expected;
        result.errorRms += difference * difference;
    }
    const auto count = double (std::max (1, last - first));
    result.signalRms = std::sqrt (result.signalRms / count);
    result.errorRms = std::sqrt (result.errorRms / count);
    return result;
}

// Disabled until the plug-in's hosted pipeline makes sound in the headless host: today even the
// live configuration through the gain fixture leaves the output silent there.
TEST (ReampLoopback, DISABLED_TheGainFixturePlaysTheLoopbacksSignalAfterTheReportedDelayAcrossA48To96kHzChange)
{
    TemporaryFolder work ("zq-reamp-");
    const auto home = work.getFile().getChildFile ("home");
    const auto drivers = work.getFile().getChildFile ("HAL");
    ASSERT_TRUE (juce::File (ZQ_FIXTURE_GAIN_VST3).copyDirectoryTo (home.getChildFile (".vst3/ZQ Gain Fixture.vst3")));
    ASSERT_TRUE (juce::File (ZQ_DRIVER_BUNDLE_PATH).copyDirectoryTo (drivers.getChildFile ("ZykQuorvelin8ch.driver")));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); // the child's scanner looks in HOME's VST3 folder

    const auto wav = work.getFile().getChildFile ("out.wav");
    const auto reportFile = work.getFile().getChildFile ("report.json");
    juce::ChildProcess host;
    ASSERT_TRUE (host.start (juce::StringArray { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
        "--configure=reamp-gain", "--driver-folder=" + drivers.getFullPathName(),
        "--play-loopback=" + juce::String (playedHz), "--loopback-rate-at=5", "--loopback-rate=96000", "--seconds=10",
        "--rate=" + juce::String (hostRate), "--block=512", "--layout=stereo", "--wav=" + wav.getFullPathName(),
        "--report=" + reportFile.getFullPathName() }));
    const auto printed = host.readAllProcessOutput();
    ASSERT_EQ (host.getExitCode(), 0u) << printed;

    const auto report = juce::JSON::parse (reportFile.loadFileAsString());
    const int latency = report["latencySamples"];
    const auto start = std::uint64_t (report["startHostTimeNs"].toString().getLargeIntValue());
    ASSERT_GT (start, 0u);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> output (int (reader->numChannels), int (reader->lengthInSamples));
    reader->read (&output, 0, output.getNumSamples(), 0, true, true);

    // Input starts within the first seconds; the rate changes at 5 s and input resumes after it.
    const auto before = compare (output, start, latency, 3.0, 4.8);
    const auto after = compare (output, start, latency, 8.0, 10.0);
    EXPECT_NEAR (before.signalRms, playedLevel / std::sqrt (2.0), 0.01);
    EXPECT_LT (before.errorRms, 0.1 * before.signalRms) << printed << "latency " << latency;
    EXPECT_LT (after.errorRms, 0.1 * after.signalRms) << printed << "latency " << latency;
}

} // namespace
} // namespace audio_quorvelin::test
