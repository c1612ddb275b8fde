/*
 * Enumerates the plug-in candidates of each format in the scan mode and then describes them into a
 * KnownPluginList for the scanner. Enumeration takes identifiers from a hook or from the format's
 * default search paths, fingerprints them, and sorts and dedups them so the order is fixed. Audio
 * Units are described from registry metadata and never instantiated. Other candidates go through
 * scanAndAddFile, with a ChildProcessCustomScanner installed on the list whenever any candidate is
 * VST3. Each candidate scanned that way holds a dead man's pedal claim, and actionFor turns the
 * worker's outcome into an issue and a choice between taking the pedal line out or keeping it.
 */
#include "hosting/ProductionPluginScanDriver.h"

#include "formats/HostedPluginFormatNames.h"
#include "formats/HostedPluginFormats.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/DeadMansPedalClaim.h"
#include "hosting/PluginCandidateFingerprints.h"
#include "hosting/ScanWorkerCoordinator.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
/** Calls the list's scanFinished whenever a scan returns, which ends the worker. */
struct ScanFinished
{
    juce::KnownPluginList& list;
    bool active;
    // Runs on every return from scan, cancelled and failed ones included, so scanFinished is
    // called exactly when a custom scanner was installed.
    ~ScanFinished()
    {
        if (active)
            list.scanFinished();
    }
};

// removePedalEntry false keeps the candidate's pedal line as a crash record; a null message raises
// no issue.
struct OutcomeAction
{
    HostedPluginErrorCode code;
    const char* message; // null: no issue
    bool removePedalEntry;
};

/** What each outcome kind of a worker request means for the candidate. */
OutcomeAction actionFor (CandidateOutcomeKind kind)
{
    // Only connectionLost and timedOut keep the pedal line, and only they say the candidate was
    // blacklisted.
    switch (kind)
    {
        case CandidateOutcomeKind::succeeded: return { HostedPluginErrorCode::none, nullptr, true };
        case CandidateOutcomeKind::cancelled: return { HostedPluginErrorCode::none, nullptr, true };
        case CandidateOutcomeKind::launchFailed:
            return { HostedPluginErrorCode::scanWorkerLaunchFailed,
                "The same-executable scan worker could not be launched.", true };
        case CandidateOutcomeKind::connectionLost:
            return { HostedPluginErrorCode::scanWorkerConnectionFailed,
                "Scan worker connection was lost; the candidate was blacklisted.", false };
        case CandidateOutcomeKind::timedOut:
            return { HostedPluginErrorCode::scanWorkerTimedOut,
                "The bounded candidate watchdog expired; the candidate was blacklisted.", false };
        case CandidateOutcomeKind::noValidDescriptions:
            return { HostedPluginErrorCode::scanCandidateFailed, "Candidate returned no valid plug-in descriptions.",
                true };
        case CandidateOutcomeKind::noRequest: break;
    }
    // Reached by noRequest and by any value outside the listed kinds: no issue, and the pedal line
    // is kept.
    return { HostedPluginErrorCode::none, nullptr, false };
}

class ProductionPluginScanDriver final : public PluginScanDriver
{
public:
    ProductionPluginScanDriver (juce::File executable, std::chrono::milliseconds timeout, std::int64_t memoryLimitBytes,
        ProductionPluginDiscoveryHooks discoveryHooks)
        : scanWorkerExecutable (std::move (executable))
        , candidateTimeout (timeout)
        , workerMemoryLimitBytes (memoryLimitBytes)
        , hooks (std::move (discoveryHooks))
    {
        addProductionHostedPluginFormats (formatManager);
        // Without a reader from the hooks, Audio Unit metadata comes from the registry reader.
        if (! hooks.readAudioUnitDescription)
            hooks.readAudioUnitDescription = readAudioUnitRegistryDescription;
    }

    Enumeration enumerateCandidates (PluginScanMode mode, const std::function<bool()>& shouldCancel) override
    {
        // A null shouldCancel means the enumeration is never cancelled.
        const auto cancelled = [&] { return shouldCancel && shouldCancel(); };
        Enumeration result;
        for (auto* format : formatManager.getFormats())
        {
            // A cancelled enumeration returns no candidates at all, not those gathered so far.
            if (cancelled())
                return { PluginScanDriverStatus::cancelled, {} };
            if (! isFormatInScanMode (mode, format->getName()))
                continue;
            for (const auto& identifier : identifiersFor (*format))
            {
                if (cancelled())
                    return { PluginScanDriverStatus::cancelled, {} };
                result.candidates.push_back (
                    { format->getName(), identifier, makeCandidateFingerprint (format->getName(), identifier) });
            }
        }
        // Sorting makes the candidate order the same from run to run, whatever order the formats
        // and paths gave.
        sortAndDeduplicate (result.candidates);
        return result;
    }

