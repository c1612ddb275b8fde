#include "host/HeadlessHost.h"

#include "host/LatenessBlame.h"
#include "host/RestoredState.h"
#include "input/ConcealmentFades.h"

#include "FixtureProcessors.h"
#include "coreaudio_hardware/SessionTimeline.h"
#include "files/AtomicFileReplacement.h"
#include "support/RealtimeGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

// The process's session time line, which the stand-in devices of the plug-in, in whichever module
// it is made, find by its name (coreaudio_hardware/SessionTimeline.h). One session a process.
extern "C"
{
    __attribute__ ((visibility ("default"), used))
    audio_quorvelin::coreaudio::SessionTimeline zyk_quorvelin_session_timeline;
}

namespace audio_quorvelin::host
{

namespace
{
using Clock = std::chrono::steady_clock;

juce::AudioProcessor::BusesLayout layoutFor (const juce::String& name)
{
    juce::AudioProcessor::BusesLayout layout;
    const auto in = name == "stereo" ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    const auto out = name == "mono" ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

/** Block lengths: the maximum, or a fixed pseudo-random walk through 1..maximum. */
struct BlockLengths
{
    int maximum;
    bool vary;
    std::uint32_t state = 0x2545f491u;

    int next() noexcept
    {
        if (! vary)
            return maximum;
        state = state * 1664525u + 1013904223u;
        return 1 + int ((state >> 8) % std::uint32_t (maximum));
    }
};

/** How one period is handed to the plug-in: whole, as equal sub-blocks, or as up to four
    pseudo-random lengths that sum to it (a fixed sequence, so runs repeat). */
struct SubBlocks
{
    static constexpr int most = 64;
    int count = 0;
    int lengths[most] {};

    static SubBlocks split (int period, int equalParts, bool random, std::uint32_t& state) noexcept
    {
        SubBlocks s;
        if (random)
        {
            state = state * 1664525u + 1013904223u;
            const int parts = std::min (period, 1 + int ((state >> 8) % 4u));
            int cuts[4] { 0, 0, 0, 0 };
            for (int i = 1; i < parts; ++i)
            {
                state = state * 1664525u + 1013904223u;
                cuts[i] = 1 + int ((state >> 8) % std::uint32_t (period - 1));
            }
            // At most three cuts, put in order in place: std::sort would do the same, but GCC 12
            // takes its path for more than sixteen elements as reachable on a four-element array.
            for (int i = 2; i < parts; ++i)
                for (int j = i; j > 1 && cuts[j - 1] > cuts[j]; --j)
                    std::swap (cuts[j - 1], cuts[j]);
            for (int i = 0; i < parts; ++i)
            {
                const int length = (i + 1 < parts ? cuts[i + 1] : period) - cuts[i];
                if (length > 0)
                    s.lengths[s.count++] = length;
            }
            return s;
        }
        const int parts = std::clamp (equalParts, 1, std::min (period, most));
        for (int i = 0; i < parts; ++i)
            s.lengths[s.count++] = period / parts + (i < period % parts ? 1 : 0);
        return s;
    }
};

/** Asks for SCHED_FIFO on the calling thread, as a DAW's audio thread runs; says what it got. */
juce::String scheduleRealtime (bool wanted)
{
    if (! wanted)
        return "normal scheduling (as asked)";
    sched_param parameter {};
    parameter.sched_priority = std::min (sched_get_priority_max (SCHED_FIFO), 70);
    if (const int error = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameter); error != 0)
        return "normal scheduling (SCHED_FIFO refused: " + juce::String (std::strerror (error)) + ")";
    return "SCHED_FIFO priority " + juce::String (parameter.sched_priority);
}

/** This thread's CPU time and how often it has given the CPU up of its own accord (waited on
    a lock, slept, blocked in a system call): read around the plug-in's calls, they tell a
    plug-in that worked or waited there from a thread the system did not run. */
struct ThreadUsage
{
    std::int64_t cpuNs = 0;
    long voluntarySwitches = 0;

    static ThreadUsage now()
    {
        ThreadUsage usage;
        timespec cpu {};
        if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            usage.cpuNs = std::int64_t (cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
        rusage own {};
        if (getrusage (RUSAGE_THREAD, &own) == 0)
            usage.voluntarySwitches = own.ru_nvcsw;
        return usage;
    }
};

/** What a VST3 host's process context says of the block: only its system time, which is
    when the block's first sample is due on this host's paced clock (the monotonic clock, the
    time base of the devices' timestamps), not when the call happened to come. */
class BlockPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (timeInSamples); // JUCE's VST3 hosting requires it of every position
        if (hostTimeNs != 0)
            info.setHostTimeNs (hostTimeNs);
        return info;
    }

