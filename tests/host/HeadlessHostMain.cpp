// zq_headless_host: plays the built plug-in through its VST3 boundary. See HeadlessHost.h.
//
//   zq_headless_host --plugin "Zyk Quorvelin.vst3" [--configure gain|links|none]
//       [--seconds 10] [--rate 48000] [--period 512] [--vary-blocks] [--offline]
//       [--sub-blocks N|random] [--host-stamps period|none] [--no-realtime] [--in-process [--stop-at S]]
//       [--layout stereo|mono|mono-stereo] [--device-uid UID] [--channels 8]
//       [--state-in FILE] [--state-out FILE] [--state-after-prepare] [--bypass-at S [--bypass-for S]]
//       [--stall-at S --stall-for S] [--device-stall-at S --device-stall-for MS] [--empty-calls-every N]
//       [--state-calls-every S] [--realtime-guard] [--wav FILE] [--report FILE]
//       [--editor-screenshot PNG [--editor-at S]]
//       [--driver-folder DIR [--play-loopback HZ [--loopback-rate-at S --loopback-rate R]]]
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
// Gaps are counted where they are in the output: runs of at least two frames that are exactly
// zero on every channel, after the first audible frame, anywhere. Beside them, the largest steps
// between neighbouring frames at Start and at the gaps' edges, in steps of the signal, and the
// clicks. The signal is what the device sends: the stand-in device's known sines (those of the
// default instrument source, of the devices of the device script, and the loopback's), each
// fitted at the level it comes out at on each output channel; its largest step is the yardstick
// (only where no known sine is heard, the output's own largest step away from those edges).
// A click is a step beyond the signal's largest, or, at Start and the gaps' edges, beyond what
// the signal under a fade of the plug-in's set length makes. Across the VST3 boundary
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
// IO thread instead, S seconds after its IO starts, for --device-stall-for milliseconds; it
// then delivers every block it captured meanwhile at once, as a real device catches up: the
// devices of the script the environment names (or the default device) get that stall, not the
// devices of --driver-folder's drivers.
//
// --editor-screenshot opens the plug-in's editor in a window after S seconds of audio (2 by
// default), as a host does, and photographs that window from the X display into PNG.

#include "FixtureProcessors.h"
#include "core/FeasibilityPluginProcessor.h"
#include "core/ProductionPluginStatus.h"
#include "input/FeasibilityAudioBridge.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "driver/ZykLoopbackDeviceUid.h"
#include "host/HeadlessHost.h"
#include "host/LoopbackPlayer.h"
#include "host/ProjectStateRecipes.h"
#include "hosting/PluginScanner.h"
#include "support/X11Atoms.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

using namespace audio_quorvelin;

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

std::optional<HostedPluginIdentity> scanForGainFixture()
{
    auto scanner = acquireProductionHostedProcessorScanner();
    scanner->startScan (PluginScanMode::allFormatsFull);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        const auto status = scanner->getSnapshot().status.scanStatus;
        if (! scanner->isScanRunning() && status != HostedPluginScanStatus::scanning &&
            status != HostedPluginScanStatus::cancelling)
            break;
    }
    for (const auto& entry : scanner->getInventory())
        if (entry.name == "ZQ Gain Fixture" && entry.formatName == "VST3")
            return entry.identity();
    return std::nullopt;
}

/** Gives every scripted device of the environment's script (or the default device) one stall
    of its IO thread, through a script of its own that the environment names from now on. */
bool scriptDeviceStall (double atSeconds, double milliseconds, const juce::File& script)
{
    if (! (atSeconds >= 0.0) || ! (milliseconds > 0.0 && milliseconds <= 10000.0))
    {
        std::cerr << "zq_headless_host: --device-stall-at takes seconds from 0 and --device-stall-for milliseconds "
                     "above 0, up to 10000\n";
        return false;
    }
    std::vector<coreaudio::ScriptedDevice> devices { coreaudio::defaultInstrumentSourceDevice() };
    juce::File driverFolder;
    if (const char* named = std::getenv (coreaudio::deviceScriptVariable); named != nullptr && *named != '\0')
    {
        juce::String error;
        devices = coreaudio::readDeviceScript (named, error, &driverFolder);
        if (error.isNotEmpty())
        {
            std::cerr << "zq_headless_host: " << error << "\n";
            return false;
        }
    }
    for (auto& device : devices)
    {
        device.ioStallAtSeconds = atSeconds;
        device.ioStallSeconds = milliseconds * 1.0e-3;
    }
    const bool installed = driverFolder == juce::File (coreaudio::installedDriverFolder);
    script.replaceWithText (coreaudio::writeDeviceScript (devices, installed ? juce::File() : driverFolder));
    setenv (coreaudio::deviceScriptVariable, script.getFullPathName().toRawUTF8(), 1);
    return true;
}

