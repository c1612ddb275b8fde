// The latency the plug-in reports to its host, checked across the real VST3 boundary: the
// headless host plays a scripted device whose first channel carries short pulses centred on
// known host times, through Audio Links into the gain fixture, and the pulses must come out
// exactly the reported latency later: the latency reported when each came out.
#include "PulseSession.h"
#include "SessionFindings.h"
#include "host/ReportedLatency.h"
#include "host/SessionDisturbance.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
struct ClickCase
{
    const char* name;
    double deviceRate;
    double hostRate;
    int hostBlock; // the host's period
    double ppm = 0.0;
    const char* subBlocks = "1"; // how the host hands each period on: a count or "random"
    double seconds = 5.0; // after the first sound; the last three seconds are measured
    double tolerance = 8.0; // host samples, outside sanitizer builds
};

void PrintTo (const ClickCase& c, std::ostream* os) { *os << c.name; }

constexpr std::int64_t periodFrames = 4800;

// Host samples. On an idle machine the median delay is within one sample of the reported
// latency (the bridge's own simulated click test holds that exactly); the plug-in times each
// block by the time this host gives it, but on a loaded machine the device's and this host's
// ordinary threads still move the measured delay by a few samples either way.
// A sanitizer build runs everything several times slower, and the calls come more unevenly.
double toleranceFor (const ClickCase& c)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::max (24.0, c.tolerance);
#else
    return c.tolerance;
#endif
}

/** A session whose left output carries the pulses; its right a sine of the device's second
    channel, so that the output is silent only where the plug-in left it silent: the report's gaps
    are the plug-in's, and a stall of the device's that left one is told from one it rode out. */
PulseSession play (const ClickCase& c, const juce::File& work)
{
    return playPulses (work, c.deviceRate, c.ppm, periodFrames,
        { "--plugin=" + juce::String (ZQ_PLUGIN_VST3), "--after-first-sound", "--seconds=" + juce::String (c.seconds),
            "--rate=" + juce::String (c.hostRate), "--period=" + juce::String (c.hostBlock),
            "--sub-blocks=" + juce::String (c.subBlocks) },
        440.0);
}

class HeadlessHostClick : public ::testing::TestWithParam<ClickCase>
{};

// A host stamps a block's input at the block's end and this host gives each block the time it
// was due, by which the plug-in times it, so output sample m, due at the host's start plus m
// samples, carries what was captured the latency reported at m plus one block before.
// Over the pulses of the last three seconds, the median delay is the reported latency. A
// loaded machine can make the plug-in report a larger latency after a shortfall, and the
// pulses that come out after it are that much later: each pulse is set against the latency
// in force when it came out.
/** One session's pulse delays less the latency reported as each came out (host samples,
    sorted), the range of those latencies, and the pulses left out after stalls of the machine's
    own. */
struct Delays
{
    std::vector<double> deviations;
    int lowestReported = 0, highestReported = 0;
    int leftOut = 0; // within a stall of the machine's reach
    std::string machineStalls;
    juce::String printed;

    size_t pulses() const { return deviations.size(); }
    double median() const { return deviations[deviations.size() / 2]; }
    /** How many pulses came out further than `limit` from the latency reported over them. */
    size_t straysBeyond (double limit) const
    {
        return size_t (
            std::count_if (deviations.begin(), deviations.end(), [limit] (double d) { return std::abs (d) > limit; }));
    }
};

Delays measureDelays (const ClickCase& c)
{
    TemporaryFolder work ("zq-click-");
    const auto session = play (c, work.getFile());
    Delays result;
    result.printed = session.printed;
    if (session.output.getNumSamples() == 0)
        return result;

    const auto& changes = session.report["latencyChanges"];
    const auto start = double (session.report["startHostTimeNs"].toString().getLargeIntValue());
    const double periodNs = double (periodFrames) / c.deviceRate * 1.0e9;
    const auto* left = session.output.getReadPointer (0);

    // The session ends c.seconds after its first sound: its last three seconds are measured.
    const auto end = double (session.output.getNumSamples()) / c.hostRate;
    const auto firstNs = start + (end - 3.0) * 1.0e9, lastNs = start + (end - 0.2) * 1.0e9;
    // What comes out within a second of a stall of the machine's own that disturbs the delay (of
    // this host's thread, apart from any lateness the plug-in's calls caused; of the device's, one
    // that left a gap) measures the machine: those pulses are left out.
    const host::MachineStalls machine (session.report, c.hostRate);
    result.machineStalls = machine.describe();
    for (auto k = std::int64_t (std::ceil (firstNs / periodNs)); double (k) * periodNs < lastNs; ++k)
    {
        // Where the pulse should be, then its centre of mass around there. The latency is the
        // one reported where it comes out, which depends on that latency: a few rounds settle it.
        const auto capturedNs = double (k) * periodNs;
        const auto due = (capturedNs - start) * 1.0e-9 * c.hostRate + c.hostBlock;
        int reported = 0;
        for (int round = 0; round < 3; ++round)
            reported = host::reportedLatencyAt (changes, std::int64_t (due) + reported);
        const auto expected = due + reported;
        if (machine.disturbs (std::int64_t (expected)))
        {
            ++result.leftOut;
            continue;
        }
        const auto from = std::max (0, int (expected) - 64);
        const auto to = std::min (session.output.getNumSamples(), int (expected) + 64);
        double mass = 0.0, moment = 0.0, peak = 0.0;
        for (int m = from; m < to; ++m)
        {
            peak = std::max (peak, double (left[m]));
            if (left[m] > 0.02f)
            {
                mass += left[m];
                moment += left[m] * double (m);
            }
        }
        if (peak < 0.5 || mass <= 0.0)
            continue; // a dropout of a loaded machine; counted below
        const auto delay =
            (start + moment / mass / c.hostRate * 1.0e9 - capturedNs) * 1.0e-9 * c.hostRate - c.hostBlock;
        result.deviations.push_back (delay - reported);
        result.lowestReported = result.pulses() == 1 ? reported : std::min (result.lowestReported, reported);
        result.highestReported = std::max (result.highestReported, reported);
    }
    std::sort (result.deviations.begin(), result.deviations.end());
    return result;
}

