// The plug-in's delay after a stall, in real sessions of the headless host with the plug-in in
// its process: the stand-in device's IO thread pauses for a set time and then delivers what it
// captured (as a real device catches up, at once or a block at a time), or the host's own audio
// thread pauses and goes on later. From the end of a device stall's gap (a second after a host's
// stall) to the session's end, every pulse of the device comes out the latency reported there
// after its capture (or one the host heard of soon after, as the plug-in tells it late), within
// a millisecond, one device stall leaves one gap, whether the host calls its period whole or as
// sub-blocks, and no process call allocates.
#include "PulseSession.h"
#include "SessionFindings.h"
#include "host/OutputGaps.h"
#include "host/PulseDelays.h"
#include "host/SessionDisturbance.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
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
// How many sessions a case plays at most before it gives up on a machine whose own stalls
// disturbed every one.
constexpr int sessionsToJudge = 4;

using host::MachineStalls;
using host::ReportedEvent;
using host::SampleRange;
using Thread = MachineStalls::Thread;

/** The gaps of a session's output, as its report lists them. */
std::vector<host::OutputGap> gapsIn (const juce::var& report)
{
    std::vector<host::OutputGap> gaps;
    if (const auto* list = report["gaps"].getArray())
        for (const auto& gap : *list)
            gaps.push_back ({ juce::int64 (gap[0]), juce::int64 (gap[1]) });
    return gaps;
}

/** The pulses a session judged. */
struct PulseJudgement
{
    int measured = 0;
    int soon = 0; // of them, early in the judged stretch
    int ahead = 0; // of them, at a latency the host heard of only after the pulse
    int leftOut = 0; // in the judged stretch, after a stall of the machine
    double farthest = 0.0; // from the reported latency, samples
    double farthestLeftOut = 0.0;

    bool enough (int pulses) const { return measured >= pulses && soon >= 1; }

    std::string describe() const
    {
        return std::to_string (measured) + " pulses judged (" + std::to_string (soon) + " soon, " +
            std::to_string (ahead) + " at a latency reported after them; " + std::to_string (leftOut) +
            " left out after a stall of this host's thread, at most " + std::to_string (farthestLeftOut) +
            " samples off), at most " + std::to_string (farthest) + " samples from the reported latency";
    }
};

// The plug-in tells the host of a new latency from its message thread, at its next service tick
// after the audio moved: on a busy machine up to 0.65 s later.
constexpr double reportLagSeconds = 0.65;

/** How far, in samples, a pulse came out from the latency reported where it came out, or from
    a latency the host heard of within the report's lag after it, whichever is nearer; and
    whether that was one heard of after it. */
std::pair<double, bool> offTheReport (const host::PulseDelay& pulse, const juce::var& changes)
{
    auto off = std::abs (pulse.error);
    bool ahead = false;
    const auto reported = host::reportedLatencyAt (changes, pulse.at);
    if (const auto* list = changes.getArray())
        for (const auto& change : *list)
            if (const auto heard = juce::int64 (change[0]);
                heard > pulse.at && heard <= pulse.at + std::int64_t (reportLagSeconds * stallSessionRate))
                if (const auto offThat = std::abs (pulse.error + reported - int (change[1])); offThat < off)
                {
                    off = offThat;
                    ahead = true;
                }
    return { off, ahead };
}

/** The pulses of a session from output sample `from` on, each against the latency reported where
    it came out or one the host heard of within the report's lag after it (offTheReport). */
struct PulsesOffTheReport
{
    int measured = 0;
    int ahead = 0; // of them, at a latency the host heard of only after the pulse
    int off = 0; // of them, more than a millisecond from the report
    double farthest = 0.0; // samples
    std::vector<std::string> offTheMark; // each pulse more than a millisecond off, said
};

PulsesOffTheReport pulsesFrom (const PulseSession& played, std::int64_t from, int hostPeriod)
{
    PulsesOffTheReport pulses;
    for (const auto& pulse :
        host::measurePulseDelays (played.output, played.report, stallSessionRate, pulsePeriod, hostPeriod))
    {
        if (pulse.at < from)
            continue;
        const auto [distance, heardAfter] = offTheReport (pulse, played.report["latencyChanges"]);
        ++pulses.measured;
        pulses.ahead += heardAfter ? 1 : 0;
        pulses.farthest = std::max (pulses.farthest, distance);
        if (distance > stallSessionRate / 1000.0)
        {
            ++pulses.off;
            pulses.offTheMark.push_back ("the pulse at " + std::to_string (double (pulse.at) / stallSessionRate) +
                " s came out " + std::to_string (distance) + " samples from the reported latency");
        }
    }
    return pulses;
}

/** Judges every pulse that came out in `judged` while one latency stood, and clear of the
    machine's own stalls: each must be at the reported latency, within a millisecond, or at one
    the host heard of within the report's lag after it (a fault in `findings` otherwise). */
