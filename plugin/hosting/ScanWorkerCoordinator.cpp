#include "hosting/ScanWorkerCoordinator.h"

#include "hosting/ScanWorkerProtocol.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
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

/** True while `pid` runs with the worker's command line; false once it has ended. */
bool runsTheWorker (int pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/cmdline");
    const std::string commandLine ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    return commandLine.find ("--" + scanWorkerCommandLineIdentifier.toStdString() + ":") != std::string::npos;
}

/** Signals only a child of ours, and, when `mustRunTheWorker`, only while it still runs
    the worker's command line. */
void signalChild (int pid, int signal, bool mustRunTheWorker)
{
    if (! mustRunTheWorker || runsTheWorker (pid))
        ::kill (pid, signal);
}

void endChildProcess (int pid, bool mustRunTheWorker)
{
    if (waitForChild (pid) != ChildProbe::present)
        return;
    signalChild (pid, SIGTERM, mustRunTheWorker);
    if (waitForChild (pid) != ChildProbe::present)
        return;
    signalChild (pid, SIGKILL, mustRunTheWorker);
    // A killed process ends at once; reap it so that no zombie is left.
    for (int looks = 0; looks < 200 && probeChild (pid) == ChildProbe::present; ++looks)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

/** What a process holds in memory, resident or swapped out, in bytes; 0 once it has ended. */
std::int64_t memoryHeldBy (int pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::int64_t kibibytes = 0;
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0 || line.rfind ("VmSwap:", 0) == 0)
            kibibytes += std::strtoll (line.c_str() + line.find (':') + 1, nullptr, 10);
    return kibibytes * 1024;
}

/** How long the connection of a worker found gone is given to report its end (it reads what the
    worker sent before it ended first): far longer than reading a pipe that holds a few messages
    takes, even on a loaded machine. */
constexpr std::chrono::seconds connectionEndPatience { 2 };

bool isExecutableFile (const juce::File& file)
{
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}
} // namespace

std::set<int> childProcesses()
{
    std::set<int> children;
    const auto self = ::getpid();
    if (auto* proc = ::opendir ("/proc"))
    {
        while (const auto* entry = ::readdir (proc))
        {
            const auto pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::string (entry->d_name) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');
            char state = 0;
            int parent = 0;
            if (close != std::string::npos && std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
                parent == self)
                children.insert (pid);
        }
        ::closedir (proc);
    }
    return children;
}

ScanCoordinator::~ScanCoordinator() { resetWorker(); }

bool ScanCoordinator::launch (const juce::File& executable)
{
    if (! isExecutableFile (executable))
        return false;
    {
        const std::lock_guard<std::mutex> guard (lock);
        connectionLost = false;
    }
    // JUCE does not tell which process it started: the child that appears during the launch
    // is the worker, so that it can be ended and reaped whatever the worker itself claims.
    const auto before = childProcesses();
    const auto launched = launchWorkerProcess (executable, scanWorkerCommandLineIdentifier, 0, 0);
    std::vector<int> appeared;
    const auto after = childProcesses();
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (appeared));
    launchedProcessId = appeared.size() == 1 ? appeared.front() : 0;
    if (! launched)
    {
        resetWorker();
        return false;
    }
    workerLaunched = true;
    return true;
}

ScanWorkerResult ScanCoordinator::request (const juce::MemoryBlock& message, std::chrono::milliseconds timeout,
    std::int64_t memoryLimitBytes, const std::function<bool()>& shouldCancel,
    std::vector<juce::PluginDescription>& found)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        hasReply = false;
        replyDescriptions.clear();
        requestTaken = false;
        // Lost while the worker waited for this request: it quit, or was ended, before it had it.
        if (connectionLost)
            return ScanWorkerResult::workerGone;
    }
    if (launchedProcessId != 0 && probeChild (launchedProcessId) == ChildProbe::gone)
    {
        launchedProcessId = 0;
        return ScanWorkerResult::workerGone;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    // The worker names itself as soon as it connects. Without its process id it could be
    // neither ended once a plug-in hangs it nor reaped once it ends, so the first request
    // waits for it (briefly) before anything else happens; a cancel cuts the wait short
    // only when the launch told which child the worker is.
    const auto identityDeadline = std::min (deadline, std::chrono::steady_clock::now() + std::chrono::seconds (2));
    for (;;)
    {
        std::unique_lock<std::mutex> guard (lock);
        if (replyArrived.wait_for (
                guard, std::chrono::milliseconds (25), [this] { return identified || connectionLost; }) ||
            std::chrono::steady_clock::now() >= identityDeadline)
            break;
        guard.unlock();
        if (launchedProcessId != 0 && shouldCancel && shouldCancel())
            break;
    }

    // A request that the worker took could hang it, and a worker that never named itself
    // could not then be ended: a cancel this early sends nothing.
    if (shouldCancel && shouldCancel())
        return ScanWorkerResult::cancelled;
    if (! sendMessageToWorker (message))
        return ScanWorkerResult::workerGone;

    // What ends the connection is the candidate's doing only once the worker has it. A worker
    // found gone is not judged before the connection has reported its end: it reads what the
    // worker sent before it ended, its word that it had the request among it, first.
    std::optional<std::chrono::steady_clock::time_point> goneAt;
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
        if (connectionLost ||
            (goneAt.has_value() && std::chrono::steady_clock::now() - *goneAt > connectionEndPatience))
            return requestTaken ? ScanWorkerResult::connectionLost : ScanWorkerResult::workerGone;
        guard.unlock();
        // A worker that died is noticed here at once, rather than by JUCE's pings a second
        // or more later (and only while the message thread runs); it is reaped on the way.
        if (launchedProcessId != 0 && probeChild (launchedProcessId) == ChildProbe::gone)
        {
            launchedProcessId = 0;
            goneAt = std::chrono::steady_clock::now();
        }
        if (killedForItsMemory (memoryLimitBytes))
            return ScanWorkerResult::connectionLost;
        if (std::chrono::steady_clock::now() >= deadline)
            return ScanWorkerResult::timedOut;
    }
}

