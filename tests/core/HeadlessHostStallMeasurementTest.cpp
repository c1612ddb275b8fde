// The plug-in's delay after a stall, in real sessions of the headless host with the plug-in in
// its process: the stand-in device's IO thread pauses for a set time and then delivers what it
// captured (as a real device catches up), or the host's own audio thread pauses and goes on
// later. A second after the stall and to the session's end, every pulse of the device comes
// out the latency reported there after its capture, within a millisecond, and no process call
// allocates.
#include "PulseSession.h"
#include "host/PulseDelays.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>

namespace audio_quorvelin::test
{
namespace
{
constexpr double stallSessionRate = 48000.0;
constexpr std::int64_t pulsePeriod = 24000; // half a second: a delay off by up to 250 ms is still measured

struct StallSession
{
    const char* name;
    int period;
    bool deviceStalls; // else the host's audio thread stalls
    double stallAtSeconds; // into the device's IO, or into the host's output
    double stallMilliseconds;
};

void PrintTo (const StallSession& c, std::ostream* os) { *os << c.name; }

PulseSession play (const StallSession& c, const juce::File& work)
{
    juce::StringArray arguments { "--in-process", "--seconds=5", "--period=" + juce::String (c.period),
        "--realtime-guard" };
    if (c.deviceStalls)
        arguments.addArray ({ "--device-stall-at=" + juce::String (c.stallAtSeconds),
            "--device-stall-for=" + juce::String (c.stallMilliseconds) });
    else
        arguments.addArray ({ "--stall-at=" + juce::String (c.stallAtSeconds),
            "--stall-for=" + juce::String (c.stallMilliseconds * 1.0e-3) });
    return playPulses (work, stallSessionRate, 0.0, pulsePeriod, arguments);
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

class HeadlessHostStall : public ::testing::TestWithParam<StallSession>
{};

TEST_P (HeadlessHostStall, TheDelayIsTheReportedLatencyFromASecondAfterTheStall)
{
    const auto& c = GetParam();
    // A stall of this host's own thread beyond the scripted one measures the machine: such a
    // session is played again (three sessions at most).
    bool judged = false;
    for (int session = 0; session < 3 && ! judged; ++session)
    {
        TemporaryFolder work ("zq-stall-");
        const auto played = play (c, work.getFile());
        ASSERT_GT (played.output.getNumSamples(), 0) << played.printed;
        const auto end = stallEnd (c, played.report);
        ASSERT_GE (end, 0) << "the scripted stall is not in the report";
        const auto from = end + std::int64_t (stallSessionRate);
        const auto* hostStalls = played.report["hostStalls"].getArray();
        const auto unscripted =
            hostStalls != nullptr && std::any_of (hostStalls->begin(), hostStalls->end(), [&] (const juce::var& stall) {
                return double (stall[1]) > 10.0 && (c.deviceStalls || std::abs (juce::int64 (stall[0]) - end) > 4800);
            });
        if (unscripted)
        {
            std::cout << c.name << ": this host stalled beside the scripted stall, played again" << std::endl;
            continue;
        }
        judged = true;

        host::TimelineShift shift;
        if (! c.deviceStalls)
            shift = { end, c.stallMilliseconds * 1.0e-3 };
        const auto delays =
            host::measurePulseDelays (played.output, played.report, stallSessionRate, pulsePeriod, c.period, shift);
        int measured = 0;
        for (const auto& pulse : delays)
        {
            if (pulse.at < from || ! pulse.reportSettled)
                continue;
            ++measured;
            EXPECT_LE (std::abs (pulse.error), stallSessionRate / 1000.0)
                << "the pulse at " << double (pulse.at) / stallSessionRate << " s";
        }
        std::cout << c.name << ": " << measured << " pulses from a second after the stall, the last "
                  << (delays.empty() ? 0.0 : delays.back().error) << " samples from the reported latency" << std::endl;
        EXPECT_GE (measured, 3) << played.printed;
        // No process call allocated, the stall's recovery included (the locks counted are those
        // of JUCE's hosting of the gain fixture; the bridge's own path is guarded in its tests).
        EXPECT_EQ (int (played.report["guardAllocations"]), 0);
        EXPECT_EQ (int (played.report["guardFrees"]), 0);
    }
    EXPECT_TRUE (judged) << "every session had a stall of this host beside the scripted one";
}

INSTANTIATE_TEST_SUITE_P (Stalls, HeadlessHostStall,
    ::testing::Values (StallSession { "device stalled 100 ms at a 1024 period", 1024, true, 1.0, 100.0 },
        StallSession { "host stalled 80 ms at a 512 period", 512, false, 1.5, 80.0 }),
    [] (const auto& info) { return std::to_string (info.index); });

} // namespace
} // namespace audio_quorvelin::test