/** The sines the stand-in devices send: those of the devices of the device script the
    environment names, or, with none named, the default instrument source's. */
std::vector<double> standInDeviceSines()
{
    std::vector<coreaudio::ScriptedDevice> devices;
    if (const char* named = std::getenv (coreaudio::deviceScriptVariable); named != nullptr && *named != '\0')
    {
        juce::String error;
        devices = coreaudio::readDeviceScript (named, error);
    }
    else
        devices.push_back (coreaudio::defaultInstrumentSourceDevice());
    std::vector<double> hz;
    for (const auto& device : devices)
        for (const auto& signal : device.inputSignals)
            if (signal.kind == coreaudio::ScriptedChannelSignal::Kind::sine &&
                std::find (hz.begin(), hz.end(), signal.frequencyHz) == hz.end())
                hz.push_back (signal.frequencyHz);
    return hz;
}

/** The stand-in device's IO stalls, by the output sample at which each wake-up was due. */
void readDeviceStalls (host::HeadlessHostReport& report)
{
    report.deviceStallsKnown = true;
    for (const auto id : coreaudio::scripted::deviceIds())
    {
        const auto runtime = coreaudio::scripted::runtime (id);
        if (runtime == nullptr)
            continue;
        const auto count = runtime->stallCount.load (std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
        {
            const auto& stall = runtime->stalls[size_t (i)];
            const auto seconds = double (stall.dueNanoseconds - std::int64_t (report.startHostTimeNs)) * 1.0e-9;
            report.deviceStalls.emplace_back (std::int64_t (seconds * report.sampleRate), double (stall.lateMicroseconds) * 1.0e-3);
        }
    }
}

/** The plug-in's own dropout count, as its diagnostics report shows it, and the device's stalls. */
void readInProcessFacts (juce::AudioProcessor& plugin, host::HeadlessHostReport& report)
{
    readDeviceStalls (report);
    auto* processor = dynamic_cast<FeasibilityPluginProcessor*> (&plugin);
    if (processor == nullptr)
        return;
    const auto snapshot = processor->getProductionRuntimeSnapshot (false);
    const auto& bridge = snapshot.acquisition.bridge;
    // What the ring holds at a burst's first call beyond what the burst takes.
    if (bridge.deviceSampleRate > 0.0)
        report.headroomMs = 1000.0 *
            (bridge.cushionFrames + FeasibilityAudioBridge::latencyBufferFactor * bridge.deviceBufferSize) /
            bridge.deviceSampleRate;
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
            after.add (! stall.has_value() ? juce::String ("none")
                                           : juce::String (stall->thread == host::ThreadStall::Thread::host ? "host " : "device ")
                                                 + juce::String (stall->milliseconds, 1) + " ms");
    }
    std::cout << "  gaps after a stall:  " << explained << " of " << report.gaps.size() << " ("
              << after.joinIntoString (", ") << (report.gaps.size() > 12 ? ", ..." : "") << "; headroom at the end "
              << juce::String (report.headroomMs, 1) << " ms)\n";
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
              << " x; clicks (steps beyond the "
              << (report.steps.knownSignal ? "device's known signal's" : "output's own (no known signal heard)")
              << " largest, or its " << ConcealmentFades::fadeSamples
              << "-sample fade's at Start and the gaps' edges): " << report.steps.clicks << "\n";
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
        std::cout << "  device IO stalls:    not visible across the VST3 boundary (--in-process shows them)\n";
        return;
    }
    std::cout << "  device IO stalls > 2 ms: " << describeStalls (report.deviceStalls) << "\n";
    printStallsBeforeGaps (report, sampleRate);
}

