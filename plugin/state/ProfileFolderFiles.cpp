/*
 * Turns system folder listings into the repository's file names and reads profile UUIDs back out
 * of those names. namesListed reads a DIR stream, drops ".", ".." and folders, sorts the rest and
 * closes the stream; the two namesInFolder overloads feed it from a path or from a new descriptor
 * of the held folder. profileUuidOfName accepts only 32 lower-case base-16 digits of a non-null
 * UUID followed by a suffix. profileUuidOfTemporaryName removes the ".<purpose>.<32 digits>.tmp"
 * ending that temporaryNameBeside makes and passes the rest to profileUuidOfName.
 */
#include "state/ProfileFolderFiles.h"

#include "state/ProfileRepository.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
// Upper-case digits give -1, so a name written in them is refused rather than read as another
// spelling of the same UUID.
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/** The names `listing` gives that are not folders, sorted; the listing is closed. */
std::vector<std::string> namesListed (DIR* listing)
{
    std::vector<std::string> names;
    if (listing == nullptr)
        return names;
    // The descriptor lets fstatat resolve each entry inside the listed folder itself.
    const auto descriptor = ::dirfd (listing);
    while (const auto* entry = ::readdir (listing))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave d_type unknown; then the entry is examined without following
        // links, so a link to a folder is kept as a name, and so is an entry fstatat cannot
        // examine.
        if (entry->d_type == DT_UNKNOWN)
        {
            struct stat status
            {};
            isFolder =
                ::fstatat (descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (status.st_mode);
        }
        if (! isFolder)
            names.emplace_back (name);
    }
    ::closedir (listing);
    // std::string compares bytes, so names of lower-case base-16 UUIDs sort in the order of the
    // UUIDs' text.
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

std::vector<std::string> namesInFolder (const juce::File& folder)
{
    return namesListed (::opendir (folder.getFullPathName().toRawUTF8()));
}

std::vector<std::string> namesInFolder (const FolderLock& lock)
{
    // A description of its own: the listing reads from, and closes, what it is given.
    const auto descriptor = ::openat (lock.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    auto* listing = ::fdopendir (descriptor);
    // When fdopendir fails, the descriptor was not taken over and is closed here; namesListed then
    // returns an empty list for the null listing.
    if (listing == nullptr)
        ::close (descriptor);
    return namesListed (listing);
}

std::optional<juce::Uuid> profileUuidOfName (std::string_view name, std::string_view suffix)
{
    constexpr std::size_t digits = 32;
    // With suffix ".bak" the name must be exactly 36 characters, and its last 4 must be that
    // suffix.
    if (name.size() != digits + suffix.size() || name.substr (digits) != suffix)
        return std::nullopt;
    std::array<juce::uint8, 16> bytes {};
    bool allZero = true;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        // Byte i comes from characters 2i and 2i+1: "0f" gives 0 * 16 + 15 = 15.
        const auto high = hexValue (name[2 * i]);
        const auto low = hexValue (name[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<juce::uint8> (high * 16 + low);
        allZero = allZero && bytes[i] == 0;
    }
    // Lower-case digits are exactly what juce::Uuid::toString gives back.
    if (allZero)
        return std::nullopt;
    return juce::Uuid (bytes.data());
}

std::optional<juce::Uuid> profileUuidOfTemporaryName (std::string_view name)
{
    constexpr std::string_view ending = ".tmp";
    constexpr std::size_t randomDigits = 32;
    // The shortest possible name is 4 + 32 + 1 = 37 characters; the check keeps the indexing below
    // inside the name.
    if (name.size() < ending.size() + randomDigits + 1 || ! name.ends_with (ending))
        return std::nullopt;
    const auto stem = name.substr (0, name.size() - ending.size());
    const auto random = stem.substr (stem.size() - randomDigits);
    if (stem[stem.size() - randomDigits - 1] != '.' ||
        ! std::all_of (random.begin(), random.end(), [] (char c) { return hexValue (c) >= 0; }))
        return std::nullopt;
    const auto targetAndPurpose = stem.substr (0, stem.size() - randomDigits - 1);
    // No purpose ends with another, so at most one can match.
    for (const std::string_view purpose : { ".write", ".backup", ".recovery" })
        if (targetAndPurpose.ends_with (purpose))
        {
            const auto target = targetAndPurpose.substr (0, targetAndPurpose.size() - purpose.size());
            // The target is tried as a canonical name first and then as a backup name.
            if (auto uuid = profileUuidOfName (target, ProfileRepository::fileSuffix))
                return uuid;
            return profileUuidOfName (target, ProfileRepository::backupSuffix);
        }
    return std::nullopt;
}

void sortProfileEntries (std::vector<ProfileRepositoryEntry>& entries)
{
    std::sort (
        entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.profileUuid < b.profileUuid; });
}

std::vector<std::pair<std::string, juce::Uuid>> canonicalProfileFilesIn (const juce::File& folder)
{
    std::vector<std::pair<std::string, juce::Uuid>> files;
    // The listed names are already sorted, so the pairs come out in name order.
    for (auto& name : namesInFolder (folder))
        if (const auto uuid = profileUuidOfName (name, ProfileRepository::fileSuffix))
            files.emplace_back (std::move (name), *uuid);
    return files;
}

} // namespace audio_quorvelin
