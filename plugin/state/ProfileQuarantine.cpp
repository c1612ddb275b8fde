#include "state/ProfileQuarantine.h"

#include "files/SafeFileRead.h"
#include "state/ProfileFolderFiles.h"
#include "state/ProfileRepository.h"
#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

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

std::optional<QuarantinedFile> describe (const juce::File& file)
{
    struct stat status
    {};
    const auto name = originalName (file.getFileName());
    if (! name.has_value() || ::lstat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
        return std::nullopt;
    return QuarantinedFile { file, profileUuidOfTemporaryName (name->toStdString()),
        file.getLastModificationTime().toMilliseconds() };
}

/** Whether the bytes may still recover a preset of `uuid`: a valid profile of it, or one a later
    version wrote (which this version cannot tell valid or not, and so keeps). */
bool mayRecoverAProfileOf (const juce::Uuid& uuid, const std::string& bytes)
{
    const auto text = stringFromUntrustedUtf8 (bytes);
    juce::String error;
    const auto preset = text.has_value() ? deserialiseRoutingPresetFromXml (*text, error) : std::nullopt;
    return preset.has_value() ? preset->profileUuid == uuid : error == RoutingPreset::laterVersionMessage;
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
    cannotRecover, // too large, damaged, or the same as a kept file
    unreadable, // there, but not read: it may hold the only copy of a preset
    mayRecover, // may recover a preset of its UUID, and no kept file holds its bytes
    notTheRepositorys // gone, or no longer a regular file, since it was looked at
};

TemporaryFinding examine (const juce::File& directory, const juce::File& file, const juce::Uuid& uuid,
    juce::String& unreadBecause, std::string& bytes)
{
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
    if (! mayRecoverAProfileOf (uuid, bytes) ||
        equalsFile (bytes, directory.getChildFile (uuid.toString() + ProfileRepository::fileSuffix)) ||
        equalsFile (bytes, directory.getChildFile (uuid.toString() + ProfileRepository::backupSuffix)))
        return TemporaryFinding::cannotRecover;
    return TemporaryFinding::mayRecover;
}
} // namespace

ProfileQuarantinePruning pruneProfileQuarantine (const juce::File& directory)
{
    const auto folder = directory.getChildFile (ProfileRepository::quarantineFolderName);
    ProfileQuarantinePruning pruning;
    if (folder.isSymbolicLink() || ! folder.isDirectory())
        return pruning;

    const auto remove = [&] (const juce::File& file) {
        if (file.deleteFile())
            pruning.removed.push_back (file);
    };

    // Of temporaries with identical bytes, the newest stays: the others are copies of it. Bytes
    // are compared whole wherever their digests agree.
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, QuarantinedFile> kept;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.quarantined"))
    {
        auto entry = describe (file);
        // Anything not the repository's, and every quarantined save, stays.
        if (! entry.has_value() || ! entry->temporaryOf.has_value())
            continue;

        juce::String unreadBecause;
        std::string bytes;
        switch (examine (directory, file, *entry->temporaryOf, unreadBecause, bytes))
        {
            case TemporaryFinding::notTheRepositorys: break;
            case TemporaryFinding::cannotRecover: remove (file); break;
            case TemporaryFinding::unreadable:
                pruning.keptUnreadable.push_back ({ file, *entry->temporaryOf, unreadBecause });
                break;
            case TemporaryFinding::mayRecover:
            {
                const auto digest = ContentDigest::of (bytes);
                const auto [first, last] = kept.equal_range ({ digest.size, digest.hash });
                const auto copy = std::find_if (
                    first, last, [&] (const auto& other) { return equalsFile (bytes, other.second.file); });
                if (copy == last)
                    kept.emplace (std::make_pair (digest.size, digest.hash), *entry);
                else if (copy->second.modified < entry->modified)
                    remove (std::exchange (copy->second, *entry).file);
                else
                    remove (file);
                break;
            }
        }
    }
    return pruning;
}

} // namespace audio_quorvelin