    std::uint64_t hostTimeNs = 0; // 0: none (an offline render is not paced)
    std::int64_t timeInSamples = 0; // the block's first sample on the host's timeline
};

std::int64_t nanosecondsOf (Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (time.time_since_epoch()).count();
}

class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& pluginIn, const HeadlessHostOptions& optionsIn, HeadlessHostReport& reportIn,
        coreaudio::SessionTimeline& timelineIn)
        : plugin (pluginIn)
        , options (optionsIn)
        , report (reportIn)
        , timeline (timelineIn)
    {
        const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        io.setSize (channels, options.blockSize);
        midi.ensureSize (4096);
        const auto sessionSamples = std::int64_t (options.seconds * options.sampleRate);
        if (options.timesFromFirstSound)
        {
            end = std::int64_t (options.firstSoundWithinSeconds * options.sampleRate);
            total = end + sessionSamples;
            origin.store (-1);
        }
        else
            total = end = sessionSamples;
        // Room to play on while the message thread catches up with the script (below), within the
        // most a session holds.
        const auto room = options.editorScreenshot != juce::File()
            ? HeadlessHostOptions::editorSettleSeconds + HeadlessHostOptions::lateEventsSeconds
            : HeadlessHostOptions::lateEventsSeconds;
        total = std::max (total,
            std::min (
                total + std::int64_t (room * options.sampleRate), std::int64_t (HeadlessHostOptions::mostFrames)));
        report.output.setSize (plugin.getTotalNumOutputChannels(), int (total));
        // Written now, so that the audio thread never takes a first-touch page fault on it:
        // one that waits on the process's memory map while the message thread maps a hosted
        // plug-in stalls the thread for as long as that takes.
        for (int c = 0; c < report.output.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (report.output.getWritePointer (c), 0.0f, report.output.getNumSamples());
        durations.resize (size_t (total + 1)); // touched now, kept as capacity
        durations.clear();
        latenesses.resize (size_t (total + 1));
        latenesses.clear();
        report.hostStalls.reserve (4096);
    }

    void start()
    {
        plugin.setPlayHead (&playHead);
        thread = std::thread ([this] { run(); });
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
        plugin.setPlayHead (nullptr);
    }
    bool finished() const { return done.load(); }
    /** Seconds of the session's time line: of output played, from the first audible frame with
        timesFromFirstSound (-1 before it). */
    double sessionSeconds() const
    {
        const auto from = origin.load();
        return from < 0 ? -1.0 : double (rendered.load() - from) / options.sampleRate;
    }
    /** The session does not end while the message thread has yet to do `count` scripted events
        due within it (the editor's photograph among them): it plays on past its end, to the most
        it could play, however late the machine lets that thread run. */
    void awaitEvents (int count) { pendingEvents.store (count); }
    void eventDone() { pendingEvents.fetch_sub (1); }
    /** The output sample the session's times count from, or -1 while it waits for the first sound. */
    std::int64_t timesOrigin() const { return origin.load(); }
    std::int64_t renderedSamples() const { return rendered.load(); }

    std::vector<std::int64_t> durations;
    /** Where the scripted stall of this thread took effect and how long it slept; read once the
        thread has ended. */
    std::int64_t stalledAt = -1;
    double stalledSeconds = 0.0;

private:
    void run()
    {
        report.scheduling = scheduleRealtime (options.realtimeScheduling && ! options.offline);
        BlockLengths lengths { options.blockSize, options.varyBlockLengths };
        std::uint32_t subBlockState = 0x9e3779b9u;
        const auto startTime = Clock::now();
        report.sampleRate = options.sampleRate;
        report.startHostTimeNs = std::uint64_t (nanosecondsOf (startTime));
        // Without a wait for the first sound, the session's time line begins with the first call.
        if (! options.timesFromFirstSound)
            timeline.begin (nanosecondsOf (startTime));
        std::int64_t position = 0;
        bool stalled = false;
        LatenessBlame blame;
        // When the sample at `at` is due on the paced clock; a stall moves every later sample.
        const auto dueAt = [&] (std::int64_t at) {
            return startTime +
                std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (
                    double (at) / options.sampleRate + (stalled ? options.stallForSeconds : 0.0)));
        };
        for (;;)
        {
            // Nothing is due before the session has begun (its first sound, when it waits for one).
            const auto until = pendingEvents.load() > 0 && origin.load() >= 0 ? total : end;
            if (position >= until)
                break;
            const auto from = origin.load (std::memory_order_relaxed);
            const double now = from < 0 ? -1.0 : double (position - from) / options.sampleRate;
            if (! stalled && options.stallAtSeconds >= 0.0 && now >= options.stallAtSeconds)
            {
                stalled = true;
                stalledAt = position;
                const auto asleep = Clock::now();
                std::this_thread::sleep_for (std::chrono::duration<double> (options.stallForSeconds));
                stalledSeconds = std::chrono::duration<double> (Clock::now() - asleep).count();
            }
            const int period = int (std::min<std::int64_t> (lengths.next(), until - position));
            const auto due = dueAt (position);
            const auto woke = Clock::now();
            if (! options.offline) // an offline render is not paced: nothing is late
            {
                const auto lateNs = double (std::chrono::duration_cast<std::chrono::nanoseconds> (woke - due).count());
                latenesses.push_back (lateNs);
                if (const auto ownNs = blame.hostPartOf (lateNs);
                    ownNs > HeadlessHostReport::hostStallThresholdMs * 1.0e6 &&
                    report.hostStalls.size() < report.hostStalls.capacity())
                    report.hostStalls.emplace_back (position, ownNs * 1.0e-6);
            }
            const auto stamp = options.offline || options.hostStamps == HostStamps::none
                ? std::uint64_t (0)
                : std::uint64_t (std::chrono::duration_cast<std::chrono::nanoseconds> (due.time_since_epoch()).count());

            const auto parts = SubBlocks::split (period, options.subBlocks, options.randomSubBlocks, subBlockState);
            const auto usageBefore = ThreadUsage::now();
            const auto callsStart = Clock::now();
            if (options.emptyCallsEvery > 0 && report.periods % options.emptyCallsEvery == 0)
            {
                processSubBlock (position, 0, stamp);
                ++report.emptyCalls;
            }
            for (int part = 0; part < parts.count; ++part)
                processSubBlock (position, parts.lengths[part], stamp);
            const auto usageAfter = ThreadUsage::now();
            const auto callsEnd = Clock::now();
            blame.callsRan (
                double (std::chrono::duration_cast<std::chrono::nanoseconds> (callsEnd - callsStart).count()),
                double (usageAfter.cpuNs - usageBefore.cpuNs),
                usageAfter.voluntarySwitches != usageBefore.voluntarySwitches, callsEnd > dueAt (position));
            ++report.periods;

            if (! options.offline)
            {
                const auto deadline = dueAt (position);
                if (Clock::now() > deadline)
                    ++report.lateBlocks;
                else
                    std::this_thread::sleep_until (deadline);
            }
        }
        report.samples = position;
        // The median: a loaded machine's few long stalls would pull a mean far from the
        // moment at which the host usually calls.
        if (! latenesses.empty())
        {
            std::nth_element (
                latenesses.begin(), latenesses.begin() + std::ptrdiff_t (latenesses.size() / 2), latenesses.end());
            report.callLatenessNs = latenesses[latenesses.size() / 2];
        }
        done.store (true);
    }

    /** With timesFromFirstSound: once output [position, position + n) holds the first audible
        frame (as findFirstAudibleFrame finds it), the session's times count from it, and the
        session ends `seconds` after it. */
    void startTimesAtFirstSound (std::int64_t position, int n) noexcept
    {
        for (int frame = 0; frame < n; ++frame)
            for (int c = 0; c < report.output.getNumChannels(); ++c)
                if (std::abs (report.output.getSample (c, int (position) + frame)) > audibleLevel)
                {
                    origin.store (position + frame);
                    // The session's time line begins when this frame was due (no stall of this
                    // thread comes before it: its time counts from here).
                    timeline.begin (std::int64_t (report.startHostTimeNs) +
                        std::int64_t (double (position + frame) / options.sampleRate * 1.0e9));
                    end = std::min (total, position + frame + std::int64_t (options.seconds * options.sampleRate));
                    return;
                }
    }

    /** One process call of `n` frames at `position`, which it advances. */
    void processSubBlock (std::int64_t& position, int n, std::uint64_t stamp)
    {
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), n);
        block.clear();
        midi.clear();
        playHead.timeInSamples = position;
        playHead.hostTimeNs = stamp;
        const auto before = Clock::now();
        // JUCE's VST3 hosting (this host's side of the boundary) sizes its channel lists
        // on the first call after prepare; every later call is guarded.
        if (options.realtimeGuard && report.blocks > 0)
        {
            test::RealtimeGuard::Scope scope ("the plug-in's VST3 process call");
            plugin.processBlock (block, midi);
            const auto seen = scope.finish();
            report.guardAllocations += seen.allocations;
            report.guardFrees += seen.frees;
            report.guardLocks += seen.locks;
        }
        else
            plugin.processBlock (block, midi);
        durations.push_back (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - before).count());

        for (int c = 0; c < report.output.getNumChannels(); ++c)
            report.output.copyFrom (c, int (position), block, c, 0, n);
        if (origin.load (std::memory_order_relaxed) < 0)
            startTimesAtFirstSound (position, n);
        position += n;
        rendered.store (position);
        ++report.blocks;
    }

    juce::AudioProcessor& plugin;
    BlockPlayHead playHead;
    const HeadlessHostOptions& options;
    HeadlessHostReport& report;
    coreaudio::SessionTimeline& timeline;
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
    std::int64_t total = 0; // the most the session plays
    std::int64_t end = 0; // where it ends: where the first sound is due at the latest, until it comes
    std::atomic<std::int64_t> origin { 0 }; // where the session's times count from
    std::vector<double> latenesses;
    std::atomic<std::int64_t> rendered { 0 };
    std::atomic<int> pendingEvents { 0 };
    std::atomic<bool> done { false };
    std::thread thread;
};