    PluginScanDriverStatus scan (juce::KnownPluginList& list, const juce::File& deadMansPedal,
        const std::vector<PluginScanCandidate>& candidates, const Callbacks& callbacks) override
    {
        // The custom scanner is made only when at least one candidate is VST3; otherwise
        // customScanner stays null and every outcome below is a default CandidateOutcome.
        const auto hasVst3 = std::any_of (candidates.begin(), candidates.end(),
            [] (const PluginScanCandidate& c) { return c.formatName == vst3FormatName; });
        ChildProcessCustomScanner* customScanner = nullptr;
        if (hasVst3)
        {
            auto owned = std::make_unique<ChildProcessCustomScanner> (scanWorkerExecutable, candidateTimeout,
                workerMemoryLimitBytes, callbacks.shouldCancel, callbacks.workerStateChanged);
            customScanner = owned.get();
            // The list owns the scanner from here; the raw pointer is used only while the list
            // holds it.
            list.setCustomScanner (std::move (owned));
        }
        // Declared after setCustomScanner so that its destructor, and so scanFinished, runs on
        // every return path below.
        const ScanFinished finished { list, hasVst3 };

        // progress reports done before the candidate counts: with 3 candidates the second reports
        // (1, 3, id) as it starts and next reports (2, 3, id) as it ends.
        const auto total = static_cast<int> (candidates.size());
        int done = 0;
        const auto progress = [&] (const juce::String& identifier) {
            if (callbacks.progress)
                callbacks.progress (done, total, identifier);
        };
        const auto raise = [&] (const PluginScanCandidate& c, HostedPluginErrorCode code, const juce::String& message) {
            if (callbacks.issue)
                callbacks.issue ({ code, c.formatName, c.fileOrIdentifier, message, 0 });
        };
        const auto next = [&] (const PluginScanCandidate& c) {
            ++done;
            progress (c.fileOrIdentifier);
        };

        for (const auto& candidate : candidates)
        {
            // Checked before each candidate; types already added to the list stay there.
            if (callbacks.shouldCancel && callbacks.shouldCancel())
                return PluginScanDriverStatus::cancelled;
            auto* format = formatNamed (candidate.formatName);
            // A candidate whose format is not registered is still counted as done, so the count
            // reaches total.
            if (format == nullptr)
            {
                raise (candidate, HostedPluginErrorCode::scanCandidateFailed, "The candidate format is not available.");
                next (candidate);
                continue;
            }
            progress (candidate.fileOrIdentifier);

            // Audio Units never reach scanAndAddFile, the worker or a pedal claim.
            if (candidate.formatName == audioUnitFormatName)
            {
                describeAudioUnit (list, deadMansPedal, candidate, raise);
                next (candidate);
                continue;
            }
            // A blacklisted file is reported and skipped, never scanned again in this run.
            if (list.getBlacklistedFiles().contains (candidate.fileOrIdentifier))
            {
                raise (candidate, HostedPluginErrorCode::scanCandidateBlacklisted,
                    "Candidate retained on the scan blacklist.");
                next (candidate);
                continue;
            }

            // The claim is settled below by takeOut or leaveAsCrashRecord once the outcome is
            // known.
            DeadMansPedalClaim underWay (deadMansPedal, candidate.fileOrIdentifier);
            juce::OwnedArray<juce::PluginDescription> found;
            list.scanAndAddFile (candidate.fileOrIdentifier, false, found, *format);
            const auto outcome = customScanner != nullptr ? customScanner->takeLastOutcome() : CandidateOutcome {};
            const auto action = actionFor (outcome.kind);
            // The issue is raised and the pedal line taken out before the scan returns failed for
            // this candidate.
            if (outcome.kind == CandidateOutcomeKind::launchFailed)
                // Nothing ran, so nothing is to blame: the candidate is neither blacklisted
                // now nor by its pedal line at the next scan.
                list.removeFromBlacklist (candidate.fileOrIdentifier);
            // The hook hears of every candidate that reached scanAndAddFile, whatever its outcome.
            if (hooks.candidateAnswered)
                hooks.candidateAnswered (candidate);
            if (action.removePedalEntry)
                underWay.takeOut();
            else
                underWay.leaveAsCrashRecord();
            if (action.message != nullptr)
                raise (candidate, action.code, action.message);
            // These returns come before next, so a cancelled or unlaunched candidate is not
            // counted as done.
            if (outcome.kind == CandidateOutcomeKind::cancelled)
                return PluginScanDriverStatus::cancelled;
            if (outcome.kind == CandidateOutcomeKind::launchFailed)
                return PluginScanDriverStatus::failed;
            next (candidate);
        }
        return PluginScanDriverStatus::completed;
    }

    // Empty: cancellation reaches the scan only through the shouldCancel callback, polled here and
    // handed to the custom scanner.
    void cancel() override {}

