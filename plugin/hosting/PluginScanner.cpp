#include "hosting/PluginScanner.h"

#include "hosting/DeadMansPedal.h"
#include "hosting/ProductionPluginScanDriver.h"
#include "hosting/ScanWorkerLocation.h"
#include "hosting/ScanWorkerProtocol.h"
#include "files/PerUserLocations.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>

namespace audio_quorvelin
{
namespace
{
using Clock = std::chrono::steady_clock;

std::int64_t millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

/** Texts compared first ignoring case, then exactly. */
int compareTexts (const juce::String& a, const juce::String& b)
{
    const auto ignoringCase = a.compareIgnoreCase (b);
    return ignoringCase != 0 ? ignoringCase : a.compare (b);
}

bool inventoryOrder (const HostedPluginInventoryEntry& a, const HostedPluginInventoryEntry& b)
{
    for (const auto& [x, y] : { std::pair { &a.manufacturer, &b.manufacturer }, std::pair { &a.name, &b.name },
             std::pair { &a.formatName, &b.formatName }, std::pair { &a.version, &b.version },
             std::pair { &a.identifierString, &b.identifierString },
             std::pair { &a.fileOrIdentifier, &b.fileOrIdentifier } })
        if (const auto order = compareTexts (*x, *y); order != 0)
            return order < 0;
    return false;
}

/** The publication filter: which described plug-ins the inventory may offer. */
bool passesPublicationFilter (const PluginScanner::Settings& settings, PluginScanDriver& driver,
    const juce::PluginDescription& d, const juce::StringArray& blacklistedFiles, bool checkStillExists)
{
    if (d.pluginFormatName != "AudioUnit" && d.pluginFormatName != "VST3")
        return false;
    if (d.fileOrIdentifier == "zyk-quorvelin://feasibility/synthetic-eight-v1")
        return false;
    if (blacklistedFiles.contains (d.fileOrIdentifier))
        return false;
    if (driver.requiresAsynchronousInstantiation (d))
        return false;
    if (checkStillExists && ! driver.doesPluginStillExist (d))
        return false;
    if (d.fileOrIdentifier.containsIgnoreCase (settings.bundleIdentifier) ||
        d.createIdentifierString().containsIgnoreCase (settings.bundleIdentifier))
        return false;
    if (d.name.equalsIgnoreCase (settings.productName) &&
        d.manufacturerName.equalsIgnoreCase (settings.manufacturerName))
        return false;
    if (settings.excludedBundlePath.isNotEmpty() && juce::File::isAbsolutePath (d.fileOrIdentifier))
    {
        const auto path = juce::File (d.fileOrIdentifier).getFullPathName();
        if (path == settings.excludedBundlePath || path.startsWith (settings.excludedBundlePath + "/"))
            return false;
    }
    return makeHostedPluginIdentity (d).isValid();
}

const juce::String resetMessage = "The plug-in list, scan cache and scan blacklist of Zyk Quorvelin were reset. "
                                  "Installed plug-ins, projects and audio devices were not changed.";
} // namespace

juce::String descriptionKey (const juce::PluginDescription& description)
{
    return PluginScanCandidate { description.pluginFormatName, description.fileOrIdentifier, {} }.key();
}

void upsertRecord (
    std::vector<PluginScanner::CandidateCacheRecord>& records, const PluginScanner::CandidateCacheRecord& record)
{
    const auto key = record.candidate().key();
    records.erase (
        std::remove_if (records.begin(), records.end(), [&] (const auto& r) { return r.candidate().key() == key; }),
        records.end());
    records.push_back (record);
}

/** What the scanner and its scan thread share. The thread holds its own reference, so
    a thread that outlives the scanner never touches freed memory. */
struct PluginScanner::SharedState
{
    std::mutex stateLock; // guards the snapshot, the inventory and the generation
    PluginScanSnapshot snapshot;
    std::vector<HostedPluginInventoryEntry> inventory;
    std::uint64_t generation = 0;

    std::atomic<bool> cancelFlag { false };

    std::mutex completionLock; // never held with stateLock
    std::vector<Completion> pendingCompletions;
    PluginScanner* receiver = nullptr; // under completionLock; null once the scanner shut down

