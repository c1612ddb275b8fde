/*
 * Runs plug-in discovery on a background thread and publishes the result on the message thread.
 * startScan bumps the generation and copies the published list, blacklist and cache records into a
 * ScanRun, then starts the thread. execute has the driver enumerate candidates and classifies each
 * against the old records as left blacklisted, reused or scheduled. The driver then describes the
 * scheduled ones, and execute builds a Completion. deliver queues that Completion under
 * completionLock and triggers an async update, and handleAsyncUpdate applies only completions
 * whose generation still matches. Scanner and thread share one SharedState: the thread's callbacks
 * write the snapshot under stateLock while the scanner reads copies. shutdown cancels, waits a
 * bounded time and then leaves the thread running rather than killing it.
 */
#include "hosting/PluginScanner.h"

#include "files/PerUserLocations.h"
#include "formats/HostedPluginFormatNames.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/DeadMansPedalClaim.h"
#include "hosting/ProductionPluginScanDriver.h"
#include "hosting/ScanWorkerLocation.h"
#include "hosting/ScanWorkerProtocol.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>

namespace audio_quorvelin
{
namespace
{
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so the measured durations do not jump when the wall clock is changed.
std::int64_t millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

/** Texts compared first ignoring case, then exactly. */
int compareTexts (const juce::String& a, const juce::String& b)
{
    // Case is ignored first, so "abc" sorts next to "ABD". The exact comparison then breaks ties
    // such as "a" against "A", giving a total order and a stable inventory order.
    const auto ignoringCase = a.compareIgnoreCase (b);
    return ignoringCase != 0 ? ignoringCase : a.compare (b);
}

bool inventoryOrder (const HostedPluginInventoryEntry& a, const HostedPluginInventoryEntry& b)
{
    // The fields are compared in this order, and the first pair that differs decides.
    for (const auto& [x, y] : { std::pair { &a.manufacturer, &b.manufacturer }, std::pair { &a.name, &b.name },
             std::pair { &a.formatName, &b.formatName }, std::pair { &a.version, &b.version },
             std::pair { &a.identifierString, &b.identifierString },
             std::pair { &a.fileOrIdentifier, &b.fileOrIdentifier } })
        if (const auto order = compareTexts (*x, *y); order != 0)
            return order < 0;
    // Entries equal in all six fields answer false, as a strict weak ordering requires.
    return false;
}

/** The publication filter: which described plug-ins the inventory may offer. */
bool passesPublicationFilter (const PluginScanner::Settings& settings, PluginScanDriver& driver,
    const juce::PluginDescription& d, bool blacklisted, bool checkStillExists)
{
    // The cheap text checks come first. The driver's queries, including the file-system check for
    // existence, run only for descriptions that get past them.
    if (d.pluginFormatName != audioUnitFormatName && d.pluginFormatName != vst3FormatName)
        return false;
    // This one fixed identifier is never published.
    if (d.fileOrIdentifier == "zyk-quorvelin://feasibility/synthetic-eight-v1")
        return false;
    if (blacklisted)
        return false;
    // Plug-ins that cannot be created while the message thread is blocked are never offered.
    if (driver.requiresAsynchronousInstantiation (d))
        return false;
    if (checkStillExists && ! driver.doesPluginStillExist (d))
        return false;
    // Excludes the host's own bundle, found by bundle identifier in either the file or the
    // identifier string, ignoring case.
    if (d.fileOrIdentifier.containsIgnoreCase (settings.bundleIdentifier) ||
        d.createIdentifierString().containsIgnoreCase (settings.bundleIdentifier))
        return false;
    // Also excludes a plug-in whose name and manufacturer both match the product's, ignoring case.
    if (d.name.equalsIgnoreCase (settings.productName) &&
        d.manufacturerName.equalsIgnoreCase (settings.manufacturerName))
        return false;
    // Only absolute paths are compared. Appending "/" means that "/A/B.vst3/Contents" is excluded
    // for "/A/B.vst3", while a sibling "/A/B.vst3x" is not.
    if (settings.excludedBundlePath.isNotEmpty() && juce::File::isAbsolutePath (d.fileOrIdentifier))
    {
        const auto path = juce::File (d.fileOrIdentifier).getFullPathName();
        if (path == settings.excludedBundlePath || path.startsWith (settings.excludedBundlePath + "/"))
            return false;
    }
    // Even a description that passes every check above is published only if it yields a valid
    // hosted identity.
    return makeHostedPluginIdentity (d).isValid();
}

const juce::String resetMessage = "The plug-in list, scan cache and scan blacklist of Zyk Quorvelin were reset. "
                                  "Installed plug-ins, projects and audio devices were not changed.";
} // namespace

// The candidate gets an empty fingerprint, so its key falls back to fileOrIdentifier. A
// description then matches a candidate whose fingerprint identity normalises to the same text.
juce::String descriptionKey (const juce::PluginDescription& description)
{
    return PluginScanCandidate { description.pluginFormatName, description.fileOrIdentifier, {} }.key();
}

// Removes every record with the same key and then appends the new one. This leaves at most one
// record per key, the latest, which moves to the end.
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
    // Callbacks on the scan thread and getters on the message thread both take this lock before
    // touching these three fields.
    std::mutex stateLock; // guards the snapshot, the inventory and the generation
    PluginScanSnapshot snapshot;
    std::vector<HostedPluginInventoryEntry> inventory;
    std::uint64_t generation = 0;

