// The plug-in's delay after a stall, in real sessions of the headless host with the plug-in in
// its process: the stand-in device's IO thread pauses for a set time and then delivers what it
// captured (as a real device catches up, at once or a block at a time), or the host's own audio
// thread pauses and goes on later. From the end of a device stall's gap (a second after a host's
// stall) to the session's end, every pulse of the device comes out the latency reported there
// after its capture, within a millisecond, one device stall leaves one gap, whether the host
// calls its period whole or as sub-blocks, and no process call allocates.
#include "PulseSession.h"
#include "host/PulseDelays.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <utility>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr double stallSessionRate = 48000.0;
// A quarter of a second: the first pulses after a gap come out within half a second of it, and
// a delay off by up to 125 ms is still measured (off by more, a pulse is taken for its neighbour).
constexpr std::int64_t pulsePeriod = 12000;

struct StallSession
{
    const char* name;
    int period;
    bool deviceStalls; // else the host's audio thread stalls
    double stallAtSeconds; // into the device's IO, or into the host's output
    double stallMilliseconds;
    int subBlocks = 1; // the host calls its period as this many sub-blocks, back to back
    double catchUpMilliseconds = 0.0; // the device's time over each block it catches up with
};

void PrintTo (const StallSession& c, std::ostream* os) { *os << c.name; }