    std::mutex runLock;
    std::condition_variable runEnded;
    bool running = false; // under runLock
};

/** One run: the scan thread's own copies of the scanner's inputs, and its shares of the
    driver and of the shared state. */
struct PluginScanner::ScanRun
{
    Settings settings;
    std::shared_ptr<PluginScanDriver> driver;
    std::shared_ptr<SharedState> shared;
    std::uint64_t runGeneration = 0;
    PluginScanMode mode = PluginScanMode::allFormats;
    juce::Array<juce::PluginDescription> priorTypes;
    juce::StringArray priorBlacklist;
    std::vector<CandidateCacheRecord> priorRecords;

    Completion execute();
    /** Hands the completion to the scanner, unless it has shut down, then ends the run. */
    void deliver (Completion completion);

    bool shouldPublish (
        const juce::PluginDescription& d, const juce::StringArray& blacklistedFiles, bool checkStillExists) const
    {
        return passesPublicationFilter (settings, *driver, d, blacklistedFiles, checkStillExists);
    }
};

PluginScanner::PluginScanner (Settings s, std::unique_ptr<PluginScanDriver> d)
    : settings (std::move (s))
    , driver (std::move (d))
    , shared (std::make_shared<SharedState>())
    , stateLock (shared->stateLock)
    , snapshot (shared->snapshot)
    , inventory (shared->inventory)
    , generation (shared->generation)
{
    {
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        shared->receiver = this;
    }
    if (driver == nullptr)
        driver = makeProductionPluginScanDriver (
            settings.scanWorkerExecutable, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {});
    restorePersistentCacheIfPresent();
}

PluginScanner::~PluginScanner()
{
    // A scan thread that outlived shutdown's wait goes on with its own share of what it
    // uses, and frees that share when it ends.
    if (! shutdown() && scanThread.joinable())
        scanThread.detach();
}

bool PluginScanner::shutdown()
{
    if (! isShutDown)
    {
        isShutDown = true;
        shared->cancelFlag = true;
        driver->cancel();
    }
    // The thread is never killed: it may hold the state mutex or be inside the driver. A
    // thread that will not end is left alone, and the snapshot says so.
    bool ended = false;
    {
        std::unique_lock<std::mutex> guard (shared->runLock);
        ended = shared->runEnded.wait_for (
            guard, std::chrono::milliseconds (shutdownWaitMilliseconds), [this] { return ! shared->running; });
    }
    if (ended && scanThread.joinable())
        scanThread.join();
    if (! ended)
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        snapshot.status.message = "The plug-in scan did not stop within 10 seconds and was left to finish.";
    }
    {
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        shared->receiver = nullptr;
        shared->pendingCompletions.clear();
    }
    cancelPendingUpdate();
    return ended;
}

void PluginScanner::startScan (PluginScanMode mode)
{
    if (isShutDown || isScanRunning())
        return;
    if (scanThread.joinable())
        scanThread.join(); // the previous run has ended: it only leaves its thread
    shared->cancelFlag = false;
    auto run = std::make_unique<ScanRun>();
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        const auto current = snapshot.status.scanStatus;
        statusBeforeScan = (current == HostedPluginScanStatus::restored || current == HostedPluginScanStatus::complete)
            ? current
            : HostedPluginScanStatus::notScanned;
        ++generation;
        run->runGeneration = generation;
        run->mode = mode;
        snapshot.status.scanStatus = HostedPluginScanStatus::scanning;
        snapshot.mode = mode;
        snapshot.status.errorCode = HostedPluginErrorCode::none;
        snapshot.status.message = {};
        snapshot.status.generation = generation;
        snapshot.status.scanIssueCount = 0;
        snapshot.workerState = PluginScanWorkerState::idle;
        snapshot.currentCandidate = {};
        snapshot.completedCandidates = snapshot.totalCandidates = 0;
        snapshot.enumeratedCandidates = snapshot.scheduledCandidates = 0;
        snapshot.reusedCandidates = snapshot.removedCandidates = 0;
        snapshot.enumerationMilliseconds = snapshot.scanMilliseconds = snapshot.totalMilliseconds = 0;
        snapshot.issues.clear();
    }
    run->settings = settings;
    run->driver = driver;
    run->shared = shared;
    run->priorTypes = published.getTypes();
    run->priorBlacklist = published.getBlacklistedFiles();
    run->priorRecords = records;
    {
        const std::lock_guard<std::mutex> guard (shared->runLock);
        shared->running = true;
    }
    scanThread = std::thread ([run = std::move (run)]() mutable {
        juce::Thread::setCurrentThreadName ("Zyk Quorvelin plug-in scan");
        run->deliver (run->execute());
    });
}

