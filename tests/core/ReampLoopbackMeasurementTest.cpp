// Re-amp end to end, across the real VST3 boundary: the headless host loads the driver into a
// temporary driver folder of its hardware stand-in and plays a known signal into the loopback
// device's output as another application would; the plug-in, in re-amp mode on the loopback
// device (chosen by the UID both deliverables share), runs it through the gain fixture. The
// output must be the played signal, delayed by the latency the plug-in reports, before and
// after the loopback device moves from 48 to 96 kHz.
#include "SessionFindings.h"
#include "host/LoopbackPlayer.h"
#include "host/ReportedLatency.h"
#include "host/SessionDisturbance.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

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
constexpr double playedHz = 20.0;
constexpr float playedLevel = 0.25f;
// The lag is measured over whole periods of the played sine, a quarter of a second at a time,
// where the output played under one reported latency: a plug-in may report a larger latency
// after a shortfall, and it holds the new delay from the end of the gap on.
constexpr int periodSamples = int (hostRate / playedHz);
constexpr int segmentSamples = 5 * periodSamples;
// The host learns a new latency up to a service tick or two after the gap that brought it: a
// segment is judged only when the report holds from this long before it to this long after.
constexpr int settleSamples = segmentSamples;
// What a gap leaves out of a measurement around it: the fades at its edges.
constexpr int gapEdgeSamples = hostBlock;
// Of the segments of a window, at least this many are judged, each at least half heard.
constexpr size_t enoughSegments = 4;

struct Measurement
{
    double amplitude = 0.0;
    double lagSeconds = 0.0; // how long after it was played the output carries it
};

/** Which of output samples [first, last) are heard: not in a gap of the report's, nor at its
    edges. */
std::vector<bool> heardSamples (const juce::var& gaps, int first, int last)
{
    std::vector<bool> heard (size_t (last - first), true);
    if (const auto* list = gaps.getArray())
        for (const auto& gap : *list)
        {
            const auto from = std::max<juce::int64> (first, juce::int64 (gap[0]) - gapEdgeSamples);
            const auto to = std::min<juce::int64> (last, juce::int64 (gap[0]) + juce::int64 (gap[1]) + gapEdgeSamples);
            for (auto k = from; k < to; ++k)
                heard[size_t (k - first)] = false;
        }
    return heard;
}

/** The played sine as it comes out on the left channel over the heard samples of output
    samples [first, last), taking output sample k as due at the host's start plus k samples:
    its amplitude and its lag behind the played signal, by a least-squares fit of the played
    sine and cosine at each sample's host time. The lag is known up to whole periods. */
Measurement measure (
    const juce::AudioBuffer<float>& output, std::uint64_t startHostTimeNs, int first, const std::vector<bool>& heard)
{
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
    const auto last = std::min (output.getNumSamples(), first + int (heard.size()));
    for (int k = first; k < last; ++k)
    {
        if (! heard[size_t (k - first)])
            continue;
        const auto at = startHostTimeNs + std::uint64_t (double (k) / hostRate * 1.0e9);
        const double sine = host::LoopbackPlayer::signalAt (playedHz, 1.0f, at);
        const double cosine =
            host::LoopbackPlayer::signalAt (playedHz, 1.0f, at + std::uint64_t (1.0e9 / playedHz / 4));
        const double y = output.getSample (0, k);
        ss += sine * sine;
        sc += sine * cosine;
        cc += cosine * cosine;
        ys += y * sine;
        yc += y * cosine;
    }
    const auto determinant = ss * cc - sc * sc;
    if (determinant <= 0.0)
        return {};
    const auto inPhase = (ys * cc - yc * sc) / determinant, quadrature = (yc * ss - ys * sc) / determinant;
    Measurement m;
    m.amplitude = std::hypot (inPhase, quadrature);
    m.lagSeconds = -std::atan2 (quadrature, inPhase) / juce::MathConstants<double>::twoPi / playedHz;
    return m;
}

/** One run of the headless host: what it printed, its report and its output. */
struct ReampSession
{
    juce::String printed;
    juce::var report;
    juce::AudioBuffer<float> output;
};

/** A quarter second of output that is judged, with the latency reported over it. */
struct Segment
{
    int first = 0;
    int reported = 0;
    std::vector<bool> heard;
};