/** Where a moment of the monotonic clock falls on the output: the output sample due then. From
    the host's scripted stall on, every sample is due that much later. */
struct OutputTimes
{
    std::int64_t startNs = 0;
    double rate = 0.0;
    std::int64_t stallFrom = -1;
    double stallSeconds = 0.0;

    std::int64_t sampleAt (std::int64_t ns) const
    {
        auto sample = (double (ns) - double (startNs)) * 1.0e-9 * rate;
        if (stallFrom >= 0 && sample > double (stallFrom))
            sample = std::max (double (stallFrom), sample - stallSeconds * rate);
        // Whatever a device noted (one of another build's may note anything), kept in range.
        return std::int64_t (std::floor (std::clamp (sample, -1.0e15, 1.0e15)));
    }
};

/** What the message thread did of the script, by the output sample rendered when it did it. */
struct MessageThreadEvents
{
    std::int64_t actionAt = -1, holdAt = -1, holdUntil = -1, editorAt = -1, editorUntil = -1, bypassAt = -1,
                 bypassOffAt = -1;
};

/** Every event the session scripted, where it fell on the output, and the devices' late wake-ups
    as they noted them on the session's time line. */
void reportScriptedEvents (const HeadlessHostOptions& options, const AudioThread& audio,
    const MessageThreadEvents& done, const coreaudio::SessionTimeline& timeline, HeadlessHostReport& report)
{
    const auto origin = audio.timesOrigin();
    report.sessionStartSample = origin;
    const OutputTimes times { std::int64_t (report.startHostTimeNs), options.sampleRate, audio.stalledAt,
        options.stallForSeconds };
    const auto dueAfter = [&] (std::int64_t from, double seconds) {
        return from < 0 ? std::int64_t (-1) : from + std::int64_t (std::llround (seconds * options.sampleRate));
    };
    const auto add = [&] (ScriptedEventKind kind, std::int64_t due, std::int64_t at, std::int64_t until) {
        report.scriptedEvents.push_back ({ kind, due, at, at < 0 ? -1 : until });
    };
    using Kind = ScriptedEventKind;
    if (options.stallAtSeconds >= 0.0)
        add (Kind::hostStall, dueAfter (origin, options.stallAtSeconds), audio.stalledAt,
            audio.stalledAt +
                std::max<std::int64_t> (
                    0, std::int64_t ((audio.stalledSeconds - options.stallForSeconds) * options.sampleRate)));
    if (options.holdMessageThreadAtSeconds >= 0.0)
        add (Kind::messageThreadHold, dueAfter (origin, options.holdMessageThreadAtSeconds), done.holdAt,
            done.holdUntil);
    if (options.bypassAtSeconds >= 0.0)
        add (Kind::bypass, dueAfter (origin, options.bypassAtSeconds), done.bypassAt, done.bypassAt);
    if (options.bypassAtSeconds >= 0.0 && options.bypassForSeconds > 0.0)
        add (Kind::bypassOff, dueAfter (done.bypassAt, options.bypassForSeconds), done.bypassOffAt, done.bypassOffAt);
    if (options.action && options.actionAtSeconds >= 0.0)
        add (options.actionKind, dueAfter (origin, options.actionAtSeconds), done.actionAt, done.actionAt);
    if (options.editorScreenshot != juce::File())
        add (Kind::editor, dueAfter (origin, options.editorScreenshotAtSeconds), done.editorAt, done.editorUntil);

    // The devices' events, on the clock they share with this host.
    const auto sessionStartNs = timeline.startNanoseconds();
    const auto dueOnTimeline = [&] (double seconds) {
        return sessionStartNs == 0 ? std::int64_t (-1)
                                   : times.sampleAt (sessionStartNs + std::int64_t (seconds * 1.0e9));
    };
    const auto addDeviceEvent = [&] (Kind kind, coreaudio::SessionTimeline::DeviceEvent event, std::int64_t due) {
        const auto span = timeline.span (event);
        add (kind, due, span.fromNanoseconds != 0 ? times.sampleAt (span.fromNanoseconds) : -1,
            span.toNanoseconds != 0 ? times.sampleAt (span.toNanoseconds) : -1);
    };
    using DeviceEvent = coreaudio::SessionTimeline::DeviceEvent;
    if (const auto& stall = options.deviceStall; stall.has_value())
    {
        addDeviceEvent (Kind::deviceStall, DeviceEvent::stall, dueOnTimeline (stall->atSeconds));
        if (stall->again.has_value())
            addDeviceEvent (Kind::deviceStallAgain, DeviceEvent::stallAgain, -1);
        if (stall->pace.has_value())
            addDeviceEvent (Kind::devicePace, DeviceEvent::pace, dueOnTimeline (stall->pace->fromSeconds));
    }
    report.deviceStallsKnown = timeline.devicesStarted() > 0;
    for (const auto& wakeup : timeline.lateWakeups())
        report.deviceStalls.emplace_back (
            times.sampleAt (wakeup.dueNanoseconds), double (wakeup.lateMicroseconds) * 1.0e-3);
    for (const auto& wakeup : timeline.machineLateWakes())
        report.deviceLateWakes.emplace_back (
            times.sampleAt (wakeup.dueNanoseconds), double (wakeup.lateMicroseconds) * 1.0e-3);
}

