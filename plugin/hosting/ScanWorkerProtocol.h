#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <vector>

// The messages between the scanner and its worker process. Both sides use these, so
// neither writes bytes the other would not read; the scanner reads every reply as
// outside input.
namespace audio_quorvelin
{

inline const juce::String scanWorkerExecutableName = "Zyk Quorvelin Plug-in Scanner";
inline const juce::String scanWorkerCommandLineIdentifier = "AudioQuorvelinPluginScan";
inline const juce::String scanWorkerIdentityTag = "PLUGIN_SCAN_WORKER_IDENTITY";
inline const juce::String scanWorkerResultsTag = "PLUGIN_SCAN_RESULTS";
inline const juce::String scanWorkerTakenTag = "PLUGIN_SCAN_REQUEST_TAKEN";

/** The request for one candidate: the format name and the candidate, each as UTF-8 followed
    by one zero byte. */
juce::MemoryBlock makeScanWorkerRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

struct ScanWorkerRequest
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

/** The worker's reading of a request; none unless it is exactly two well-formed texts. */
std::optional<ScanWorkerRequest> readScanWorkerRequest (const juce::MemoryBlock& message);

/** The worker's first message: its process id. */
juce::MemoryBlock makeScanWorkerIdentity (std::int64_t processId);

/** What the worker sends as soon as it has a request, before it loads anything: from then on a
    worker that dies was describing the candidate. */
juce::MemoryBlock makeScanWorkerTaken();

/** The worker's reply: the descriptions found, or a failure when `error` is not empty. */
juce::MemoryBlock makeScanWorkerResults (
    const juce::OwnedArray<juce::PluginDescription>& found, const juce::String& error = {});

/** One message from the worker, as the scanner reads it. */
struct ScanWorkerMessage
{
    enum class Kind
    {
        identity, // processId holds what the worker claimed, or 0 when it was not a number
        taken, // the worker has the request and begins to describe the candidate
        results, // descriptions hold what it found
        failed // an error reply, or anything that is not a well-formed reply
    };

    Kind kind = Kind::failed;
    std::int64_t processId = 0;
    std::vector<juce::PluginDescription> descriptions;
};

/** Reads a worker message through the untrusted-input guard: bounded in size (4 MiB), depth
    and element count before JUCE's XML parser sees it. A reply with an "error" attribute,
    another root, or a child that is not a plug-in description is a failed reply. */
ScanWorkerMessage readScanWorkerMessage (const juce::MemoryBlock& message);

/** A process id that the worker reported, if it can be the worker's: a plain decimal number
    from 2 to the largest 32-bit process id, and not this process's own. */
std::optional<int> acceptableWorkerProcessId (std::int64_t reported);

} // namespace audio_quorvelin