    std::atomic<bool> cancelFlag { false };

    // deliver, shutdown and handleAsyncUpdate each release one lock before taking the other, so
    // the two locks never wait on each other.
    std::mutex completionLock; // never held with stateLock
    std::vector<Completion> pendingCompletions;
    // deliver checks this under completionLock, so once shutdown has cleared it, no completion is
    // queued and no update is triggered on the scanner.
    PluginScanner* receiver = nullptr; // under completionLock; null once the scanner shut down

    // shutdown waits on runEnded for running to become false, and isScanRunning reads running
    // under runLock.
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
    // The generation when the run started. It is compared with the shared generation to tell
    // whether the snapshot still belongs to this run.
    std::uint64_t runGeneration = 0;
    PluginScanMode mode = PluginScanMode::allFormats;
    // These are copies taken when the scan starts, so the thread never reads the scanner's
    // published list or records.
    juce::Array<juce::PluginDescription> priorTypes;
    juce::StringArray priorBlacklist;
    std::vector<CandidateCacheRecord> priorRecords;

    /** Enumerates, classifies what it found against the old state, scans what needs it and
        says what the run leaves behind. */
    Completion execute();
    /** Hands the completion to the scanner, unless it has shut down, then ends the run. */
    void deliver (Completion completion);

private:
    /** What the run builds up from the old state and the candidates, phase by phase. */
    struct Working
    {
        // Only the crashed lines of the pedal file; lines of scans still under way elsewhere are
        // not included.
        juce::StringArray pedalLines; // the candidates a scan was describing when the host went down
        juce::KnownPluginList list; // the described types and the blacklist
        std::vector<CandidateCacheRecord> records;
        // Filled by classify and handed to the driver in this order.
        std::vector<PluginScanCandidate> scheduled; // the candidates the driver is to describe
    };

    bool shouldPublish (
        const juce::PluginDescription& d, const juce::StringArray& blacklistedFiles, bool checkStillExists) const
    {
        return passesPublicationFilter (
            settings, *driver, d, blacklistedFiles.contains (d.fileOrIdentifier), checkStillExists);
    }
    bool inMode (const juce::String& formatName) const { return isFormatInScanMode (mode, formatName); }
    /** Whether the snapshot still belongs to this run; under the state lock. */
    bool isCurrent() const { return shared->generation == runGeneration; }
    // The closure holds its own share of the state, so it stays valid for as long as the driver
    // keeps it.
    std::function<bool()> cancellation() const
    {
        return [state = shared] { return state->cancelFlag.load(); };
    }

    // Enumeration.
    PluginScanDriver::Enumeration enumerate (Completion& completion) const;
    static void refuseEnumeration (PluginScanDriverStatus status, Completion& completion);

    // The old state and the pedal.
    void startFromOldState (Working& working) const;
    void accountForRemovedCandidates (
        const std::vector<PluginScanCandidate>& candidates, Working& working, Completion& completion) const;

    // Classification.
    void classify (const std::vector<PluginScanCandidate>& candidates, Working& working, Completion& completion) const;
    bool releaseFromBlacklist (
        const PluginScanCandidate& candidate, const CandidateCacheRecord* old, bool unchanged, Working& working) const;
    bool reuseOldDescription (
        const PluginScanCandidate& candidate, const CandidateCacheRecord* old, bool unchanged, Working& working) const;
    void publishClassification (const Completion& completion) const;

