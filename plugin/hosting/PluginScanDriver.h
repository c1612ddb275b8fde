#pragma once

#include "hosting/PluginScanRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace audio_quorvelin
{

/** Everything the plug-in scanner does to plug-in binaries goes through a driver: listing the
    candidates with their fingerprints, scanning them (out of process in production), and
    checking that a described plug-in still exists. The scanner calls the two scanning
    operations on its scan thread and `cancel` from the message thread. */
class PluginScanDriver
{
public:
    struct Enumeration
    {
        PluginScanDriverStatus status = PluginScanDriverStatus::completed;
        std::vector<PluginScanCandidate> candidates; // empty whenever cancelled
    };

    struct Callbacks
    {
        /** Polled before each candidate and while waiting for the worker; true stops the work. */
        std::function<bool()> shouldCancel;
        /** Candidates finished so far, out of all handed to scan, and the one concerned. */
        std::function<void (int done, int total, const juce::String& fileOrIdentifier)> progress;
        /** Each change of the scan worker's state. */
        std::function<void (PluginScanWorkerState)> workerStateChanged;
        /** One problem met with one candidate. */
        std::function<void (PluginScanIssue)> issue;
    };

    virtual ~PluginScanDriver() = default;

    /** The candidates of the formats `mode` selects, each with its fingerprint; cancelled with
        no candidates once `shouldCancel` answers true. */
    virtual Enumeration enumerateCandidates (PluginScanMode mode, const std::function<bool()>& shouldCancel) = 0;

    /** Scans the candidates into `list`: adds the descriptions found and blacklists those that
        crashed, hung or could not be reached, keeping the dead-man's pedal up to date. */
    virtual PluginScanDriverStatus scan (juce::KnownPluginList& list, const juce::File& deadMansPedal,
        const std::vector<PluginScanCandidate>& candidates, const Callbacks& callbacks) = 0;

    /** Asks a running operation to stop. */
    virtual void cancel() = 0;

    virtual bool doesPluginStillExist (const juce::PluginDescription& description) const = 0;

    /** True when the plug-in cannot be created while the message thread is blocked. */
    virtual bool requiresAsynchronousInstantiation (const juce::PluginDescription& description) const = 0;

    /** Identifies the driver's format manager (compared, never dereferenced). */
    virtual const void* formatManagerIdentity() const = 0;
};

} // namespace audio_quorvelin
