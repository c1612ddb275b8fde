/*
 * Builds the repository for a presets folder on a PresetFolderWork thread and turns every outcome
 * into an Opened value. The constructor hands settle to the work. settle wraps open so that no
 * exception leaves the thread. open drops the repository when recovery reports the folder
 * unreadable.
 */
#include "core/PresetFolderOpening.h"

#include <new>

namespace audio_quorvelin
{

// The lambda holds only a pointer to the cache, so the cache must outlive this object, whose
// destruction waits for the work; the folder is captured by value.
PresetFolderOpening::PresetFolderOpening (juce::File folder, ProfileFileCache& files, std::function<void()> onEnded)
    : work ([folder, cache = &files] { return settle (folder, *cache); }, std::move (onEnded))
{}

PresetFolderOpening::Opened PresetFolderOpening::settle (const juce::File& folder, ProfileFileCache& files)
{
    // Said, never thrown on: whoever takes it runs in message-thread callbacks, where an
    // exception would end the host.
    Opened failed;
    try
    {
        return open (folder, files);
    }
    catch (const std::bad_alloc&)
    {
        failed.failure = "Memory ran out while its presets were read.";
    }
    catch (...)
    {
        failed.failure = "Its presets could not be read.";
    }
    return failed;
}

PresetFolderOpening::Opened PresetFolderOpening::open (const juce::File& folder, ProfileFileCache& files)
{
    Opened result;
    result.repository = std::make_unique<ProfileRepository> (folder, ProfileRepository::FailurePredicate {}, files);
    const auto report = result.repository->initialiseAndRecover();
    const auto failures = juce::StringArray (report.failures.data(), int (report.failures.size())).joinIntoString (" ");
    // An unreadable folder yields no repository, so isOpen() is false and the joined sentences
    // become the failure; an empty failure list joins to an empty string.
    if (report.folder == ProfileFolderReading::unreadable)
    {
        result.repository.reset();
        result.failure = failures;
        return result;
    }
    // An opened folder still carries what recovery could not tidy, and whether any file was
    // corrupt.
    result.untidied = failures;
    result.corruptFilesFound = ! report.corrupt.empty();
    return result;
}

} // namespace audio_quorvelin