    // Scanning.
    PluginScanDriver::Callbacks makeCallbacks (Completion& completion) const;
    PluginScanDriverStatus scanScheduled (Working& working, Completion& completion) const;

    // Completion.
    void complete (PluginScanDriverStatus status, Working& working, Completion& completion) const;
    std::set<juce::String> keepOldForUnfound (Working& working) const;
    void recordScanned (Working& working, const std::set<juce::String>& foundKeys, const Completion& completion) const;
};

// The reference members are bound to the fields inside shared, so the scanner and its thread lock
// and write the very same objects.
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
        // The receiver is set before any scan can start, so the first deliver finds it.
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        shared->receiver = this;
    }
    // With no driver given, the production driver is built from the settings.
    if (driver == nullptr)
        driver = makeProductionPluginScanDriver (
            settings.scanWorkerExecutable, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {});
    restorePersistentCacheIfPresent();
}

// Destroying a joinable std::thread calls std::terminate, so a thread that shutdown could not wait
// for is detached.
PluginScanner::~PluginScanner()
{
    // A scan thread that outlived shutdown's wait goes on with its own share of what it
    // uses, and frees that share when it ends.
    if (! shutdown() && scanThread.joinable())
        scanThread.detach();
}

bool PluginScanner::shutdown()
{
    // Only the first call cancels and tells the driver; later calls just wait again.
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
        // The predicate form returns false only when the timeout passes with running still true.
        ended = shared->runEnded.wait_for (
            guard, std::chrono::milliseconds (shutdownWaitMilliseconds), [this] { return ! shared->running; });
    }
    // Joining only after running is cleared means the join waits for nothing more than the
    // thread's notify and return.
    if (ended && scanThread.joinable())
        scanThread.join();
    if (! ended)
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        // The run may still write progress into the snapshot after this while its generation stays
        // current.
        snapshot.status.message = "The plug-in scan did not stop within 10 seconds and was left to finish.";
    }
    {
        // From here on, deliver drops completions, and any already queued are discarded unapplied.
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        shared->receiver = nullptr;
        shared->pendingCompletions.clear();
    }
    // Cancels any update still pending from a delivered completion.
    cancelPendingUpdate();
    return ended;
}

void PluginScanner::startScan (PluginScanMode mode)
{
    // Only one run at a time, and none after shutdown; such calls do nothing.
    if (isShutDown || isScanRunning())
        return;
    if (scanThread.joinable())
        scanThread.join(); // the previous run has ended: it only leaves its thread
    // A previous cancel or shutdown leaves the flag set, so it is cleared before the new run can
    // poll it.
    shared->cancelFlag = false;
    auto run = std::make_unique<ScanRun>();
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        const auto current = snapshot.status.scanStatus;
        // This is the status a cancelled scan goes back to. Only restored or complete is kept; for
        // example, a scan started after a failure falls back to notScanned when cancelled.
        statusBeforeScan = (current == HostedPluginScanStatus::restored || current == HostedPluginScanStatus::complete)
            ? current
            : HostedPluginScanStatus::notScanned;
        // Incrementing the generation makes every later callback and completion of an earlier run
        // stale.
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
    // These copies are made outside stateLock; the run reads only them, never the scanner's
    // members.
    run->settings = settings;
    run->driver = driver;
    run->shared = shared;
    run->priorTypes = published.getTypes();
    run->priorBlacklist = published.getBlacklistedFiles();
    run->priorRecords = records;
    {
        // running is set before the thread starts, so isScanRunning and shutdown see the run even
        // before its first instruction.
        const std::lock_guard<std::mutex> guard (shared->runLock);
        shared->running = true;
    }
    // The lambda owns the ScanRun. deliver comes last, so running turns false only after the
    // completion is queued.
    scanThread = std::thread ([run = std::move (run)]() mutable {
        juce::Thread::setCurrentThreadName ("Zyk Quorvelin plug-in scan");
        run->deliver (run->execute());
    });
}