/** The segments of output samples [from, to) that are judged: those under one reported
    latency (not 0, which is no stream) from settleSamples before to settleSamples after, at
    least half heard, and clear of a stall of the machine's own (of this host's thread, apart
    from any lateness the plug-in's calls caused) and of the seconds after one. */
std::vector<Segment> judgedSegments (const juce::var& report, int from, int to)
{
    const auto& changes = report["latencyChanges"];
    const host::MachineStalls machine (report, hostRate);
    std::vector<Segment> segments;
    for (int first = from; first + segmentSamples <= to; first += segmentSamples)
    {
        Segment segment { first, host::reportedLatencyAt (changes, first - settleSamples),
            heardSamples (report["gaps"], first, first + segmentSamples) };
        if (segment.reported > 0 &&
            host::reportedLatencyHoldsOver (changes, first - settleSamples, first + segmentSamples + settleSamples) &&
            2 * std::count (segment.heard.begin(), segment.heard.end(), true) >= segmentSamples &&
            ! machine.disturbing ({ first, first + segmentSamples }).has_value())
            segments.push_back (std::move (segment));
    }
    return segments;
}

/** The two windows, in seconds from the session's first sound (the session's times count from
    it), before and after the device's move (7.7 s after it): from 1.7 s after the first sound,
    and 2 s after the move, to the end. The path holds the reported delay within a second of
    either; a stall of this host's own thread leaves the segments of a few seconds after it out,
    and the rest of a window is still judged. */
constexpr double sessionSeconds = 15.7, moveAtSeconds = 7.7;
constexpr std::pair<double, double> windows[] = { { 1.7, 7.2 }, { 9.7, sessionSeconds } };

std::optional<ReampSession> playSession (const juce::File& folder)
{
    const auto drivers = folder.getChildFile ("HAL");
    const auto wav = folder.getChildFile ("out.wav");
    const auto reportFile = folder.getChildFile ("report.json");
    juce::ChildProcess host;
    if (! host.start (
            juce::StringArray { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3), "--configure=reamp-gain",
                "--driver-folder=" + drivers.getFullPathName(), "--play-loopback=" + juce::String (playedHz),
                "--after-first-sound", "--loopback-rate-at=" + juce::String (moveAtSeconds), "--loopback-rate=96000",
                "--seconds=" + juce::String (sessionSeconds), "--rate=" + juce::String (hostRate),
                "--block=" + juce::String (hostBlock), "--layout=stereo", "--wav=" + wav.getFullPathName(),
                "--report=" + reportFile.getFullPathName() }))
        return std::nullopt;
    ReampSession session;
    session.printed = host.readAllProcessOutput();
    if (host.getExitCode() != 0u)
    {
        ADD_FAILURE() << session.printed;
        return std::nullopt;
    }
    session.report = juce::JSON::parse (reportFile.loadFileAsString());
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    session.output.setSize (int (reader->numChannels), int (reader->lengthInSamples));
    reader->read (&session.output, 0, session.output.getNumSamples(), 0, true, true);
    return session;
}

/** Judges every segment a session leaves in each window against the latency reported over it,
    if the device moved between the windows and each window left enough segments to judge (else
    the session is played again, and what it found goes unjudged). */
