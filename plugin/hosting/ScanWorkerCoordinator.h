#pragma once

#include "hosting/PluginScanRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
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
    failed = 5,
    workerGone = 6 // the worker was gone before it had the request: the candidate was never given to it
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
        cancel request, whichever comes first. A worker that holds more than
        `memoryLimitBytes` in memory meanwhile (resident or swapped out, as /proc tells) is
        killed at once, and the connection counts as lost: the candidate ends as if it had
        crashed the worker.

        A lost connection is the candidate's doing only once the worker said it took the
        request (ScanWorkerMessage::Kind::taken). A worker found gone before that, between two
        requests (it quits once its host's pings stop, as they do while the host is stopped in
        a debugger or with Ctrl-Z), or after the request was sent but before it took it, ends
        the request as workerGone: the candidate never reached it. */
    ScanWorkerResult request (const juce::MemoryBlock& message, std::chrono::milliseconds timeout,
        std::int64_t memoryLimitBytes, const std::function<bool()>& shouldCancel,
        std::vector<juce::PluginDescription>& found);

    /** Ends the worker: JUCE's kill message, then signals until it is gone, and reaps it. The
        process is the child that appeared at the launch (signalled only while it still runs
        the worker's command line), or else the id the worker reported, if that is a child of
        this process. A process that is not our child is never signalled. */
    void resetWorker();

    bool isWorkerLaunched() const noexcept { return workerLaunched; }

    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    /** Kills the worker once it holds more than the limit; true when it is gone for that. */
    bool killedForItsMemory (std::int64_t memoryLimitBytes);

    std::mutex lock;
    std::condition_variable replyArrived;
    ScanWorkerResult replyStatus = ScanWorkerResult::failed;
    std::vector<juce::PluginDescription> replyDescriptions;
    bool hasReply = false;
    bool connectionLost = false; // since the worker was launched
    bool requestTaken = false; // the worker said it has the request under way
    bool identified = false; // the worker's identity message came, acceptable or not
    bool workerLaunched = false;
    std::atomic<std::int64_t> workerProcessId { 0 }; // as the worker claims it
    int launchedProcessId = 0; // the child that appeared when the worker was launched; 0 unknown
};

/** This process's children, ended or not, from /proc; empty where there is none to read. */
std::set<int> childProcesses();

/** What happened to one candidate in the worker: the worker's result plus one, except that a
    failed request, or a reply without any description, is noValidDescriptions. */
enum class CandidateOutcomeKind
{
    noRequest = 0,
    succeeded = 1,
    cancelled = 2,
    launchFailed = 3,
    connectionLost = 4,
    timedOut = 5,
    noValidDescriptions = 6
};

struct CandidateOutcome
{
    CandidateOutcomeKind kind = CandidateOutcomeKind::noRequest;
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
        std::int64_t workerMemoryLimitBytes, std::function<bool()> shouldCancel,
        std::function<void (PluginScanWorkerState)> workerStateChanged);

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
        const juce::String& fileOrIdentifier) override;
    void scanFinished() override;

    /** The latest request's outcome, leaving none behind. */
    CandidateOutcome takeLastOutcome();

private:
    void report (PluginScanWorkerState state) const;
    /** One request, the worker launched first when none runs. */
    ScanWorkerResult ask (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
        std::vector<juce::PluginDescription>& found);

    juce::File scanWorkerExecutable;
    std::chrono::milliseconds candidateTimeout;
    std::int64_t workerMemoryLimitBytes;
    std::function<bool()> shouldCancel;
    std::function<void (PluginScanWorkerState)> workerStateChanged;
    ScanCoordinator coordinator;
    CandidateOutcome lastOutcome;
};

} // namespace audio_quorvelin