bool PluginScanner::resetDiscoveryState()
{
    if (isShutDown || isScanRunning())
        return false;
    // A default File means no cache is configured. A cache that cannot be deleted stops the reset
    // before anything else changes.
    if (settings.cacheFile != juce::File() && settings.cacheFile.exists() && ! settings.cacheFile.deleteFile())
        return false;
    // A scan under way in another process keeps its line, so that a host dying during it is
    // still caught; every crash record goes.
    if (! resetDeadMansPedal (settings.deadMansPedalFile))
        return false;
    cacheFileProblem.clear(); // whatever was at the path is gone: the next scan writes the cache
    published = {};
    records.clear();
    // The guard lasts to the end of the function. published and records, cleared just above, are
    // not under it.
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

// Searches the published types in order, and the first one with the same hosted identity decides.
// If its binary is gone, the inventory entry is marked unavailable and nothing is returned.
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

// Only the first entry with the identity is changed.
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

// The std::set form used by makeInventory; the lookup is by exact std::string of fileOrIdentifier.
bool PluginScanner::shouldPublish (
    const juce::PluginDescription& d, const std::set<std::string>& blacklistedFiles, bool checkStillExists) const
{
    return passesPublicationFilter (
        settings, *driver, d, blacklistedFiles.count (d.fileOrIdentifier.toStdString()) != 0, checkStillExists);
}

// The blacklist is turned into a set once. checkStillExists is false, so building the inventory
// never asks the driver whether binaries exist. The entries are then sorted by inventoryOrder.
std::vector<HostedPluginInventoryEntry> PluginScanner::makeInventory (
    const juce::Array<juce::PluginDescription>& types, const juce::StringArray& blacklistedFiles) const
{
    const auto blacklisted = blacklistedFileSet (blacklistedFiles);
    std::vector<HostedPluginInventoryEntry> entries;
    for (const auto& type : types)
        if (shouldPublish (type, blacklisted, false))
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
            // Queuing and triggering happen under completionLock. If shutdown clears the receiver
            // before this point, nothing is queued; if after, the queue it clears holds this
            // completion.
            shared->pendingCompletions.push_back (std::move (completion));
            shared->receiver->triggerAsyncUpdate();
        }
    }
    {
        const std::lock_guard<std::mutex> guard (shared->runLock);
        // running is cleared only after the completion is queued, and the waiters are notified
        // after runLock is released.
        shared->running = false;
    }
    shared->runEnded.notify_all();
}

PluginScanner::Completion PluginScanner::ScanRun::execute()
{
    const auto start = Clock::now();
    Completion completion;
    completion.generation = runGeneration;
    // Only a completed enumeration goes on. A cancelled or failed one touches neither the pedal
    // nor any working state.
    const auto enumeration = enumerate (completion);
    if (enumeration.status == PluginScanDriverStatus::completed)
    {
        Working working;
        startFromOldState (working);
        accountForRemovedCandidates (enumeration.candidates, working, completion);
        classify (enumeration.candidates, working, completion);
        publishClassification (completion);
        // scanScheduled runs first, and complete then interprets its status.
        complete (scanScheduled (working, completion), working, completion);
    }
    else
    {
        refuseEnumeration (enumeration.status, completion);
    }
    // The total covers every phase, including a refused enumeration.
    completion.totalMilliseconds = millisecondsSince (start);
    return completion;
}

PluginScanDriver::Enumeration PluginScanner::ScanRun::enumerate (Completion& completion) const
{
    const auto enumerationStart = Clock::now();
    PluginScanDriver::Enumeration enumeration;
    try
    {
        // An exception escaping the thread function would call std::terminate, so any exception
        // from the driver becomes a failed status.
        enumeration = driver->enumerateCandidates (mode, cancellation());
    }
    catch (...)
    {
        enumeration = { PluginScanDriverStatus::failed, {} };
    }
    completion.enumerationMilliseconds = millisecondsSince (enumerationStart);
    return enumeration;
}

// Sets only the status, code and message; the counts stay zero, and no types or records are handed
// over.
void PluginScanner::ScanRun::refuseEnumeration (PluginScanDriverStatus status, Completion& completion)
{
    completion.status = status;
    const auto cancelled = status == PluginScanDriverStatus::cancelled;
    completion.errorCode =
        cancelled ? HostedPluginErrorCode::scanCancelled : HostedPluginErrorCode::scanInfrastructureFailed;
    completion.message = cancelled ? "Plug-in scanning was cancelled during candidate enumeration; the prior "
                                     "cache and inventory were retained."
                                   : "Candidate enumeration failed; the prior cache and inventory were retained.";
}

/** The run starts from the old blacklist and the pedal's crash records, and keeps what it knew
    of the formats it does not scan. A line whose scan is under way in another process is no
    crash record: its candidate is classified like any other, and scanned here too if it needs
    it. */