void summariseDurations (
    std::vector<std::int64_t> durations, const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    if (durations.empty())
        return;
    double sum = 0.0;
    for (auto d : durations)
        sum += double (d);
    std::sort (durations.begin(), durations.end());
    report.meanNanosecondsPerBlock = sum / double (durations.size());
    report.p99NanosecondsPerBlock = double (durations[std::min (durations.size() - 1, durations.size() * 99 / 100)]);
    report.maxNanosecondsPerBlock = double (durations.back());
    const double audioNs = double (report.samples) / options.sampleRate * 1.0e9;
    report.percentOfRealTime = audioNs > 0.0 ? 100.0 * sum / audioNs : 0.0;
}

} // namespace

namespace
{
/** Photographs `area` of the X display into `file` with ImageMagick's import. Returns why it
    could not, or nothing. */
juce::String photograph (juce::Rectangle<int> area, const juce::File& file)
{
    juce::ChildProcess import;
    file.deleteFile();
    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop",
            juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) +
                "+" + juce::String (area.getY()),
            file.getFullPathName() }))
        return "ImageMagick's import could not be started";
    // A bound for a hang, not a time it takes (a few tenths of a second on a loaded machine).
    if (! import.waitForProcessToFinish (120000))
        return "ImageMagick's import did not finish within two minutes";
    if (const auto output = import.readAllProcessOutput().trim(); import.getExitCode() != 0)
        return "ImageMagick's import ended with status " + juce::String (import.getExitCode()) +
            (output.isEmpty() ? juce::String() : " (" + output.upToFirstOccurrenceOf ("\n", false, false) + ")");
    return file.existsAsFile() ? juce::String() : juce::String ("import wrote nothing");
}

