// The scan worker: a JUCE child-process worker that describes the plug-ins in one candidate
// per request, with the same formats the plug-in hosts them with, and answers each request
// once. It scans on its message thread, where plug-in formats expect to be used; its
// connection runs on threads of its own, so losing the plug-in ends it even while a plug-in
// under scan hangs. It sets no limits on itself: the scanner watches its memory from outside
// (ScanCoordinator::request) and kills it beyond the limit.
#include "formats/HostedPluginFormats.h"
#include "hosting/ScanWorkerProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
class ScanWorker final : public juce::ChildProcessWorker
{
public:
    ScanWorker() { addProductionHostedPluginFormats (formats); }

    void handleConnectionMade() override { sendMessageToCoordinator (makeScanWorkerIdentity (::getpid())); }

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        // Said before anything is loaded: the plug-in is blamed for this process's end only
        // from here on, never for a worker that was gone before it had the request.
        sendMessageToCoordinator (makeScanWorkerTaken());
        const auto request = readScanWorkerRequest (message);
        juce::MessageManager::callAsync ([this, request] { sendMessageToCoordinator (scan (request)); });
    }

    // The plug-in ended the worker or went away: nothing is left to answer, and a plug-in
    // under scan may never return, so the process ends here and now.
    void handleConnectionLost() override { std::_Exit (0); }

private:
    juce::MemoryBlock scan (const std::optional<ScanWorkerRequest>& request)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        if (! request)
            return makeScanWorkerResults (found, "The request could not be read.");
        for (auto* format : formats.getFormats())
            if (format->getName() == request->formatName)
            {
                format->findAllTypesForFile (found, request->fileOrIdentifier);
                return makeScanWorkerResults (found);
            }
        return makeScanWorkerResults (found, "The format is not available.");
    }

    juce::AudioPluginFormatManager formats;
};
} // namespace
} // namespace audio_quorvelin

namespace
{
/** Ends the worker once the process that launched it is gone (killed, say), even while a
    plug-in under scan holds the message thread. */
void endWhenOrphaned()
{
    std::thread ([parent = ::getppid()] {
        while (::getppid() == parent)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        std::_Exit (0);
    }).detach();
}
} // namespace

int main (int argc, char** argv)
{
    endWhenOrphaned();
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    audio_quorvelin::ScanWorker worker;
    if (! worker.initialiseFromCommandLine (
            arguments.joinIntoString (" "), audio_quorvelin::scanWorkerCommandLineIdentifier))
        return 1;
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