void PluginScanner::ScanRun::startFromOldState (Working& working) const
{
    // Each crashed line names the candidate a scan was describing when the host went down, so it
    // joins the blacklist below.
    working.pedalLines = readDeadMansPedalLines (settings.deadMansPedalFile).crashed;
    for (const auto& file : priorBlacklist)
        working.list.addToBlacklist (file);
    for (const auto& line : working.pedalLines)
        working.list.addToBlacklist (line);

    // Types of formats this mode does not scan are carried over if they still pass the filter
    // against the combined blacklist, without checking that the files exist.
    for (const auto& type : priorTypes)
        if (! inMode (type.pluginFormatName) && shouldPublish (type, working.list.getBlacklistedFiles(), false))
            working.list.addType (type);
    // Likewise, records of unscanned formats are kept unchanged.
    for (const auto& record : priorRecords)
        if (! inMode (record.formatName))
            upsertRecord (working.records, record);
}

/** Counts the known candidates of the scanned formats that are gone, and keeps the records of
    the blacklisted ones among them. */
void PluginScanner::ScanRun::accountForRemovedCandidates (
    const std::vector<PluginScanCandidate>& candidates, Working& working, Completion& completion) const
{
    std::set<juce::String> enumeratedKeys;
    for (const auto& candidate : candidates)
        enumeratedKeys.insert (candidate.key());
    std::set<juce::String> removedKeys;
    // Keys go into a set, so a gone candidate named by both a record and a description is counted
    // once. For example, a record and a type both keyed K, with K not enumerated, give
    // removedCandidates 1.
    for (const auto& record : priorRecords)
        if (inMode (record.formatName) && enumeratedKeys.count (record.candidate().key()) == 0)
            removedKeys.insert (record.candidate().key());
    for (const auto& type : priorTypes)
        if (inMode (type.pluginFormatName) && enumeratedKeys.count (descriptionKey (type)) == 0)
            removedKeys.insert (descriptionKey (type));
    completion.removedCandidates = static_cast<std::int32_t> (removedKeys.size());
    // Blacklisted records of gone candidates are kept, so the next run still knows them if the
    // candidate comes back; other records of gone candidates are dropped.
    for (const auto& record : priorRecords)
        if (inMode (record.formatName) && record.blacklisted && enumeratedKeys.count (record.candidate().key()) == 0)
            upsertRecord (working.records, record);
}

/** Each candidate is left out (blacklisted), reused from the old descriptions (unchanged), or
    scheduled for the driver. */
void PluginScanner::ScanRun::classify (
    const std::vector<PluginScanCandidate>& candidates, Working& working, Completion& completion) const
{
    for (const auto& candidate : candidates)
    {
        const auto key = candidate.key();
        const auto found = std::find_if (
            priorRecords.begin(), priorRecords.end(), [&] (const auto& r) { return r.candidate().key() == key; });
        const auto* old = found != priorRecords.end() ? &*found : nullptr;
        // Both fingerprints must be usable and equal. A missing record or an unreadable
        // fingerprint counts as changed.
        const auto unchanged = old != nullptr && old->fingerprint.isUsable() && candidate.fingerprint.isUsable() &&
            old->fingerprint == candidate.fingerprint;

        // The blacklist is matched by fileOrIdentifier, not by key. A blacklisted candidate that
        // is not released is neither reused nor scheduled.
        if (working.list.getBlacklistedFiles().contains (candidate.fileOrIdentifier) &&
            ! releaseFromBlacklist (candidate, old, unchanged, working))
            continue;
        if (reuseOldDescription (candidate, old, unchanged, working))
        {
            ++completion.reusedCandidates;
            continue;
        }
        working.scheduled.push_back (candidate);
    }
    // These counts reach the snapshot through publishClassification before the driver starts.
    completion.enumeratedCandidates = static_cast<std::int32_t> (candidates.size());
    completion.scheduledCandidates = static_cast<std::int32_t> (working.scheduled.size());
}

/** Whether a blacklisted candidate is tried again: an Audio Unit always is (and leaves the
    pedal too); any other only when its record says it was blacklisted and it has changed since.
    One that stays keeps its old record. */
