#include "host/HeadlessHost.h"

#include "host/LatenessBlame.h"
#include "host/RestoredState.h"
#include "input/ConcealmentFades.h"

#include "FixtureProcessors.h"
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

class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& pluginIn, const HeadlessHostOptions& optionsIn, HeadlessHostReport& reportIn)
        : plugin (pluginIn)
        , options (optionsIn)
        , report (reportIn)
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
    /** The output sample the session's times count from, or -1 while it waits for the first sound. */
    std::int64_t timesOrigin() const { return origin.load(); }
    std::int64_t renderedSamples() const { return rendered.load(); }

    std::vector<std::int64_t> durations;

private:
    void run()
    {
        report.scheduling = scheduleRealtime (options.realtimeScheduling && ! options.offline);
        BlockLengths lengths { options.blockSize, options.varyBlockLengths };
        std::uint32_t subBlockState = 0x9e3779b9u;
        const auto startTime = Clock::now();
        report.sampleRate = options.sampleRate;
        report.startHostTimeNs =
            std::uint64_t (std::chrono::duration_cast<std::chrono::nanoseconds> (startTime.time_since_epoch()).count());
        std::int64_t position = 0;
        bool stalled = false;
        LatenessBlame blame;
        // When the sample at `at` is due on the paced clock; a stall moves every later sample.
        const auto dueAt = [&] (std::int64_t at) {
            return startTime +
                std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (
                    double (at) / options.sampleRate + (stalled ? options.stallForSeconds : 0.0)));
        };
        while (position < end)
        {
            const auto from = origin.load (std::memory_order_relaxed);
            const double now = from < 0 ? -1.0 : double (position - from) / options.sampleRate;
            if (! stalled && options.stallAtSeconds >= 0.0 && now >= options.stallAtSeconds)
            {
                stalled = true;
                std::this_thread::sleep_for (std::chrono::duration<double> (options.stallForSeconds));
            }
            const int period = int (std::min<std::int64_t> (lengths.next(), end - position));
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
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
    std::int64_t total = 0; // the most the session plays
    std::int64_t end = 0; // where it ends: where the first sound is due at the latest, until it comes
    std::atomic<std::int64_t> origin { 0 }; // where the session's times count from
    std::vector<double> latenesses;
    std::atomic<std::int64_t> rendered { 0 };
    std::atomic<bool> done { false };
    std::thread thread;
};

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

/** Opens the plug-in's editor in a window of its own, as a host does, lets it run for a second
    and photographs the window from the X display (the plug-in draws into a native child window
    that only the display holds), then closes it. Says in the report's error why there is no
    photograph. */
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
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const auto area = editor->getScreenBounds();
    juce::ChildProcess import;
    options.editorScreenshot.deleteFile();
    juce::String failure;
    if (! import.start (juce::StringArray { "import", "-window", "root", "-crop",
            juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+" + juce::String (area.getX()) +
                "+" + juce::String (area.getY()),
            options.editorScreenshot.getFullPathName() }))
        failure = "ImageMagick's import could not be started";
    else if (! import.waitForProcessToFinish (10000))
        failure = "ImageMagick's import did not finish within 10 s";
    else if (const auto output = import.readAllProcessOutput().trim(); import.getExitCode() != 0)
        failure = "ImageMagick's import ended with status " + juce::String (import.getExitCode()) +
            (output.isEmpty() ? juce::String() : " (" + output.upToFirstOccurrenceOf ("\n", false, false) + ")");
    report.editorScreenshotWritten = failure.isEmpty() && options.editorScreenshot.existsAsFile();
    if (! report.editorScreenshotWritten)
        report.addError ("The editor's window could not be photographed into " +
            options.editorScreenshot.getFullPathName() + ": " + (failure.isEmpty() ? "import wrote nothing" : failure) +
            ".");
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

    AudioThread audio (*plugin, options, report);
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

    audio.start();
    bool bypassed = false, unbypassed = false, acted = false, held = false;
    double bypassedAtSeconds = 0.0;
    bool editorShown = false;
    while (! audio.finished())
    {
        if (! acted && options.action && options.actionAtSeconds >= 0.0 &&
            audio.sessionSeconds() >= options.actionAtSeconds)
        {
            acted = true;
            options.action();
        }
        if (! held && options.holdMessageThreadAtSeconds >= 0.0 &&
            audio.sessionSeconds() >= options.holdMessageThreadAtSeconds)
        {
            held = true;
            std::this_thread::sleep_for (std::chrono::duration<double> (options.holdMessageThreadForSeconds));
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (! editorShown && options.editorScreenshot != juce::File() &&
            audio.sessionSeconds() >= options.editorScreenshotAtSeconds)
        {
            editorShown = true;
            screenshotEditor (*plugin, options, report);
        }
        if (const auto latency = plugin->getLatencySamples();
            report.latencyChanges.empty() || report.latencyChanges.back().second != latency)
            report.latencyChanges.emplace_back (audio.renderedSamples(), latency);
        if (! bypassed && options.bypassAtSeconds >= 0.0 && audio.sessionSeconds() >= options.bypassAtSeconds)
        {
            bypassed = true;
            bypassedAtSeconds = audio.sessionSeconds();
            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (1.0f);
        }
        if (bypassed && ! unbypassed && options.bypassForSeconds > 0.0 &&
            audio.sessionSeconds() >= bypassedAtSeconds + options.bypassForSeconds)
        {
            unbypassed = true;
            if (auto* bypass = plugin->getBypassParameter())
                bypass->setValueNotifyingHost (0.0f);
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
        object->setProperty ("headroomMs", headroomMs);
        object->setProperty ("deviceLagMs", deviceLagMs);
    }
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
