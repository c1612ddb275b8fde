#pragma once

#include "state/ProfileFileCache.h"
#include "state/RoutingPreset.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The steps at which a test may make a repository operation fail, as that step's own failure
    would. */
enum class ProfileRepositoryFailurePoint : int
{
    directory = 0,
    profileTemporaryCreation = 1,
    profileTemporaryWrite = 2,
    profileTemporaryFlush = 3,
    profileTemporaryReopen = 4,
    backupTemporaryCreation = 5,
    backupTemporaryWrite = 6,
    backupTemporaryFlush = 7,
    backupTemporaryReopen = 8,
    backupReplacement = 9,
    canonicalReplacement = 10,
    cacheRebuild = 11
};

struct ProfileRepositoryEntry
{
    juce::Uuid profileUuid;
    juce::String name;
    std::int64_t modifiedTimestampMs = 0;

    bool operator== (const ProfileRepositoryEntry&) const = default;
};

/** Files of one profile that neither read nor could be recovered; they are left in place. */
struct ProfileRepositoryCorruptRecord
{
    std::optional<juce::Uuid> profileUuid; // empty for a malformed file name
    std::vector<juce::File> files;
    juce::String message;
};

/** Whether a recovery could read the folder at all. */
enum class ProfileFolderReading
{
    read, // listed; a failure beside it (a stray file that could not be moved aside) left the rest listed
    unreadable // not made, not opened or not listed: the report lists nothing, and its failures say why
};

struct ProfileRepositoryRecoveryReport
{
    ProfileFolderReading folder = ProfileFolderReading::read;
    std::vector<ProfileRepositoryEntry> entries;
    std::vector<ProfileRepositoryCorruptRecord> corrupt;
    std::vector<juce::File> quarantined; // where each artifact was moved
    std::vector<juce::Uuid> restoredFromBackup;
    std::vector<juce::String> failures;
};

/** How a write ended. The numbers are kept as they were when the codes were plain numbers. */
enum class ProfileRepositoryWriteCode : int
{
    committed = 0,
    identityOrPathRefused = 1,
    presetInvalid = 2,
    overSizeLimit = 3,
    notWritable = 5, // the folder, or the new temporary
    rereadNotExact = 6, // the temporary did not read back exactly
    backupFailed = 7, // the existing canonical file could not be backed up
    canonicalNotReplaced = 8,
    committedWithoutCache = 9, // committed, but the cache was not rebuilt
    nameTaken = 10 // another profile in the folder has the name
};

/** What a write asks of the preset's name among the other profiles in the folder. */
enum class ProfileNameRule
{
    any, // an overwrite keeps the name the profile has
    unique // a new or renamed profile: no other profile in the folder may have the name
};

struct ProfileRepositoryWriteResult
{
    ProfileRepositoryWriteCode code = ProfileRepositoryWriteCode::committed;
    juce::String message;
    bool committed = false; // the canonical file now holds the new content
};

/** The crash-safe folder of the user's Zyk presets, one file per preset keyed by its UUID:
    "<uuid>.zqroutingpreset" with the previous content in "<uuid>.zqroutingpreset.bak".

    Every new content goes into a uniquely named temporary beside its target, is flushed to
    disk, read back and compared with what was meant before it is renamed into place within the
    same folder, and the folder is flushed after each rename; the previous canonical content is
    first re-encoded into the backup. So at any crash the canonical file holds the old or the
    new content and the backup the old one. Recovery deletes no profile: stray temporaries and
    unreadable files are moved into "Quarantine" or reported and left alone, and the Quarantine
    is then kept bounded by pruneProfileQuarantine, which removes only what cannot recover a
    preset and the oldest of the rest beyond its limits; a quarantined copy that could not be
    read stays and is reported as a corrupt record.

    A canonical file or a backup is read and decoded once per change of the file, whichever
    repository of the process reads it (ProfileFileCache); the repository keeps the presets its
    entries were made from, so that listing them reads nothing more. Every temporary is still
    read back from disk before it is renamed into place.

    Threads and processes. One thread at a time uses a repository: the plug-in core opens it on
    a thread of its own (PresetFolderOpening), then uses it on the message thread under its
    preset lock. Any number of repositories over one folder may be used at once, in this process
    and in others (a Standalone beside a DAW): every change of the folder's files is made under
    the folder's lock (FolderLock), and only while the folder changes. A write holds it from
    before its temporaries are made until the rename that commits it (a write that must not
    give a name twice checks the name against the folder under it), a delete while it removes
    the files, an opening while it quarantines stray temporaries and then while it recovers the
    profiles that need it and prunes the Quarantine; reading, decoding and listing presets take
    no lock, so a write never waits for another repository's opening to read every preset. The
    guarantee: a temporary is quarantined only under the lock, when it belongs to no write under
    way, and a crashed writer's temporary, whose lock ended with its process, is quarantined by
    the next opening. Where the folder's file system offers no locks, an opening leaves
    temporaries where they are. Blocks on disk I/O; never call it on a realtime thread. */