bool PluginScanner::ScanRun::releaseFromBlacklist (
    const PluginScanCandidate& candidate, const CandidateCacheRecord* old, bool unchanged, Working& working) const
{
    // Every Audio Unit leaves both the blacklist and the pedal, so each scan tries it again.
    if (candidate.formatName == audioUnitFormatName)
    {
        working.list.removeFromBlacklist (candidate.fileOrIdentifier);
        removeDeadMansPedalEntry (settings.deadMansPedalFile, candidate.fileOrIdentifier);
        return true;
    }
    // With no record there is no evidence of a change, so the candidate stays blacklisted.
    if (old == nullptr)
        return false;
    // The candidate stays blacklisted in any of these cases. Its record may not say blacklisted,
    // as when the entry came from the old list or the pedal. A fingerprint may be unreadable. The
    // pedal may hold a crash line for it. Or it may be unchanged.
    if (! old->blacklisted || ! old->fingerprint.isUsable() || ! candidate.fingerprint.isUsable() ||
        working.pedalLines.contains (candidate.fileOrIdentifier) || unchanged)
    {
        upsertRecord (working.records, *old);
        return false;
    }
    // Release requires a change, so reuseOldDescription refuses the candidate afterwards and it is
    // scheduled.
    working.list.removeFromBlacklist (candidate.fileOrIdentifier);
    return true;
}

/** A full scan takes an unchanged candidate's old descriptions instead of describing it again,
    when it has any that may still be published. */
bool PluginScanner::ScanRun::reuseOldDescription (
    const PluginScanCandidate& candidate, const CandidateCacheRecord* old, bool unchanged, Working& working) const
{
    // Only allFormats reuses. unchanged already guarantees that old is not null, and a record
    // marked blacklisted is never reused.
    if (mode != PluginScanMode::allFormats || ! unchanged || old->blacklisted)
        return false;
    int added = 0;
    // Every prior description with this key is taken if it still passes the filter against the
    // current blacklist.
    for (const auto& type : priorTypes)
        if (descriptionKey (type) == candidate.key() && shouldPublish (type, working.list.getBlacklistedFiles(), false))
        {
            working.list.addType (type);
            ++added;
        }
    // With nothing publishable to reuse, the unchanged candidate is scheduled and described again.
    if (added == 0)
        return false;
    upsertRecord (working.records, *old);
    return true;
}

void PluginScanner::ScanRun::publishClassification (const Completion& completion) const
{
    const std::lock_guard<std::mutex> guard (shared->stateLock);
    // Once a newer scan or a reset has moved the generation on, these counts are not shown.
    if (! isCurrent())
        return;
    auto& snapshot = shared->snapshot;
    snapshot.enumeratedCandidates = completion.enumeratedCandidates;
    snapshot.scheduledCandidates = completion.scheduledCandidates;
    snapshot.reusedCandidates = completion.reusedCandidates;
    snapshot.removedCandidates = completion.removedCandidates;
    snapshot.enumerationMilliseconds = completion.enumerationMilliseconds;
}

/** The driver's reports go into the completion, and into the snapshot while it is this run's. */
PluginScanDriver::Callbacks PluginScanner::ScanRun::makeCallbacks (Completion& completion) const
{
    PluginScanDriver::Callbacks callbacks;
    callbacks.shouldCancel = cancellation();
    // completion lives in execute's frame, which outlasts the driver's scan call that invokes
    // this.
    callbacks.progress = [this, &completion] (int done, int total, const juce::String& identifier) {
        completion.completedCandidates = done;
        completion.totalCandidates = total;
        const std::lock_guard<std::mutex> guard (shared->stateLock);
        if (isCurrent())
        {
            shared->snapshot.currentCandidate = identifier;
            shared->snapshot.completedCandidates = done;
            shared->snapshot.totalCandidates = total;
        }
    };
    callbacks.workerStateChanged = [this] (PluginScanWorkerState state) {
        const std::lock_guard<std::mutex> guard (shared->stateLock);
        if (isCurrent())
            shared->snapshot.workerState = state;
    };
    callbacks.issue = [this, &completion] (PluginScanIssue issue) {
        // The issue is stamped with this run's generation before it is kept.
        issue.generation = runGeneration;
        completion.issues.push_back (issue);
        const std::lock_guard<std::mutex> guard (shared->stateLock);
        if (! isCurrent())
            return;
        auto& snapshot = shared->snapshot;
        snapshot.issues = completion.issues;
        snapshot.status.scanIssueCount = static_cast<std::int32_t> (completion.issues.size());
        // Only the first issue sets the status. For example, issues A then B leave A's code and
        // message shown, while the count reads 2.
        if (snapshot.status.errorCode == HostedPluginErrorCode::none)
        {
            snapshot.status.errorCode = issue.code;
            snapshot.status.message = issue.message;
        }
    };
    return callbacks;
}