TEST_P (HeadlessHostClick, PulsesComeOutTheReportedLatencyAfterTheyWereCaptured)
{
    const auto& c = GetParam();
    // The pulses within a second of a stall of the machine's own are left out; a session in which
    // those and a loaded machine's dropouts left too few pulses is not judged, and is played again
    // (five sessions at most). The first session left with enough is judged on every pulse it
    // brought.
    constexpr size_t enoughPulses = 20;
    const auto tolerance = toleranceFor (c);
    judgeAnUndisturbedSession (5, [&] (int, SessionOutcome& outcome) {
        const auto run = measureDelays (c);
        std::cout << c.name << ": reported " << run.lowestReported << " to " << run.highestReported << ", "
                  << run.pulses() << " pulses found, " << run.leftOut << " left out after a stall of the machine's";
        if (run.pulses() > 0)
            std::cout << ", measured less reported " << run.median() << " (median, " << run.deviations.front() << " to "
                      << run.deviations.back() << ")";
        std::cout << std::endl;
        if (run.pulses() < enoughPulses)
        {
            outcome.disturbed = "the machine left " + std::to_string (run.pulses()) + " pulses to judge, fewer than " +
                std::to_string (enoughPulses) + " (" + std::to_string (run.leftOut) +
                " left out within a second of its stalls: " + run.machineStalls + "; the rest lost to dropouts)";
            return;
        }
        // Beside the median, every pulse but a few: a latency reported wrong for a stretch
        // moves the pulses of that stretch, which a median alone would outvote.
        outcome.findings.expect (std::abs (run.median()) <= tolerance,
            "the median pulse's delay against the latency reported as it came out (" +
                std::to_string (run.lowestReported) + " to " + std::to_string (run.highestReported) + ") is " +
                std::to_string (run.median()) + " samples, more than " + std::to_string (tolerance) + " off");
        outcome.findings.expect (run.straysBeyond (3.0 * tolerance) <= run.pulses() / 10,
            std::to_string (run.straysBeyond (3.0 * tolerance)) + " of " + std::to_string (run.pulses()) +
                " pulses away from the latency reported as they came out, delays less reported from " +
                std::to_string (run.deviations.front()) + " to " + std::to_string (run.deviations.back()));
    });
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, HeadlessHostClick,
    ::testing::Values (ClickCase { "48k device, 48k host, 128-sample blocks", 48000.0, 48000.0, 128 },
        ClickCase { "48k device +50 ppm, 48k host, 512-sample blocks", 48000.0, 48000.0, 512, 50.0 },
        ClickCase { "96k device, 48k host, 256-sample blocks", 96000.0, 48000.0, 256 },
        ClickCase { "44.1k device, 48k host, 512-sample blocks", 44100.0, 48000.0, 512 },
        ClickCase { "48k device, 44.1k host, 64-sample blocks", 48000.0, 44100.0, 64 },
        // At the edge of the drift a device may show: ten seconds in, what the clock's drift
        // search left of the fill has been returned (it used to be about 10 samples).
        ClickCase { "48k device +350 ppm, 48k host, 512-sample blocks", 48000.0, 48000.0, 512, 350.0, "1", 10.0 },
        ClickCase { "44.1k device -350 ppm, 48k host, 256-sample blocks", 44100.0, 48000.0, 256, -350.0, "1", 10.0 },
        // A host that splits its periods, into equal sub-blocks or at random points.
        ClickCase { "48k device, 48k host, 512-sample periods in 2 sub-blocks", 48000.0, 48000.0, 512, 0.0, "2", 10.0 },
        ClickCase { "48k device +100 ppm, 48k host, 1024-sample periods in random sub-blocks", 48000.0, 48000.0, 1024,
            100.0, "random", 10.0 }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

} // namespace
} // namespace audio_quorvelin::test
