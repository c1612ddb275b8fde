#pragma once

// What the machine did to a session of the headless host, as the session's report tells it: where
// each scripted event fell on the output (it may come late, or not at all, on a slow machine, and
// the machine may stall the thread on top of a scripted stall), and the stalls of the machine's
// own of this host's audio thread and of the stand-in device's IO thread. A test judges only what
// the machine left undisturbed and plays the session again otherwise (SessionFindings.h): one
// rule for every test that plays the headless host, here.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audio_quorvelin::host
{

/** Output samples [from, to). */
struct SampleRange
{
    std::int64_t from = 0, to = 0;

    bool holds (std::int64_t sample) const { return sample >= from && sample < to; }
};

/** "1.234 s" */
inline std::string secondsOf (std::int64_t sample, double rate)
{
    return juce::String (double (sample) / rate, 3).toStdString() + " s";
}

/** One scripted event as the report places it on the output ("scriptedEvents"): output samples,
    -1 for none. */
struct ReportedEvent
{
    std::string kind; // as the report names it: "deviceStall"
    std::int64_t due = -1; // where the script put it
    std::int64_t at = -1; // due when it took effect
    std::int64_t until = -1; // due when it was over

    bool tookEffect() const { return at >= 0; }

    /** The report's event of `kind`; one that never took effect when the report holds none. */
    static ReportedEvent of (const juce::var& report, const std::string& kind)
    {
        ReportedEvent event { kind };
        if (const auto* events = report["scriptedEvents"].getArray())
            for (const auto& each : *events)
                if (each["event"].toString().toStdString() == kind)
                {
                    const auto sample = [] (const juce::var& v) { return v.isVoid() ? -1 : juce::int64 (v); };
                    event.due = sample (each["due"]);
                    event.at = sample (each["at"]);
                    event.until = sample (each["until"]);
                }
        return event;
    }

    /** Why the event does not lie within `judged` (taken effect and over there), in the words a
        test prints when it plays the session again; empty when it does. */
    std::string whyNotWithin (SampleRange judged, double rate) const
    {
        const auto range = "what the test judges, " + secondsOf (judged.from, rate) + " to " +
            secondsOf (judged.to, rate) + " of the output";
        if (! tookEffect())
            return "the machine was too slow: the scripted " + kind + " did not take effect within the session (" +
                range + ")";
        if (! judged.holds (at) || until < 0 || until > judged.to)
            return "the machine moved the scripted " + kind + " out of " + range + ": it took effect at " +
                secondsOf (at, rate) + (due >= 0 ? " (due at " + secondsOf (due, rate) + ")" : std::string()) +
                (until < 0 ? " and was not over by the session's end" : " and was over at " + secondsOf (until, rate));
        return {};
    }
};

/** The stalls of a session's threads beside the scripted ones: the machine's own. This host's
    audio thread called a period more than 10 ms late by its own fault ("hostStalls"), or the
    device's IO thread woke more than 4 ms late ("deviceStalls", the stand-in's own threshold of a
    late wake-up), outside a scripted stall: a host stall within a tenth of a second of the
    scripted one, a device's late wake-up while a scripted stall held it or it caught up. */
class MachineStalls
{
public:
    static constexpr double hostStallMs = 10.0, deviceStallMs = 4.0;
    /** How long after a stall of the machine's what comes out is left out: the delay through the
        bridge was within a sample of the reported latency within a quarter of a second of every
        stall of this host's thread measured (docs/testing.md), and within a millisecond within a
        second of a scripted one (docs/clock-bridge.md); the host hears of a latency that a gap
        raised up to 0.65 s after the audio moved. */
    static constexpr double recoverySeconds = 1.0;

    enum class Thread
    {
        host,
        device
    };
    struct Stall
    {
        Thread thread;
        std::int64_t at;
        double milliseconds;
        bool leftAGap; // a gap of the output began from its start to a tenth of a second after its end
    };

    MachineStalls (const juce::var& report, double rateIn)
        : rate (rateIn)
    {
        const auto hostStall = ReportedEvent::of (report, "hostStall");
        std::vector<ReportedEvent> deviceSpans;
        for (const auto* kind : { "deviceStall", "deviceStallAgain", "devicePace" })
            if (const auto event = ReportedEvent::of (report, kind); event.tookEffect())
                deviceSpans.push_back (event);
        const auto scripted = [&] (Thread thread, std::int64_t at) {
            if (thread == Thread::host)
                return hostStall.tookEffect() && std::abs (at - hostStall.at) <= std::int64_t (0.1 * rate);
            return std::any_of (deviceSpans.begin(), deviceSpans.end(),
                [at] (const ReportedEvent& span) { return at >= span.at && (span.until < 0 || at <= span.until); });
        };
        const auto leftAGap = [&] (std::int64_t at, double milliseconds) {
            const SampleRange after { at, at + std::int64_t ((milliseconds * 1.0e-3 + 0.1) * rate) };
            if (const auto* gaps = report["gaps"].getArray())
                for (const auto& gap : *gaps)
                    if (after.holds (juce::int64 (gap[0])))
                        return true;
            return false;
        };
        const auto read = [&] (const char* key, Thread thread, double above) {
            if (const auto* list = report[key].getArray())
                for (const auto& stall : *list)
                    if (const auto at = juce::int64 (stall[0]); double (stall[1]) > above && ! scripted (thread, at))
                        stalls.push_back ({ thread, at, double (stall[1]), leftAGap (at, double (stall[1])) });
        };
        read ("hostStalls", Thread::host, hostStallMs);
        read ("deviceStalls", Thread::device, deviceStallMs);
        deviceStallsKnown = report.hasProperty ("deviceStalls");
    }

    /** The first stall of the machine's that disturbs a measurement of the delay over output
        samples `range`: one that began within it, or within recoverySeconds before it, of this
        host's thread (its late periods come back to back, which the bridge takes for drift) or of
        the device's that left a gap (the bridge rides out a shorter one in its headroom, as it
        must: that is the path's work, and judged). */
    std::optional<Stall> disturbing (SampleRange range) const
    {
        const SampleRange reach { range.from - std::int64_t (recoverySeconds * rate), range.to };
        for (const auto& stall : stalls)
            if (disturbsTheDelay (stall) && reach.holds (stall.at))
                return stall;
        return std::nullopt;
    }

    /** Whether what came out at `at` lies within recoverySeconds of the end of a stall of the
        machine's that disturbs the delay (above). */
    bool disturbs (std::int64_t at) const
    {
        return std::any_of (stalls.begin(), stalls.end(), [&] (const Stall& stall) {
            return disturbsTheDelay (stall) && at >= stall.at &&
                at < stall.at + std::int64_t ((stall.milliseconds * 1.0e-3 + recoverySeconds) * rate);
        });
    }

    /** The first stall of `thread`'s that began within `range`, whatever it left: among the gaps
        a test counts, one of its own may make one. */
    std::optional<Stall> stalledWithin (SampleRange range, Thread thread) const
    {
        for (const auto& stall : stalls)
            if (stall.thread == thread && range.holds (stall.at))
                return stall;
        return std::nullopt;
    }

    /** "a stall of the machine's own: this host's thread 23.1 ms at 1.200 s" */
    std::string describe (const Stall& stall) const
    {
        return std::string ("a stall of the machine's own: ") +
            (stall.thread == Thread::host ? "this host's audio thread " : "the device's IO thread ") +
            juce::String (stall.milliseconds, 1).toStdString() + " ms at " + secondsOf (stall.at, rate) +
            (stall.thread == Thread::device && stall.leftAGap ? " (it left a gap)" : "");
    }

    /** Every stall of the machine: "this host's thread 23.1 ms at 1.200 s; the device's 5.2 ms at
        2.310 s", or "none" (and whether the device's were known). */
    std::string describe() const
    {
        juce::StringArray each;
        for (const auto& stall : stalls)
            each.add ((stall.thread == Thread::host ? "this host's thread " : "the device's ") +
                juce::String (stall.milliseconds, 1) + " ms at " + secondsOf (stall.at, rate));
        return (each.isEmpty() ? juce::String ("none") : each.joinIntoString ("; ")).toStdString() +
            (deviceStallsKnown ? "" : " (the device's not known)");
    }

private:
    static bool disturbsTheDelay (const Stall& stall) { return stall.thread == Thread::host || stall.leftAGap; }

    double rate;
    std::vector<Stall> stalls;
    bool deviceStallsKnown = false;
};

/** Whether the machine stalled a thread on top of its scripted stall: this host's thread slept
    longer than `scriptedMs` by more than a host stall, or the device's IO thread woke later than
    the scripted stall's length by more than a late wake-up, inside the scripted stall's span.
    Says so in a test's words; empty when it did not. */
inline std::string machineStalledOnTop (
    const juce::var& report, const ReportedEvent& event, double scriptedMs, double rate)
{
    if (! event.tookEffect())
        return {};
    if (event.kind == "hostStall")
    {
        const auto overMs = double (std::max<std::int64_t> (0, event.until - event.at)) / rate * 1.0e3;
        return overMs <= MachineStalls::hostStallMs
            ? std::string()
            : "the machine stalled this host's audio thread " + juce::String (overMs, 1).toStdString() +
                " ms on top of its scripted stall of " + juce::String (scriptedMs, 1).toStdString() + " ms";
    }
    double longest = 0.0;
    if (const auto* list = report["deviceStalls"].getArray())
        for (const auto& stall : *list)
            if (const auto at = juce::int64 (stall[0]); at >= event.at && (event.until < 0 || at <= event.until))
                longest = std::max (longest, double (stall[1]));
    return longest <= scriptedMs + MachineStalls::deviceStallMs
        ? std::string()
        : "the machine stalled the device's IO thread on top of its scripted " + event.kind + " of " +
            juce::String (scriptedMs, 1).toStdString() + " ms: it woke " + juce::String (longest, 1).toStdString() +
            " ms late";
}

} // namespace audio_quorvelin::host