    bool doesPluginStillExist (const juce::PluginDescription& description) const override
    {
        // A description of a format no longer registered counts as gone.
        return formatNamed (description.pluginFormatName) != nullptr &&
            formatManager.doesPluginStillExist (description);
    }

    bool requiresAsynchronousInstantiation (const juce::PluginDescription& description) const override
    {
        const auto* format = formatNamed (description.pluginFormatName);
        // An unknown format is treated as needing an unblocked message thread.
        return format == nullptr || format->requiresUnblockedMessageThreadDuringCreation (description);
    }

    // The address of this driver's own format manager, which callers can use to tell drivers
    // apart.
    const void* formatManagerIdentity() const override { return &formatManager; }

private:
    juce::AudioPluginFormat* formatNamed (const juce::String& name) const
    {
        for (auto* format : formatManager.getFormats())
            if (format->getName() == name)
                return format;
        return nullptr;
    }

    juce::StringArray identifiersFor (juce::AudioPluginFormat& format) const
    {
        // An identifier list from the hook replaces the search even when it is empty; only an
        // absent answer falls back to a recursive search of the default locations.
        std::optional<juce::StringArray> listed;
        if (hooks.identifiersForFormat)
            listed = hooks.identifiersForFormat (format.getName());
        auto identifiers =
            listed ? *listed : format.searchPathsForPlugins (format.getDefaultLocationsToSearch(), true, false);
        // Blank and whitespace-only identifiers go, then exact duplicates; names differing only in
        // case are both kept.
        identifiers.removeEmptyStrings (true);
        identifiers.removeDuplicates (false);
        return identifiers;
    }

    static void sortAndDeduplicate (std::vector<PluginScanCandidate>& candidates)
    {
        // Ignoring case gives the main order, and the exact comparison only breaks ties between
        // texts that differ in case alone, so the order never depends on the input order.
        const auto compareTexts = [] (const juce::String& a, const juce::String& b) {
            const auto ignoringCase = a.compareIgnoreCase (b);
            return ignoringCase != 0 ? ignoringCase : a.compare (b);
        };
        std::stable_sort (candidates.begin(), candidates.end(), [&] (const auto& a, const auto& b) {
            const auto byFormat = compareTexts (a.formatName, b.formatName);
            return byFormat != 0 ? byFormat < 0 : compareTexts (a.fingerprint.identity, b.fingerprint.identity) < 0;
        });
        // unique keeps the first of each run of adjacent candidates with equal keys.
        candidates.erase (std::unique (candidates.begin(), candidates.end(),
                              [] (const auto& a, const auto& b) { return a.key() == b.key(); }),
            candidates.end());
    }

    template <typename Raise>
    void describeAudioUnit (juce::KnownPluginList& list, const juce::File& deadMansPedal,
        const PluginScanCandidate& candidate, Raise& raise)
    {
        // Cleared first, so an Audio Unit is never skipped because of an earlier blacklist entry
        // or pedal line.
        list.removeFromBlacklist (candidate.fileOrIdentifier);
        removeDeadMansPedalEntry (deadMansPedal, candidate.fileOrIdentifier);
        try
        {
            const auto description = hooks.readAudioUnitDescription (candidate.fileOrIdentifier);
            // Metadata is accepted only when it names the Audio Unit format and this very
            // identifier; anything else is reported.
            if (description && description->pluginFormatName == audioUnitFormatName &&
                description->fileOrIdentifier == candidate.fileOrIdentifier)
                list.addType (*description);
            else
                raise (candidate, HostedPluginErrorCode::scanCandidateFailed,
                    "Audio Unit registry metadata was unavailable; no processor was instantiated.");
        }
        catch (...)
        {
            // Any exception from the reader becomes an issue for this candidate and the scan goes
            // on with the next.
            raise (candidate, HostedPluginErrorCode::scanCandidateFailed,
                "Audio Unit registry metadata lookup failed; no processor was instantiated.");
        }
    }

    const juce::File scanWorkerExecutable;
    const std::chrono::milliseconds candidateTimeout;
    const std::int64_t workerMemoryLimitBytes;
    ProductionPluginDiscoveryHooks hooks;
    juce::AudioPluginFormatManager formatManager;
};
} // namespace

// The driver is built around the given worker executable, per-candidate time-out, worker memory
// limit and discovery hooks.
std::unique_ptr<PluginScanDriver> makeProductionPluginScanDriver (const juce::File& scanWorkerExecutable,
    std::chrono::milliseconds candidateTimeout, std::int64_t workerMemoryLimitBytes,
    ProductionPluginDiscoveryHooks hooks)
{
    return std::make_unique<ProductionPluginScanDriver> (
        scanWorkerExecutable, candidateTimeout, workerMemoryLimitBytes, std::move (hooks));
}

} // namespace audio_quorvelin