bool ScanCoordinator::killedForItsMemory (std::int64_t memoryLimitBytes)
{
    // Watched from here, so that no plug-in escapes the limit by holding the worker's threads
    // or by undoing a limit set inside the worker.
    const auto worker =
        launchedProcessId != 0 ? launchedProcessId : acceptableWorkerProcessId (workerProcessId).value_or (0);
    if (worker == 0 || memoryHeldBy (worker) <= memoryLimitBytes)
        return false;
    // Only a child of ours is signalled; one that ended this very moment was reaped by the
    // look, and is then no longer there to signal.
    if (probeChild (worker) == ChildProbe::notOurChild)
        return false;
    signalChild (worker, SIGKILL, true);
    return true;
}

void ScanCoordinator::resetWorker()
{
    const auto reported = workerProcessId.exchange (0);
    const auto launched = std::exchange (launchedProcessId, 0);
    killWorkerProcess();
    if (launched != 0)
        endChildProcess (launched, true);
    else if (const auto pid = acceptableWorkerProcessId (reported))
        endChildProcess (*pid, false);
    workerLaunched = false;
    // The connection ended with the kill: whatever it reported belongs to the worker ended.
    const std::lock_guard<std::mutex> guard (lock);
    identified = false;
    connectionLost = false;
}

void ScanCoordinator::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    auto reply = readScanWorkerMessage (message);
    if (reply.kind == ScanWorkerMessage::Kind::taken)
    {
        const std::lock_guard<std::mutex> guard (lock);
        requestTaken = true;
        return;
    }
    if (reply.kind == ScanWorkerMessage::Kind::identity)
    {
        if (acceptableWorkerProcessId (reply.processId))
            workerProcessId = reply.processId;
        {
            const std::lock_guard<std::mutex> guard (lock);
            identified = true;
        }
        replyArrived.notify_one();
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
    std::int64_t memoryLimitBytes, std::function<bool()> cancel,
    std::function<void (PluginScanWorkerState)> stateChanged)
    : scanWorkerExecutable (std::move (executable))
    , candidateTimeout (timeout)
    , workerMemoryLimitBytes (memoryLimitBytes)
    , shouldCancel (std::move (cancel))
    , workerStateChanged (std::move (stateChanged))
{}

void ChildProcessCustomScanner::report (PluginScanWorkerState state) const
{
    if (workerStateChanged)
        workerStateChanged (state);
}

ScanWorkerResult ChildProcessCustomScanner::ask (
    juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier, std::vector<juce::PluginDescription>& found)
{
    if (! coordinator.isWorkerLaunched())
    {
        report (PluginScanWorkerState::launching);
        if (! coordinator.launch (scanWorkerExecutable))
        {
            report (PluginScanWorkerState::launchFailed);
            return ScanWorkerResult::launchFailed;
        }
        report (PluginScanWorkerState::launched);
    }
    report (PluginScanWorkerState::scanning);
    const auto status = coordinator.request (makeScanWorkerRequest (format.getName(), fileOrIdentifier),
        candidateTimeout, workerMemoryLimitBytes, shouldCancel, found);
    if (status == ScanWorkerResult::cancelled)
    {
        report (PluginScanWorkerState::stopping);
        coordinator.resetWorker();
        report (PluginScanWorkerState::idle);
    }
    else if (status == ScanWorkerResult::connectionLost || status == ScanWorkerResult::timedOut ||
        status == ScanWorkerResult::workerGone)
    {
        report (status == ScanWorkerResult::timedOut ? PluginScanWorkerState::timedOut
                                                     : PluginScanWorkerState::connectionLost);
        coordinator.resetWorker();
    }
    return status;
}

bool ChildProcessCustomScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
    juce::OwnedArray<juce::PluginDescription>& result, const juce::String& fileOrIdentifier)
{
    std::vector<juce::PluginDescription> found;
    auto status = ask (format, fileOrIdentifier, found);
    // A worker found gone before it had the request is started again, once, before anything is
    // blamed; one that is gone again before it has the request cannot be kept running, which
    // stops the scan as a failed launch does, the candidate blamed for nothing.
    if (status == ScanWorkerResult::workerGone)
        status = ask (format, fileOrIdentifier, found);
    if (status == ScanWorkerResult::workerGone)
    {
        report (PluginScanWorkerState::launchFailed);
        status = ScanWorkerResult::launchFailed;
    }

    for (const auto& description : found)
        result.add (new juce::PluginDescription (description));
    const auto kind = status == ScanWorkerResult::failed || (status == ScanWorkerResult::received && result.isEmpty())
        ? CandidateOutcomeKind::noValidDescriptions
        : static_cast<CandidateOutcomeKind> (static_cast<int> (status) + 1);
    lastOutcome = { kind, format.getName(), fileOrIdentifier, static_cast<int> (found.size()) };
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
