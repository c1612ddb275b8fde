// zq_headless_host: plays the built plug-in through its VST3 boundary. See HeadlessHost.h.
//
//   zq_headless_host --plugin "Zyk Quorvelin.vst3" [options]
//
// Its options, their meanings and defaults: zq_headless_host --help (the table in
// HeadlessHostCommandLine.cpp). What some of them do, in more detail:
//
// --configure gain scans the user's VST3 folders with the product's own scanner, then
// restores a project state that routes every device channel through an Audio Link into the
// gain fixture and arms automatic input; links routes to Audio Links only (no hosted
// plug-in). The exit code is 0 when the session ran. --hosted-state-bytes N (with gain) gives
// the gain fixture a saved state of N bytes as the plug-in holds it (JUCE's VST3 host form),
// its own state embedding a sample as a heavy sampler's does: 67108864 is the largest the
// plug-in keeps. The state (--configure's or --state-in's) is restored before prepareToPlay;
// --state-after-prepare restores it after, as Ardour does when it loads a session.
//
// The audio thread wakes once a period (--period FRAMES; --block is the same option) and runs
// SCHED_FIFO where the system allows it, as a DAW's (--no-realtime: normal scheduling); it
// hands the period to the plug-in whole, as N equal sub-blocks (--sub-blocks N) or as up to
// four pseudo-random lengths that sum to it (--sub-blocks random), called back to back. Each
// call carries the period's system time (--host-stamps period, as a DAW that splits its
// periods does) or none (--host-stamps none). --vary-blocks varies the period's length.
// --empty-calls-every N makes one call of no samples before every Nth period (the first one
// included), as a VST3 host flushes parameters. --bypass-at S turns bypass on once S seconds of
// output have played; --bypass-for S turns it off again S seconds later.
//
// Every time of the session (--seconds, the host's own actions and the device's stalls and pace)
// counts from the session's start on one time line: the host's first process call, or, with
// --after-first-sound, the first audible frame: the session plays until the plug-in first
// sounds, however long its restore, scan and start take on this machine, then --seconds more.
// Without a sound within --first-sound-within seconds it ends there, with status 1. The host
// shares the time line with the stand-in devices, the plug-in's own copy across the VST3 boundary
// too, through a time line it exports by name (coreaudio_hardware/SessionTimeline.h), and reports
// the output sample at which each scripted event took effect and was over, and the devices' late
// wake-ups. An event scripted within the session takes effect within it: the session plays on
// while the message thread has yet to do one that was due.
//
// Gaps are counted where they are in the output: runs of at least two frames that are exactly
// zero on every channel, after the first audible frame, anywhere. Beside them, the largest steps
// between neighbouring frames at Start and at the gaps' edges, in steps of the signal, and the
// clicks. The signal is what the device sends: the stand-in device's known sines (those of the
// default instrument source, of the devices of the device script, and the loopback's), each
// fitted at the level it comes out at on each output channel; its largest step is the yardstick
// (only where no known sine is heard, the output's own largest step away from those edges).
// A click is a step beyond the signal's largest, or, at Start and the gaps' edges, beyond what
// the signal under a fade of the plug-in's set length makes. A device's host-time pulses are
// the signal too: each is found where it came out, at whatever delay, by its known shape, and
// taken out before the steps are judged. A device's own clicks (the script's "clicks") cannot be
// told from the plug-in's: the host then counts none and says so. Across the VST3 boundary
// the plug-in's own dropout count (in its diagnostics report) is not visible to a host;
// --in-process makes the plug-in in this process from the same code instead of loading the
// bundle, and then prints the plug-in's own count, by cause, beside this host's, its status headline and
// its hosted plug-in's line of diagnostics; with it, --stop-at S presses the plug-in's Stop once
// S seconds of output have played.
//
// --driver-folder loads the driver bundles of DIR into the host's hardware stand-in and names
// DIR (and no other device) in the device script that the plug-in reads, so both see the
// loopback device. --play-loopback then plays a sine of HZ, phase-locked to the monotonic
// clock, into the loopback's output from the host, as another application would; the
// loopback-rate options move the device to rate R once S seconds of output have played. --configure reamp-gain
// routes the loopback device in re-amp mode through the gain fixture.
//
// --stall-at stalls this host's audio thread once, for --stall-for seconds; it then goes on
// with every later block due that much later. --device-stall-at stalls the stand-in device's
// IO thread instead, S seconds into the session, for --device-stall-for milliseconds; it
// then delivers every block it captured meanwhile at once, as a real device catches up, or,
// with --device-catch-up-ms, one block every MS milliseconds (up to 100) until it is back on
// time, as a loaded IO thread takes a while over each: the devices of the script the
// environment names (or the default device) get that stall, not the devices of
// --driver-folder's drivers. --device-stall-again-for stalls the IO thread a second time,
// --device-stall-again-after milliseconds after it is back on time from the first stall, as a
// busy machine preempts it again soon after it caught up. From --device-pace-from seconds into the
// session, the IO thread takes --device-pace-ms over each block while it is behind its clock,
// in place of --device-catch-up-ms: a device slower than real time that recovers at a given
// second, or goes on at real time at its lag. --hold-message-thread-at holds the
// message thread once S seconds of output have played, for --hold-message-thread-for seconds, as a
// busy host's user interface does: the plug-in's service tick, which reports a new latency, waits.
//
// --editor-screenshot opens the plug-in's editor in a window after S seconds of audio (2 by
// default), as a host does, and photographs that window from the X display into PNG once what it
// shows has settled (--editor-still-from: below a live indicator at its top); the session plays
// on meanwhile.

