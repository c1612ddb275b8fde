/*
 * Finds the gain fixture through the production plug-in scanner. Where the inventory lacks it,
 * builds one sentence from the scanner's issues, blacklist and settings that says why and how to
 * get it scanned again. scanForGainFixture drives the scan from the message thread for a bounded
 * wait. scannerHolding can block the scan in the worker's answer hook until a file appears, so
 * another process can act while a scan is under way.
 */
#include "host/GainFixtureScan.h"

#include "hosting/ProductionPluginScanDriver.h"

#include <iostream>
#include <thread>

namespace audio_quorvelin::host
{
namespace
{
/** How long the host waits for the scan. */
constexpr double scanWaitMilliseconds = 120000.0;

// Only an absolute path whose file name is exactly the bundle's name matches (a case-sensitive
// compare); plain identifiers never do.
bool isGainFixtureBundle (const juce::String& fileOrIdentifier)
{
    return juce::File::isAbsolutePath (fileOrIdentifier) &&
        juce::File (fileOrIdentifier).getFileName() == juce::String (gainFixtureName) + ".vst3";
}

/** What brings a blacklisted candidate back: a reset of the plug-in list, which removes the
    scanner's cache and its dead-man's pedal. */
juce::String howToScanAgain (const PluginScanner::Settings& settings)
{
    // Unset files (a default juce::File) are skipped; with neither set, the advice is only to run
    // the host again.
    juce::StringArray files;
    for (const auto& file : { settings.cacheFile, settings.deadMansPedalFile })
        if (file != juce::File())
            files.add (file.getFullPathName());
    if (files.isEmpty())
        return "It is not scanned again in this process; run the host again.";
    return "It is not scanned again until the plug-in list is reset: remove " + files.joinIntoString (" and ") +
        " (Reset Plug-in List in the plug-in's browser does the same), then run the host again.";
}

juce::String timeOut (const PluginScanner::Settings& settings)
{
    // Milliseconds to seconds with one decimal, then trailing zeros and a bare point trimmed:
    // 30000 gives "30.0", then "30"; 2500 gives "2.5".
    return juce::String (settings.candidateTimeout.count() / 1000.0, 1)
               .trimCharactersAtEnd ("0")
               .trimCharactersAtEnd (".") +
        " s";
}
} // namespace

juce::String whyNoGainFixture (const PluginScanSnapshot& snapshot, const juce::StringArray& blacklistedFiles,
    const PluginScanner::Settings& settings, bool scanEnded)
{
    // A scan that was still running proves nothing, so its issues and blacklist are not consulted.
    if (! scanEnded)
        return "the scan of the VST3 folders did not end within " + juce::String (int (scanWaitMilliseconds / 1000)) +
            " s, so the gain fixture is not known";
    const juce::String fixture = juce::String ("the ") + gainFixtureName;
    for (const auto& issue : snapshot.issues)
    {
        if (! isGainFixtureBundle (issue.fileOrIdentifier))
            continue;
        const auto at = fixture + " at " + issue.fileOrIdentifier;
        // Time-outs and worker failures come with how to scan again; any other code passes on the
        // scanner's own message.
        switch (issue.code)
        {
            case HostedPluginErrorCode::scanWorkerTimedOut:
                return "the scanner blacklisted " + at + ": its scan took longer than the scanner's " +
                    timeOut (settings) + " time-out, as it can on a heavily loaded machine. " +
                    howToScanAgain (settings);
            case HostedPluginErrorCode::scanWorkerConnectionFailed:
                return "the scanner blacklisted " + at +
                    ": its scan worker ended or stopped answering while it described it (a crash, more memory "
                    "than the worker may take, or a worker held up too long to answer). " +
                    howToScanAgain (settings);
            default: return "the scanner could not list " + at + ": " + issue.message;
        }
    }
    // A bundle blacklisted by an earlier scan is not scanned again, so it shows up here rather
    // than among the issues.
    for (const auto& file : blacklistedFiles)
        if (isGainFixtureBundle (file))
            return "the scanner keeps " + fixture + " at " + file +
                " on its blacklist: an earlier scan of it crashed or took longer than the scanner's " +
                timeOut (settings) + " time-out. " + howToScanAgain (settings);
    return "the scanner found no " + juce::String (gainFixtureName) + " in the VST3 folders";
}

/** The production scanner, or one like it whose scan holds at the gain fixture until `holdUntil`
    exists. */
std::shared_ptr<PluginScanner> scannerHolding (const juce::File& holdUntil)
{
    if (holdUntil == juce::File())
        return acquireProductionHostedProcessorScanner();
    const auto settings = productionScannerSettings();
    ProductionPluginDiscoveryHooks hooks;
    // The hook runs for each candidate the worker answers for; for the fixture it prints once,
    // then polls every 5 ms with no time limit, stalling the scan until the file exists.
    hooks.candidateAnswered = [holdUntil] (const PluginScanCandidate& candidate) {
        if (! isGainFixtureBundle (candidate.fileOrIdentifier))
            return;
        std::cout << "Scan held at the gain fixture, its line in the dead-man's pedal, until "
                  << holdUntil.getFullPathName() << " exists" << std::endl;
        while (! holdUntil.exists())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    };
    return std::make_shared<PluginScanner> (settings,
        makeProductionPluginScanDriver (settings.scanWorkerExecutable, settings.candidateTimeout,
            settings.scanWorkerMemoryLimitBytes, std::move (hooks)));
}

GainFixtureScan scanForGainFixture (const juce::File& holdUntil)
{
    auto scanner = scannerHolding (holdUntil);
    scanner->startScan (PluginScanMode::allFormatsFull);
    // Past this deadline `ended` stays false, and the explanation says the scan did not end.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + scanWaitMilliseconds;
    bool ended = false;
    while (! ended && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        // The scan counts as ended only when no scan is running and the snapshot's status is no
        // longer under way.
        ended = ! scanner->isScanRunning() && ! isScanUnderWay (scanner->getSnapshot().status.scanStatus);
    }
    // The inventory is read even after a time-out, so a fixture already listed is still found; a
    // match needs the exact name and the VST3 format.
    for (const auto& entry : scanner->getInventory())
        if (entry.name == gainFixtureName && entry.formatName == "VST3")
            return { entry.identity(), {} };
    return { std::nullopt,
        whyNoGainFixture (scanner->getSnapshot(), scanner->getBlacklistedFiles(), scanner->getSettings(), ended) };
}

} // namespace audio_quorvelin::host