PluginScanDriverStatus PluginScanner::ScanRun::scanScheduled (Working& working, Completion& completion) const
{
    // With nothing scheduled, the driver is not called and scanMilliseconds stays 0.
    if (working.scheduled.empty())
        return PluginScanDriverStatus::completed;
    const auto callbacks = makeCallbacks (completion);
    auto status = PluginScanDriverStatus::completed;
    const auto scanStart = Clock::now();
    try
    {
        status = driver->scan (working.list, settings.deadMansPedalFile, working.scheduled, callbacks);
    }
    catch (...)
    {
        // The exception is reported through the same issue path, so it reaches the completion and
        // the snapshot.
        callbacks.issue ({ HostedPluginErrorCode::scanInfrastructureFailed, {}, {},
            "The scan driver raised an unexpected exception.", 0 });
        status = PluginScanDriverStatus::failed;
    }
    completion.scanMilliseconds = millisecondsSince (scanStart);
    return status;
}

/** A cancelled or failed scan changes nothing; a completed one hands over the published types
    and the records. */
void PluginScanner::ScanRun::complete (PluginScanDriverStatus status, Working& working, Completion& completion) const
{
    completion.status = status;
    // The blacklist is copied in every outcome, but applyCompletion uses it only on a completed
    // scan.
    completion.blacklistedFiles = working.list.getBlacklistedFiles();
    if (status == PluginScanDriverStatus::cancelled)
    {
        completion.errorCode = HostedPluginErrorCode::scanCancelled;
        completion.message = "Plug-in scanning was cancelled; the prior cache and inventory were retained.";
        return;
    }
    if (status != PluginScanDriverStatus::completed)
    {
        // A launch failure is reported only when the last issue says so. Issues ending in
        // scanWorkerLaunchFailed give that code; anything else gives scanInfrastructureFailed.
        completion.errorCode = ! completion.issues.empty() &&
                completion.issues.back().code == HostedPluginErrorCode::scanWorkerLaunchFailed
            ? HostedPluginErrorCode::scanWorkerLaunchFailed
            : HostedPluginErrorCode::scanInfrastructureFailed;
        completion.message = "Plug-in scanning stopped because its infrastructure failed; the prior cache and "
                             "inventory were retained.";
        return;
    }
    // This restores old types for candidates the driver skipped, and must come before the filter
    // so those types are published too.
    const auto foundKeys = keepOldForUnfound (working);
    // Existence is checked only for types of the scanned formats; carried-over types of other
    // formats are not checked.
    for (const auto& type : working.list.getTypes())
        if (shouldPublish (type, working.list.getBlacklistedFiles(), inMode (type.pluginFormatName)))
            completion.types.push_back (type);
    // recordScanned reads completion.types, so it runs after they are filled.
    recordScanned (working, foundKeys, completion);
    completion.records = std::move (working.records);
    completion.errorCode = HostedPluginErrorCode::none;
}

/** A scheduled candidate that the driver neither described nor blacklisted keeps its old
    descriptions and record. Answers the keys of the ones it described. */
std::set<juce::String> PluginScanner::ScanRun::keepOldForUnfound (Working& working) const
{
    const auto workingTypes = working.list.getTypes();
    std::set<juce::String> foundKeys;
    // Scheduled candidates are never reused, so a type with the candidate's key here was described
    // by the driver in this scan.
    for (const auto& candidate : working.scheduled)
        for (const auto& type : workingTypes)
            if (descriptionKey (type) == candidate.key())
                foundKeys.insert (candidate.key());
    for (const auto& candidate : working.scheduled)
    {
        // A candidate that was described or blacklisted keeps the driver's result; only one the
        // driver left silent gets its old state back.
        if (foundKeys.count (candidate.key()) != 0 ||
            working.list.getBlacklistedFiles().contains (candidate.fileOrIdentifier))
            continue;
        // Its old descriptions and record come back, so one candidate the driver skipped does not
        // erase what was known about it.
        for (const auto& type : priorTypes)
            if (descriptionKey (type) == candidate.key())
                working.list.addType (type);
        for (const auto& record : priorRecords)
            if (record.candidate().key() == candidate.key())
                upsertRecord (working.records, record);
    }
    return foundKeys;
}

/** A fingerprinted scheduled candidate is remembered when it was blacklisted, or when the
    driver described it and it is published. */
