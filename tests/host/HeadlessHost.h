#pragma once

// A small VST3 host of our own. It loads a built plug-in bundle across the real VST3
// boundary (JUCE's VST3PluginFormat), plays it on a realtime audio thread of its own
// (SCHED_FIFO where the system allows it, as a DAW's) at a chosen rate and period (fixed or
// varying lengths, each handed on whole or as sub-blocks) while the main thread pumps the
// message loop, can set bypass, stall the audio thread, render offline, save and restore
// state, and writes the output to a WAV file with a report of what it measured.

#include "host/OutputGaps.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace audio_quorvelin::host
{

struct HeadlessHostReport;

/** What the system time of a process call's context says. */
enum class HostStamps
{
    period, // every call of a period carries the time at which the period's first sample is due
    none // no call carries a time
};

/** The stand-in device's scripted stalls, the second one and the pace after them
    (ScriptedDevice's io... members), in the session's seconds and milliseconds. */
struct DeviceStall
{
    double atSeconds = 0.0;
    double milliseconds = 0.0;
    double catchUpMillisecondsPerBlock = 0.0;
    struct Again
    {
        double afterMilliseconds = 0.0; // after the device is back on time from the first stall
        double milliseconds = 0.0;
    };
    std::optional<Again> again;
    struct Pace
    {
        double fromSeconds = 0.0;
        double millisecondsPerBlock = 0.0; // while it is behind its clock
    };
    std::optional<Pace> pace;
};

/** What a session scripts, each on the session's one time line: it begins at the first
    audible frame with timesFromFirstSound, else at the host's first process call. */
enum class ScriptedEventKind
{
    hostStall, // the host's audio thread sleeps (stallAtSeconds)
    messageThreadHold, // the message thread sleeps (holdMessageThreadAtSeconds)
    bypass, // bypass turned on (bypassAtSeconds)
    bypassOff, // and off again (bypassForSeconds)
    stop, // the caller's action (actionAtSeconds) presses the plug-in's Stop
    loopbackRate, // the caller's action moves the loopback device to a new rate
    editor, // the editor opens (editorScreenshotAtSeconds)
    deviceStall, // the stand-in device's IO thread stalls (deviceStall)
    deviceStallAgain, // and again (deviceStall->again)
    devicePace // and takes its scripted pace while behind (deviceStall->pace)
};
const char* toString (ScriptedEventKind kind); // "deviceStall"
juce::String describe (ScriptedEventKind kind); // "device stall"

/** Where one scripted event fell on the output: output samples, -1 for none. */
struct ScriptedEvent
{
    ScriptedEventKind kind = ScriptedEventKind::hostStall;
    std::int64_t dueSample = -1; // where the script put it (none: it follows another event)
    std::int64_t atSample = -1; // due when it took effect; none: it did not, within the session
    /** Due when it was over: the thread let go, the device back on time (none: not within the
        session); atSample for an event of a moment. */
    std::int64_t untilSample = -1;

    bool tookEffect() const { return atSample >= 0; }
};

struct HeadlessHostOptions
{
    /** The most frames a session holds (ten minutes at 192 kHz): the host keeps the whole output. */
    static constexpr double mostFrames = 600.0 * 192000.0;

    juce::File plugin; // the .vst3 bundle
    /** Makes the plug-in in this process instead of loading `plugin` across the VST3 boundary,
        and reads what the plug-in counted after the run: only so can this host see the
        plug-in's own figures. */
    std::function<std::unique_ptr<juce::AudioProcessor>()> makeInProcessPlugin;
    std::function<void (juce::AudioProcessor&, HeadlessHostReport&)> readInProcessPlugin;
    double sampleRate = 48000.0;
    int blockSize = 512; // the period the audio thread wakes for, and the most frames of one call
    bool varyBlockLengths = false; // period lengths 1..blockSize from a fixed pseudo-random sequence
    int subBlocks = 1; // each period is handed on as this many equal sub-blocks, called back to back
    bool randomSubBlocks = false; // ... or as up to four pseudo-random lengths that sum to it
    HostStamps hostStamps = HostStamps::period;
    bool realtimeScheduling = true; // SCHED_FIFO for the audio thread when the system allows it
    double seconds = 10.0;
    /** The session's times (`seconds` and every `...AtSeconds`) count from the first audible frame,
        not from the first period: the session plays until the plug-in first sounds (a restore,
        a scan, the input's start: whatever that takes on this machine), then `seconds` more.
        Without a sound within `firstSoundWithinSeconds` of the first period it ends there, and
        says so in the report's error. */
    bool timesFromFirstSound = false;
    double firstSoundWithinSeconds = 180.0;
    bool offline = false;
    juce::String layout = "stereo"; // "mono", "stereo" or "mono-stereo" (input-output)
    juce::File stateIn; // restored before prepare (StateToRestore::fromFile)
    juce::MemoryBlock stateBytes; // the plug-in's own state bytes, restored before prepare when no file is given
    bool restoreStateAfterPrepare = false; // restores after prepareToPlay instead, in Ardour's order
    /** Why the plug-in refused the state just restored to it (given as its own bytes), or
        nothing; a state refused ends the session before it plays. */
    std::function<juce::String (juce::AudioProcessor&, std::string_view pluginBytes)> whyStateRefused;
    juce::File stateOut; // saved after the run
    double bypassAtSeconds = -1.0;
    double bypassForSeconds = -1.0; // > 0: bypass is turned off again this long after it was turned on
    /** > 0: one process call of no samples (as a VST3 host flushes parameters with) before
        every this many periods, the first one included. */
    int emptyCallsEvery = 0;
    /** The sines the device sends (the stand-in device's), by which the output's steps are
        judged (fitKnownSines); none: by the output's own. */
    std::vector<double> knownSineHz;
    /** The pulses the device sends, taken out of the output before its steps are judged
        (measureOutputSteps); none by default. */
    KnownPulseShape knownPulses;
    /** The device sends clicks of its own (single frames at full level), which no count of
        steps tells from the plug-in's: the report then counts none and says so. */
    bool deviceSendsClicks = false;
    double actionAtSeconds = -1.0; // when the output has played this long, `action` runs on the message thread
    std::function<void()> action;
    ScriptedEventKind actionKind = ScriptedEventKind::stop; // what `action` does
    double stallAtSeconds = -1.0;
    double stallForSeconds = 0.0;
    double holdMessageThreadAtSeconds = -1.0; // when the output has played this long, the message thread ...
    double holdMessageThreadForSeconds = 0.0; // ... is held this long, dispatching nothing
    /** The stalls scripted into the stand-in devices (by the caller, through their device script),
        which count from the session's start on its time line (SessionTimeline.h) that the host
        shares with the devices, across the VST3 boundary too. */
    std::optional<DeviceStall> deviceStall;
    double stateCallsEverySeconds = 0.0; // > 0: another thread saves and restores while audio runs
    bool realtimeGuard = false; // count allocations and locks inside every process call but the first
    juce::File wav;
    juce::File editorScreenshot; // the plug-in's editor on the X display, as a PNG, while audio runs
    double editorScreenshotAtSeconds = 2.0; // the editor opens then, and is photographed once it has settled
    /** How long the editor's window may take to settle before its photograph; the session plays
        on meanwhile, past its end if it must, so that the plug-in shows a running session. */
    static constexpr double editorSettleSeconds = 60.0;
    /** How long past its end a session plays on while its message thread has yet to do what the
        script made due within it (a machine may hold that thread off for seconds). */
    static constexpr double lateEventsSeconds = 10.0;
    int editorStillFromPixels = 0; // what must be still is the window from this far down (above, a live indicator)
};

struct HeadlessHostReport
{
    bool loaded = false;
    juce::String error; // sentences: why the session failed or did not do all it was asked
    void addError (const juce::String& sentence);
    int latencySamples = 0;
    std::vector<std::pair<std::int64_t, int>> latencyChanges; // (output sample, reported latency) when it changed
    std::int64_t blocks = 0; // process calls
    std::int64_t periods = 0; // wakes of the audio thread
    std::int64_t samples = 0;
    double meanNanosecondsPerBlock = 0.0;
    double p99NanosecondsPerBlock = 0.0;
    double maxNanosecondsPerBlock = 0.0;
    double percentOfRealTime = 0.0;
    std::int64_t lateBlocks = 0; // periods whose calls ended after the period's deadline
    /** (output sample, ms) of each period called more than `hostStallThresholdMs` after it was
        due by this host's own fault: the host's own stalls, to set beside the gaps. Lateness
        the plug-in caused (its calls worked or waited past the next period's due time) is
        not counted. */
    std::vector<std::pair<std::int64_t, double>> hostStalls;
    static constexpr double hostStallThresholdMs = 2.0;
    /** (output sample, ms) of each wake-up of the stand-in device's IO thread that came more
        than 2 ms late (a scripted stall's included), as the device noted them on the session's
        time line: known when a device ran on it, across the VST3 boundary too. */
    std::vector<std::pair<std::int64_t, double>> deviceStalls;
    bool deviceStallsKnown = false;
    /** (output sample, ms) of each wake-up of the stand-in device's IO thread more than 4 ms past
        when its script woke it (a stall, a catch-up or a pace of its own aside): the machine's
        stalls of it, however far behind its clock the script keeps it, as the device noted them on
        the session's time line (known when deviceStallsKnown). */
    std::vector<std::pair<std::int64_t, double>> deviceLateWakes;
    /** Every event the session scripted, in the order of ScriptedEventKind. */
    std::vector<ScriptedEvent> scriptedEvents;
    /** The output sample the session's times count from: the first audible frame with
        timesFromFirstSound (-1 when none came), else 0. */
    std::int64_t sessionStartSample = 0;
    /** What the bridge's ring holds beyond what the host takes back to back, in ms, at the end
        (it grows after a shortfall): how long a stall it rides out. Known only in process. */
    double headroomMs = 0.0;
    /** Of that, how far behind its clock the device stands for good, its lag (ms): the headroom
        beyond it covers the device's jitter. Known only in process. */
    double deviceLagMs = 0.0;
    /** Every stall of either thread, by the output sample at which it began. */
    std::vector<ThreadStall> allStalls() const;
    std::vector<OutputGap> gaps; // after the first audible frame, anywhere (findOutputGaps)
    /** Steps at the first audible frame and at the gaps' edges, and clicks anywhere, against
        the known signal's largest step and a fade of the plug-in's set length
        (measureOutputSteps, within twice that of an edge). */
    OutputSteps steps;
    bool clicksCounted = true; // false: the device sends clicks of its own, and `steps.clicks` means nothing
    std::int64_t emptyCalls = 0; // process calls of no samples
    std::int64_t firstAudibleSample = -1;
    juce::String scheduling; // how the audio thread was scheduled, or why not as asked
    /** The plug-in's own count of output dropouts, known only when it ran in this process. */
    struct PluginDropouts
    {
        bool known = false;
        std::int64_t dropouts = 0;
        std::vector<std::pair<juce::String, std::int64_t>> blocksByCause;
    } pluginDropouts;
    /** The plug-in's status headline and its hosted plug-in's line after the run, as its editor
        and its diagnostics show them; known only when it ran in this process. */
    juce::String pluginHeadline, pluginHostedLine;
    std::uint64_t startHostTimeNs = 0; // monotonic clock when output sample 0 was due
    double sampleRate = 0.0; // of the output
    double callLatenessNs = 0.0; // how long after its due time the host called a block: the median
    double driftPpmEstimate = 0.0; // from the phase of the strongest output partial
    std::uint64_t guardAllocations = 0;
    std::uint64_t guardFrees = 0;
    std::uint64_t guardLocks = 0;
    bool guardActive = false;
    int editorWidth = 0; // of the editor the plug-in made, 0 when it made none
    int editorHeight = 0;
    bool editorScreenshotWritten = false;
    juce::AudioBuffer<float> output;

    juce::String toJson() const;
};

/** Writes `size` bytes to `file` in place of what it held, whole or not at all
    (replaceFileAtomically). Returns why it could not (the system's reason), or nothing. */
juce::String replaceFileWith (const juce::File& file, const void* data, std::size_t size);

/** Runs one session. Call on the message thread (the main thread of a program that made the
    message manager). */
HeadlessHostReport runHeadlessHost (const HeadlessHostOptions& options);

} // namespace audio_quorvelin::host
