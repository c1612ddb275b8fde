// zq_headless_host: plays the built plug-in through its VST3 boundary. See HeadlessHost.h.
//
//   zq_headless_host --plugin "Zyk Quorvelin.vst3" [--configure gain|links|none]
//       [--seconds 10] [--rate 48000] [--block 512] [--vary-blocks] [--offline]
//       [--layout stereo|mono|mono-stereo] [--device-uid UID] [--channels 8]
//       [--state-in FILE] [--state-out FILE] [--bypass-at S] [--stall-at S --stall-for S]
//       [--state-calls-every S] [--realtime-guard] [--wav FILE] [--report FILE]
//
// --configure gain scans the user's VST3 folders with the product's own scanner, then
// restores a project state that routes every device channel through an Audio Link into the
// gain fixture and arms automatic input; links routes to Audio Links only (no hosted
// plug-in). The exit code is 0 when the session ran.

#include "coreaudio_hardware/DeviceScript.h"
#include "host/HeadlessHost.h"
#include "host/ProjectStateRecipes.h"
#include "hosting/PluginScanner.h"

#include <iostream>

using namespace audio_quorvelin;

namespace
{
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
    options.blockSize = int (number ("--block", 512));
    options.varyBlockLengths = args.containsOption ("--vary-blocks");
    options.offline = args.containsOption ("--offline");
    if (args.containsOption ("--layout"))
        options.layout = args.getValueForOption ("--layout");
    options.stateIn = file ("--state-in");
    options.stateOut = file ("--state-out");
    options.bypassAtSeconds = number ("--bypass-at", -1.0);
    options.stallAtSeconds = number ("--stall-at", -1.0);
    options.stallForSeconds = number ("--stall-for", 0.0);
    options.stateCallsEverySeconds = number ("--state-calls-every", 0.0);
    options.realtimeGuard = args.containsOption ("--realtime-guard");
    options.wav = file ("--wav");
    const auto reportFile = file ("--report");

    const auto configure =
        args.containsOption ("--configure") ? args.getValueForOption ("--configure") : juce::String ("none");
    if (configure != "none")
    {
        const auto device = coreaudio::defaultInstrumentSourceDevice();
        const auto uid = args.containsOption ("--device-uid") ? args.getValueForOption ("--device-uid") : device.uid;
        std::optional<HostedPluginIdentity> plugin;
        if (configure == "gain")
        {
            plugin = scanForGainFixture();
            if (! plugin.has_value())
            {
                std::cerr << "zq_headless_host: the scanner found no ZQ Gain Fixture in the VST3 folders\n";
                return 2;
            }
        }
        const auto state = host::makeRoutedProjectState (uid, device.name, int (number ("--channels", 8)), plugin);
        juce::String error;
        if (! encodePluginProjectState (state, options.stateBytes, error))
        {
            std::cerr << "zq_headless_host: " << error << "\n";
            return 2;
        }
    }

    const auto report = host::runHeadlessHost (options);
    if (reportFile != juce::File())
        reportFile.replaceWithText (report.toJson());
    if (! report.loaded || report.error.isNotEmpty())
    {
        std::cerr << "zq_headless_host: " << report.error << "\n";
        return 1;
    }
    std::cout << "Played " << report.samples << " samples in " << report.blocks << " blocks at " << options.sampleRate
              << " Hz through " << options.plugin.getFileName() << "\n"
              << "  reported latency:    " << report.latencySamples << " samples\n"
              << "  underruns (dropout blocks after the output started): " << report.dropoutBlocks << "\n"
              << "  late host blocks:    " << report.lateBlocks << "\n"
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
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (juce::ArgumentList (argc, argv));
}