bool PluginScanner::resetDiscoveryState()
{
    if (isShutDown || isScanRunning())
        return false;
    for (const auto& file : { settings.cacheFile, settings.deadMansPedalFile })
        if (file != juce::File() && file.exists() && ! file.deleteFile())
            return false;
    cacheFileProblem.clear(); // whatever was at the path is gone: the next scan writes the cache
    published.clear();
    published.clearBlacklistedFiles();
    records.clear();
    const std::lock_guard<std::mutex> guard (stateLock);
    ++generation;
    inventory.clear();
    snapshot = {};
    snapshot.status.scanStatus = HostedPluginScanStatus::notScanned;
    snapshot.status.generation = generation;
    snapshot.status.message = resetMessage;
    snapshot.cacheSchemaVersion = 2;
    statusBeforeScan = HostedPluginScanStatus::notScanned;
    return true;
}

bool PluginScanner::isScanRunning() const
{
    const std::lock_guard<std::mutex> guard (shared->runLock);
    return shared->running;
}

PluginScanSnapshot PluginScanner::getSnapshot() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return snapshot;
}

std::vector<HostedPluginInventoryEntry> PluginScanner::getInventory() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return inventory;
}

std::optional<juce::PluginDescription> PluginScanner::findPublishedDescription (const HostedPluginIdentity& identity)
{
    for (const auto& type : published.getTypes())
        if (makeHostedPluginIdentity (type) == identity)
        {
            if (driver->doesPluginStillExist (type))
                return type;
            markUnavailable (identity);
            return std::nullopt;
        }
    return std::nullopt;
}

void PluginScanner::markUnavailable (const HostedPluginIdentity& identity)
{
    const std::lock_guard<std::mutex> guard (stateLock);
    for (auto& entry : inventory)
        if (entry.identity() == identity)
        {
            entry.available = false;
            return;
        }
}

bool PluginScanner::shouldPublish (
    const juce::PluginDescription& d, const juce::StringArray& blacklistedFiles, bool checkStillExists) const
{
    return passesPublicationFilter (settings, *driver, d, blacklistedFiles, checkStillExists);
}

std::vector<HostedPluginInventoryEntry> PluginScanner::makeInventory (
    const juce::Array<juce::PluginDescription>& types, const juce::StringArray& blacklistedFiles) const
{
    std::vector<HostedPluginInventoryEntry> entries;
    for (const auto& type : types)
        if (shouldPublish (type, blacklistedFiles, false))
            entries.push_back (makeHostedPluginInventoryEntry (type));
    std::sort (entries.begin(), entries.end(), inventoryOrder);
    return entries;
}

void PluginScanner::ScanRun::deliver (Completion completion)
{
    {
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        if (shared->receiver != nullptr)
        {
            shared->pendingCompletions.push_back (std::move (completion));
            shared->receiver->triggerAsyncUpdate();
        }
    }
    {
        const std::lock_guard<std::mutex> guard (shared->runLock);
        shared->running = false;
    }
    shared->runEnded.notify_all();
}

