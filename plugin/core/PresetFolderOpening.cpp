#include "core/PresetFolderOpening.h"

#include <chrono>
#include <new>
#include <system_error>

namespace audio_quorvelin
{

PresetFolderOpening::PresetFolderOpening (juce::File folder, ProfileFileCache& files, std::function<void()> onEnded)
{
    try
    {
        // The result is set before `onEnded` is called, so that whoever it tells finds it.
        thread = std::thread ([this, folder, cache = &files, ended = std::move (onEnded)] {
            settle (folder, *cache);
            if (ended != nullptr)
                ended();
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: opened here, as it was before it had a thread of its own.
        settle (folder, files);
    }
}

void PresetFolderOpening::settle (const juce::File& folder, ProfileFileCache& files)
{
    // Said, never thrown on: whoever takes it runs in message-thread callbacks, where an
    // exception would end the host.
    Opened failed;
    try
    {
        promise.set_value (open (folder, files));
        return;
    }
    catch (const std::bad_alloc&)
    {
        failed.failure = "Memory ran out while its presets were read.";
    }
    catch (...)
    {
        failed.failure = "Its presets could not be read.";
    }
    promise.set_value (std::move (failed));
}

PresetFolderOpening::~PresetFolderOpening()
{
    if (thread.joinable())
        thread.join();
}

bool PresetFolderOpening::hasEnded() const
{
    return opened.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}

PresetFolderOpening::Opened PresetFolderOpening::take() { return opened.get(); }

PresetFolderOpening::Opened PresetFolderOpening::open (const juce::File& folder, ProfileFileCache& files)
{
    Opened result;
    result.repository = std::make_unique<ProfileRepository> (folder, ProfileRepository::FailurePredicate {}, files);
    const auto report = result.repository->initialiseAndRecover();
    const auto failures = juce::StringArray (report.failures.data(), int (report.failures.size())).joinIntoString (" ");
    if (report.folder == ProfileFolderReading::unreadable)
    {
        result.repository.reset();
        result.failure = failures;
        return result;
    }
    result.untidied = failures;
    result.corruptFilesFound = ! report.corrupt.empty();
    // The presets the recovery has just read and validated, each read once: the copies share
    // the repository's hosted state bytes.
    for (const auto& entry : report.entries)
        if (const auto preset = result.repository->listedProfile (entry.profileUuid))
            result.presets.push_back (*preset);
    return result;
}

} // namespace audio_quorvelin
