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
#include <iostream>
#include <optional>

namespace audio_quorvelin::test
{
namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;
// Host samples; see where it is used. A sanitizer build runs everything several times slower,
// and the host's calls come that much more unevenly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double hostCallTolerance = 24.0;
#else
constexpr double hostCallTolerance = 8.0;
#endif
// Low enough that a lag of a whole host block is well inside half a period.
constexpr double playedHz = 20.0;
constexpr float playedLevel = 0.25f;

struct Measurement
{
    double amplitude = 0.0;
    double lagSeconds = 0.0; // how long after it was played the output carries it
};

/** The played sine as it comes out on the left channel over [from, to) seconds of output,
    taking output sample k as due at the host's start plus k samples: its amplitude and its lag
    behind the played signal, by demodulating with the played phase at each sample's host
    time. */
Measurement measure (const juce::AudioBuffer<float>& output, std::uint64_t startHostTimeNs, double from, double to)
{
    double inPhase = 0.0, quadrature = 0.0;
    const auto first = int (from * hostRate), last = std::min (output.getNumSamples(), int (to * hostRate));
    for (int k = first; k < last; ++k)
    {
        const auto at = startHostTimeNs + std::uint64_t (double (k) / hostRate * 1.0e9);
        const double sine = host::LoopbackPlayer::signalAt (playedHz, 1.0f, at);
        const double cosine =
            host::LoopbackPlayer::signalAt (playedHz, 1.0f, at + std::uint64_t (1.0e9 / playedHz / 4));
        inPhase += output.getSample (0, k) * sine;
        quadrature += output.getSample (0, k) * cosine;
    }
    const auto count = double (std::max (1, last - first));
    Measurement m;
    m.amplitude = 2.0 * std::hypot (inPhase, quadrature) / count;
    m.lagSeconds = -std::atan2 (quadrature, inPhase) / juce::MathConstants<double>::twoPi / playedHz;
    return m;
}

/** The latency the plug-in reported to the host while output sample `sample` played. */
int reportedAt (const juce::var& changes, std::int64_t sample)
{
    int latency = 0;
    if (const auto* list = changes.getArray())
        for (const auto& change : *list)
            if (juce::int64 (change[0]) <= sample)
                latency = change[1];
    return latency;
}

/** One run of the headless host: what it printed, its report and its output. */
struct ReampSession
{
    juce::String printed;
    juce::var report;
    juce::AudioBuffer<float> output;
    juce::int64 dropouts = 0;
};

std::optional<ReampSession> playSession (const juce::File& folder)
{
    const auto drivers = folder.getChildFile ("HAL");
    const auto wav = folder.getChildFile ("out.wav");
    const auto reportFile = folder.getChildFile ("report.json");
    juce::ChildProcess host;
    if (! host.start (juce::StringArray { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
            "--configure=reamp-gain", "--driver-folder=" + drivers.getFullPathName(),
            "--play-loopback=" + juce::String (playedHz), "--loopback-rate-at=8", "--loopback-rate=96000",
            "--seconds=16", "--rate=" + juce::String (hostRate), "--block=" + juce::String (hostBlock),
            "--layout=stereo", "--wav=" + wav.getFullPathName(), "--report=" + reportFile.getFullPathName() }))
        return std::nullopt;
    ReampSession session;
    session.printed = host.readAllProcessOutput();
    if (host.getExitCode() != 0u)
    {
        ADD_FAILURE() << session.printed;
        return std::nullopt;
    }
    session.report = juce::JSON::parse (reportFile.loadFileAsString());
    if (const auto* gaps = session.report["gaps"].getArray())
        session.dropouts = gaps->size();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    session.output.setSize (int (reader->numChannels), int (reader->lengthInSamples));
    reader->read (&session.output, 0, session.output.getNumSamples(), 0, true, true);
    return session;
}

TEST (ReampLoopback, TheGainFixturePlaysTheLoopbacksSignalAfterTheReportedDelayAcrossA48To96kHzChange)
{
    TemporaryFolder work ("zq-reamp-");
    const auto home = work.getFile().getChildFile ("home");
    const auto drivers = work.getFile().getChildFile ("HAL");
    ASSERT_TRUE (juce::File (ZQ_FIXTURE_GAIN_VST3).copyDirectoryTo (home.getChildFile (".vst3/ZQ Gain Fixture.vst3")));
    ASSERT_TRUE (juce::File (ZQ_DRIVER_BUNDLE_PATH).copyDirectoryTo (drivers.getChildFile ("ZykQuorvelin8ch.driver")));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); // the child's scanner looks in HOME's VST3 folder

    // A session in which the loaded machine starved the host's thread (dropouts) measures the
    // machine, not the path: after a dropout the bridge steers back towards its target over
    // seconds. Such a session is played again, at most three times, and the least disturbed
    // one is judged.
    std::optional<ReampSession> judged;
    for (int attempt = 0; attempt < 3 && (! judged.has_value() || judged->dropouts > 0); ++attempt)
    {
        auto session = playSession (work.getFile());
        ASSERT_TRUE (session.has_value());
        if (! judged.has_value() || session->dropouts < judged->dropouts)
            judged = std::move (session);
    }
    const auto& printed = judged->printed;
    const auto& report = judged->report;
    const auto& output = judged->output;
    const auto start = std::uint64_t (report["startHostTimeNs"].toString().getLargeIntValue());
    ASSERT_GT (start, 0u);

    // The player moves the device once 8 s of output have played: between the two windows. A host stamps a block's
    // input at the block's end, and this host gives each block the time it was due, by which
    // the plug-in times it (not by when this host's ordinary thread happened to call): so
    // output sample k, due at the host's start plus k samples, carries what was played the
    // reported latency plus one block before.
    int latencies[2] = {};
    int window = 0;
    for (const auto& [from, to] : { std::pair { 4.0, 6.0 }, std::pair { 14.0, 16.0 } })
    {
        SCOPED_TRACE (juce::String (from) + " to " + juce::String (to) + " s: " + printed);
        const int reported = reportedAt (report["latencyChanges"], std::int64_t (from * hostRate));
        ASSERT_EQ (reported, reportedAt (report["latencyChanges"], std::int64_t (to * hostRate)))
            << "the reported latency settles within a second of the change";
        latencies[window++] = reported;
        const auto m = measure (output, start, from, to);
        EXPECT_NEAR (m.amplitude, playedLevel, 0.05 * playedLevel) << "the gain fixture passes it at unity";
        const auto measured = m.lagSeconds * hostRate - hostBlock;
        std::cout << "re-amp " << from << " to " << to << " s: reported " << reported << ", measured " << measured
                  << " samples\n";
        EXPECT_NEAR (measured, reported, hostCallTolerance);
    }
    EXPECT_NE (latencies[0], latencies[1]) << "at 96 kHz the loopback stream has a latency of its own";
}

} // namespace
} // namespace audio_quorvelin::test