PulseJudgement judgePulses (const std::vector<host::PulseDelay>& delays, const juce::var& report, SampleRange judged,
    SampleRange soon, const MachineStalls& machine, SessionFindings& findings)
{
    PulseJudgement judgement;
    for (const auto& pulse : delays)
    {
        if (! judged.holds (pulse.at) || ! pulse.reportSettled)
            continue;
        if (machine.disturbs (pulse.at))
        {
            ++judgement.leftOut;
            judgement.farthestLeftOut = std::max (judgement.farthestLeftOut, std::abs (pulse.error));
            continue;
        }
        const auto [off, ahead] = offTheReport (pulse, report["latencyChanges"]);
        ++judgement.measured;
        judgement.soon += soon.holds (pulse.at) ? 1 : 0;
        judgement.ahead += ahead ? 1 : 0;
        judgement.farthest = std::max (judgement.farthest, off);
        findings.expect (off <= stallSessionRate / 1000.0,
            "the pulse at " + std::to_string (double (pulse.at) / stallSessionRate) + " s came out " +
                std::to_string (off) + " samples from the latency reported there, more than a millisecond");
    }
    return judgement;
}

/** Why the machine moved the session's scripted `events` (with their scripted lengths, ms) out of
    what a test judges, from the session's start to `secondsJudgedAfter` before the output's end,
    or stalled a thread on top of one; empty when it did neither. */
std::string scriptedEventsDisturbed (const juce::var& report, int samples,
    std::initializer_list<std::pair<const char*, double>> events, double secondsJudgedAfter)
{
    const SampleRange judged { juce::int64 (report["sessionStartSample"]),
        samples - std::int64_t (secondsJudgedAfter * stallSessionRate) };
    for (const auto& [kind, milliseconds] : events)
    {
        const auto event = ReportedEvent::of (report, kind);
        if (auto why = event.whyNotWithin (judged, stallSessionRate); ! why.empty())
            return why;
        if (auto why = host::machineStalledOnTop (report, event, milliseconds, stallSessionRate); ! why.empty())
            return why;
    }
    return {};
}

struct StallSession
{
    const char* name;
    int period;
    bool deviceStalls; // else the host's audio thread stalls
    double stallAtSeconds; // into the session, from its first sound
    double stallMilliseconds;
    int subBlocks = 1; // the host calls its period as this many sub-blocks, back to back
    double catchUpMilliseconds = 0.0; // the device's time over each block it catches up with
};

void PrintTo (const StallSession& c, std::ostream* os) { *os << c.name; }

