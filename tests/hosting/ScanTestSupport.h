#pragma once

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "hosting/PluginScanner.h"
#include "hosting/ProductionPluginScanDriver.h"
#include "scanning/FolderScanDriver.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "hosting/ScanWorkerCoordinator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{

/** A watchdog that a well-behaved fixture never reaches, even on a loaded machine, and a
    hanging one reaches within seconds. Sanitizer builds load bundles several times more
    slowly. */
inline std::chrono::milliseconds shortWatchdog()
{
#if ZQ_SANITIZED_BUILD
    return std::chrono::milliseconds (8000);
#else
    return std::chrono::milliseconds (2000);
#endif
}

/** For tests that only count workers and processes, where a well-behaved fixture that times
    out on a loaded machine changes nothing they check: many hangs, each soon over. */
inline std::chrono::milliseconds hastyWatchdog()
{
#if ZQ_SANITIZED_BUILD
    return std::chrono::milliseconds (2500);
#else
    return std::chrono::milliseconds (400);
#endif
}

/** A scan worker memory limit that describing a fixture stays far below, and that a candidate
    taking memory without end reaches within seconds even where fresh memory comes slowly (a
    virtual machine's first touch of a page). A worker describing the gain fixture holds about
    8 MiB, and up to 160 MiB under AddressSanitizer (its shadow memory and its quarantine of
    freed blocks). */
inline std::int64_t tightWorkerMemoryLimitBytes()
{
#if ZQ_SANITIZED_BUILD
    return std::int64_t (384) << 20;
#else
    return std::int64_t (64) << 20;
#endif
}

inline juce::File fixtureBundle (const juce::String& name)
{
    return juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile (name + ".vst3");
}

inline juce::File scanWorkerExecutable() { return juce::File (juce::CharPointer_UTF8 (ZQ_SCAN_WORKER)); }

/** A folder of candidate bundles for one test: links to fixture bundles, and bundles made
    on the spot. The cache and the pedal live beside it. */
struct ScanFolder
{
    TemporaryFolder temporary { "zq-scan-" };
    juce::File root = temporary.getFile();
    juce::File bundles = root.getChildFile ("vst3");
    juce::File cache = root.getChildFile ("Zyk Quorvelin/hosted-plugin-inventory.xml");
    juce::File pedal = root.getChildFile ("Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt");

    ScanFolder() { bundles.createDirectory(); }

    /** A link named `linkName` (default: the fixture's own name) to a fixture bundle. */
    juce::File link (const juce::String& fixture, juce::String linkName = {})
    {
        if (linkName.isEmpty())
            linkName = fixture;
        const auto made = bundles.getChildFile (linkName + ".vst3");
        EXPECT_TRUE (fixtureBundle (fixture).createSymbolicLink (made, true)) << fixture;
        return made;
    }

    /** A bundle whose binary is garbage. */
    juce::File corrupt (const juce::String& name)
    {
        const auto bundle = bundles.getChildFile (name + ".vst3");
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
        binary.getParentDirectory().createDirectory();
        binary.replaceWithText ("this is not a shared object");
        return bundle;
    }

    PluginScanner::Settings settings (std::chrono::milliseconds timeout = std::chrono::milliseconds (3000)) const
    {
        PluginScanner::Settings s;
        s.scanWorkerExecutable = scanWorkerExecutable();
        s.cacheFile = cache;
        s.deadMansPedalFile = pedal;
        s.candidateTimeout = timeout;
        return s;
    }

    std::unique_ptr<PluginScanDriver> driver (const PluginScanner::Settings& s, const juce::File& worker) const
    {
        return makeFolderScanDriver (bundles, worker, s.candidateTimeout, s.scanWorkerMemoryLimitBytes);
    }

    std::unique_ptr<PluginScanner> scanner (std::chrono::milliseconds timeout = std::chrono::milliseconds (3000),
        juce::File worker = scanWorkerExecutable()) const
    {
        auto s = settings (timeout);
        s.scanWorkerExecutable = worker;
        return std::make_unique<PluginScanner> (s, driver (s, worker));
    }
};

/** Runs one scan to its applied completion, pumping the message loop. */
inline PluginScanSnapshot scanToCompletion (PluginScanner& scanner,
    PluginScanMode mode = PluginScanMode::allFormatsFull,
    std::chrono::milliseconds timeout = std::chrono::milliseconds (60000))
{
    scanner.startScan (mode);
    EXPECT_TRUE (pumpMessagesUntil (
        [&] {
            return ! scanner.isScanRunning() &&
                scanner.getSnapshot().status.scanStatus != HostedPluginScanStatus::scanning;
        },
        timeout));
    return scanner.getSnapshot();
}

/** Registers a fixture processor as the Audio Unit effect 'aufx' `subtype` of maker 'Zqfx'. */
inline audiocomponent::AudioComponent registerAudioUnit (
    const char (&subtype)[5], const char* name, std::unique_ptr<juce::AudioProcessor> (*make)())
{
    return audiocomponent::registerAudioComponent ({
        .description = { audiocomponent::kAudioUnitType_Effect, audiocomponent::fourCharCode (subtype),
            audiocomponent::fourCharCode ("Zqfx"), 0, 0 },
        .name = name,
        .makeProcessor = make,
    });
}

/** The short name the kernel keeps for a process (its executable's, cut to 15 bytes), which
    an ended process that is not yet reaped still has; empty once it is gone. */
inline std::string processName (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto open = line.find ('(');
    const auto close = line.rfind (')');
    return open != std::string::npos && close != std::string::npos && close > open
        ? line.substr (open + 1, close - open - 1)
        : std::string();
}

/** This process's children, ended or not, that run one of the scan workers the tests start.
    JUCE starts children of its own (under a display, gsettings, which follows the desktop's
    theme): they are none of the scanner's business. */
inline std::vector<int> childProcessList()
{
    std::vector<int> workers;
    for (const auto pid : childProcesses())
        for (const char* worker : { ZQ_SCAN_WORKER, ZQ_HOSTILE_SCAN_WORKER })
            if (processName (pid) == juce::File (worker).getFileName().substring (0, 15).toStdString())
                workers.push_back (pid);
    return workers;
}

} // namespace audio_quorvelin::test