/** Whether two photographs are alike from row `fromRow` down. */
bool samePixels (const juce::Image& a, const juce::Image& b, int fromRow)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = size_t (first.width * first.pixelStride);
    for (int y = std::min (fromRow, first.height); y < first.height; ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}
} // namespace

/** Opens the plug-in's editor in a window of its own, as a host does, and photographs the window
    from the X display (the plug-in draws into a native child window that only the display holds)
    once what it shows has settled: two photographs a quarter of a second apart alike from
    editorStillFromPixels down (its meters still, its buttons as the plug-in's state leaves them),
    however long a busy machine takes to get there, up to editorSettleSeconds; then closes it. Says
    in the report's error why there is no photograph, or that the window never settled. */
void screenshotEditor (juce::AudioProcessor& plugin, const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        report.addError ("The plug-in made no editor, so there is no screenshot for " +
            options.editorScreenshot.getFullPathName() + ".");
        return;
    }
    report.editorWidth = editor->getWidth();
    report.editorHeight = editor->getHeight();
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto giveUp = Clock::now() + std::chrono::duration<double> (HeadlessHostOptions::editorSettleSeconds);
    juce::Image previous;
    juce::String failure;
    for (;;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
        failure = photograph (editor->getScreenBounds(), options.editorScreenshot);
        if (failure.isNotEmpty())
            break;
        auto shot = juce::ImageFileFormat::loadFrom (options.editorScreenshot);
        if (samePixels (shot, previous, options.editorStillFromPixels))
            break;
        if (Clock::now() > giveUp)
        {
            failure = "what it showed had not settled after " +
                juce::String (HeadlessHostOptions::editorSettleSeconds) +
                " s (two photographs a quarter of a second apart still differed)";
            break;
        }
        previous = std::move (shot);
    }
    report.editorScreenshotWritten = failure.isEmpty();
    if (! report.editorScreenshotWritten)
        report.addError ("The editor's window could not be photographed into " +
            options.editorScreenshot.getFullPathName() + ": " + failure + ".");
    editor.reset();
}

juce::String replaceFileWith (const juce::File& file, const void* data, std::size_t size)
{
    const auto result = replaceFileAtomically (
        file.getFullPathName().toStdString(), std::string_view (static_cast<const char*> (data), size));
    if (result.replaced())
        return {};
    return result.errorNumber != 0 ? juce::String (std::strerror (result.errorNumber))
                                   : juce::String ("the file system refused it");
}

const char* toString (ScriptedEventKind kind)
{
    switch (kind)
    {
        case ScriptedEventKind::hostStall: return "hostStall";
        case ScriptedEventKind::messageThreadHold: return "messageThreadHold";
        case ScriptedEventKind::bypass: return "bypass";
        case ScriptedEventKind::bypassOff: return "bypassOff";
        case ScriptedEventKind::stop: return "stop";
        case ScriptedEventKind::loopbackRate: return "loopbackRate";
        case ScriptedEventKind::editor: return "editor";
        case ScriptedEventKind::deviceStall: return "deviceStall";
        case ScriptedEventKind::deviceStallAgain: return "deviceStallAgain";
        case ScriptedEventKind::devicePace: return "devicePace";
    }
    return "unknown";
}

juce::String describe (ScriptedEventKind kind)
{
    switch (kind)
    {
        case ScriptedEventKind::hostStall: return "host stall";
        case ScriptedEventKind::messageThreadHold: return "message thread held";
        case ScriptedEventKind::bypass: return "bypass";
        case ScriptedEventKind::bypassOff: return "bypass off";
        case ScriptedEventKind::stop: return "Stop";
        case ScriptedEventKind::loopbackRate: return "loopback rate changed";
        case ScriptedEventKind::editor: return "editor";
        case ScriptedEventKind::deviceStall: return "device stall";
        case ScriptedEventKind::deviceStallAgain: return "device stall again";
        case ScriptedEventKind::devicePace: return "device pace";
    }
    return "unknown";
}