void judgeSession (const ReampSession& session, int number, SessionOutcome& outcome)
{
    const auto& report = session.report;
    const auto start = std::uint64_t (report["startHostTimeNs"].toString().getLargeIntValue());
    EXPECT_GT (start, 0u);
    const auto firstSound = int (juce::int64 (report["firstAudibleSample"]));
    // The player moves the device 7.7 s after the first sound, from the message thread: a machine
    // that held that thread for more than a second moved the change into the second window.
    const host::SampleRange between { firstSound + std::int64_t (windows[0].second * hostRate),
        firstSound + std::int64_t ((moveAtSeconds + 1.0) * hostRate) };
    outcome.disturbed = host::ReportedEvent::of (report, "loopbackRate").whyNotWithin (between, hostRate);
    if (! outcome.disturbed.empty())
        return;
    // A host stamps a block's input at the block's end, and this host gives each block the time
    // it was due, by which the plug-in times it (not by when this host's ordinary thread
    // happened to call): so output sample k, due at the host's start plus k samples, carries
    // what was played the latency reported at k plus one block before.
    auto& findings = outcome.findings;
    int latencies[2] = {};
    int window = 0;
    for (const auto& [fromSeconds, toSeconds] : windows)
    {
        const int from = firstSound + int (fromSeconds * hostRate), to = firstSound + int (toSeconds * hostRate);
        const auto where = "session " + juce::String (number) + ", " + juce::String (from / hostRate) + " to " +
            juce::String (to / hostRate) + " s: ";
        const auto segments = judgedSegments (report, from, to);
        juce::StringArray seen;
        for (const auto& [first, reported, heard] : segments)
        {
            const auto m = measure (session.output, start, first, heard);
            findings.expect (std::abs (m.amplitude - playedLevel) <= 0.05 * playedLevel,
                (where + "the gain fixture passes the sine at " + juce::String (m.amplitude) + ", not at unity (" +
                    juce::String (playedLevel) + ")")
                    .toStdString());
            // The lag is known up to whole periods: the one nearest the report is taken. Any
            // other error shows, and a whole period (50 ms) is far beyond what a fault of a few
            // blocks would make.
            auto measured = m.lagSeconds * hostRate - hostBlock;
            measured += periodSamples * std::round ((reported - measured) / periodSamples);
            findings.expect (std::abs (measured - reported) <= hostCallTolerance,
                (where + "at " + juce::String (first / hostRate) + " s the delay measured " + juce::String (measured) +
                    " samples, the reported " + juce::String (reported))
                    .toStdString());
            seen.add (juce::String (reported) + "/" + juce::String (measured, 1));
        }
        std::cout << "re-amp session " << number << ", " << from / hostRate << " to " << to / hostRate
                  << " s, reported/measured samples per quarter second judged: " << seen.joinIntoString (" ") << "\n";
        if (segments.size() < enoughSegments && outcome.disturbed.empty())
            outcome.disturbed = (where + "the machine left " + juce::String (int (segments.size())) +
                " segments to judge, clear of gaps, latency changes and its own stalls (" +
                juce::String (int (enoughSegments)) + " are judged); latency changes " +
                juce::JSON::toString (report["latencyChanges"], true) + ", gaps " +
                juce::JSON::toString (report["gaps"], true))
                                    .toStdString();
        else if (! segments.empty())
            latencies[window] = segments.front().reported;
        ++window;
    }
    findings.expect (latencies[0] != latencies[1],
        "at 96 kHz the loopback stream has a latency of its own, but both windows played at " +
            std::to_string (latencies[0]) + " samples: " + session.printed.toStdString());
}

TEST (ReampLoopback, TheGainFixturePlaysTheLoopbacksSignalAfterTheReportedDelayAcrossA48To96kHzChange)
{
    TemporaryFolder work ("zq-reamp-");
    const auto home = work.getFile().getChildFile ("home");
    const auto drivers = work.getFile().getChildFile ("HAL");
    ASSERT_TRUE (juce::File (ZQ_FIXTURE_GAIN_VST3).copyDirectoryTo (home.getChildFile (".vst3/ZQ Gain Fixture.vst3")));
    ASSERT_TRUE (juce::File (ZQ_DRIVER_BUNDLE_PATH).copyDirectoryTo (drivers.getChildFile ("ZykQuorvelin8ch.driver")));
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); // the child's scanner looks in HOME's VST3 folder

    // A loaded machine can starve the device: the output then has gaps, and after one the
    // plug-in may hold and report a larger latency. Gaps are left out of the measurement, and
    // segments near a change of the report. A stall of the machine's own (this host's thread,
    // measured by the host apart from any lateness the plug-in's calls caused) moves the delay
    // through the bridge for seconds: the segments of those seconds are left out, and the rest
    // of a window is still judged. A session whose device moved outside the time between the
    // windows, or that leaves too few segments in a window, is played again (five sessions at
    // most), so that a wrong delay shows wherever it came out.
    judgeAnUndisturbedSession (5, [&] (int number, SessionOutcome& outcome) {
        const auto session = playSession (work.getFile());
        ASSERT_TRUE (session.has_value());
        judgeSession (*session, number, outcome);
    });
}

} // namespace
} // namespace audio_quorvelin::test
