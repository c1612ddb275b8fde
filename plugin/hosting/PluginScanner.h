#pragma once

#include "hosting/HostedPluginIdentity.h"
#include "hosting/HostedPluginStatus.h"
#include "hosting/PluginScanDriver.h"
#include "hosting/PublishedPluginList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace audio_quorvelin
{

/** The scanner's observable state, copied out whole. */
struct PluginScanSnapshot
{
    HostedPluginStatus status; // scanStatus, errorCode, message, generation and three counts
    PluginScanMode mode = PluginScanMode::allFormats;
    PluginScanWorkerState workerState = PluginScanWorkerState::idle;
    juce::String currentCandidate;
    std::int32_t completedCandidates = 0;
    std::int32_t totalCandidates = 0;
    std::int32_t enumeratedCandidates = 0;
    std::int32_t scheduledCandidates = 0;
    std::int32_t reusedCandidates = 0;
    std::int32_t removedCandidates = 0;
    std::int32_t cacheSchemaVersion = 0; // 0 none, 1 a bare legacy list, 2 the current form
    std::int64_t enumerationMilliseconds = 0;
    std::int64_t scanMilliseconds = 0;
    std::int64_t totalMilliseconds = 0;
    bool restoredFromCache = false;
    std::vector<PluginScanIssue> issues;
    /** The cache file found at construction that the scanner may neither read nor replace (a
        pipe, a device, a folder, no permission): its full path, and one sentence saying what was
        found there. The file is kept as it is, so what a scan finds is not remembered for the next
        session. Both empty when the cache was usable or absent, and after a reset. */
    juce::String unusableCacheFile;
    juce::String unusableCacheReason;
};

/** Finds the Audio Unit and VST3 plug-ins installed on the machine, keeps what it learnt in
    a cache file, and publishes the inventory that the hosted controller may load. One per
    host process (acquireProductionHostedProcessorScanner), shared by every instance.

    A scan runs on the scanner's own thread and hands its whole result to the message thread
    as one completion; the published list, the records, the inventory and the cache file
    change only on the message thread (and in the constructor). Everything that touches
    plug-in binaries goes through the PluginScanDriver. The scan thread owns a share of
    everything it touches (the driver, the snapshot, its inputs), so that the scanner can be
    destroyed even while a scan that will not stop goes on. */
class PluginScanner final : private juce::AsyncUpdater
{
public:
    struct Settings
    {
        juce::File scanWorkerExecutable;
        juce::File deadMansPedalFile;
        juce::String productName = "Zyk Quorvelin";
        juce::String manufacturerName = "Drennwiltome";
        juce::String bundleIdentifier = "com.drennwiltome.zykquorvelin";
        juce::String excludedBundlePath;
        std::chrono::milliseconds candidateTimeout { 15000 };
        /** What the scan worker may hold in memory, resident or swapped out, while it
            describes a candidate; beyond it the worker is ended as if the candidate had crashed
            it. Describing a plug-in means loading its library and making one instance, which
            takes tens of megabytes, a few hundred for the heaviest; 2 GiB leaves those ample
            room, and stops a runaway candidate while a machine of 8 GiB still has room for
            the host. */
        std::int64_t scanWorkerMemoryLimitBytes = std::int64_t (2) << 30;
        juce::File cacheFile;
    };

    /** What the scanner remembers of one candidate between scans. */
    struct CandidateCacheRecord
    {
        juce::String formatName;
        juce::String fileOrIdentifier;
        PluginCandidateFingerprint fingerprint;
        bool blacklisted = false;

        PluginScanCandidate candidate() const { return { formatName, fileOrIdentifier, fingerprint }; }
    };

    /** The result of one run, moved from the scan thread to the message thread. */
    struct Completion
    {
        std::uint64_t generation = 0;
        PluginScanDriverStatus status = PluginScanDriverStatus::failed;
        std::vector<juce::PluginDescription> types;
        juce::StringArray blacklistedFiles;
        std::vector<CandidateCacheRecord> records;
        std::vector<PluginScanIssue> issues;
        HostedPluginErrorCode errorCode = HostedPluginErrorCode::scanInfrastructureFailed;
        juce::String message;
        std::int32_t totalCandidates = 0, completedCandidates = 0;
        std::int32_t enumeratedCandidates = 0, scheduledCandidates = 0, reusedCandidates = 0, removedCandidates = 0;
        std::int64_t enumerationMilliseconds = 0, scanMilliseconds = 0, totalMilliseconds = 0;
    };

    /** A null driver gives the production driver for the settings' worker and time-out. Restores
        the cache last of all. */
    PluginScanner (Settings settings, std::unique_ptr<PluginScanDriver> driver);
    ~PluginScanner() override;

    /** Starts a scan, unless the scanner is shut down or a scan runs. Message thread. */
    void startScan (PluginScanMode mode);
    /** Forgets the inventory, the records, the cache and the pedal; false, changing nothing,
        while a scan runs, after shutdown, or when the cache or the pedal cannot be deleted. */
    bool resetDiscoveryState();
    bool isScanRunning() const;
    PluginScanSnapshot getSnapshot() const;
    std::vector<HostedPluginInventoryEntry> getInventory() const;
    /** The published description of a saved plug-in, if it still exists; one that is gone is
        marked unavailable in the inventory. */
    std::optional<juce::PluginDescription> findPublishedDescription (const HostedPluginIdentity& identity);
    void markUnavailable (const HostedPluginIdentity& identity);
    /** The files the scanner does not scan again (their scan crashed, hung or timed out, now or
        in an earlier scan), as the last completed scan or the cache left them. Message thread. */
    const juce::StringArray& getBlacklistedFiles() const noexcept { return published.getBlacklistedFiles(); }
    const Settings& getSettings() const noexcept { return settings; }

    /** Ends the scanner: cancels a scan and waits up to 10 s for its thread. A thread that does
        not end in time is left running (never killed, since it may hold a lock) with its own
        share of what it uses, and its completion is dropped; the answer is then false. The
        destructor calls it. */
    bool shutdown();

    /** How long shutdown waits for the scan thread. */
    static constexpr int shutdownWaitMilliseconds = 10000;

private:
    struct SharedState; // shared by the scanner and its scan thread; outlives whichever ends first
    struct ScanRun; // one run's inputs, owned by the scan thread

    void handleAsyncUpdate() override;

    bool shouldPublish (const juce::PluginDescription& description, const std::set<std::string>& blacklistedFiles,
        bool checkStillExists) const;
    std::vector<HostedPluginInventoryEntry> makeInventory (
        const juce::Array<juce::PluginDescription>& types, const juce::StringArray& blacklistedFiles) const;
    void applyCompletion (Completion completion);

    // The persistent cache.
    void restorePersistentCacheIfPresent();
    void restoreCache (const juce::String& text);
    void refuseCache (const juce::String& message);
    void setCacheDecodeFailure (const juce::String& message);
    std::unique_ptr<juce::XmlElement> makeCacheTree() const;
    bool persistPublishedCache() const;

    const Settings settings;
    std::shared_ptr<PluginScanDriver> driver;
    std::shared_ptr<SharedState> shared;

    PublishedPluginList published; // message thread; a run starts with a copy
    std::vector<CandidateCacheRecord> records; // likewise
    // Why the cache file found at construction is kept and never written over (a pipe, a device,
    // a folder, unreadable); empty when it is ours to replace. Message thread.
    juce::String cacheFileProblem;

    // The shared state's parts that the message thread works on, by their own names.
    std::mutex& stateLock; // guards the snapshot and the inventory
    PluginScanSnapshot& snapshot;
    std::vector<HostedPluginInventoryEntry>& inventory;
    std::uint64_t& generation; // read under stateLock by the scan thread

    HostedPluginScanStatus statusBeforeScan = HostedPluginScanStatus::notScanned;
    bool isShutDown = false;
    std::thread scanThread;
};

/** The one scanner of this process, made on first use from any thread and kept until the
    process ends. */
std::shared_ptr<PluginScanner> acquireProductionHostedProcessorScanner();

/** The settings it is made with: the scan worker in this bundle, the user's cache and pedal. */
PluginScanner::Settings productionScannerSettings();

/** Upserts `record`: every record with its key goes, and it is appended. */
void upsertRecord (
    std::vector<PluginScanner::CandidateCacheRecord>& records, const PluginScanner::CandidateCacheRecord& record);

/** The key of a described plug-in, as of a candidate without a fingerprint. */
juce::String descriptionKey (const juce::PluginDescription& description);

} // namespace audio_quorvelin
