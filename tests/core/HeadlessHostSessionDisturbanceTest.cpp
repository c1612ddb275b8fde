// What the machine did to a session, as the one rule every test that plays the headless host
// reads it from the session's report (host/SessionDisturbance.h): a scripted event the machine
// moved out of what a test judges, or stalled a thread on top of; a stall of the machine's own
// that disturbs a measurement of the delay, and one the bridge rides out, as it must.

#include "host/SessionDisturbance.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
using host::MachineStalls;
using host::ReportedEvent;

constexpr double reportRate = 48000.0;

/** A report of a session at 48 kHz: its scripted events, its threads' late wake-ups and its gaps
    (each "[sample, ...]" lists as the host writes them). */
juce::var reportOf (const juce::String& events, const juce::String& hostStalls, const juce::String& deviceStalls,
    const juce::String& gaps)
{
    return juce::JSON::parse ("{ \"scriptedEvents\": [" + events + "], \"hostStalls\": [" + hostStalls +
        "], \"deviceStalls\": [" + deviceStalls + "], \"gaps\": [" + gaps + "], \"sessionStartSample\": 4800 }");
}

const juce::String deviceStallAtOneSecond = R"({ "event": "deviceStall", "due": 52800, "at": 52900, "until": 58000 })";

TEST (HeadlessHostSessionDisturbance, AScriptedEventIsJudgedOnlyWhereItFellWithinWhatTheTestJudges)
{
    const auto report = reportOf (deviceStallAtOneSecond +
            R"(, { "event": "deviceStallAgain", "due": null, "at": null, "until": null },
                 { "event": "hostStall", "due": 96000, "at": 96000, "until": 97200 })",
        "", "[52900, 100.0], [53028, 97.3]", "");
    struct Case
    {
        const char* kind;
        host::SampleRange judged;
        const char* said; // the start of what the test says; empty: the event fell within
    };
    const Case cases[] = {
        { "deviceStall", { 4800, 200000 }, "" },
        { "deviceStall", { 55000, 200000 },
            "the machine moved the scripted deviceStall out of what the test judges, "
            "1.146 s to 4.167 s of the output: it took effect at 1.102 s (due at "
            "1.100 s) and was over at 1.208 s" },
        { "deviceStall", { 4800, 57000 }, "the machine moved the scripted deviceStall out" },
        { "deviceStallAgain", { 4800, 200000 },
            "the machine was too slow: the scripted deviceStallAgain did not take "
            "effect within the session" },
        { "devicePace", { 4800, 200000 }, "the machine was too slow: the scripted devicePace did not take effect" },
    };
    for (const auto& c : cases)
    {
        const auto why = ReportedEvent::of (report, c.kind).whyNotWithin (c.judged, reportRate);
        EXPECT_EQ (why.substr (0, std::string (c.said).size()), c.said) << c.kind << ": " << why;
        EXPECT_EQ (why.empty(), std::string (c.said).empty()) << c.kind << ": " << why;
    }

    // The device's first held block was late by the stall's 100 ms: no stall of the machine's on
    // top; by 105 ms, one. This host's thread slept 25 ms longer than its scripted 80 ms.
    EXPECT_EQ (host::machineStalledOnTop (report, ReportedEvent::of (report, "deviceStall"), 100.0, reportRate), "");
    EXPECT_EQ (host::machineStalledOnTop (report, ReportedEvent::of (report, "deviceStall"), 95.0, reportRate),
        "the machine stalled the device's IO thread on top of its scripted deviceStall of 95.0 ms: it woke 100.0 ms "
        "late");
    EXPECT_EQ (host::machineStalledOnTop (report, ReportedEvent::of (report, "hostStall"), 80.0, reportRate),
        "the machine stalled this host's audio thread 25.0 ms on top of its scripted stall of 80.0 ms");
}

TEST (HeadlessHostSessionDisturbance, AStallOfTheMachinesOwnDisturbsTheDelayWhereTheBridgeCannotRideItOut)
{
    // Host stalls at 2 s (12 ms) and at 1.1 s (the scripted one's, 80 ms, left out); the device's
    // at 1.1 s (within its scripted stall: left out), 3 s (6 ms, a gap after it) and 4 s (6 ms,
    // no gap: the bridge's headroom covered it), and 5 s (3 ms: no stall of the machine's).
    const auto report = reportOf (deviceStallAtOneSecond + R"(,
            { "event": "hostStall", "due": 52800, "at": 52800, "until": 52800 })",
        "[96000, 12.0], [52810, 80.0]", "[53000, 98.0], [144000, 6.0], [192000, 6.0], [240000, 3.0]",
        "[144400, 300], [53300, 4000]");
    const MachineStalls machine (report, reportRate);
    EXPECT_EQ (machine.describe(),
        "this host's thread 12.0 ms at 2.000 s; the device's 6.0 ms at 3.000 s; "
        "the device's 6.0 ms at 4.000 s");
    struct Case
    {
        host::SampleRange measured;
        std::int64_t disturbedBy; // the stall's sample, or -1
    };
    const Case cases[] = {
        { { 60000, 90000 }, -1 }, // the scripted stalls are no stall of the machine's
        { { 90000, 100000 }, 96000 },
        { { 100000, 140000 }, 96000 }, // within the second after it
        { { 145000, 150000 }, 144000 }, // the device's that left a gap
        { { 193000, 200000 }, -1 }, // the device's that the bridge rode out
        { { 240000, 250000 }, -1 },
    };
    for (const auto& c : cases)
    {
        const auto stall = machine.disturbing (c.measured);
        EXPECT_EQ (stall.has_value() ? stall->at : -1, c.disturbedBy) << c.measured.from << " to " << c.measured.to;
    }
    EXPECT_TRUE (machine.disturbs (144000 + 48000)) << "within a second of the device's stall's end";
    EXPECT_FALSE (machine.disturbs (144000 + 49000));
    const auto counted = machine.stalledWithin ({ 180000, 200000 }, MachineStalls::Thread::device);
    ASSERT_TRUE (counted.has_value()) << "among gaps a test counts, every stall of the machine's is one";
    EXPECT_EQ (machine.describe (*counted), "a stall of the machine's own: the device's IO thread 6.0 ms at 4.000 s");
}

} // namespace
} // namespace audio_quorvelin::test
