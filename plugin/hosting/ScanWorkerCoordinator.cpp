#include "hosting/ScanWorkerCoordinator.h"

#include "hosting/ScanWorkerProtocol.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
enum class ChildProbe
{
    present,
    gone, // ended and reaped
    notOurChild
};

/** Looks at a child without blocking and reaps it when it has ended. A process that is not
    a child of this one answers ECHILD, and is then never signalled. */
ChildProbe probeChild (int pid)
{
    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);
    if (result == 0)
        return ChildProbe::present;
    return result == pid ? ChildProbe::gone : ChildProbe::notOurChild;
}

/** Waits up to 25 looks, 10 ms apart, for the child to end. */
ChildProbe waitForChild (int pid)
{
    auto probe = probeChild (pid);
    for (int sleeps = 0; probe == ChildProbe::present && sleeps < 25; ++sleeps)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        probe = probeChild (pid);
    }
    return probe;
}

void endChildProcess (int pid)
{
    if (waitForChild (pid) != ChildProbe::present)
        return;
    ::kill (pid, SIGTERM);
    if (waitForChild (pid) != ChildProbe::present)
        return;
    ::kill (pid, SIGKILL);
    // A killed process ends at once; reap it so that no zombie is left.
    for (int looks = 0; looks < 200 && probeChild (pid) == ChildProbe::present; ++looks)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

bool isExecutableFile (const juce::File& file)
{
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}
} // namespace

ScanCoordinator::~ScanCoordinator() { resetWorker(); }

bool ScanCoordinator::launch (const juce::File& executable)
{
    if (! isExecutableFile (executable))
        return false;
    if (! launchWorkerProcess (executable, scanWorkerCommandLineIdentifier, 0, 0))
        return false;
    workerLaunched = true;
    return true;
}

ScanWorkerResult ScanCoordinator::request (const juce::MemoryBlock& message, std::chrono::milliseconds timeout,
    const std::function<bool()>& shouldCancel, std::vector<juce::PluginDescription>& found)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        hasReply = false;
        replyDescriptions.clear();
        connectionLost = false;
    }
    if (! sendMessageToWorker (message))
        return ScanWorkerResult::connectionLost;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (shouldCancel && shouldCancel())
            return ScanWorkerResult::cancelled;
        std::unique_lock<std::mutex> guard (lock);
        replyArrived.wait_for (guard, std::chrono::milliseconds (25), [this] { return hasReply || connectionLost; });
        if (hasReply)
        {
            hasReply = false;
            found = std::move (replyDescriptions);
            replyDescriptions.clear();
            return replyStatus;
        }
        if (connectionLost)
            return ScanWorkerResult::connectionLost;
        if (std::chrono::steady_clock::now() >= deadline)
            return ScanWorkerResult::timedOut;
    }
}

void ScanCoordinator::resetWorker()
{
    const auto reported = workerProcessId.exchange (0);
    killWorkerProcess();
    if (const auto pid = acceptableWorkerProcessId (reported))
        endChildProcess (*pid);
    workerLaunched = false;
}

void ScanCoordinator::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    auto reply = readScanWorkerMessage (message);
    if (reply.kind == ScanWorkerMessage::Kind::identity)
    {
        if (acceptableWorkerProcessId (reply.processId))
            workerProcessId = reply.processId;
        return;
    }
    {
        const std::lock_guard<std::mutex> guard (lock);
        replyStatus =
            reply.kind == ScanWorkerMessage::Kind::results ? ScanWorkerResult::received : ScanWorkerResult::failed;
        replyDescriptions = std::move (reply.descriptions);
        hasReply = true;
    }
    replyArrived.notify_one();
}

void ScanCoordinator::handleConnectionLost()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        connectionLost = true;
    }
    replyArrived.notify_one();
}

ChildProcessCustomScanner::ChildProcessCustomScanner (juce::File executable, std::chrono::milliseconds timeout,
    std::function<bool()> cancel, std::function<void (PluginScanWorkerState)> stateChanged)
    : scanWorkerExecutable (std::move (executable))
    , candidateTimeout (timeout)
    , shouldCancel (std::move (cancel))
    , workerStateChanged (std::move (stateChanged))
{}

void ChildProcessCustomScanner::report (PluginScanWorkerState state) const
{
    if (workerStateChanged)
        workerStateChanged (state);
}

bool ChildProcessCustomScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
    juce::OwnedArray<juce::PluginDescription>& result, const juce::String& fileOrIdentifier)
{
    auto status = ScanWorkerResult::received;
    std::vector<juce::PluginDescription> found;
    if (! coordinator.isWorkerLaunched())
    {
        report (PluginScanWorkerState::launching);
        if (coordinator.launch (scanWorkerExecutable))
            report (PluginScanWorkerState::launched);
        else
        {
            report (PluginScanWorkerState::launchFailed);
            status = ScanWorkerResult::launchFailed;
        }
    }
    if (status != ScanWorkerResult::launchFailed)
    {
        report (PluginScanWorkerState::scanning);
        status = coordinator.request (
            makeScanWorkerRequest (format.getName(), fileOrIdentifier), candidateTimeout, shouldCancel, found);
        if (status == ScanWorkerResult::cancelled)
        {
            report (PluginScanWorkerState::stopping);
            coordinator.resetWorker();
            report (PluginScanWorkerState::idle);
        }
        else if (status == ScanWorkerResult::connectionLost || status == ScanWorkerResult::timedOut)
        {
            report (status == ScanWorkerResult::timedOut ? PluginScanWorkerState::timedOut
                                                         : PluginScanWorkerState::connectionLost);
            coordinator.resetWorker();
        }
    }

    for (const auto& description : found)
        result.add (new juce::PluginDescription (description));
    lastOutcome = { std::min (static_cast<int> (status) + 1, 6), format.getName(), fileOrIdentifier,
        static_cast<int> (found.size()) };
    if (status == ScanWorkerResult::received && result.isEmpty())
        lastOutcome.kind = 6;
    return status == ScanWorkerResult::received || status == ScanWorkerResult::cancelled ||
        status == ScanWorkerResult::failed;
}

void ChildProcessCustomScanner::scanFinished()
{
    report (PluginScanWorkerState::stopping);
    coordinator.resetWorker();
    report (PluginScanWorkerState::idle);
}

CandidateOutcome ChildProcessCustomScanner::takeLastOutcome() { return std::exchange (lastOutcome, {}); }

} // namespace audio_quorvelin
