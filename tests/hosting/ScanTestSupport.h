#pragma once

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "hosting/PluginScanner.h"
#include "hosting/ProductionPluginScanDriver.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{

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

    /** The production driver, pointed at this folder's bundles; Audio Units come from the
        registry stand-in. */
    std::unique_ptr<PluginScanDriver> driver (const PluginScanner::Settings& s, const juce::File& worker) const
    {
        ProductionPluginDiscoveryHooks hooks;
        hooks.identifiersForFormat = [folder = bundles] (
                                         const juce::String& format) -> std::optional<juce::StringArray> {
            if (format != "VST3")
                return std::nullopt;
            juce::StringArray found;
            for (const auto& entry :
                juce::RangedDirectoryIterator (folder, false, "*.vst3", juce::File::findDirectories))
                found.add (entry.getFile().getFullPathName());
            found.sort (false);
            return found;
        };
        return makeProductionPluginScanDriver (worker, s.candidateTimeout, std::move (hooks));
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
    audiocomponent::AudioComponentRegistration registration;
    registration.description = { audiocomponent::kAudioUnitType_Effect, audiocomponent::fourCharCode (subtype),
        audiocomponent::fourCharCode ("Zqfx"), 0, 0 };
    registration.name = name;
    registration.makeProcessor = make;
    return audiocomponent::registerAudioComponent (std::move (registration));
}

} // namespace audio_quorvelin::test