PulseSession play (const StallSession& c, const juce::File& work)
{
    juce::StringArray arguments { "--in-process", "--seconds=5", "--period=" + juce::String (c.period),
        "--sub-blocks=" + juce::String (c.subBlocks), "--realtime-guard" };
    if (c.deviceStalls)
        arguments.addArray ({ "--device-stall-at=" + juce::String (c.stallAtSeconds),
            "--device-stall-for=" + juce::String (c.stallMilliseconds),
            "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds) });
    else
        arguments.addArray ({ "--stall-at=" + juce::String (c.stallAtSeconds),
            "--stall-for=" + juce::String (c.stallMilliseconds * 1.0e-3) });
    return playPulses (work, stallSessionRate, 0.0, pulsePeriod, arguments, 440.0);
}

/** The output sample where the scripted stall ended: the host's own (the pulses' timeline is
    shifted by it, so a host that did not stall fails the measurement), or the device's longest
    as the report places it, -1 if the report holds none as long as the scripted one: a session
    whose device did not stall would prove nothing about the delay after a stall. */
std::int64_t stallEnd (const StallSession& c, const juce::var& report)
{
    if (! c.deviceStalls)
        return std::int64_t (c.stallAtSeconds * stallSessionRate);
    const auto* stalls = report["deviceStalls"].getArray();
    if (stalls == nullptr)
        return -1;
    std::int64_t end = -1;
    double longest = 0.9 * c.stallMilliseconds;
    for (const auto& stall : *stalls)
        if (double (stall[1]) >= longest)
        {
            longest = double (stall[1]);
            end = juce::int64 (stall[0]) + std::int64_t (longest * 1.0e-3 * stallSessionRate);
        }
    return end;
}

/** Output samples [from, to). */
struct SampleRange
{
    std::int64_t from = 0, to = 0;

    bool holds (std::int64_t sample) const { return sample >= from && sample < to; }
};

/** Where a device stall's gaps fall: from its start to a quarter of a second after its end. A
    gap that ended where the first blocks of the device's catch-up played, and began again
    where the rest of the host's run of calls found the ring dry, began again within that. */
SampleRange gapsOfTheDeviceStall (const StallSession& c, std::int64_t end)
{
    return { end - std::int64_t (c.stallMilliseconds * 1.0e-3 * stallSessionRate),
        end + std::int64_t (0.25 * stallSessionRate) };
}

/** Which thread stalled beside the scripted stall, ending at output sample `end`: this host's
    for more than 10 ms (but at its own scripted stall), or the device's for more than 4 ms
    after the scripted stall's catch-up and where its gaps are counted. Such a session
    measures the machine. */
const char* threadStalledBesideTheScript (const StallSession& c, const juce::var& report, std::int64_t end)
{
    const auto any = [&] (const char* key, auto unscripted) {
        const auto* stalls = report[key].getArray();
        return stalls != nullptr && std::any_of (stalls->begin(), stalls->end(), [&] (const juce::var& stall) {
            return unscripted (juce::int64 (stall[0]), double (stall[1]));
        });
    };
    const auto caughtUp = end + std::int64_t (0.05 * stallSessionRate);
    const auto counted = gapsOfTheDeviceStall (c, end);
    if (any ("hostStalls",
            [&] (std::int64_t at, double ms) { return ms > 10.0 && (c.deviceStalls || std::abs (at - end) > 4800); }))
        return "this host's";
    if (c.deviceStalls && any ("deviceStalls", [&] (std::int64_t at, double ms) {
            return ms > 4.0 && at >= caughtUp && counted.holds (at);
        }))
        return "the device's";
    return nullptr;
}

std::int64_t gapsBeginningWithin (const juce::var& report, SampleRange range)
{
    const auto* gaps = report["gaps"].getArray();
    return gaps == nullptr ? 0 : std::count_if (gaps->begin(), gaps->end(), [&] (const juce::var& gap) {
        return range.holds (juce::int64 (gap[0]));
    });
}

class HeadlessHostStall : public ::testing::TestWithParam<StallSession>
{};

TEST_P (HeadlessHostStall, TheDelayIsTheReportedLatencyFromTheGapsEndOrASecondAfterTheHostsStall)
{
    const auto& c = GetParam();
    // A stall of a thread beside the scripted one measures the machine: such a session is
    // played again (three sessions at most).
    bool judged = false;
    for (int session = 0; session < 3 && ! judged; ++session)
    {
        TemporaryFolder work ("zq-stall-");
        const auto played = play (c, work.getFile());
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        const auto end = stallEnd (c, played.report);
        ASSERT_GE (end, 0) << "the scripted stall is not in the report";
        // A device stall's gap lasts until the device has delivered what it missed: whatever
        // comes out after it is at the reported latency. A host that went on later leaves a
        // backlog that goes within a second.
        const auto from = c.deviceStalls ? end : end + std::int64_t (stallSessionRate);
        const auto firstHalfSecond = SampleRange { from, from + std::int64_t (0.5 * stallSessionRate) };
        if (const auto* thread = threadStalledBesideTheScript (c, played.report, end))
        {
            std::cout << c.name << ": " << thread << " thread stalled beside the scripted stall, played again"
                      << std::endl;
            continue;
        }
        judged = true;

        host::TimelineShift shift;
        if (! c.deviceStalls)
            shift = { end, c.stallMilliseconds * 1.0e-3 };
        const auto delays =
            host::measurePulseDelays (played.output, played.report, stallSessionRate, pulsePeriod, c.period, shift);
        int measured = 0, soon = 0;
        double farthest = 0.0;
        for (const auto& pulse : delays)
        {
            if (pulse.at < from || ! pulse.reportSettled)
                continue;
            ++measured;
            soon += firstHalfSecond.holds (pulse.at) ? 1 : 0;
            farthest = std::max (farthest, std::abs (pulse.error));
            EXPECT_LE (std::abs (pulse.error), stallSessionRate / 1000.0)
                << "the pulse at " << double (pulse.at) / stallSessionRate << " s";
        }
        const auto gaps = gapsBeginningWithin (played.report, gapsOfTheDeviceStall (c, end));
        std::cout << c.name << ": " << gaps << " gaps, " << measured << " pulses from "
                  << (c.deviceStalls ? "the stall's end" : "a second after the stall") << " (" << soon
                  << " in the first half second), at most " << farthest
                  << " samples from the reported latency, the last " << (delays.empty() ? 0.0 : delays.back().error)
                  << std::endl;
        EXPECT_GE (measured, 6) << played.printed;
        EXPECT_GE (soon, 1) << played.printed;
        if (c.deviceStalls)
            EXPECT_EQ (gaps, 1) << played.printed;
        // No process call allocated, the stall's recovery included (the locks counted are those
        // of JUCE's hosting of the gain fixture; the bridge's own path is guarded in its tests).
        EXPECT_EQ (int (played.report["guardAllocations"]), 0);
        EXPECT_EQ (int (played.report["guardFrees"]), 0);
    }
    EXPECT_TRUE (judged) << "every session had a stall of a thread beside the scripted one";
}

INSTANTIATE_TEST_SUITE_P (Stalls, HeadlessHostStall,
    ::testing::Values (StallSession { "device stalled 100 ms at a 1024 period", 1024, true, 1.0, 100.0 },
        StallSession { "host stalled 80 ms at a 512 period", 512, false, 1.5, 80.0 },
        StallSession { "device stalled 100 ms, catching up a block every 0.4 ms, at a 512 period in two sub-blocks",
            512, true, 1.0, 100.0, 2, 0.4 },
        StallSession { "device stalled 100 ms, catching up a block every 0.4 ms, at a 2048 period in two sub-blocks",
            2048, true, 1.0, 100.0, 2, 0.4 },
        StallSession { "device stalled 60 ms, catching up a block every 1 ms, at a 1024 period in two sub-blocks", 1024,
            true, 1.0, 60.0, 2, 1.0 }),
    [] (const auto& info) { return std::to_string (info.index); });

//==============================================================================
/** Sessions played by hand: a device stall of 100 ms 1 s into its IO, caught up a block every
    0.4 or 1 ms, in this process or across VST3, over periods and sub-blocks. */
struct SweepSession
{
    bool acrossVst3;
    int period;
    const char* subBlocks; // a count, or "random"
    double stallMilliseconds;
    double catchUpMilliseconds;
};

void PrintTo (const SweepSession& c, std::ostream* os)
{
    *os << (c.acrossVst3 ? "across VST3" : "in process") << ", " << c.period << " period in " << c.subBlocks
        << " sub-blocks, device stalled " << c.stallMilliseconds << " ms, catching up a block every "
        << c.catchUpMilliseconds << " ms";
}

std::vector<SweepSession> everySweepSession()
{
    std::vector<SweepSession> sessions;
    for (const bool vst3 : { false, true })
        for (const auto period : { 512, 1024, 2048 })
            for (const auto* subBlocks : { "1", "2", "random" })
                for (const auto catchUp : { 0.4, 1.0 })
                    sessions.push_back ({ vst3, period, subBlocks, 100.0, catchUp });
    return sessions;
}

class HeadlessHostStallSweep : public ::testing::TestWithParam<SweepSession>
{};

// Every pulse from the end of the device stall's gap on comes out at the reported latency, and
// the stall leaves one gap. The gap is found in the output (across VST3 this host does not know
// when the plug-in's device stalled): the gaps from half a second into the output, and from the
// first of them the rest of the 0.6 s a stall and its catch-up take at most.
TEST_P (HeadlessHostStallSweep, EveryPulseAfterTheGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    TemporaryFolder work ("zq-stall-sweep-");
    juce::StringArray arguments { c.acrossVst3 ? "--plugin=" + juce::String (ZQ_PLUGIN_VST3) : "--in-process",
        "--seconds=5", "--period=" + juce::String (c.period), "--sub-blocks=" + juce::String (c.subBlocks),
        "--device-stall-at=1", "--device-stall-for=" + juce::String (c.stallMilliseconds),
        "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds) };
    const auto played = playPulses (work.getFile(), stallSessionRate, 0.0, pulsePeriod, arguments, 440.0);
    ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;

    std::vector<std::pair<std::int64_t, std::int64_t>> gaps; // (start, end)
    if (const auto* list = played.report["gaps"].getArray())
        for (const auto& gap : *list)
            if (juce::int64 (gap[0]) >= std::int64_t (0.5 * stallSessionRate) &&
                (gaps.empty() || juce::int64 (gap[0]) < gaps.front().first + std::int64_t (0.6 * stallSessionRate)))
                gaps.emplace_back (juce::int64 (gap[0]), juce::int64 (gap[0]) + juce::int64 (gap[1]));
    ASSERT_FALSE (gaps.empty()) << "the device's stall left no gap";
    const auto end = gaps.back().second;

    const auto delays =
        host::measurePulseDelays (played.output, played.report, stallSessionRate, pulsePeriod, c.period);
    int measured = 0, soon = 0;
    double farthest = 0.0, firstAfter = -1.0;
    for (const auto& pulse : delays)
    {
        if (pulse.at < end || ! pulse.reportSettled)
            continue;
        ++measured;
        if (firstAfter < 0.0)
            firstAfter = double (pulse.at - end) / stallSessionRate;
        soon += pulse.at < end + std::int64_t (0.5 * stallSessionRate) ? 1 : 0;
        farthest = std::max (farthest, std::abs (pulse.error));
    }
    const auto* hostStalls = played.report["hostStalls"].getArray();
    std::cout << ::testing::PrintToString (c) << ": " << gaps.size() << " gaps, the last ending at "
              << double (end) / stallSessionRate << " s; " << measured << " pulses after it (" << soon
              << " in the first half second, the first " << firstAfter << " s on), at most " << farthest
              << " samples from the reported latency; host stalls " << (hostStalls ? hostStalls->size() : 0)
              << "; reported " << int (played.report["latencySamples"]) << "; steps at gap edges "
              << double (played.report["stepAtGapEdges"]) << ", clicks " << played.report["clicks"].toString()
              << "; latency changes";
    if (const auto* changes = played.report["latencyChanges"].getArray())
        for (const auto& change : *changes)
            std::cout << " " << double (juce::int64 (change[0])) / stallSessionRate << " s: " << int (change[1]);
    std::cout << "; gaps";
    for (const auto& [from, to] : gaps)
        std::cout << " " << double (from) / stallSessionRate << "-" << double (to) / stallSessionRate;
    std::cout << std::endl;
    EXPECT_EQ (gaps.size(), 1u);
    EXPECT_LE (farthest, stallSessionRate / 1000.0);
}

INSTANTIATE_TEST_SUITE_P (DISABLED_EverySession, HeadlessHostStallSweep, ::testing::ValuesIn (everySweepSession()),
    [] (const auto& info) { return std::to_string (info.index); });

} // namespace
} // namespace audio_quorvelin::test