int run (const juce::ArgumentList& args)
{
    host::HeadlessHostOptions options;
    options.plugin = juce::File (args.getValueForOption ("--plugin"));
    const auto number = [&] (const char* option, double fallback) {
        return args.containsOption (option) ? args.getValueForOption (option).getDoubleValue() : fallback;
    };
    const auto file = [&] (const char* option) {
        return args.containsOption (option)
            ? juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (args.getValueForOption (option)))
            : juce::File();
    };
    options.seconds = number ("--seconds", 10.0);
    options.sampleRate = number ("--rate", 48000.0);
    options.blockSize = int (number ("--period", number ("--block", 512)));
    options.varyBlockLengths = args.containsOption ("--vary-blocks");
    if (args.containsOption ("--sub-blocks"))
    {
        const auto subBlocks = args.getValueForOption ("--sub-blocks");
        options.randomSubBlocks = subBlocks == "random";
        options.subBlocks = options.randomSubBlocks ? 1 : subBlocks.getIntValue();
        if (! options.randomSubBlocks && options.subBlocks < 1)
        {
            std::cerr << "zq_headless_host: --sub-blocks takes a count of at least 1 or \"random\"\n";
            return 2;
        }
    }
    if (args.containsOption ("--host-stamps"))
    {
        const auto stamps = args.getValueForOption ("--host-stamps");
        if (stamps != "period" && stamps != "none")
        {
            std::cerr << "zq_headless_host: --host-stamps takes \"period\" or \"none\"\n";
            return 2;
        }
        options.hostStamps = stamps == "none" ? host::HostStamps::none : host::HostStamps::period;
    }
    options.realtimeScheduling = ! args.containsOption ("--no-realtime");
    auto inProcessPlugin = std::make_shared<FeasibilityPluginProcessor*> (nullptr);
    if (args.containsOption ("--in-process"))
    {
        options.makeInProcessPlugin = [inProcessPlugin]() -> std::unique_ptr<juce::AudioProcessor> {
            coreaudio::installDeviceScriptOnce();
            auto plugin = std::make_unique<FeasibilityPluginProcessor>();
            *inProcessPlugin = plugin.get();
            return plugin;
        };
        options.readInProcessPlugin = readInProcessFacts;
    }
    if (args.containsOption ("--stop-at"))
    {
        if (! args.containsOption ("--in-process") || args.containsOption ("--loopback-rate-at"))
        {
            std::cerr << "zq_headless_host: --stop-at needs --in-process and no --loopback-rate-at\n";
            return 2;
        }
        // The user's Stop, as the plug-in's editor presses it.
        options.actionAtSeconds = number ("--stop-at", 0.0);
        options.action = [inProcessPlugin] {
            if (*inProcessPlugin != nullptr)
                (*inProcessPlugin)->requestAcquisitionEnabledFromUser (false);
        };
    }
    options.offline = args.containsOption ("--offline");
    if (args.containsOption ("--layout"))
        options.layout = args.getValueForOption ("--layout");
    options.stateIn = file ("--state-in");
    options.stateOut = file ("--state-out");
    options.restoreStateAfterPrepare = args.containsOption ("--state-after-prepare");
    options.bypassAtSeconds = number ("--bypass-at", -1.0);
    options.bypassForSeconds = number ("--bypass-for", -1.0);
    options.emptyCallsEvery = int (number ("--empty-calls-every", 0.0));
    if (options.emptyCallsEvery < 0)
    {
        std::cerr << "zq_headless_host: --empty-calls-every takes a count of periods of at least 1\n";
        return 2;
    }
    options.stallAtSeconds = number ("--stall-at", -1.0);
    options.stallForSeconds = number ("--stall-for", 0.0);
    options.stateCallsEverySeconds = number ("--state-calls-every", 0.0);
    options.realtimeGuard = args.containsOption ("--realtime-guard");
    options.wav = file ("--wav");
    options.editorScreenshot = file ("--editor-screenshot");
    options.editorScreenshotAtSeconds = number ("--editor-at", 2.0);
    const auto reportFile = file ("--report");

    juce::TemporaryFile deviceScript (".json");
    if (args.containsOption ("--device-stall-at") &&
        ! scriptDeviceStall (
            number ("--device-stall-at", 0.0), number ("--device-stall-for", 0.0), deviceScript.getFile()))
        return 2;
    std::unique_ptr<host::LoopbackPlayer> player;
    if (args.containsOption ("--driver-folder"))
    {
        const auto folder = file ("--driver-folder");
        deviceScript.getFile().replaceWithText (
            "{ \"devices\": [], \"driverFolder\": " + juce::JSON::toString (folder.getFullPathName()) + " }");
        setenv (coreaudio::deviceScriptVariable, deviceScript.getFile().getFullPathName().toRawUTF8(), 1);
        if (coreaudio::loadDriverFolder (folder).devices.empty())
        {
            std::cerr << "zq_headless_host: no driver device in " << folder.getFullPathName() << "\n";
            return 2;
        }
        if (args.containsOption ("--play-loopback"))
        {
            player = std::make_unique<host::LoopbackPlayer> (number ("--play-loopback", 100.0), 0.25f);
            if (const auto error = player->start ("Zyk Quorvelin 8ch"); error.isNotEmpty())
            {
                std::cerr << "zq_headless_host: " << error << "\n";
                return 2;
            }
            if (args.containsOption ("--loopback-rate-at"))
            {
                // Counted on the output, so that it falls where the caller expects however
                // long the plug-in took to load.
                options.actionAtSeconds = number ("--loopback-rate-at", 0.0);
                options.action = [player = player.get(), rate = number ("--loopback-rate", 96000.0)] {
                    player->changeRate (rate);
                };
            }
        }
    }

    const auto configure =
        args.containsOption ("--configure") ? args.getValueForOption ("--configure") : juce::String ("none");
    if (configure != "none")
    {
        auto device = coreaudio::defaultInstrumentSourceDevice();
        if (configure == "reamp-gain")
        {
            device.uid = kZykLoopbackDeviceUid;
            device.name = "Zyk Quorvelin 8ch";
        }
        const auto uid = args.containsOption ("--device-uid") ? args.getValueForOption ("--device-uid") : device.uid;
        std::optional<HostedPluginIdentity> plugin;
        if (configure == "gain" || configure == "reamp-gain")
        {
            plugin = scanForGainFixture();
            if (! plugin.has_value())
            {
                std::cerr << "zq_headless_host: the scanner found no ZQ Gain Fixture in the VST3 folders\n";
                return 2;
            }
        }
        auto state = host::makeRoutedProjectState (uid, device.name, int (number ("--channels", 8)), plugin);
        if (configure == "reamp-gain")
            state = host::inReampMode (state);
        if (args.containsOption ("--hosted-state-bytes") && plugin.has_value())
        {
            state.hosted.processorState =
                gainFixtureHostedStateOfSize (args.getValueForOption ("--hosted-state-bytes").getLargeIntValue());
            std::cout << "Hosted state: " << state.hosted.processorState.getSize() << " bytes\n";
        }
        juce::String error;
        if (! encodePluginProjectState (state, options.stateBytes, error))
        {
            std::cerr << "zq_headless_host: " << error << "\n";
            return 2;
        }
    }

    options.knownSineHz = standInDeviceSines();
    if (player != nullptr)
        options.knownSineHz.push_back (number ("--play-loopback", 100.0));
    const auto report = host::runHeadlessHost (options);
    if (player != nullptr && player->rateChangeError().isNotEmpty())
        std::cerr << "zq_headless_host: " << player->rateChangeError() << "\n";
    if (reportFile != juce::File())
        reportFile.replaceWithText (report.toJson());
    if (! report.loaded || report.error.isNotEmpty())
    {
        std::cerr << "zq_headless_host: " << report.error << "\n";
        return 1;
    }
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
              << (report.firstAudibleSample < 0 ? juce::String ("none")
                                                : juce::String (double (report.firstAudibleSample) / options.sampleRate, 2) + " s")
              << "\n";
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
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    audio_quorvelin::test::internWindowManagerAtoms(); // before JUCE opens the display
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (juce::ArgumentList (argc, argv));
}