#include "FixtureProcessors.h"
#include "core/FeasibilityPluginProcessor.h"
#include "core/ProductionPluginStatus.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "driver/ZykLoopbackDeviceUid.h"
#include "host/BridgedPulseShape.h"
#include "host/GainFixtureScan.h"
#include "host/HeadlessHost.h"
#include "host/HeadlessHostCommandLine.h"
#include "host/LoopbackPlayer.h"
#include "host/ProjectStateRecipes.h"
#include "host/RestoredState.h"
#include "input/FeasibilityAudioBridge.h"
#include "support/X11Atoms.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

using namespace audio_quorvelin;
using host::CommandLine;

namespace
{
/** A hosted state of the gain fixture as JUCE's VST3 host keeps it, the fixture's own state
    embedding a sample sized so that the whole is `bytes` long (where the encoding cannot land
    on `bytes` exactly, the largest size below it). */
juce::MemoryBlock gainFixtureHostedStateOfSize (std::int64_t bytes)
{
    const auto hostedStateWithSampleOf = [] (std::int64_t sampleBytes) {
        return fixtures::juceVst3HostStateOf (
            fixtures::gainFixtureStateWithSample (juce::MemoryBlock (static_cast<std::size_t> (sampleBytes), true)));
    };
    // Base64 makes four characters of three bytes, and the framing grows with the digits of
    // the sizes: step the sample towards the size wanted, then byte by byte until it is passed.
    juce::MemoryBlock best;
    std::int64_t sample = bytes / 4 * 3;
    std::int64_t lastMissing = 0;
    for (int attempt = 0; attempt < 64 && sample >= 0; ++attempt)
    {
        auto state = hostedStateWithSampleOf (sample);
        const auto missing = bytes - static_cast<std::int64_t> (state.getSize());
        if (missing >= 0 && state.getSize() > best.getSize())
            best = std::move (state);
        const bool passedByOneByteSteps =
            lastMissing != 0 && std::abs (lastMissing) < 4 && (missing > 0) != (lastMissing > 0);
        if (missing == 0 || passedByOneByteSteps)
            break;
        lastMissing = missing;
        const auto step = missing / 4 * 3;
        sample += step != 0 ? step : (missing > 0 ? 1 : -1);
    }
    return best;
}

/** Gives every scripted device of the environment's script (or the default device) the stall
    of its IO thread (and the second one) asked for, through a script of its own that the
    environment names from now on. Returns the error, or nothing. */
juce::String scriptDeviceStall (const host::DeviceStall& stall, const juce::File& script)
{
    std::vector<coreaudio::ScriptedDevice> devices { coreaudio::defaultInstrumentSourceDevice() };
    juce::File driverFolder;
    if (const char* named = std::getenv (coreaudio::deviceScriptVariable); named != nullptr && *named != '\0')
    {
        juce::String error;
        devices = coreaudio::readDeviceScript (named, error, &driverFolder);
        if (error.isNotEmpty())
            return error;
    }
    for (auto& device : devices)
    {
        device.ioStallAtSeconds = stall.atSeconds;
        device.ioStallSeconds = stall.milliseconds * 1.0e-3;
        device.ioStallCatchUpSecondsPerBlock = stall.catchUpMillisecondsPerBlock * 1.0e-3;
        device.ioStallAgainAfterSeconds = stall.again.has_value() ? stall.again->afterMilliseconds * 1.0e-3 : -1.0;
        device.ioStallAgainSeconds = stall.again.has_value() ? stall.again->milliseconds * 1.0e-3 : 0.0;
        device.ioStallPaceFromSeconds = stall.pace.has_value() ? stall.pace->fromSeconds : -1.0;
        device.ioStallPaceSecondsPerBlock = stall.pace.has_value() ? stall.pace->millisecondsPerBlock * 1.0e-3 : 0.0;
    }
    const bool installed = driverFolder == juce::File (coreaudio::installedDriverFolder);
    script.replaceWithText (coreaudio::writeDeviceScript (devices, installed ? juce::File() : driverFolder));
    setenv (coreaudio::deviceScriptVariable, script.getFullPathName().toRawUTF8(), 1);
    return {};
}

/** The stand-in devices: those of the device script the environment names, or, with none
    named, the default instrument source. */
std::vector<coreaudio::ScriptedDevice> standInDevices()
{
    if (const char* named = std::getenv (coreaudio::deviceScriptVariable); named != nullptr && *named != '\0')
    {
        juce::String error;
        return coreaudio::readDeviceScript (named, error);
    }
    return { coreaudio::defaultInstrumentSourceDevice() };
}

/** What the stand-in devices send, by which the output's steps are judged: their sines, their
    host-time pulses (the first device's that sends any, as they come out at `outputRate`) and
    whether any sends clicks. */
void knowStandInDeviceSignals (double outputRate, host::HeadlessHostOptions& options)
{
    using Kind = coreaudio::ScriptedChannelSignal::Kind;
    for (const auto& device : standInDevices())
        for (const auto& signal : device.inputSignals)
        {
            auto& hz = options.knownSineHz;
            if (signal.kind == Kind::sine && std::find (hz.begin(), hz.end(), signal.frequencyHz) == hz.end())
                hz.push_back (signal.frequencyHz);
            options.deviceSendsClicks = options.deviceSendsClicks || signal.kind == Kind::clickTrain;
            if (signal.kind != Kind::hostTimePulses || options.knownPulses.known())
                continue;
            options.knownPulses = host::bridgedPulseShape (signal.periodFrames, device.nominalSampleRate, outputRate);
        }
}

/** The plug-in's own dropout count, as its diagnostics report shows it, its bridge's headroom and
    the device's lag of it. */
void readInProcessFacts (juce::AudioProcessor& plugin, host::HeadlessHostReport& report)
{
    auto* processor = dynamic_cast<FeasibilityPluginProcessor*> (&plugin);
    if (processor == nullptr)
        return;
    const auto snapshot = processor->getProductionRuntimeSnapshot (false);
    const auto& bridge = snapshot.acquisition.bridge;
    // What the ring holds at a burst's first call beyond what the burst takes.
    if (bridge.deviceSampleRate > 0.0)
    {
        report.headroomMs = 1000.0 *
            (bridge.cushionFrames + FeasibilityAudioBridge::latencyBufferFactor * bridge.deviceBufferSize) /
            bridge.deviceSampleRate;
        report.deviceLagMs = 1000.0 * bridge.deviceLagFrames / bridge.deviceSampleRate;
    }
    const auto presentation = makeProductionPluginPresentation (snapshot);
    report.pluginHeadline = presentation.status;
    report.pluginHostedLine = presentation.hostedProcessor;
    const auto& counts = snapshot.outputDropouts;
    report.pluginDropouts.known = true;
    report.pluginDropouts.dropouts = std::int64_t (counts.dropouts);
    for (int i = 0; i < outputDropoutCauseCount; ++i)
        report.pluginDropouts.blocksByCause.emplace_back (
            toString (OutputDropoutCause (i)), std::int64_t (counts.blocks[size_t (i)]));
}

/** Which stall each gap follows: one longer than the bridge's headroom (what its ring holds
    beyond what the host takes back to back) runs the ring dry. */
void printStallsBeforeGaps (const host::HeadlessHostReport& report, double sampleRate)
{
    if (report.gaps.empty())
        return;
    const auto period = report.periods > 0 ? report.samples / report.periods : 0;
    const auto reach = 2 * std::int64_t (report.latencySamples) + period;
    const auto stalls = report.allStalls();
    juce::StringArray after;
    int explained = 0;
    for (const auto& gap : report.gaps)
    {
        const auto stall = host::stallBeforeGap (gap, stalls, sampleRate, reach);
        explained += stall.has_value() ? 1 : 0;
        if (after.size() < 12)
            after.add (! stall.has_value()
                    ? juce::String ("none")
                    : juce::String (stall->thread == host::ThreadStall::Thread::host ? "host " : "device ") +
                        juce::String (stall->milliseconds, 1) + " ms");
    }
    std::cout << "  gaps after a stall:  " << explained << " of " << report.gaps.size() << " ("
              << after.joinIntoString (", ") << (report.gaps.size() > 12 ? ", ..." : "")
              << (report.pluginDropouts.known ? "; headroom at the end " + juce::String (report.headroomMs, 1) + " ms" +
                             (report.deviceLagMs > 0.0
                                     ? ", the device's lag " + juce::String (report.deviceLagMs, 1) + " ms of it"
                                     : juce::String())
                                              : juce::String())
              << ")\n";
}

/** The click count, and what it was judged by, or why there is none. */
juce::String describeClicks (const host::HeadlessHostReport& report)
{
    if (! report.clicksCounted)
        return "clicks: not counted (the device sends clicks of its own, which no step tells from the plug-in's)";
    const auto& steps = report.steps;
    return juce::String ("clicks (steps beyond the ") +
        (steps.knownSignal ? "device's known signal's" : "output's own (no known signal heard)") + " largest, or its " +
        juce::String (ConcealmentFades::fadeSamples) + "-sample fade's at Start and the gaps' edges" +
        (steps.pulses > 0 ? ", its " + juce::String (steps.pulses) + " pulses taken out" : juce::String()) +
        "): " + juce::String (steps.clicks);
}

void printGaps (const host::HeadlessHostReport& report, double sampleRate)
{
    std::int64_t frames = 0;
    juce::StringArray where;
    for (const auto& gap : report.gaps)
    {
        frames += gap.length;
        if (where.size() < 12)
            where.add (juce::String (double (gap.start) / sampleRate, 3) + " s (" + juce::String (gap.length) + ")");
    }
    std::cout << "  gaps (runs of >= 2 zero frames after the first audible one): " << report.gaps.size() << ", "
              << frames << " frames" << (where.isEmpty() ? "" : " at ") << where.joinIntoString (", ")
              << (report.gaps.size() > 12 ? ", ..." : "") << "\n";
    std::cout << "  steps at the edges:  at Start " << juce::String (report.steps.atStart, 2)
              << " x the signal's largest step, at gaps' edges up to " << juce::String (report.steps.atGapEdges, 2)
              << " x; " << describeClicks (report) << "\n";
    if (report.pluginDropouts.known)
    {
        juce::StringArray causes;
        std::int64_t blocks = 0;
        for (const auto& [cause, count] : report.pluginDropouts.blocksByCause)
        {
            causes.add (cause + " " + juce::String (count));
            blocks += count;
        }
        std::cout << "  plug-in's own count: " << report.pluginDropouts.dropouts << " dropouts, " << blocks
                  << " blocks (" << causes.joinIntoString (", ") << ")\n";
        std::cout << "  plug-in's status:    " << report.pluginHeadline << "\n";
        std::cout << "  hosted plug-in:      " << report.pluginHostedLine << "\n";
    }
    else
        std::cout << "  plug-in's own count: not visible across the VST3 boundary (--in-process shows it)\n";
    const auto describeStalls = [] (const std::vector<std::pair<std::int64_t, double>>& stalls) {
        double longest = 0.0;
        for (const auto& stall : stalls)
            longest = std::max (longest, stall.second);
        return juce::String (stalls.size()) + (stalls.empty() ? "" : ", longest " + juce::String (longest, 1) + " ms");
    };
    std::cout << "  host stalls > " << host::HeadlessHostReport::hostStallThresholdMs
              << " ms: " << describeStalls (report.hostStalls) << "\n";
    if (! report.deviceStallsKnown)
    {
        std::cout << "  device IO stalls:    not known (no stand-in device of the device script ran)\n";
        return;
    }
    std::cout << "  device IO stalls > 2 ms: " << describeStalls (report.deviceStalls) << "\n";
    printStallsBeforeGaps (report, sampleRate);
}

/** Across VST3, whether the plug-in refused a state is read from its decoder and what it hands
    back at once (host/RestoredState.h), in the form JUCE's VST3 host keeps. */
juce::String whyRefusedAcrossVst3 (juce::AudioProcessor& plugin, std::string_view pluginBytes)
{
    return host::whyRefused (pluginBytes, [&plugin] (juce::String& why) {
        juce::MemoryBlock saved;
        plugin.getStateInformation (saved);
        return host::pluginBytesOfVst3State (
            std::string_view (static_cast<const char*> (saved.getData()), saved.getSize()), why);
    });
}

/** Makes the plug-in in this process where --in-process asks, and presses its Stop where --stop-at asks. */
void makeInProcess (const CommandLine& commandLine, host::HeadlessHostOptions& options)
{
    if (! commandLine.inProcess)
    {
        // Finding out costs a decoding of the state: only a user's file is in doubt.
        if (commandLine.session.stateIn != juce::File())
            options.whyStateRefused = whyRefusedAcrossVst3;
        return;
    }
    auto inProcessPlugin = std::make_shared<FeasibilityPluginProcessor*> (nullptr);
    options.makeInProcessPlugin = [inProcessPlugin]() -> std::unique_ptr<juce::AudioProcessor> {
        coreaudio::installDeviceScriptOnce();
        auto plugin = std::make_unique<FeasibilityPluginProcessor>();
        *inProcessPlugin = plugin.get();
        return plugin;
    };
    options.readInProcessPlugin = readInProcessFacts;
    // In process the plug-in says so itself, as its diagnostics report shows it.
    options.whyStateRefused = [] (juce::AudioProcessor& plugin, std::string_view) {
        const auto* processor = dynamic_cast<FeasibilityPluginProcessor*> (&plugin);
        if (processor == nullptr)
            return juce::String();
        const auto snapshot = processor->getProductionRuntimeSnapshot (false);
        return snapshot.lastProjectRestoreRejected ? snapshot.projectRestoreMessage : juce::String();
    };
    if (! commandLine.stopAtSeconds.has_value())
        return;
    // The user's Stop, as the plug-in's editor presses it.
    options.actionAtSeconds = *commandLine.stopAtSeconds;
    options.action = [inProcessPlugin] {
        if (*inProcessPlugin != nullptr)
            (*inProcessPlugin)->requestAcquisitionEnabledFromUser (false);
    };
}

/** Names --driver-folder, alone, in `script` and loads its drivers into the hardware stand-in;
    then plays the loopback sine where --play-loopback asks. Returns the error, or nothing. */
juce::String useDriverFolder (const CommandLine& commandLine, const juce::File& script,
    std::unique_ptr<host::LoopbackPlayer>& player, host::HeadlessHostOptions& options)
{
    const auto& folder = commandLine.driverFolder;
    script.replaceWithText (
        "{ \"devices\": [], \"driverFolder\": " + juce::JSON::toString (folder.getFullPathName()) + " }");
    setenv (coreaudio::deviceScriptVariable, script.getFullPathName().toRawUTF8(), 1);
    if (coreaudio::loadDriverFolder (folder).devices.empty())
        return "no driver device in " + folder.getFullPathName();
    if (! commandLine.loopback.has_value())
        return {};
    const auto& loopback = *commandLine.loopback;
    player = std::make_unique<host::LoopbackPlayer> (loopback.hz, 0.25f);
    if (const auto error = player->start ("Zyk Quorvelin 8ch"); error.isNotEmpty())
        return error;
    if (loopback.rateChangeAtSeconds.has_value())
    {
        // Counted on the output, so that it falls where the caller expects however
        // long the plug-in took to load.
        options.actionAtSeconds = *loopback.rateChangeAtSeconds;
        options.action = [player = player.get(), rate = loopback.changedRate] { player->changeRate (rate); };
        options.actionKind = host::ScriptedEventKind::loopbackRate;
    }
    return {};
}

/** The project state --configure asks for, encoded into `stateBytes`. Returns the error, or nothing. */
juce::String encodeConfiguredState (const CommandLine& commandLine, juce::MemoryBlock& stateBytes)
{
    const auto& configure = commandLine.configure;
    auto device = coreaudio::defaultInstrumentSourceDevice();
    if (configure == "reamp-gain")
    {
        device.uid = kZykLoopbackDeviceUid;
        device.name = "Zyk Quorvelin 8ch";
    }
    const auto uid = commandLine.deviceUid.value_or (device.uid);
    std::optional<HostedPluginIdentity> plugin;
    if (configure == "gain" || configure == "reamp-gain")
    {
        auto scan = host::scanForGainFixture (commandLine.holdScanUntil);
        if (! scan.identity.has_value())
            return scan.whyNone;
        plugin = std::move (scan.identity);
    }
    auto state = host::makeRoutedProjectState (uid, device.name, commandLine.channels, plugin);
    if (configure == "reamp-gain")
        state = host::inReampMode (state);
    if (commandLine.hostedStateBytes.has_value() && plugin.has_value())
    {
        state.hosted.processorState = gainFixtureHostedStateOfSize (*commandLine.hostedStateBytes);
        std::cout << "Hosted state: " << state.hosted.processorState.getSize() << " bytes\n";
    }
    juce::String error;
    if (! encodePluginProjectState (state, stateBytes, error))
        return error;
    return {};
}

/** Sets up what the command line asks for before the session: the device script, the drivers
    and the loopback sine, the project state. Returns the error, or nothing. */
juce::String prepareSession (const CommandLine& commandLine, const juce::File& deviceScript,
    std::unique_ptr<host::LoopbackPlayer>& player, host::HeadlessHostOptions& options)
{
    juce::String error;
    if (commandLine.session.deviceStall.has_value())
        error = scriptDeviceStall (*commandLine.session.deviceStall, deviceScript);
    if (error.isEmpty() && commandLine.driverFolder != juce::File())
        error = useDriverFolder (commandLine, deviceScript, player, options);
    if (error.isEmpty() && commandLine.configure != "none")
        error = encodeConfiguredState (commandLine, options.stateBytes);
    return error;
}

/** Where each scripted event fell on the output: "device stall at 2.001 s (due 2.000 s), over at
    2.141 s". */
void printScriptedEvents (const host::HeadlessHostReport& report, double sampleRate)
{
    if (report.scriptedEvents.empty())
        return;
    const auto seconds = [sampleRate] (
                             std::int64_t sample) { return juce::String (double (sample) / sampleRate, 3) + " s"; };
    juce::StringArray events;
    for (const auto& event : report.scriptedEvents)
    {
        auto text = host::describe (event.kind);
        if (! event.tookEffect())
            text << " did not take effect within the session";
        else
        {
            text << " at " << seconds (event.atSample);
            if (event.dueSample >= 0)
                text << " (due " << seconds (event.dueSample) << ")";
            if (event.untilSample < 0)
                text << ", not over by the session's end";
            else if (seconds (event.untilSample) != seconds (event.atSample))
                text << ", over at " << seconds (event.untilSample);
        }
        events.add (text);
    }
    std::cout << "  scripted events:     " << events.joinIntoString ("; ") << "\n";
}

/** What a session that ran played, as scripts/run.sh and the tests read it. */
void printSummary (const host::HeadlessHostReport& report, const host::HeadlessHostOptions& options)
{
    std::cout << "Played " << report.samples << " samples in " << report.blocks << " calls over " << report.periods
              << " periods at " << options.sampleRate << " Hz through "
              << (options.makeInProcessPlugin ? juce::String ("the plug-in in this process")
                                              : options.plugin.getFileName())
              << "\n"
              << "  audio thread:        " << report.scheduling << "\n"
              << "  reported latency:    " << report.latencySamples << " samples\n"
              << (report.emptyCalls > 0 ? "  empty calls:         " + juce::String (report.emptyCalls) + "\n"
                                        : juce::String())
              << "  first audible frame: "
              << (report.firstAudibleSample < 0
                         ? juce::String ("none")
                         : juce::String (double (report.firstAudibleSample) / options.sampleRate, 2) + " s")
              << "\n";
    printScriptedEvents (report, options.sampleRate);
    printGaps (report, options.sampleRate);
    std::cout << "  late periods:        " << report.lateBlocks << "\n"
              << "  drift estimate:      " << juce::String (report.driftPpmEstimate, 1) << " ppm\n"
              << "  CPU per block:       mean " << juce::String (report.meanNanosecondsPerBlock / 1000.0, 1)
              << " us, p99 " << juce::String (report.p99NanosecondsPerBlock / 1000.0, 1) << " us, max "
              << juce::String (report.maxNanosecondsPerBlock / 1000.0, 1) << " us ("
              << juce::String (report.percentOfRealTime, 2) << " % of real time)\n";
    if (options.realtimeGuard)
        std::cout << "  realtime guard:      " << report.guardAllocations << " allocations, " << report.guardFrees
                  << " frees, " << report.guardLocks << " locks inside the process calls\n";
    if (options.wav != juce::File())
        std::cout << "  output:              " << options.wav.getFullPathName() << "\n";
}

void printError (const juce::String& error) { std::cerr << "zq_headless_host: " << error << "\n"; }

/** Sets up the stand-ins and the state the command line asks for, plays the session and prints
    what it played. Returns the exit code: 0 when the session ran, 1 when it did not or did not do
    all it was asked (a file it could not write, a rate the loopback device refused), 2 when it
    could not be set up. */
int run (const CommandLine& commandLine)
{
    auto options = commandLine.session;
    makeInProcess (commandLine, options);
    juce::TemporaryFile deviceScript (".json");
    std::unique_ptr<host::LoopbackPlayer> player;
    if (const auto error = prepareSession (commandLine, deviceScript.getFile(), player, options); error.isNotEmpty())
    {
        printError (error);
        return 2;
    }

    knowStandInDeviceSignals (options.sampleRate, options);
    if (player != nullptr)
        options.knownSineHz.push_back (commandLine.loopback->hz);
    auto report = host::runHeadlessHost (options);
    if (player != nullptr && player->rateChangeError().isNotEmpty())
        report.addError (player->rateChangeError());
    if (commandLine.report != juce::File())
    {
        const auto json = report.toJson().toStdString();
        if (const auto failure = host::replaceFileWith (commandLine.report, json.data(), json.size());
            failure.isNotEmpty())
            report.addError (
                "The report could not be written to " + commandLine.report.getFullPathName() + ": " + failure + ".");
    }
    // What played is shown even when the run failed afterwards (a file it could not write).
    if (report.loaded && report.samples > 0)
        printSummary (report, options);
    if (! report.loaded || report.error.isNotEmpty())
    {
        printError (report.error);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    // Read before anything else starts, so that help and a refusal touch nothing.
    const auto reading = host::readCommandLine (arguments);
    switch (reading.request)
    {
        case host::CommandLineRequest::help: std::cout << host::commandLineUsage(); return 0;
        case host::CommandLineRequest::refused:
            printError (reading.error);
            std::cerr << "\n" << host::commandLineUsage();
            return 2;
        case host::CommandLineRequest::run: break;
    }
    audio_quorvelin::test::internWindowManagerAtoms(); // before JUCE opens the display
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (reading.commandLine);
}