void HeadlessHostReport::addError (const juce::String& sentence) { error << (error.isEmpty() ? "" : " ") << sentence; }

namespace
{
/** The plug-in across the VST3 boundary, with its state in the form JUCE's VST3 host keeps. */
std::unique_ptr<juce::AudioProcessor> loadVst3 (const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, options.plugin.getFullPathName());
    if (types.isEmpty())
    {
        report.error = "No VST3 plug-in was found in " + options.plugin.getFullPathName();
        return nullptr;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], options.sampleRate, options.blockSize, error);
    if (plugin == nullptr)
        report.error = "The plug-in could not be made: " + error;
    return plugin;
}

/** The state to restore: --state-in's file, or the state bytes given; nothing, with the reason
    in the report's error, when the file is not one the host restores. */
std::optional<StateToRestore> stateToRestore (const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    const bool inProcess = static_cast<bool> (options.makeInProcessPlugin);
    if (options.stateIn == juce::File())
        return StateToRestore::ofPluginBytes (options.stateBytes, inProcess);
    juce::String why;
    auto state = StateToRestore::fromFile (options.stateIn, inProcess, why);
    if (! state.has_value())
        report.addError (why);
    return state;
}

/** Saves the plug-in's state where --state-out asks; says in the report's error why it could not. */
void saveState (juce::AudioProcessor& plugin, const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    if (options.stateOut == juce::File())
        return;
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    if (const auto failure = replaceFileWith (options.stateOut, saved.getData(), saved.getSize()); failure.isNotEmpty())
        report.addError (
            "The plug-in's state could not be written to " + options.stateOut.getFullPathName() + ": " + failure + ".");
}

/** Writes the output to the WAV file in place of what it held; says in the report's error why it
    could not. */
void writeWav (const HeadlessHostOptions& options, HeadlessHostReport& report)
{
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::MemoryOutputStream>();
    auto* bytes = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), options.sampleRate, unsigned (report.output.getNumChannels()), 32, {}, 0));
    juce::String failure = writer == nullptr ? juce::String ("JUCE's WAV writer refused the output's format") : "";
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (report.output, 0, report.output.getNumSamples());
        writer->flush(); // the header's sizes
        failure = replaceFileWith (options.wav, bytes->getData(), bytes->getDataSize());
    }
    if (failure.isNotEmpty())
        report.addError ("The output could not be written to " + options.wav.getFullPathName() + ": " + failure + ".");
}
} // namespace

