#pragma once

#include "hosting/PluginScanRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace audio_quorvelin
{

/** How one request to the scan worker ended. */
enum class ScanWorkerResult
{
    received = 0,
    cancelled = 1,
    launchFailed = 2,
    connectionLost = 3,
    timedOut = 4,
    failed = 5
};

/** The scanner's side of the connection to one scan worker process. Replies arrive on the
    connection's thread and wait under a mutex for the scan thread to take them. */
class ScanCoordinator final : public juce::ChildProcessCoordinator
{
public:
    ScanCoordinator() = default;
    ~ScanCoordinator() override;

    /** Starts the worker; false, without starting anything, when `executable` is not an
        executable file (JUCE reports success for a missing one, and every candidate would
        then time out and be blacklisted). */
    bool launch (const juce::File& executable);

    /** Sends one request and waits for its reply, the lost connection, the deadline or the
        cancel request, whichever comes first. */
    ScanWorkerResult request (const juce::MemoryBlock& message, std::chrono::milliseconds timeout,
        const std::function<bool()>& shouldCancel, std::vector<juce::PluginDescription>& found);

    /** Ends the worker: JUCE's kill message, then, for a process id the worker reported that
        is a child of this process, signals until it is gone, and reaps it. A process that is
        not our child is never signalled. */
    void resetWorker();

    bool isWorkerLaunched() const noexcept { return workerLaunched; }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    std::mutex lock;
    std::condition_variable replyArrived;
    ScanWorkerResult replyStatus = ScanWorkerResult::failed;
    std::vector<juce::PluginDescription> replyDescriptions;
    bool hasReply = false;
    bool connectionLost = false;
    bool workerLaunched = false;
    std::atomic<std::int64_t> workerProcessId { 0 };
};

/** What happened to one candidate in the worker. */
struct CandidateOutcome
{
    int kind = 0; // 0 no request, 1 succeeded, 2 cancelled, 3 launch failed, 4 connection lost,
        // 5 timed out, 6 no valid descriptions
    juce::String formatName;
    juce::String fileOrIdentifier;
    int descriptionCount = 0;
};

/** Installed on the scan's plug-in list, so that JUCE's scanAndAddFile asks the worker
    process instead of loading the plug-in here. */
class ChildProcessCustomScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    ChildProcessCustomScanner (juce::File scanWorkerExecutable, std::chrono::milliseconds candidateTimeout,
        std::function<bool()> shouldCancel, std::function<void (PluginScanWorkerState)> workerStateChanged);

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
        const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

    /** The latest request's outcome, leaving none behind. */
    CandidateOutcome takeLastOutcome();

private:
    void report (PluginScanWorkerState state) const;

    juce::File scanWorkerExecutable;
    std::chrono::milliseconds candidateTimeout;
    std::function<bool()> shouldCancel;
    std::function<void (PluginScanWorkerState)> workerStateChanged;
    ScanCoordinator coordinator;
    CandidateOutcome lastOutcome;
};

} // namespace audio_quorvelin