PluginScanner::Completion PluginScanner::ScanRun::execute()
{
    const auto start = Clock::now();
    Completion completion;
    completion.generation = runGeneration;
    auto& stateLock = shared->stateLock;
    auto& snapshot = shared->snapshot;
    const auto& generation = shared->generation;
    const std::function<bool()> shouldCancel = [state = shared] { return state->cancelFlag.load(); };
    const auto isCurrent = [&] { return generation == runGeneration; }; // under stateLock

    // Enumeration.
    const auto enumerationStart = Clock::now();
    PluginScanDriver::Enumeration enumeration;
    try
    {
        enumeration = driver->enumerateCandidates (mode, shouldCancel);
    }
    catch (...)
    {
        enumeration = { PluginScanDriverStatus::failed, {} };
    }
    completion.enumerationMilliseconds = millisecondsSince (enumerationStart);
    if (enumeration.status != PluginScanDriverStatus::completed)
    {
        completion.status = enumeration.status;
        const auto cancelled = enumeration.status == PluginScanDriverStatus::cancelled;
        completion.errorCode =
            cancelled ? HostedPluginErrorCode::scanCancelled : HostedPluginErrorCode::scanInfrastructureFailed;
        completion.message = cancelled ? "Plug-in scanning was cancelled during candidate enumeration; the prior "
                                         "cache and inventory were retained."
                                       : "Candidate enumeration failed; the prior cache and inventory were retained.";
        completion.totalMilliseconds = millisecondsSince (start);
        return completion;
    }

    // The old state and the pedal.
    const auto& oldTypes = priorTypes;
    const auto& oldBlacklist = priorBlacklist;
    const auto& oldRecords = priorRecords;
    const auto pedalLines = readDeadMansPedal (settings.deadMansPedalFile);

    juce::KnownPluginList working;
    for (const auto& file : oldBlacklist)
        working.addToBlacklist (file);
    for (const auto& line : pedalLines)
        working.addToBlacklist (line);
    std::vector<CandidateCacheRecord> newRecords;

    const auto inMode = [&] (const juce::String& format) { return isFormatInScanMode (mode, format); };
    for (const auto& type : oldTypes)
        if (! inMode (type.pluginFormatName) && shouldPublish (type, working.getBlacklistedFiles(), false))
            working.addType (type);
    for (const auto& record : oldRecords)
        if (! inMode (record.formatName))
            upsertRecord (newRecords, record);

    std::set<juce::String> enumeratedKeys;
    for (const auto& candidate : enumeration.candidates)
        enumeratedKeys.insert (candidate.key());
    std::set<juce::String> removedKeys;
    for (const auto& record : oldRecords)
        if (inMode (record.formatName) && enumeratedKeys.count (record.candidate().key()) == 0)
            removedKeys.insert (record.candidate().key());
    for (const auto& type : oldTypes)
        if (inMode (type.pluginFormatName) && enumeratedKeys.count (descriptionKey (type)) == 0)
            removedKeys.insert (descriptionKey (type));
    completion.removedCandidates = static_cast<std::int32_t> (removedKeys.size());
    for (const auto& record : oldRecords)
        if (inMode (record.formatName) && record.blacklisted && enumeratedKeys.count (record.candidate().key()) == 0)
            upsertRecord (newRecords, record);

    // Classification.
    std::vector<PluginScanCandidate> scheduled;
    for (const auto& candidate : enumeration.candidates)
    {
        const auto key = candidate.key();
        const auto found = std::find_if (
            oldRecords.begin(), oldRecords.end(), [&] (const auto& r) { return r.candidate().key() == key; });
        const auto* old = found != oldRecords.end() ? &*found : nullptr;
        const auto unchanged = old != nullptr && old->fingerprint.isUsable() && candidate.fingerprint.isUsable() &&
            old->fingerprint == candidate.fingerprint;

        if (working.getBlacklistedFiles().contains (candidate.fileOrIdentifier))
        {
            if (candidate.formatName == "AudioUnit")
            {
                working.removeFromBlacklist (candidate.fileOrIdentifier);
                removeDeadMansPedalEntry (settings.deadMansPedalFile, candidate.fileOrIdentifier);
            }
            else
            {
                if (old == nullptr)
                    continue;
                if (! old->blacklisted || ! old->fingerprint.isUsable() || ! candidate.fingerprint.isUsable() ||
                    pedalLines.contains (candidate.fileOrIdentifier) || unchanged)
                {
                    upsertRecord (newRecords, *old);
                    continue;
                }
                working.removeFromBlacklist (candidate.fileOrIdentifier);
            }
        }
        if (mode == PluginScanMode::allFormats && unchanged && ! old->blacklisted)
        {
            int added = 0;
            for (const auto& type : oldTypes)
                if (descriptionKey (type) == key && shouldPublish (type, working.getBlacklistedFiles(), false))
                {
                    working.addType (type);
                    ++added;
                }
            if (added > 0)
            {
                upsertRecord (newRecords, *old);
                ++completion.reusedCandidates;
                continue;
            }
        }
        scheduled.push_back (candidate);
    }
    completion.enumeratedCandidates = static_cast<std::int32_t> (enumeration.candidates.size());
    completion.scheduledCandidates = static_cast<std::int32_t> (scheduled.size());
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        if (isCurrent())
        {
            snapshot.enumeratedCandidates = completion.enumeratedCandidates;
            snapshot.scheduledCandidates = completion.scheduledCandidates;
            snapshot.reusedCandidates = completion.reusedCandidates;
            snapshot.removedCandidates = completion.removedCandidates;
            snapshot.enumerationMilliseconds = completion.enumerationMilliseconds;
        }
    }

    // Scanning.
    PluginScanDriver::Callbacks callbacks;
    callbacks.shouldCancel = shouldCancel;
    callbacks.progress = [&] (int done, int total, const juce::String& identifier) {
        completion.completedCandidates = done;
        completion.totalCandidates = total;
        const std::lock_guard<std::mutex> guard (stateLock);
        if (isCurrent())
        {
            snapshot.currentCandidate = identifier;
            snapshot.completedCandidates = done;
            snapshot.totalCandidates = total;
        }
    };
    callbacks.workerStateChanged = [&] (PluginScanWorkerState state) {
        const std::lock_guard<std::mutex> guard (stateLock);
        if (isCurrent())
            snapshot.workerState = state;
    };
    callbacks.issue = [&] (PluginScanIssue issue) {
        issue.generation = runGeneration;
        completion.issues.push_back (issue);
        const std::lock_guard<std::mutex> guard (stateLock);
        if (isCurrent())
        {
            snapshot.issues = completion.issues;
            snapshot.status.scanIssueCount = static_cast<std::int32_t> (completion.issues.size());
            if (snapshot.status.errorCode == HostedPluginErrorCode::none)
            {
                snapshot.status.errorCode = issue.code;
                snapshot.status.message = issue.message;
            }
        }
    };

    auto status = PluginScanDriverStatus::completed;
    if (! scheduled.empty())
    {
        const auto scanStart = Clock::now();
        try
        {
            status = driver->scan (working, settings.deadMansPedalFile, scheduled, callbacks);
        }
        catch (...)
        {
            callbacks.issue ({ HostedPluginErrorCode::scanInfrastructureFailed, {}, {},
                "The scan driver raised an unexpected exception.", 0 });
            status = PluginScanDriverStatus::failed;
        }
        completion.scanMilliseconds = millisecondsSince (scanStart);
    }

    completion.status = status;
    completion.blacklistedFiles = working.getBlacklistedFiles();
    if (status == PluginScanDriverStatus::cancelled)
    {
        completion.errorCode = HostedPluginErrorCode::scanCancelled;
        completion.message = "Plug-in scanning was cancelled; the prior cache and inventory were retained.";
    }
    else if (status != PluginScanDriverStatus::completed)
    {
        completion.errorCode = ! completion.issues.empty() &&
                completion.issues.back().code == HostedPluginErrorCode::scanWorkerLaunchFailed
            ? HostedPluginErrorCode::scanWorkerLaunchFailed
            : HostedPluginErrorCode::scanInfrastructureFailed;
        completion.message = "Plug-in scanning stopped because its infrastructure failed; the prior cache and "
                             "inventory were retained.";
    }
    else
    {
        const auto workingTypes = working.getTypes();
        std::set<juce::String> foundKeys;
        for (const auto& candidate : scheduled)
            for (const auto& type : workingTypes)
                if (descriptionKey (type) == candidate.key())
                    foundKeys.insert (candidate.key());
        for (const auto& candidate : scheduled)
        {
            if (foundKeys.count (candidate.key()) != 0 ||
                working.getBlacklistedFiles().contains (candidate.fileOrIdentifier))
                continue;
            for (const auto& type : oldTypes)
                if (descriptionKey (type) == candidate.key())
                    working.addType (type);
            for (const auto& record : oldRecords)
                if (record.candidate().key() == candidate.key())
                    upsertRecord (newRecords, record);
        }
        for (const auto& type : working.getTypes())
            if (shouldPublish (type, working.getBlacklistedFiles(), inMode (type.pluginFormatName)))
                completion.types.push_back (type);
        for (const auto& candidate : scheduled)
        {
            if (! candidate.fingerprint.isUsable())
                continue;
            const auto blacklisted = working.getBlacklistedFiles().contains (candidate.fileOrIdentifier);
            const auto published = std::any_of (completion.types.begin(), completion.types.end(),
                [&] (const auto& t) { return descriptionKey (t) == candidate.key(); });
            if (blacklisted || (published && foundKeys.count (candidate.key()) != 0))
                upsertRecord (newRecords,
                    { candidate.formatName, candidate.fileOrIdentifier, candidate.fingerprint, blacklisted });
        }
        completion.records = std::move (newRecords);
        completion.errorCode = HostedPluginErrorCode::none;
    }
    completion.totalMilliseconds = millisecondsSince (start);
    return completion;
}

