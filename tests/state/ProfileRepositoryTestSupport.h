#pragma once

#include "StateTestValues.h"
#include "files/FolderLock.h"
#include "state/ProfileRepository.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

namespace audio_quorvelin::test
{

enum class ScratchMedium
{
    disk, // the system's temporary folder
    memory // /dev/shm where there is one: no disk waits, for tests that write a great deal
};

/** A profile folder of its own below a scratch folder, removed afterwards. */
class ProfileFolder
{
public:
    explicit ProfileFolder (ScratchMedium medium = ScratchMedium::disk)
    {
        std::string pattern = "/dev/shm/zq-profiles-XXXXXX";
        if (medium == ScratchMedium::memory && juce::File ("/dev/shm").isDirectory() &&
            ::mkdtemp (pattern.data()) != nullptr)
            memoryFolder = juce::File (pattern);
    }

    ~ProfileFolder()
    {
        if (memoryFolder != juce::File())
            memoryFolder.deleteRecursively();
    }

    juce::File directory() const
    {
        return (memoryFolder != juce::File() ? memoryFolder : scratch.getFile()).getChildFile ("Profiles");
    }
    juce::File quarantine() const { return directory().getChildFile ("Quarantine"); }

    ProfileRepository repository (ProfileRepository::FailurePredicate predicate = {}) const
    {
        return ProfileRepository (directory(), std::move (predicate));
    }

    /** A repository (as of one plug-in instance) reading through `files`. */
    ProfileRepository repository (ProfileFileCache& files) const { return ProfileRepository (directory(), {}, files); }

    /** The names of the plain files directly in the folder, sorted, but for the folder's lock
        file (there from the first change on, and no file of a preset). */
    std::vector<juce::String> fileNames() const { return namesIn (directory()); }
    std::vector<juce::String> quarantinedNames() const { return namesIn (quarantine()); }

    juce::File canonical (const juce::Uuid& uuid) const
    {
        return directory().getChildFile (uuid.toString() + ".zqroutingpreset");
    }
    juce::File backup (const juce::Uuid& uuid) const
    {
        return directory().getChildFile (uuid.toString() + ".zqroutingpreset.bak");
    }

private:
    static std::vector<juce::String> namesIn (const juce::File& folder)
    {
        std::vector<juce::String> names;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            if (file.getFileName() != FolderLock::lockFileName)
                names.push_back (file.getFileName());
        std::sort (names.begin(), names.end());
        return names;
    }

    TemporaryFolder scratch;
    juce::File memoryFolder;
};

/** The real file system, counting the reads of each file by its name: whole-file reads, those
    that only digest the bytes or copy them on included, and reads of a file's first bytes. */
class CountingFileReads final : public FileReplacementOperations
{
public:
    FileReadResult readWholeFileInPieces (const std::filesystem::path& file, const FileReadRules& rules,
        const std::function<void (std::string_view)>& take) override
    {
        ++reads[file.filename().string()];
        return FileReplacementOperations::readWholeFileInPieces (file, rules, take);
    }

    FileReadResult readFileBeginning (const std::filesystem::path& file, const FileReadRules& rules, std::size_t count,
        std::string& contents) override
    {
        ++reads[file.filename().string()];
        return FileReplacementOperations::readFileBeginning (file, rules, count, contents);
    }

    FileReadResult readWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, std::string& contents) override
    {
        ++reads[file.filename().string()];
        return FileReplacementOperations::readWholeFile (file, rules, contents);
    }

    FileReadResult digestWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, ContentDigest& digest) override
    {
        ++reads[file.filename().string()];
        return FileReplacementOperations::digestWholeFile (file, rules, digest);
    }

    int of (const juce::File& file) const
    {
        const auto found = reads.find (file.getFileName().toStdString());
        return found != reads.end() ? found->second : 0;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [name, count] : reads)
            sum += count;
        return sum;
    }

    std::map<std::string, int> reads;
};

/** A clock for a file cache that sees every file written by the test as long settled, as
    presets saved in an earlier session are. */
inline std::chrono::system_clock::time_point longAfterTheFilesWereWritten()
{
    return std::chrono::system_clock::now() + std::chrono::minutes (1);
}

/** Version n of one preset: the same UUID, another name and modification time. */
inline RoutingPreset presetVersion (int n, const juce::Uuid& uuid = juce::Uuid ("11112222333344445555666677778888"))
{
    auto preset = fullPreset (uuid);
    preset.name = "Version " + juce::String (n);
    preset.modifiedTimestampMs = preset.createdTimestampMs + n;
    return preset;
}

/** The stored text of a preset, as the repository writes it. */
inline std::string storedText (const RoutingPreset& preset)
{
    juce::String error;
    return serialiseRoutingPresetToXml (preset, error).value_or (juce::String()).toStdString();
}

/** The preset a file holds when it reads as a valid preset, else nothing. */
inline std::optional<RoutingPreset> presetInFile (const juce::File& file)
{
    juce::String error;
    return deserialiseRoutingPresetFromXml (file.loadFileAsString(), error);
}

} // namespace audio_quorvelin::test