PulseSession play (const StallSession& c, const juce::File& work)
{
    juce::StringArray arguments { "--in-process", "--after-first-sound", "--seconds=5",
        "--period=" + juce::String (c.period), "--sub-blocks=" + juce::String (c.subBlocks), "--realtime-guard" };
    if (c.deviceStalls)
        arguments.addArray ({ "--device-stall-at=" + juce::String (c.stallAtSeconds),
            "--device-stall-for=" + juce::String (c.stallMilliseconds),
            "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds) });
    else
        arguments.addArray ({ "--stall-at=" + juce::String (c.stallAtSeconds),
            "--stall-for=" + juce::String (c.stallMilliseconds * 1.0e-3) });
    return playPulses (work, stallSessionRate, 0.0, pulsePeriod, arguments, 440.0);
}

/** The output sample where the scripted stall ended: the host's own where it took effect (the
    output goes on from there, every later block due that much later), the device's where it
    delivered its held blocks: its first held block's due time, and how late the report says the
    device delivered it. */
std::int64_t stallEnd (const StallSession& c, const juce::var& report, const ReportedEvent& stall)
{
    if (! c.deviceStalls)
        return stall.at;
    if (const auto* stalls = report["deviceStalls"].getArray())
        for (const auto& late : *stalls)
            if (juce::int64 (late[0]) == stall.at)
                return stall.at + std::int64_t (double (late[1]) * 1.0e-3 * stallSessionRate);
    return stall.at + std::int64_t (c.stallMilliseconds * 1.0e-3 * stallSessionRate);
}

/** Where a device stall's gaps fall: from its start to a quarter of a second after its end. A
    gap that ended where the first blocks of the device's catch-up played, and began again
    where the rest of the host's run of calls found the ring dry, began again within that. */
SampleRange gapsOfTheDeviceStall (const StallSession& c, std::int64_t end)
{
    return { end - std::int64_t (c.stallMilliseconds * 1.0e-3 * stallSessionRate),
        end + std::int64_t (0.25 * stallSessionRate) };
}

std::int64_t gapsBeginningWithin (const juce::var& report, SampleRange range)
{
    const auto gaps = gapsIn (report);
    return std::count_if (
        gaps.begin(), gaps.end(), [&] (const host::OutputGap& gap) { return range.holds (gap.start); });
}

class HeadlessHostStall : public ::testing::TestWithParam<StallSession>
{};

TEST_P (HeadlessHostStall, TheDelayIsTheReportedLatencyFromTheGapsEndOrASecondAfterTheHostsStall)
{
    const auto& c = GetParam();
    // A stall of a thread beside the scripted one measures the machine: the pulses within its
    // reach are not judged, nor the gaps where it fell. A session whose scripted stall the machine
    // moved out of it or stalled on top of, or that judged too few pulses, or not its gaps, is
    // played again, and nothing it found is judged. Each session plays until the plug-in first
    // sounds, however long its start takes, then 5 s more; the stall counts from the first sound.
    judgeAnUndisturbedSession (sessionsToJudge, [&] (int, SessionOutcome& outcome) {
        TemporaryFolder work ("zq-stall-");
        const auto played = play (c, work.getFile());
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        // No process call allocated, the stall's recovery included (the locks counted are those
        // of JUCE's hosting of the gain fixture; the bridge's own path is guarded in its tests).
        // Whatever the machine did, in every session.
        EXPECT_EQ (int (played.report["guardAllocations"]), 0);
        EXPECT_EQ (int (played.report["guardFrees"]), 0);
        // Judged from the stall's end (a second after it for the host's) on: six pulses.
        outcome.disturbed = scriptedEventsDisturbed (played.report, played.output.getNumSamples(),
            { { c.deviceStalls ? "deviceStall" : "hostStall", c.stallMilliseconds } }, c.deviceStalls ? 1.6 : 2.6);
        if (! outcome.disturbed.empty())
            return;
        const auto end = stallEnd (
            c, played.report, ReportedEvent::of (played.report, c.deviceStalls ? "deviceStall" : "hostStall"));
        const MachineStalls machine (played.report, stallSessionRate);

        // A device stall's gap lasts until the device has delivered what it missed: whatever
        // comes out after it is at the reported latency. A host that went on later leaves a
        // backlog that goes within a second.
        const auto from = c.deviceStalls ? end : end + std::int64_t (stallSessionRate);
        host::TimelineShift shift;
        if (! c.deviceStalls)
            shift = { end, c.stallMilliseconds * 1.0e-3 };
        const auto delays =
            host::measurePulseDelays (played.output, played.report, stallSessionRate, pulsePeriod, c.period, shift);
        auto& findings = outcome.findings;
        const auto judgement = judgePulses (delays, played.report, { from, played.output.getNumSamples() },
            { from, from + std::int64_t (0.5 * stallSessionRate) }, machine, findings);

        // One device stall leaves one gap, where no other stall of either thread fell among its
        // gaps: this host's for more than 10 ms, or the device's for more than 4 ms after the
        // scripted stall's catch-up.
        const auto counted = gapsOfTheDeviceStall (c, end);
        const auto caughtUp = end + std::int64_t (0.05 * stallSessionRate);
        std::optional<MachineStalls::Stall> amongTheGaps;
        if (c.deviceStalls)
        {
            amongTheGaps = machine.stalledWithin (
                { counted.from - std::int64_t (0.1 * stallSessionRate), counted.to }, Thread::host);
            if (! amongTheGaps.has_value())
                amongTheGaps = machine.stalledWithin ({ caughtUp, counted.to }, Thread::device);
        }
        const bool gapsJudged = ! amongTheGaps.has_value();
        const auto gaps = gapsBeginningWithin (played.report, counted);
        std::cout << c.name << ": " << gaps << " gaps" << (gapsJudged ? "" : " (not counted)") << ", from "
                  << (c.deviceStalls ? "the stall's end " : "a second after the stall ") << judgement.describe()
                  << "; stalls of the machine: " << machine.describe() << std::endl;
        if (c.deviceStalls && gapsJudged)
            findings.expect (gaps == 1,
                std::to_string (gaps) + " gaps where the device stalled once: " + played.printed.toStdString());
        if (! gapsJudged)
            outcome.disturbed = machine.describe (*amongTheGaps) + " fell among the device stall's gaps";
        else if (! judgement.enough (6))
            outcome.disturbed = "the machine's own stalls left too little to judge: " + judgement.describe() +
                "; stalls of the machine: " + machine.describe();
    });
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
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** Two stalls of the device's IO thread close together, across the VST3 boundary as a DAW
    hosts the plug-in: the first, then a second a few milliseconds after the device is back on
    time from the first, as a busy machine preempts the thread again soon after it caught up. */
struct CloseStalls
{
    const char* name;
    int period;
    const char* subBlocks; // a count, or "random"
    double firstMilliseconds;
    double catchUpMilliseconds;
    double afterMilliseconds; // on time between the first stall's catch-up and the second stall
    double secondMilliseconds;
};

void PrintTo (const CloseStalls& c, std::ostream* os) { *os << c.name; }

// A pulse every 50 ms: the audio between the two gaps, and just after the last, is a few tens
// of milliseconds long. A delay off by up to 25 ms is measured; off by more, a pulse is taken
// for its neighbour and is still off.
constexpr std::int64_t densePulsePeriod = 2400;

/** The stalls' gaps in an output that may hold others of a loaded machine: the longest (the
    second stall's, or both stalls' in one), with those that began up to 0.4 s before it (the
    first stall's, its catch-up and the time between) or up to a quarter of a second after its
    end. */
std::vector<host::OutputGap> gapsOfTheStalls (const std::vector<host::OutputGap>& gaps)
{
    const auto longest =
        std::max_element (gaps.begin(), gaps.end(), [] (const auto& a, const auto& b) { return a.length < b.length; });
    if (longest == gaps.end())
        return {};
    const SampleRange reach { longest->start - std::int64_t (0.4 * stallSessionRate),
        longest->start + longest->length + std::int64_t (0.25 * stallSessionRate) };
    std::vector<host::OutputGap> within;
    std::copy_if (gaps.begin(), gaps.end(), std::back_inserter (within),
        [&] (const host::OutputGap& gap) { return reach.holds (gap.start); });
    return within;
}

class HeadlessHostCloseStalls : public ::testing::TestWithParam<CloseStalls>
{};

// The two stalls leave a gap each at most, and whatever comes out after the first gap's end (the
// audio between the gaps too) is at the reported latency. The stalls count from the first sound,
// on the time line the host shares with the plug-in's device across VST3, and the report places
// them on the output.
TEST_P (HeadlessHostCloseStalls, EveryPulseAfterTheFirstGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    judgeAnUndisturbedSession (sessionsToJudge, [&] (int, SessionOutcome& outcome) {
        TemporaryFolder work ("zq-close-stalls-");
        const auto played = playPulses (work.getFile(), stallSessionRate, 0.0, densePulsePeriod,
            { "--plugin=" + juce::String (ZQ_PLUGIN_VST3), "--after-first-sound", "--seconds=5",
                "--period=" + juce::String (c.period), "--sub-blocks=" + juce::String (c.subBlocks),
                "--device-stall-at=1", "--device-stall-for=" + juce::String (c.firstMilliseconds),
                "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds),
                "--device-stall-again-after=" + juce::String (c.afterMilliseconds),
                "--device-stall-again-for=" + juce::String (c.secondMilliseconds) },
            440.0);
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        // Judged from the first gap's end on: thirty pulses.
        outcome.disturbed = scriptedEventsDisturbed (played.report, played.output.getNumSamples(),
            { { "deviceStall", c.firstMilliseconds }, { "deviceStallAgain", c.secondMilliseconds } }, 1.6);
        if (! outcome.disturbed.empty())
            return;
        const auto gaps = gapsOfTheStalls (gapsIn (played.report));
        ASSERT_FALSE (gaps.empty()) << "the device's stalls left no gap, though both fell within the session";
        const auto firstEnd = gaps.front().start + gaps.front().length;
        const auto lastEnd = gaps.back().start + gaps.back().length;
        const MachineStalls machine (played.report, stallSessionRate);

        auto& findings = outcome.findings;
        const auto judgement = judgePulses (
            host::measurePulseDelays (played.output, played.report, stallSessionRate, densePulsePeriod, c.period),
            played.report, { firstEnd, played.output.getNumSamples() },
            { lastEnd, lastEnd + std::int64_t (0.5 * stallSessionRate) }, machine, findings);
        // A stall of either thread of the machine's own among the gaps makes gaps of its own.
        const auto amongTheGaps =
            machine.disturbing ({ gaps.front().start - std::int64_t (0.1 * stallSessionRate), lastEnd });
        std::cout << c.name << ": " << gaps.size() << " gaps";
        for (const auto& gap : gaps)
            std::cout << " " << double (gap.start) / stallSessionRate << "-"
                      << double (gap.start + gap.length) / stallSessionRate;
        std::cout << "; " << judgement.describe() << (amongTheGaps.has_value() ? "; the gaps not counted" : "")
                  << "; stalls of the machine: " << machine.describe() << std::endl;
        if (! amongTheGaps.has_value())
            findings.expect (gaps.size() <= 2u, std::to_string (gaps.size()) + " gaps: one for each stall at most");
        if (amongTheGaps.has_value())
            outcome.disturbed = machine.describe (*amongTheGaps) + " fell among the stalls' gaps";
        else if (! judgement.enough (30))
            outcome.disturbed = "the machine's own stalls left too little to judge: " + judgement.describe() +
                "; stalls of the machine: " + machine.describe();
    });
}

INSTANTIATE_TEST_SUITE_P (Stalls, HeadlessHostCloseStalls,
    ::testing::Values (CloseStalls { "device stalled 100 ms, caught up a block every 0.2 ms, then 300 ms 0.5 ms later, "
                                     "at a 1024 period",
                           1024, "1", 100.0, 0.2, 0.5, 300.0 },
        CloseStalls { "device stalled 100 ms, caught up a block every 0.2 ms, then 300 ms 2 ms later, at a 1024 period "
                      "in random sub-blocks",
            1024, "random", 100.0, 0.2, 2.0, 300.0 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
// Two device stalls 100 ms apart, each caught up a block every 1 ms, while the message thread is
// held through both: the first gap's end plays at a latency grown by the lateness it learned, the
// second's at the cushion's largest, and the plug-in's service tick, which tells the host of a new
// latency, runs only after both. The host still hears of the first latency, before the second:
// every pulse from the first gap's end on, the audio between the gaps included, is at the latency
// reported there or at one the host heard of within the report's lag after it. Where the tick
// reported the latest latency only, the pulses between the gaps came out at a latency the host
// was never told. A session of 3 s from the first sound, on whose time line the hold and both
// stalls fall.
TEST (HeadlessHostLatencyReports, ALatencyReplacedBeforeItWasReportedStillReachesTheHost)
{
    judgeAnUndisturbedSession (sessionsToJudge, [&] (int, SessionOutcome& outcome) {
        TemporaryFolder work ("zq-latency-reports-");
        const auto played = playPulses (work.getFile(), stallSessionRate, 0.0, densePulsePeriod,
            { "--in-process", "--after-first-sound", "--seconds=3", "--period=512", "--device-stall-at=1",
                "--device-stall-for=10", "--device-catch-up-ms=1", "--device-stall-again-after=100",
                "--device-stall-again-for=30", "--hold-message-thread-at=0.9", "--hold-message-thread-for=0.6",
                "--realtime-guard" },
            440.0);
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        // No process call allocated, the latencies played recorded included.
        EXPECT_EQ (int (played.report["guardAllocations"]), 0);
        EXPECT_EQ (int (played.report["guardFrees"]), 0);
        // Judged from the first gap's end on: ten pulses.
        outcome.disturbed = scriptedEventsDisturbed (played.report, played.output.getNumSamples(),
            { { "deviceStall", 10.0 }, { "deviceStallAgain", 30.0 } }, 0.6);
        const auto hold = ReportedEvent::of (played.report, "messageThreadHold");
        const auto first = ReportedEvent::of (played.report, "deviceStall");
        const auto second = ReportedEvent::of (played.report, "deviceStallAgain");
        if (outcome.disturbed.empty() && ! (hold.tookEffect() && hold.at <= first.at && hold.until >= second.until))
            outcome.disturbed = "the machine moved the message thread's hold off the device's stalls: it held from " +
                host::secondsOf (hold.at, stallSessionRate) + " to " + host::secondsOf (hold.until, stallSessionRate) +
                ", the stalls came from " + host::secondsOf (first.at, stallSessionRate) + " to " +
                host::secondsOf (second.until, stallSessionRate);
        if (! outcome.disturbed.empty())
            return;
        // The stalls raise the latency from where it stood when the session began: where the
        // machine's own had raised it before them, the first stall's lateness is no news to the
        // bridge, and what this session would judge never happens.
        const auto& reported = played.report["latencyChanges"];
        int atStart = 0; // the first latency the plug-in reported
        if (const auto* list = reported.getArray())
            for (const auto& change : *list)
                if (atStart == 0)
                    atStart = change[1];
        if (const auto before = host::reportedLatencyAt (reported, first.at); before != atStart)
        {
            outcome.disturbed = "the machine's own stalls raised the latency before the scripted ones, from " +
                std::to_string (atStart) + " to " + std::to_string (before) + " samples";
            return;
        }
        const auto gaps = gapsOfTheStalls (gapsIn (played.report));
        ASSERT_FALSE (gaps.empty()) << "the device's stalls left no gap, though both fell within the session";
        const MachineStalls machine (played.report, stallSessionRate);
        const SampleRange between { gaps.front().start + gaps.front().length,
            gaps.size() > 1 ? gaps.back().start : gaps.front().start };
        const auto delays =
            host::measurePulseDelays (played.output, played.report, stallSessionRate, densePulsePeriod, 512);
        auto& findings = outcome.findings;
        const auto judgement = judgePulses (
            delays, played.report, { between.from, played.output.getNumSamples() }, between, machine, findings);
        std::vector<int> heard;
        if (const auto* changes = played.report["latencyChanges"].getArray())
            for (const auto& change : *changes)
                heard.push_back (change[1]);
        std::cout << gaps.size() << " gaps; " << judgement.describe() << "; latencies heard";
        for (const auto latency : heard)
            std::cout << " " << latency;
        std::cout << "; stalls of the machine: " << machine.describe() << std::endl;
        // Two gaps with pulses between them: else the session measured something else (a stall of
        // the machine's own among them).
        const auto amongTheGaps = machine.stalledWithin (
            { gaps.front().start - std::int64_t (0.1 * stallSessionRate), gaps.back().start + gaps.back().length },
            Thread::host);
        if (amongTheGaps.has_value())
            outcome.disturbed = machine.describe (*amongTheGaps) + " fell among the stalls' gaps";
        else if (gaps.size() != 2 || ! judgement.enough (10))
            outcome.disturbed = "the machine left " + std::to_string (gaps.size()) +
                " gaps (two, with pulses between them, are judged): " + judgement.describe() +
                "; stalls of the machine: " + machine.describe();
    });
}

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
    for (const auto& gap : gapsIn (played.report))
        if (gap.start >= std::int64_t (0.5 * stallSessionRate) &&
            (gaps.empty() || gap.start < gaps.front().first + std::int64_t (0.6 * stallSessionRate)))
            gaps.emplace_back (gap.start, gap.start + gap.length);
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
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** Sessions played by hand: one device stall of 100 ms 2 s into its IO, caught up a block every
    `catchUpMilliseconds` (a 128-frame block lasts 2.67 ms: 2.7 never catches up), in this process
    or across VST3, over periods and sub-blocks. */
struct SlowCatchUpSession
{
    bool acrossVst3;
    int period;
    const char* subBlocks; // a count, or "random"
    double catchUpMilliseconds;
};

void PrintTo (const SlowCatchUpSession& c, std::ostream* os)
{
    *os << (c.acrossVst3 ? "across VST3" : "in process") << ", " << c.period << " period in " << c.subBlocks
        << " sub-blocks, catching up a block every " << c.catchUpMilliseconds << " ms";
}

std::vector<SlowCatchUpSession> everySlowCatchUpSession()
{
    std::vector<SlowCatchUpSession> sessions;
    for (const bool vst3 : { false, true })
        for (const auto catchUp : { 2.0, 2.3, 2.5, 2.6, 2.63, 2.66, 2.7 })
            for (const auto& [period, subBlocks] : { std::pair { 256, "1" }, std::pair { 512, "2" },
                     std::pair { 1024, "random" }, std::pair { 1024, "1" } })
                sessions.push_back ({ vst3, period, subBlocks, catchUp });
    return sessions;
}

class HeadlessHostSlowCatchUp : public ::testing::TestWithParam<SlowCatchUpSession>
{};

// A device that catches up faster than real time, however slowly, leaves one gap, and every
// pulse after it comes out at the reported latency (or one the host heard of within the report's
// lag); one that catches up slower than real time never delivers what the host takes, and the
// output stays silent from the stall on.
TEST_P (HeadlessHostSlowCatchUp, EveryPulseAfterTheGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    constexpr double stallAt = 2.0, seconds = 10.0;
    TemporaryFolder work ("zq-slow-catch-up-");
    const juce::StringArray arguments { c.acrossVst3 ? "--plugin=" + juce::String (ZQ_PLUGIN_VST3) : "--in-process",
        "--seconds=" + juce::String (seconds), "--period=" + juce::String (c.period),
        "--sub-blocks=" + juce::String (c.subBlocks), "--device-stall-at=" + juce::String (stallAt),
        "--device-stall-for=100", "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds) };
    const auto played = playPulses (work.getFile(), stallSessionRate, 0.0, pulsePeriod, arguments, 440.0);
    ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;

    // The stall's gap: the longest to begin after the stall's time (the device's IO starts a
    // little after the output); a stall of the machine's own leaves a shorter one.
    const auto gaps = gapsIn (played.report);
    auto stall = gaps.end();
    for (auto gap = gaps.begin(); gap != gaps.end(); ++gap)
        if (gap->start >= std::int64_t ((stallAt - 0.1) * stallSessionRate) &&
            (stall == gaps.end() || gap->length > stall->length))
            stall = gap;
    ASSERT_NE (stall, gaps.end()) << "the device's stall left no gap";
    const auto end = stall->start + stall->length;
    const auto later = std::distance (stall, gaps.end());

    const auto [measured, ahead, off, farthest, offTheMark] = pulsesFrom (played, stall->start, c.period);
    std::cout << ::testing::PrintToString (c) << ": the stall's gap " << double (stall->start) / stallSessionRate << "-"
              << double (end) / stallSessionRate << " s, " << later << " gaps from it on; " << measured
              << " pulses after it (" << ahead << " at a latency heard of after them), " << off
              << " more than 1 ms off, at most " << farthest << " samples; latency changes";
    if (const auto* changes = played.report["latencyChanges"].getArray())
        for (const auto& change : *changes)
            std::cout << " " << double (juce::int64 (change[0])) / stallSessionRate << " s: " << int (change[1]);
    std::cout << std::endl;
    if (c.catchUpMilliseconds * 1.0e-3 * stallSessionRate >= 128.0)
    {
        EXPECT_EQ (measured, 0) << "a device slower than real time left the output audible";
    }
    EXPECT_EQ (off, 0);
}

INSTANTIATE_TEST_SUITE_P (DISABLED_EverySession, HeadlessHostSlowCatchUp,
    ::testing::ValuesIn (everySlowCatchUpSession()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** A device stalled 100 ms 10 s into the session that then stays behind its clock for a while or for
    good (`--device-catch-up-ms`, and from `paceFromSeconds` on `--device-pace-ms`; a 128-frame
    block lasts 2.6667 ms, so a block every 2.6675 ms falls 312 ppm further behind), in this process
    or across VST3, over periods and sub-blocks. Its times count from the device's start (across VST3
    up to six seconds before the host's first period on a busy machine) or from the first sound:
    either way the stop lands seconds into the sound. */
struct DeviceLagSession
{
    const char* device;
    double catchUpMilliseconds;
    double paceFromSeconds; // below 0: none
    double paceMilliseconds;
    bool acrossVst3 = false;
    int period = 512;
    const char* subBlocks = "1"; // a count, or "random"
    double seconds = 18.0;
    /** Slower than real time for all its lag can follow: silent from its stop on. */
    bool givenUp = false;
};

void PrintTo (const DeviceLagSession& c, std::ostream* os)
{
    *os << c.device << ", " << (c.acrossVst3 ? "across VST3" : "in process") << ", " << c.period << " period in "
        << c.subBlocks << " sub-blocks, " << c.seconds << " s";
}

constexpr double deviceLagStopSeconds = 10.0;

std::vector<DeviceLagSession> everyDeviceLagSession()
{
    const DeviceLagSession devices[] = {
        { "real time at its lag", 2.6667, -1.0, 0.0 },
        { "fast, then real time", 1.0, 10.13, 2.6667 },
        { "slower, then real time", 2.7, 12.0, 2.6667 },
        { "slower, then faster", 2.7, 12.0, 2.0 },
        { "real time at its lag, then faster", 2.6667, 13.0, 2.0 },
        { "12.5 ppm slower than real time", 2.6667, -1.0, 0.0, false, 512, "1", 300.0 },
        { "312 ppm slower than real time", 2.6675, -1.0, 0.0, false, 512, "1", 30.0 },
        { "500 ppm slower than real time", 2.668, -1.0, 0.0, false, 512, "1", 30.0, true },
        { "875 ppm slower than real time", 2.669, -1.0, 0.0, false, 512, "1", 30.0, true },
        { "1,062 ppm slower than real time", 2.6695, -1.0, 0.0, false, 512, "1", 30.0, true },
    };
    std::vector<DeviceLagSession> sessions;
    for (const auto& device : devices)
        for (const bool vst3 : { false, true })
            for (const auto& [period, subBlocks] : { std::pair { 512, "1" }, std::pair { 1024, "random" } })
            {
                auto session = device;
                session.acrossVst3 = vst3;
                session.period = period;
                session.subBlocks = subBlocks;
                sessions.push_back (session);
            }
    return sessions;
}

/** The sessions CI plays: a device 312 ppm slower than real time, followed, in process (where the
    headroom is known), and one 875 ppm slower, given up, across VST3; each long enough for its
    drift to pass the headroom a lag that spent the cushion left (3 ms). */
std::vector<DeviceLagSession> deviceLagSessionsInCi()
{
    return { { "312 ppm slower than real time", 2.6675, -1.0, 0.0, false, 512, "1", 20.0 },
        { "875 ppm slower than real time", 2.669, -1.0, 0.0, true, 1024, "random", 20.0, true } };
}

PulseSession play (const DeviceLagSession& c, const juce::File& work)
{
    juce::StringArray arguments { c.acrossVst3 ? "--plugin=" + juce::String (ZQ_PLUGIN_VST3) : "--in-process",
        "--after-first-sound", "--seconds=" + juce::String (c.seconds), "--period=" + juce::String (c.period),
        "--sub-blocks=" + juce::String (c.subBlocks), "--device-stall-at=" + juce::String (deviceLagStopSeconds),
        "--device-stall-for=100", "--device-catch-up-ms=" + juce::String (c.catchUpMilliseconds) };
    if (c.paceFromSeconds >= 0.0)
        arguments.addArray ({ "--device-pace-from=" + juce::String (c.paceFromSeconds),
            "--device-pace-ms=" + juce::String (c.paceMilliseconds) });
    if (! c.acrossVst3)
        arguments.add ("--realtime-guard");
    return playPulses (work, stallSessionRate, 0.0, pulsePeriod, arguments, 440.0);
}

/** The gap the device's stop made: the longest after the first sound, lasting longer than the stop
    less what the ring holds. It lasts until the device is judged late for good, a quarter of a
    second at least after the stop, or to the end: a gap of the machine's own (a stall of 100 ms on
    a busy machine) is shorter. */
const host::OutputGap* stopGap (const std::vector<host::OutputGap>& gaps, std::int64_t firstSound)
{
    const host::OutputGap* longest = nullptr;
    for (const auto& gap : gaps)
        if (gap.start >= firstSound && gap.length >= std::int64_t (0.08 * stallSessionRate) &&
            (longest == nullptr || gap.length > longest->length))
            longest = &gap;
    return longest;
}

/** The stalls of the machine longer than `longerThanMs`: this host's thread's, and in process the
    device's past what its script asked. */
std::vector<host::ThreadStall> stallsOfTheMachine (const juce::var& report, double longerThanMs)
{
    std::vector<host::ThreadStall> stalls;
    const auto read = [&] (const char* key, host::ThreadStall::Thread thread) {
        if (const auto* list = report[key].getArray())
            for (const auto& stall : *list)
                if (double (stall[1]) > longerThanMs)
                    stalls.push_back ({ thread, juce::int64 (stall[0]), double (stall[1]) });
    };
    read ("hostStalls", host::ThreadStall::Thread::host);
    read ("deviceLateWakes", host::ThreadStall::Thread::device);
    return stalls;
}

class HeadlessHostDeviceLag : public ::testing::TestWithParam<DeviceLagSession>
{};

// One stop makes one gap, and from its end on every pulse comes out at the reported latency (or one
// the host heard of within the report's lag), however far behind its clock the device goes on and
// for as long as the session lasts; a device that falls behind faster than its lag follows leaves
// the output silent from its stop on. A lagging device's headroom is the no-lag one beyond its lag.
// A session with a gap after a stall of the machine's own (this host's thread, or in process the
// device's past its script, for more than the 4 ms the ring holds without a lag), or with a click
// where such a stall fell after the stop, is played again, its findings left unjudged.
TEST_P (HeadlessHostDeviceLag, OneStopMakesOneGapAndEveryPulseAfterItIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    // What the ring holds beyond the host's runs without a lag: the margin (2 ms) and three quarters
    // of a device block (2 ms).
    constexpr double noLagHeadroomMs = 4.0;
    std::vector<std::string> disturbed;
    bool judged = false;
    for (int session = 0; session < sessionsToJudge && ! judged; ++session)
    {
        TemporaryFolder work ("zq-device-lag-");
        const auto played = play (c, work.getFile());
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        const auto firstSound = juce::int64 (played.report["firstAudibleSample"]);
        const auto end = std::int64_t (played.output.getNumSamples());
        const auto gaps = gapsIn (played.report);

        // The stop lands well inside what is judged, counted from the device's start or the first
        // sound: judged from there to the end, it must leave seconds of it.
        const auto* stop = stopGap (gaps, firstSound);
        ASSERT_NE (stop, nullptr) << "the device's stop left no gap: " << played.printed;
        ASSERT_GE (stop->start, firstSound + std::int64_t (stallSessionRate))
            << "the stop fell before the sound settled";
        ASSERT_LT (stop->start, end - std::int64_t (5.0 * stallSessionRate))
            << "the stop fell too late to judge what follows it";
        const auto stopEnd = stop->start + stop->length;

        // A gap after the stop's that follows a stall of the machine longer than what the ring
        // holds without a lag (this host's thread, or in process the device's past its script) is
        // the machine's: it is named, and the session played again.
        SessionFindings findings;
        const auto machineStalls = stallsOfTheMachine (played.report, noLagHeadroomMs);
        int laterGaps = 0;
        std::vector<std::string> machineGaps, otherGaps;
        for (const auto& gap : gaps)
        {
            if (gap.start < stopEnd)
                continue;
            const auto reach =
                2 * std::int64_t (host::reportedLatencyAt (played.report["latencyChanges"], gap.start)) + c.period;
            if (const auto stall = host::stallBeforeGap (gap, machineStalls, stallSessionRate, reach))
                machineGaps.push_back (std::to_string (double (gap.start) / stallSessionRate) + " s after " +
                    (stall->thread == host::ThreadStall::Thread::host ? "this host's" : "the device's") + " " +
                    std::to_string (stall->milliseconds) + " ms");
            else
            {
                ++laterGaps;
                otherGaps.push_back (std::to_string (double (gap.start) / stallSessionRate) + " s (" +
                    std::to_string (gap.length) + " frames)");
            }
        }
        findings.expect (laterGaps == 0,
            std::to_string (laterGaps) + " more gaps after the stop's, which ended at " +
                std::to_string (double (stopEnd) / stallSessionRate) +
                " s, none after a stall of the machine: " + ::testing::PrintToString (otherGaps));

        const auto [measured, ahead, off, farthest, offTheMark] = pulsesFrom (played, stop->start, c.period);
        for (const auto& pulse : offTheMark)
            findings.expect (false, pulse);
        // Nor does anything step beyond what the signal and a fade of it make, the lag's following
        // included: the output's own count, judged on the WAV.
        const auto clicks = int (played.report["clicks"]);
        findings.expect (clicks == 0, std::to_string (clicks) + " clicks in the output");
        if (c.givenUp)
            findings.expect (measured == 0, "a device slower than real time left the output audible");
        else
            findings.expect (measured > 0, "nothing came out after the stop");

        const auto headroom = double (played.report["headroomMs"]), lag = double (played.report["deviceLagMs"]);
        if (! c.acrossVst3 && ! c.givenUp)
            findings.expect (headroom - lag >= noLagHeadroomMs - 0.05,
                "the headroom at the end, " + std::to_string (headroom) + " ms, keeps less than " +
                    std::to_string (noLagHeadroomMs) + " ms beyond the device's lag of " + std::to_string (lag) +
                    " ms");

        // No process call allocated, the lag's following included, whatever the machine did.
        EXPECT_EQ (int (played.report["guardAllocations"]), 0);
        EXPECT_EQ (int (played.report["guardFrees"]), 0);

        std::cout << ::testing::PrintToString (c) << ": the stop's gap " << double (stop->start) / stallSessionRate
                  << "-" << double (stopEnd) / stallSessionRate << " s (first sound at "
                  << double (firstSound) / stallSessionRate << " s), " << laterGaps << " gaps after it "
                  << ::testing::PrintToString (otherGaps) << ", " << machineGaps.size()
                  << " more after the machine's stalls " << ::testing::PrintToString (machineGaps) << "; " << measured
                  << " pulses after it (" << ahead << " at a latency heard of after them), at most " << farthest
                  << " samples off; headroom at the end " << headroom << " ms, the device's lag " << lag
                  << " ms of it; " << clicks << " clicks, steps at the gaps' edges up to "
                  << double (played.report["stepAtGapEdges"]) << " x the signal's; latency changes "
                  << (played.report["latencyChanges"].getArray() ? played.report["latencyChanges"].size() : 0)
                  << std::endl;
        // A shortfall so short that its fade-out runs into its fade-in leaves no gap but a step: a
        // click in a session whose machine stalled after the stop may be the machine's too.
        const auto machineStalledAfterStop = std::any_of (machineStalls.begin(), machineStalls.end(),
            [&] (const host::ThreadStall& stall) { return stall.at >= stop->start; });
        judged = machineGaps.empty() && ! (clicks > 0 && machineStalledAfterStop);
        if (judged)
            findings.judge();
        else
            disturbed.push_back (::testing::PrintToString (machineGaps) + (clicks > 0 ? " and a click" : "") + " " +
                findings.describeUnjudged());
    }
    EXPECT_TRUE (judged) << sessionsToJudge << " sessions met stalls of the machine that left too little to judge: "
                         << ::testing::PrintToString (disturbed);
}

INSTANTIATE_TEST_SUITE_P (Sessions, HeadlessHostDeviceLag, ::testing::ValuesIn (deviceLagSessionsInCi()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EverySession, HeadlessHostDeviceLag, ::testing::ValuesIn (everyDeviceLagSession()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test