class ProfileRepository
{
public:
    using FailurePredicate = std::function<bool (ProfileRepositoryFailurePoint)>;

    static constexpr const char* fileSuffix = ".zqroutingpreset";
    static constexpr const char* backupSuffix = ".zqroutingpreset.bak";
    static constexpr const char* quarantineFolderName = "Quarantine";
    /** Files of this size or more are refused unread (96 MiB pass). */
    static constexpr std::int64_t sizeLimit = 0x6000001;

    /** Does nothing else: the cache starts empty. Production passes an empty predicate and
        reads its files through the process's shared file cache. */
    ProfileRepository (
        juce::File directory, FailurePredicate failurePredicate, ProfileFileCache& files = ProfileFileCache::shared());

    /** Opens the folder: quarantines stray temporaries, restores canonical files from valid
        backups, reports what cannot be recovered. The cache becomes the report's entries. */
    ProfileRepositoryRecoveryReport initialiseAndRecover();

    /** Commits the preset as its canonical file; the code says which step refused it. With
        ProfileNameRule::unique the name is checked against the folder itself, under its lock,
        from before the temporary is made until the rename that commits it: of two repositories
        (of this process or another) that write one name at once, one commits and the other is
        refused with nameTaken. */
    ProfileRepositoryWriteResult writeProfile (
        const juce::Uuid& uuid, const RoutingPreset& preset, ProfileNameRule names = ProfileNameRule::any);

    std::optional<RoutingPreset> readProfile (const juce::Uuid& uuid, juce::String& error) const;

    /** Removes the backup, then the canonical file. */
    juce::Result deleteProfile (const juce::Uuid& uuid);

    /** The valid canonical profiles, in UUID-text order. */
    const std::vector<ProfileRepositoryEntry>& enumerateProfiles() const noexcept { return cache; }

    /** Whether an entry of enumerateProfiles() other than `except` has the name: names are one
        when they are equal trimmed and ignoring case. The folder may have changed since the
        entries were made; a write with ProfileNameRule::unique checks the folder itself. */
    bool isNameTaken (const juce::String& name, const juce::Uuid& except) const;

    /** The preset of an entry of enumerateProfiles() as it was read when the entries were last
        made (no file is read); null for a UUID that is not listed. Every copy made from it
        shares its hosted state's bytes. */
    std::shared_ptr<const RoutingPreset> listedProfile (const juce::Uuid& uuid) const;

    /** The UUID a file name names, or nothing unless the name is exactly the 32 lower-case
        base-16 digits of a non-null UUID followed by `suffix`. */
    static std::optional<juce::Uuid> uuidFromFileName (const juce::String& fileName, const juce::String& suffix);

private:
    bool injected (ProfileRepositoryFailurePoint point) const;
    juce::Result ensureDirectory() const;
    juce::File canonicalFile (const juce::Uuid& uuid) const;
    juce::File backupFile (const juce::Uuid& uuid) const;
    /** A preset just committed, and the file it was read back from before the rename put it in
        place. */
    struct CommittedProfile
    {
        std::shared_ptr<const RoutingPreset> preset;
        FileIdentity file;

        /** Whether `canonical` is still that file: its bytes need not be read again. */
        bool isIn (const juce::File& canonical) const;
    };

    /** The valid canonical profiles in the folder as it is now, read through the file cache,
        with their presets by UUID text. */
    struct FolderProfiles
    {
        std::vector<ProfileRepositoryEntry> entries; // in UUID-text order
        std::map<juce::String, std::shared_ptr<const RoutingPreset>> presets;
    };
    FolderProfiles readFolderProfiles (const CommittedProfile* committed = nullptr) const;
    /** The entries become the folder's profiles: as read now, or, given `beforeCommit` (the
        folder as a write found it under the lock it then held until it committed), those with
        the committed profile put in, so that no file is read twice for one write. */
    bool rebuildCache (juce::String& error, const CommittedProfile* committed = nullptr,
        std::optional<FolderProfiles> beforeCommit = std::nullopt);
    /** The steps of a write that change the folder, under its lock: the name's check when
        `names` asks for it (`checked` then holds the folder's profiles as it found them), the
        temporary, the backup and the rename that commits it. On success, `committedFile` is the
        file now in place. */
    ProfileRepositoryWriteResult commitUnderLock (const juce::Uuid& uuid, const RoutingPreset& preset,
        const juce::String& text, ProfileNameRule names, FileIdentity& committedFile,
        std::optional<FolderProfiles>& checked);

    juce::File directory;
    FailurePredicate failurePredicate;
    ProfileFileCache& fileCache;
    std::vector<ProfileRepositoryEntry> cache;
    std::map<juce::String, std::shared_ptr<const RoutingPreset>> listed; // the entries' presets, by UUID text
    // What readProfile read last, held so that the write that follows it (overwrite, rename)
    // or another read finds it without reading the file again, even when the file had changed
    // since it was listed.
    mutable std::shared_ptr<const RoutingPreset> lastRead;
};

} // namespace audio_quorvelin