void PluginScanner::ScanRun::recordScanned (
    Working& working, const std::set<juce::String>& foundKeys, const Completion& completion) const
{
    for (const auto& candidate : working.scheduled)
    {
        // A candidate without a usable fingerprint is never recorded, so it is scheduled again on
        // every run.
        if (! candidate.fingerprint.isUsable())
            continue;
        const auto blacklisted = working.list.getBlacklistedFiles().contains (candidate.fileOrIdentifier);
        const auto published = std::any_of (completion.types.begin(), completion.types.end(),
            [&] (const auto& t) { return descriptionKey (t) == candidate.key(); });
        // The stored flag is what releaseFromBlacklist later checks. A described candidate whose
        // types all failed the filter gets no record and is described again next time.
        if (blacklisted || (published && foundKeys.count (candidate.key()) != 0))
            upsertRecord (working.records,
                { candidate.formatName, candidate.fileOrIdentifier, candidate.fingerprint, blacklisted });
    }
}

void PluginScanner::handleAsyncUpdate()
{
    std::vector<Completion> taken;
    {
        const std::lock_guard<std::mutex> guard (shared->completionLock);
        // The queue is swapped out under the lock and applied outside it, so applyCompletion's
        // stateLock is never taken while completionLock is held.
        taken.swap (shared->pendingCompletions);
    }
    for (auto& completion : taken)
    {
        // A completion from before a newer scan or a reset does not match; it only adds a stale
        // issue, and the published state is untouched.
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
    // Both branches call this while holding stateLock.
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

    // A cancelled or failed run leaves published, records and the inventory as they were. A cancel
    // returns to the status from before the scan, and any other failure shows failed and
    // launchFailed.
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
        // The completion's own message is appended as a final issue and included in the count.
        snapshot.issues.push_back ({ completion.errorCode, {}, {}, completion.message, completion.generation });
        snapshot.status.scanIssueCount = static_cast<std::int32_t> (snapshot.issues.size());
        return;
    }

    published = PublishedPluginList::afterAdding (std::move (completion.types), completion.blacklistedFiles);
    // The records are replaced wholesale by the run's.
    records = std::move (completion.records);
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        // The inventory is rebuilt from the new published list without existence checks.
        inventory = makeInventory (published.getTypes(), published.getBlacklistedFiles());
        snapshot.status.scanStatus = HostedPluginScanStatus::complete;
        snapshot.status.publishedPluginCount = static_cast<std::int32_t> (inventory.size());
        snapshot.status.scanIssueCount = static_cast<std::int32_t> (completion.issues.size());
        snapshot.status.blacklistedPluginCount = published.getBlacklistedFiles().size();
        snapshot.cacheSchemaVersion = 2;
        // The first issue is shown. With no issues, the message shows any cache file problem
        // instead.
        snapshot.status.errorCode =
            completion.issues.empty() ? HostedPluginErrorCode::none : completion.issues.front().code;
        snapshot.status.message = completion.issues.empty() ? cacheFileProblem : completion.issues.front().message;
        snapshot.workerState = PluginScanWorkerState::idle;
        copyProgress();
        snapshot.issues = std::move (completion.issues);
        // A later cancelled scan now falls back to complete.
        statusBeforeScan = HostedPluginScanStatus::complete;
    }
    // Persisting runs after stateLock is released.
    persistPublishedCache();
}

PluginScanner::Settings productionScannerSettings()
{
    PluginScanner::Settings settings;
    // A missing worker is left to the launch, which refuses it and blacklists nothing.
    settings.scanWorkerExecutable = scanWorkerExecutableInThisBundle();
    const auto cachePath = hostedPluginInventoryPath();
    // With an empty cache path, neither the cache file nor the pedal file is set, and both stay
    // default Files.
    if (! cachePath.empty())
    {
        // The path is passed through as UTF-8 bytes.
        settings.cacheFile = juce::File (juce::CharPointer_UTF8 (cachePath.string().c_str()));
        // The pedal lives beside the cache file.
        settings.deadMansPedalFile = settings.cacheFile.getSiblingFile ("hosted-plugin-scan-dead-mans-pedal.txt");
    }
    return settings;
}

std::shared_ptr<PluginScanner> acquireProductionHostedProcessorScanner()
{
    // A function-local static is initialised once, even with concurrent callers, so every caller
    // shares the same scanner.
    static const std::shared_ptr<PluginScanner> scanner = [] {
        const auto settings = productionScannerSettings();
        auto driver = makeProductionPluginScanDriver (
            settings.scanWorkerExecutable, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {});
        return std::make_shared<PluginScanner> (settings, std::move (driver));
    }();
    return scanner;
}

} // namespace audio_quorvelin
