#include "state/ProfileQuarantine.h"

#include "files/SafeFileRead.h"
#include "state/ProfileRepository.h"
#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
constexpr FileReadRules profileRules { static_cast<std::uint64_t> (ProfileRepository::sizeLimit - 1),
    SymbolicLinks::refuse };

bool isRandomUuidText (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

struct QuarantinedFile
{
    juce::File file;
    std::optional<juce::Uuid> temporaryOf; // the profile an interrupted write's temporary was for
    std::int64_t bytes = 0;
    juce::int64 modified = 0;
};

/** The original name of a file the repository quarantined, or nothing for any other file. */
std::optional<juce::String> originalName (const juce::String& name)
{
    const juce::String suffix (".quarantined");
    if (! name.endsWith (suffix) || name.length() < suffix.length() + 34)
        return std::nullopt;
    const auto stem = name.dropLastCharacters (suffix.length());
    const auto random = stem.getLastCharacters (32);
    if (! isRandomUuidText (random) || stem[stem.length() - 33] != '.')
        return std::nullopt;
    return stem.dropLastCharacters (33);
}

/** The profile UUID of an interrupted write's temporary name: "<target>.<purpose>.<uuid>.tmp"
    with the target a canonical or backup name. */
std::optional<juce::Uuid> temporaryTarget (const juce::String& name)
{
    if (! name.endsWith (".tmp") || name.length() < 4 + 33)
        return std::nullopt;
    const auto stem = name.dropLastCharacters (4);
    if (! isRandomUuidText (stem.getLastCharacters (32)) || stem[stem.length() - 33] != '.')
        return std::nullopt;
    const auto targetAndPurpose = stem.dropLastCharacters (33);
    for (const auto* purpose : { ".write", ".backup", ".recovery" })
        if (targetAndPurpose.endsWith (purpose))
        {
            const auto target = targetAndPurpose.dropLastCharacters (juce::String (purpose).length());
            if (auto uuid = ProfileRepository::uuidFromFileName (target, ProfileRepository::fileSuffix))
                return uuid;
            return ProfileRepository::uuidFromFileName (target, ProfileRepository::backupSuffix);
        }
    return std::nullopt;
}

std::optional<QuarantinedFile> describe (const juce::File& file)
{
    struct stat status
    {};
    const auto name = originalName (file.getFileName());
    if (! name.has_value() || ::lstat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
        return std::nullopt;
    return QuarantinedFile { file, temporaryTarget (*name), static_cast<std::int64_t> (status.st_size),
        file.getLastModificationTime().toMilliseconds() };
}

bool isValidProfileOf (const juce::Uuid& uuid, const std::string& bytes)
{
    const auto text = stringFromUntrustedUtf8 (bytes);
    juce::String error;
    const auto preset = text.has_value() ? deserialiseRoutingPresetFromXml (*text, error) : std::nullopt;
    return preset.has_value() && preset->profileUuid == uuid;
}

bool equalsFile (const std::string& bytes, const juce::File& other)
{
    std::string otherBytes;
    return readFileSafely (other.getFullPathName().toStdString(), profileRules, otherBytes).wasRead() &&
        otherBytes == bytes;
}

/** What reading a quarantined temporary showed. */
enum class TemporaryFinding
{
    cannotRecover, // too large, not a valid profile of its UUID, or the same as a kept file
    unreadable, // there, but not read: it may hold the only copy of a preset
    recoverable, // a valid profile of its UUID that no kept file holds
    notTheRepositorys // gone, or no longer a regular file, since it was looked at
};

TemporaryFinding examine (
    const juce::File& directory, const juce::File& file, const juce::Uuid& uuid, juce::String& unreadBecause)
{
    std::string bytes;
    const auto read = readFileSafely (file.getFullPathName().toStdString(), profileRules, bytes);
    switch (read.refusal)
    {
        case FileReadRefusal::none: break;
        // The size alone shows that no profile can be in it.
        case FileReadRefusal::tooLarge: return TemporaryFinding::cannotRecover;
        case FileReadRefusal::missing:
        case FileReadRefusal::symbolicLink:
        case FileReadRefusal::notRegularFile: return TemporaryFinding::notTheRepositorys;
        case FileReadRefusal::cannotOpen:
        case FileReadRefusal::readFailed: unreadBecause = read.describe(); return TemporaryFinding::unreadable;
    }
    if (! isValidProfileOf (uuid, bytes) ||
        equalsFile (bytes, directory.getChildFile (uuid.toString() + ProfileRepository::fileSuffix)) ||
        equalsFile (bytes, directory.getChildFile (uuid.toString() + ProfileRepository::backupSuffix)))
        return TemporaryFinding::cannotRecover;
    return TemporaryFinding::recoverable;
}
} // namespace

ProfileQuarantinePruning pruneProfileQuarantine (
    const juce::File& directory, const std::vector<juce::Uuid>& presentProfiles, const ProfileQuarantineLimits& limits)
{
    const auto folder = directory.getChildFile (ProfileRepository::quarantineFolderName);
    ProfileQuarantinePruning pruning;
    if (folder.isSymbolicLink() || ! folder.isDirectory())
        return pruning;

    const auto remove = [&] (const QuarantinedFile& entry) {
        if (entry.file.deleteFile())
            pruning.removed.push_back (entry.file);
    };

    std::vector<QuarantinedFile> capped;
    std::map<juce::String, QuarantinedFile> onlyCopies; // newest valid copy of each absent profile
    std::vector<UnreadableQuarantinedFile> unreadable;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.quarantined"))
    {
        auto entry = describe (file);
        if (! entry.has_value())
            continue;
        if (! entry->temporaryOf.has_value())
        {
            capped.push_back (*entry);
            continue;
        }

        const auto& uuid = *entry->temporaryOf;
        juce::String unreadBecause;
        const auto finding = examine (directory, file, uuid, unreadBecause);
        if (finding == TemporaryFinding::notTheRepositorys)
            continue;
        if (finding == TemporaryFinding::cannotRecover)
        {
            remove (*entry);
            continue;
        }

        const auto present = std::find (presentProfiles.begin(), presentProfiles.end(), uuid) != presentProfiles.end();
        if (finding == TemporaryFinding::unreadable)
        {
            unreadable.push_back ({ file, uuid, unreadBecause });
            if (present)
                capped.push_back (*entry);
            continue;
        }
        if (present)
        {
            capped.push_back (*entry);
            continue;
        }
        auto& newest = onlyCopies[uuid.toString()];
        if (newest.file == juce::File())
        {
            newest = *entry;
            continue;
        }
        if (newest.modified < entry->modified)
            std::swap (newest, *entry);
        capped.push_back (*entry);
    }

    // Oldest first; the newest stay.
    std::sort (capped.begin(), capped.end(), [] (const auto& a, const auto& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.file.getFileName() < b.file.getFileName();
    });
    std::int64_t bytes = 0;
    for (const auto& entry : capped)
        bytes += entry.bytes;
    auto count = static_cast<int> (capped.size());
    for (const auto& entry : capped)
    {
        if (count <= limits.maximumFiles && bytes <= limits.maximumBytes)
            break;
        remove (entry);
        --count;
        bytes -= entry.bytes;
    }

    for (auto& kept : unreadable)
        if (std::find (pruning.removed.begin(), pruning.removed.end(), kept.file) == pruning.removed.end())
            pruning.keptUnreadable.push_back (std::move (kept));
    return pruning;
}

} // namespace audio_quorvelin