HeadlessHostReport runHeadlessHost (const HeadlessHostOptions& options)
{
    HeadlessHostReport report;
    auto& timeline = zyk_quorvelin_session_timeline;
    auto plugin = options.makeInProcessPlugin ? options.makeInProcessPlugin() : loadVst3 (options, report);
    if (plugin == nullptr)
    {
        if (report.error.isEmpty())
            report.error = "The plug-in could not be made in this process.";
        return report;
    }
    report.loaded = true;
    if (! plugin->setBusesLayout (layoutFor (options.layout)))
    {
        report.error = "The plug-in refused the " + options.layout + " layout.";
        return report;
    }

    const auto state = stateToRestore (options, report);
    if (! state.has_value())
        return report;
    const auto handedOver = state->handedOver();
    const auto restore = [&] {
        plugin->setStateInformation (handedOver.data(), int (handedOver.size()));
        if (const auto why =
                options.whyStateRefused ? options.whyStateRefused (*plugin, state->pluginBytes()) : juce::String();
            why.isNotEmpty())
            report.addError ("The plug-in refused the state " +
                (options.stateIn != juce::File() ? "in " + options.stateIn.getFullPathName()
                                                 : juce::String ("it was configured with")) +
                ": " + why);
    };
    // A state refused ends the session before it plays; what the plug-in holds then is saved.
    if (! handedOver.empty() && ! options.restoreStateAfterPrepare)
        restore();
    if (report.error.isNotEmpty())
    {
        saveState (*plugin, options, report);
        return report;
    }

    plugin->setNonRealtime (options.offline);
    plugin->prepareToPlay (options.sampleRate, options.blockSize);
    if (! handedOver.empty() && options.restoreStateAfterPrepare)
        restore();
    if (report.error.isNotEmpty())
    {
        plugin->releaseResources();
        saveState (*plugin, options, report);
        return report;
    }

    AudioThread audio (*plugin, options, report, timeline);
    std::atomic<bool> stopStateCalls { false }, stateCallsEnded { false };
    std::thread stateCalls;
    if (options.stateCallsEverySeconds > 0.0)
        stateCalls = std::thread ([&] {
            while (! stopStateCalls.load())
            {
                juce::MemoryBlock saved;
                plugin->getStateInformation (saved);
                std::this_thread::sleep_for (std::chrono::duration<double> (options.stateCallsEverySeconds));
            }
            stateCallsEnded.store (true);
        });

    // What the message thread must do within the session: every event the script made due before
    // its end.
    const bool hasAction = options.action && options.actionAtSeconds >= 0.0;
    const bool unbypassWithin = options.bypassAtSeconds >= 0.0 && options.bypassForSeconds > 0.0 &&
        options.bypassAtSeconds + options.bypassForSeconds < options.seconds;
    audio.awaitEvents (int (hasAction) + int (options.holdMessageThreadAtSeconds >= 0.0) +
        int (options.bypassAtSeconds >= 0.0) + int (unbypassWithin) + int (options.editorScreenshot != juce::File()));
    audio.start();
    bool bypassed = false, unbypassed = false, acted = false, held = false;
    double bypassedAtSeconds = 0.0;
    bool editorShown = false;
    MessageThreadEvents done;
    while (! audio.finished())
    {
        if (! acted && hasAction && audio.sessionSeconds() >= options.actionAtSeconds)
        {
            acted = true;
            done.actionAt = audio.renderedSamples();
            options.action();
            audio.eventDone();
        }
        if (! held && options.holdMessageThreadAtSeconds >= 0.0 &&
            audio.sessionSeconds() >= options.holdMessageThreadAtSeconds)
        {
            held = true;
            done.holdAt = audio.renderedSamples();
            audio.eventDone();
            std::this_thread::sleep_for (std::chrono::duration<double> (options.holdMessageThreadForSeconds));
            done.holdUntil = audio.renderedSamples();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (! editorShown && options.editorScreenshot != juce::File() &&
            audio.sessionSeconds() >= options.editorScreenshotAtSeconds)
        {
            editorShown = true;
            done.editorAt = audio.renderedSamples();
            screenshotEditor (*plugin, options, report);
            done.editorUntil = audio.renderedSamples();
            audio.eventDone();
        }
        if (const auto latency = plugin->getLatencySamples();
            report.latencyChanges.empty() || report.latencyChanges.back().second != latency)
            report.latencyChanges.emplace_back (audio.renderedSamples(), latency);
        if (! bypassed && options.bypassAtSeconds >= 0.0 && audio.sessionSeconds() >= options.bypassAtSeconds)
        {
            bypassed = true;
            bypassedAtSeconds = audio.sessionSeconds();
            done.bypassAt = audio.renderedSamples();
            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (1.0f);
            audio.eventDone();
        }
        if (bypassed && ! unbypassed && options.bypassForSeconds > 0.0 &&
            audio.sessionSeconds() >= bypassedAtSeconds + options.bypassForSeconds)
        {
            unbypassed = true;
            done.bypassOffAt = audio.renderedSamples();
            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (0.0f);
            if (unbypassWithin)
                audio.eventDone();
        }
    }
    audio.join();
    // The output holds what played: a session timed from its first sound ends before the most it
    // could have played.
    report.output.setSize (report.output.getNumChannels(), int (report.samples), true, false, true);
    if (options.timesFromFirstSound && audio.timesOrigin() < 0)
        report.addError ("No frame of the output was audible within " + juce::String (options.firstSoundWithinSeconds) +
            " s of the first period, so the session's times never began.");
    stopStateCalls.store (true);
    if (stateCalls.joinable())
    {
        // JUCE's VST3 host takes the message manager lock for a state call, and this thread
        // grants it only while it dispatches: it goes on dispatching until the last call has
        // returned (joining at once could wait for ever on a call that waits for this thread).
        while (! stateCallsEnded.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        stateCalls.join();
    }

    report.latencySamples = plugin->getLatencySamples();
    if (options.readInProcessPlugin)
        options.readInProcessPlugin (*plugin, report);
    plugin->releaseResources();
    saveState (*plugin, options, report);
    plugin.reset();
    // The plug-in's devices have stopped: what they noted on the time line is whole.
    reportScriptedEvents (options, audio, done, timeline, report);

    report.guardActive = options.realtimeGuard && test::RealtimeGuard::catchesMalloc();
    summariseDurations (std::move (audio.durations), options, report);
    report.firstAudibleSample = findFirstAudibleFrame (report.output);
    if (report.firstAudibleSample >= 0)
        report.gaps = findOutputGaps (report.output, report.firstAudibleSample);
    report.steps = measureOutputSteps (report.output, report.firstAudibleSample, report.gaps,
        ConcealmentFades::fadeSamples, 2 * ConcealmentFades::fadeSamples,
        fitKnownSines (report.output, report.firstAudibleSample, options.sampleRate, options.knownSineHz),
        options.knownPulses);
    report.clicksCounted = ! options.deviceSendsClicks;
    const auto skip = std::max<std::int64_t> (report.firstAudibleSample, 0) + std::int64_t (options.sampleRate / 2);
    if (report.output.getNumChannels() > 0)
        report.driftPpmEstimate = estimateDriftPpm (report.output, 0, options.sampleRate, 440.0, skip);

    if (options.wav != juce::File())
        writeWav (options, report);
    return report;
}

std::vector<ThreadStall> HeadlessHostReport::allStalls() const
{
    std::vector<ThreadStall> stalls;
    for (const auto& [sample, ms] : hostStalls)
        stalls.push_back ({ ThreadStall::Thread::host, sample, ms });
    for (const auto& [sample, ms] : deviceStalls)
        stalls.push_back ({ ThreadStall::Thread::device, sample, ms });
    return stalls;
}

juce::String HeadlessHostReport::toJson() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("loaded", loaded);
    object->setProperty ("error", error);
    object->setProperty ("latencySamples", latencySamples);
    juce::Array<juce::var> changes;
    for (const auto& [sample, latency] : latencyChanges)
        changes.add (juce::Array<juce::var> { juce::var (juce::int64 (sample)), juce::var (latency) });
    object->setProperty ("latencyChanges", changes);
    object->setProperty ("blocks", juce::int64 (blocks));
    object->setProperty ("samples", juce::int64 (samples));
    object->setProperty ("meanNanosecondsPerBlock", meanNanosecondsPerBlock);
    object->setProperty ("p99NanosecondsPerBlock", p99NanosecondsPerBlock);
    object->setProperty ("maxNanosecondsPerBlock", maxNanosecondsPerBlock);
    object->setProperty ("percentOfRealTime", percentOfRealTime);
    object->setProperty ("lateBlocks", juce::int64 (lateBlocks));
    object->setProperty ("periods", juce::int64 (periods));
    object->setProperty ("scheduling", scheduling);
    juce::Array<juce::var> gapList, stallList;
    for (const auto& gap : gaps)
        gapList.add (
            juce::Array<juce::var> { juce::var (juce::int64 (gap.start)), juce::var (juce::int64 (gap.length)) });
    for (const auto& [sample, ms] : hostStalls)
        stallList.add (juce::Array<juce::var> { juce::var (juce::int64 (sample)), juce::var (ms) });
    object->setProperty ("gaps", gapList);
    object->setProperty ("hostStalls", stallList);
    if (deviceStallsKnown)
    {
        juce::Array<juce::var> deviceList;
        for (const auto& [sample, ms] : deviceStalls)
            deviceList.add (juce::Array<juce::var> { juce::var (juce::int64 (sample)), juce::var (ms) });
        object->setProperty ("deviceStalls", deviceList);
        juce::Array<juce::var> lateWakeList;
        for (const auto& [sample, ms] : deviceLateWakes)
            lateWakeList.add (juce::Array<juce::var> { juce::var (juce::int64 (sample)), juce::var (ms) });
        object->setProperty ("deviceLateWakes", lateWakeList);
    }
    if (pluginDropouts.known)
    {
        object->setProperty ("headroomMs", headroomMs);
        object->setProperty ("deviceLagMs", deviceLagMs);
    }
    // An output sample, or null where there is none.
    const auto sample = [] (std::int64_t at) { return at < 0 ? juce::var() : juce::var (juce::int64 (at)); };
    juce::Array<juce::var> events;
    for (const auto& event : scriptedEvents)
    {
        auto* each = new juce::DynamicObject();
        each->setProperty ("event", juce::String (toString (event.kind)));
        each->setProperty ("due", sample (event.dueSample));
        each->setProperty ("at", sample (event.atSample));
        each->setProperty ("until", sample (event.untilSample));
        events.add (juce::var (each));
    }
    object->setProperty ("scriptedEvents", events);
    object->setProperty ("sessionStartSample", sample (sessionStartSample));
    if (pluginDropouts.known)
    {
        auto* own = new juce::DynamicObject();
        own->setProperty ("dropouts", juce::int64 (pluginDropouts.dropouts));
        for (const auto& [cause, count] : pluginDropouts.blocksByCause)
            own->setProperty (cause, juce::int64 (count));
        object->setProperty ("pluginDropouts", juce::var (own));
    }
    if (pluginHeadline.isNotEmpty())
    {
        object->setProperty ("pluginHeadline", pluginHeadline);
        object->setProperty ("pluginHostedLine", pluginHostedLine);
    }
    object->setProperty ("firstAudibleSample", juce::int64 (firstAudibleSample));
    object->setProperty ("stepAtStart", steps.atStart);
    object->setProperty ("stepAtGapEdges", steps.atGapEdges);
    // Where they cannot be counted, no number stands for them.
    object->setProperty ("clicks", clicksCounted ? juce::var (steps.clicks) : juce::var());
    object->setProperty ("clicksCounted", clicksCounted);
    object->setProperty ("pulsesTakenOut", steps.pulses);
    object->setProperty ("stepsAgainstKnownSignal", steps.knownSignal);
    object->setProperty ("emptyCalls", juce::int64 (emptyCalls));
    object->setProperty ("startHostTimeNs", juce::String (startHostTimeNs));
    object->setProperty ("callLatenessNs", callLatenessNs);
    object->setProperty ("driftPpmEstimate", driftPpmEstimate);
    object->setProperty ("guardActive", guardActive);
    object->setProperty ("editorWidth", editorWidth);
    object->setProperty ("editorHeight", editorHeight);
    object->setProperty ("editorScreenshotWritten", editorScreenshotWritten);
    object->setProperty ("guardAllocations", juce::int64 (guardAllocations));
    object->setProperty ("guardFrees", juce::int64 (guardFrees));
    object->setProperty ("guardLocks", juce::int64 (guardLocks));
    return juce::JSON::toString (juce::var (object));
}

} // namespace audio_quorvelin::host