void PluginScanner::handleAsyncUpdate()
{
    std::vector<Completion> taken;
    {
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        taken.swap (shared->pendingCompletions);
    }
    for (auto& completion : taken)
    {
        if (completion.generation == generation)
        {
            applyCompletion (std::move (completion));
            continue;
        }
        const std::lock_guard<std::mutex> guard (stateLock);
        snapshot.issues.push_back ({ HostedPluginErrorCode::staleCompletion, {}, {},
            "A stale scan completion was rejected.", completion.generation });
    }
}

void PluginScanner::applyCompletion (Completion completion)
{
    const auto copyProgress = [&] {
        snapshot.currentCandidate = {};
        snapshot.completedCandidates = completion.completedCandidates;
        snapshot.totalCandidates = completion.totalCandidates;
        snapshot.enumeratedCandidates = completion.enumeratedCandidates;
        snapshot.scheduledCandidates = completion.scheduledCandidates;
        snapshot.reusedCandidates = completion.reusedCandidates;
        snapshot.removedCandidates = completion.removedCandidates;
        snapshot.enumerationMilliseconds = completion.enumerationMilliseconds;
        snapshot.scanMilliseconds = completion.scanMilliseconds;
        snapshot.totalMilliseconds = completion.totalMilliseconds;
    };

    if (completion.status != PluginScanDriverStatus::completed)
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        const auto cancelled = completion.status == PluginScanDriverStatus::cancelled;
        snapshot.status.scanStatus = cancelled ? statusBeforeScan : HostedPluginScanStatus::failed;
        snapshot.status.errorCode = completion.errorCode;
        snapshot.status.message = completion.message;
        snapshot.workerState = cancelled ? PluginScanWorkerState::idle : PluginScanWorkerState::launchFailed;
        copyProgress();
        snapshot.issues = completion.issues;
        snapshot.issues.push_back ({ completion.errorCode, {}, {}, completion.message, completion.generation });
        snapshot.status.scanIssueCount = static_cast<std::int32_t> (snapshot.issues.size());
        return;
    }

    published.clear();
    published.clearBlacklistedFiles();
    for (const auto& type : completion.types)
        published.addType (type);
    for (const auto& file : completion.blacklistedFiles)
        published.addToBlacklist (file);
    records = std::move (completion.records);
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        inventory = makeInventory (published.getTypes(), published.getBlacklistedFiles());
        snapshot.status.scanStatus = HostedPluginScanStatus::complete;
        snapshot.status.publishedPluginCount = static_cast<std::int32_t> (inventory.size());
        snapshot.status.scanIssueCount = static_cast<std::int32_t> (completion.issues.size());
        snapshot.status.blacklistedPluginCount = published.getBlacklistedFiles().size();
        snapshot.cacheSchemaVersion = 2;
        snapshot.status.errorCode =
            completion.issues.empty() ? HostedPluginErrorCode::none : completion.issues.front().code;
        snapshot.status.message = completion.issues.empty() ? cacheFileProblem : completion.issues.front().message;
        snapshot.workerState = PluginScanWorkerState::idle;
        copyProgress();
        snapshot.issues = std::move (completion.issues);
        statusBeforeScan = HostedPluginScanStatus::complete;
    }
    persistPublishedCache();
}

std::shared_ptr<PluginScanner> acquireProductionHostedProcessorScanner()
{
    static const std::shared_ptr<PluginScanner> scanner = [] {
        PluginScanner::Settings settings;
        // A missing worker is left to the launch, which refuses it and blacklists nothing.
        settings.scanWorkerExecutable = scanWorkerExecutableInThisBundle();
        const auto cachePath = hostedPluginInventoryPath();
        if (! cachePath.empty())
        {
            settings.cacheFile = juce::File (juce::CharPointer_UTF8 (cachePath.string().c_str()));
            settings.deadMansPedalFile = settings.cacheFile.getSiblingFile ("hosted-plugin-scan-dead-mans-pedal.txt");
        }
        auto driver = makeProductionPluginScanDriver (
            settings.scanWorkerExecutable, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {});
        return std::make_shared<PluginScanner> (settings, std::move (driver));
    }();
    return scanner;
}

} // namespace audio_quorvelin
