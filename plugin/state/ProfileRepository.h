#pragma once

#include "state/ProfileFileCache.h"
#include "state/RoutingPreset.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace audio_quorvelin
{

class FolderLock;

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

/** The points between the steps of an opening (initialiseAndRecover) at which a test may hold
    it. */
enum class ProfileOpeningPoint
{
    strayLockTaken, // the folder's lock had, its stray temporaries not yet looked for
    strayTemporariesMoved, // still under that lock
    pairsJudged, // every pair read and judged, without the lock
    recoveryLockTaken, // the lock had again (only when a pair needs something done), pairs not looked at again
    pairsRecovered, // still under it, the pairs that needed it put in order
    lockLetGo // the restored presets not yet listed, the Quarantine not yet pruned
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

/** A profile whose canonical file this version cannot read although it is not damaged: a later
    version saved it, or this user may not read it. It is the user's save as it is, so it stays
    where it is (never moved, never replaced from its backup) and is listed with why. */
struct ProfileUnreadableEntry
{
    juce::Uuid profileUuid;
    juce::String name; // as the file's first element, or its backup's, says; empty when neither can be read
    ProfileFileFault fault = ProfileFileFault::notRead;

    bool operator== (const ProfileUnreadableEntry&) const = default;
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
    std::vector<ProfileUnreadableEntry> unreadable; // left where they are, in UUID-text order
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
    nameTaken = 10, // another profile in the folder has the name
    changedSinceRead = 11, // the canonical file no longer holds what the change was made from
    folderNotLocked = 12, // the folder's lock could not be had (held too long by another, for one)
    folderReplaced = 13, // the folder was removed or replaced while the change was being made
    lockFileReplaced = 14 // the folder's lock file was removed or replaced while the change was being made
};

/** What a write asks of the preset's name among the other profiles in the folder. */
enum class ProfileNameRule
{
    any, // an overwrite keeps the name the profile has
    unique // a new or renamed profile: no other profile in the folder may have the name
};

/** A profile's preset as read from its canonical file, and those bytes in brief: an overwrite,
    rename or delete made from the read passes `content` on, so that it acts only on the file as
    it was read. */
struct ProfileAsRead
{
    RoutingPreset preset;
    ContentDigest content;
};

/** The canonical profiles in a folder as read at one time, with the presets decoded of them. A
    listing made from the files' headers (under the folder's lock, on the message thread) lists
    what another instance saved without decoding it: such an entry is named in `undecoded` with
    its file's size, until a listing that decodes takes it in; meanwhile its preset is the one
    listed before it changed, if any, and it has no content a change could be made from. */
struct ProfileFolderListing
{
    std::vector<ProfileRepositoryEntry> entries; // in UUID-text order
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> presets;
    std::map<juce::Uuid, ContentDigest> contents; // the bytes each preset was decoded from
    std::map<juce::Uuid, std::uint64_t> undecoded; // entries without a preset: their files' sizes
    std::vector<ProfileUnreadableEntry> unreadable; // canonical files this version cannot read, not damaged
};

struct ProfileRepositoryWriteResult
{
    ProfileRepositoryWriteCode code = ProfileRepositoryWriteCode::committed;
    juce::String message;
    bool committed = false; // the canonical file now holds the new content
};

/** The crash-safe folder of the user's Zyk presets, one file per preset keyed by its UUID:
    "<uuid>.zqroutingpreset" with the previous content in "<uuid>.zqroutingpreset.bak".

    Every new content goes into a uniquely named temporary beside its target and is flushed to
    disk; its bytes are then read back and must have the digest of what was written before it is
    renamed into place within the same folder, and the folder is flushed after each rename. The
    previous canonical content is first copied into the backup, byte for byte, and the copy must
    have the digest of the bytes that were read and validated as the preset the change was made
    from. So at any crash the canonical file holds the old or the new content and the backup the
    old one. Recovery deletes nothing the user saved: the repository's own stray temporaries and
    damaged files are moved into "Quarantine" or reported and left alone, and the Quarantine is
    then cleared by pruneProfileQuarantine only of temporaries that can recover nothing or whose
    content is kept elsewhere; a quarantined copy that could not be read stays and is reported
    as a corrupt record. A canonical file this version cannot read although it is not damaged (a
    later version saved it, or this user may not read it) is the user's save as it is: it stays
    where it is, no backup replaces it, and it is listed in unreadableProfiles() with why.

    A canonical file or a backup is decoded once per change of its bytes, whichever repository
    of the process reads it (ProfileFileCache); the repository keeps the presets its entries
    were made from, so that listing them decodes nothing more. A save decodes nothing: the
    digest of what it wrote serves where its file was once read back and decoded.

    Threads and processes. One thread at a time uses a repository: the plug-in core opens it on
    a thread of its own (PresetFolderOpening), then uses it on the message thread under its
    preset lock; listFolder, which touches no repository, may list its folder on any thread
    meanwhile. Any number of repositories over one folder may be used at once, in this process
    and in others (a Standalone beside a DAW): every change of the folder's files is made under
    the folder's lock (FolderLock), and only while the folder changes. A write holds it from
    before its temporaries are made until the rename that commits it, a delete while it checks
    and removes the files, an opening while it quarantines stray temporaries and then while it
    recovers the profiles that need it.

    What is done under the lock is the holder's own work and nothing else: the checks read no
    more than the files' headers (a write that must not give a name twice checks the name against
    the folder's headers) and digests (one made from a read checks that the file still holds the
    bytes read), never decode a preset, never wait for another thread's read, and the lock is
    awaited for at most lockPatience, after which the change is refused with a sentence and
    nothing changed. Decoding and listing presets take no lock.

    The lock guards the folder its path names: one removed or replaced while it was awaited is
    locked again as it now is, and the files of a change are made, renamed and removed through
    the locked folder itself; a change that finds, before or after its renames, that the path no
    longer names that folder (removed, or moved away and another put in its place) is refused
    with folderReplaced, so that a change never commits into the folder at the path without its
    lock; its sentence says whether the change had reached the folder it locked. The folder's
    lock file is looked at again right before each rename and removal the same way: one removed
    or replaced meanwhile (a cleaner, a sync tool) no longer holds another off, so the change is
    refused with lockFileReplaced, and of two changes made under the two lock files one is
    refused. An opening acts the same way: its stray temporaries are listed, and its pairs looked
    at again and put in order, in the locked folder through its descriptor, and not once the
    lock no longer stands (FolderLock::standing). The guarantees: a change made from a read acts on that content or on nothing, so no
    repository undoes what another committed after its read; a name is given once; and a
    temporary is quarantined only under the lock, when it belongs to no write under way, and a
    crashed writer's temporary, whose lock ended with its process, is quarantined by the next
    opening. Where the folder cannot be locked (its file system offers no locks, for one) no
    change is made. Blocks on disk I/O; never call it on a realtime thread. */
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

    /** Commits the preset as its canonical file; the code says which step refused it. The
        checks below are made against the folder itself, under its lock, which is held from
        before the temporary is made until the rename that commits it.
        - With ProfileNameRule::unique no other profile may have the name: of two repositories
          (of this process or another) that write one name at once, one commits and the other
          is refused with nameTaken.
        - Given `replacing` (the content of the canonical file the preset was made from, as
          readProfileToChange gave it), the file must still hold those bytes: of two
          repositories that change one profile from one reading, the first commits and the
          second is refused with changedSinceRead, as it is when the file was removed. Without
          it, a canonical file already there is read and validated before the lock is taken,
          and must still hold those bytes under it.
        - The lock is awaited for at most lockPatience (folderNotLocked), and the folder must be
          the one at its path from the lock's taking until after the rename (folderReplaced). */
    ProfileRepositoryWriteResult writeProfile (const juce::Uuid& uuid, const RoutingPreset& preset,
        ProfileNameRule names = ProfileNameRule::any, std::optional<ContentDigest> replacing = std::nullopt);

    std::optional<RoutingPreset> readProfile (const juce::Uuid& uuid, juce::String& error) const;
    /** readProfile, with what the file held, for a change (writeProfile, deleteProfile) to name. */
    std::optional<ProfileAsRead> readProfileToChange (const juce::Uuid& uuid, juce::String& error) const;

    /** Removes the backup, then the canonical file. Given `asRead` (as readProfileToChange gave
        it), the canonical file must still hold those bytes under the folder's lock: a profile
        another repository changed since is not removed, with changedSinceReadMessage. */
    juce::Result deleteProfile (const juce::Uuid& uuid, std::optional<ContentDigest> asRead = std::nullopt);

    /** Why a change made from a read was refused: the file no longer holds what was read. */
    static constexpr const char* changedSinceReadMessage =
        "Another instance changed or deleted this preset after it was read here, so it was left as it is now.";
    /** Why a change was refused before it reached the folder: the folder was removed or replaced
        while it was being made. */
    static constexpr const char* folderReplacedMessage =
        "The presets folder was removed or replaced by another program while this change was being made, so "
        "nothing was changed in the presets folder.";
    /** Why a save, overwrite or rename that was renamed into place is not reported committed:
        the folder it went into was removed or replaced meanwhile. */
    static constexpr const char* savedIntoReplacedFolderMessage =
        "The preset was saved, but another program removed or replaced the presets folder at the same time, so "
        "the presets folder there now may not hold this change.";
    /** Why a delete that removed the files is not reported done: the folder it removed them from
        was removed or replaced meanwhile. */
    static constexpr const char* deletedFromReplacedFolderMessage =
        "The preset was deleted, but another program removed or replaced the presets folder at the same time, so "
        "the presets folder there now may still hold it.";
    /** Why a change was refused before it reached the folder: the folder's lock file was
        removed or replaced while it was being made, so the lock no longer held others off. */
    static constexpr const char* lockFileReplacedMessage =
        "The presets folder's lock file was removed or replaced by another program while this change was being "
        "made, so nothing was changed in the presets folder.";
    /** Why a save, overwrite or rename that was renamed into place is not reported committed:
        the lock file was removed or replaced meanwhile, so another may have changed the preset. */
    static constexpr const char* savedWhileLockFileReplacedMessage =
        "The preset was saved, but another program removed or replaced the presets folder's lock file at the same "
        "time, so the presets folder may not hold this change.";
    /** Why a delete that removed the files is not reported done: the lock file was removed or
        replaced meanwhile, so another may have saved the preset again. */
    static constexpr const char* deletedWhileLockFileReplacedMessage =
        "The preset was deleted, but another program removed or replaced the presets folder's lock file at the same "
        "time, so the presets folder may still hold it.";
    /** Why a change of a profile not in the folder was refused. */
    static constexpr const char* removedMessage =
        "This Zyk preset is no longer in the presets folder; another instance may have deleted it. Nothing changed.";

    /** How long a change waits for the folder's lock before it is refused. */
    void setLockPatience (std::chrono::milliseconds patience) { lockPatience = patience; }

    /** The valid canonical profiles, in UUID-text order. */
    const std::vector<ProfileRepositoryEntry>& enumerateProfiles() const noexcept { return cache; }

    /** The canonical files this version cannot read though they are not damaged, as the
        entries were last made, in UUID-text order. */
    const std::vector<ProfileUnreadableEntry>& unreadableProfiles() const noexcept { return unreadable; }
    /** The one of them with this UUID, if any. */
    const ProfileUnreadableEntry* unreadableProfile (const juce::Uuid& uuid) const;

    /** The valid canonical profiles in `directory` as they are now, read through `files`. Takes
        no lock and changes no file: any thread, beside the repositories of the folder. */
    static ProfileFolderListing listFolder (const juce::File& directory, ProfileFileCache& files);

    /** The entries become the folder's profiles as their headers say now, without decoding a
        file: a profile whose file changed since it was decoded is named in undecodedEntries()
        until a listing that decodes is adopted, its preset meanwhile the one listed before. */
    void relistHeaders();

    /** The entries whose presets are not decoded yet, with their files' sizes. */
    const std::map<juce::Uuid, std::uint64_t>& undecodedEntries() const noexcept { return undecoded; }

    /** The preset of an entry as it was decoded, with the digest of those bytes, for a change
        (writeProfile, deleteProfile) to name; nothing when the entry is not listed or not decoded. */
    std::optional<ProfileAsRead> listedProfileToChange (const juce::Uuid& uuid) const;

    /** How many times the entries have been made: a listing begun when this said n may be
        adopted only while it still says n. */
    std::uint64_t listingsMade() const noexcept { return listings; }

    /** The entries become `listing`, made by listFolder from this repository's folder after
        listingsMade() said `asOf`; nothing happens when the entries have been made since.
        Whether the entries or their presets changed. */
    bool adoptListing (ProfileFolderListing listing, std::uint64_t asOf);

    /** Test seam: called by a write and a delete after what they act on was read (the caller's
        readProfileToChange, or the listing) and before they take the folder's lock, where
        another repository's change may come in between. */
    void setBeforeLockingForTesting (std::function<void()> hook) { beforeLocking = std::move (hook); }

    /** Test seam: called by a write under the folder's lock, once its checks are made and
        before its first file is written, and by a delete before it removes a file. */
    void setInsideLockForTesting (std::function<void()> hook) { insideLock = std::move (hook); }

    /** Test seam: called by an opening at each of its points. */
    void setBetweenOpeningStepsForTesting (std::function<void (ProfileOpeningPoint)> hook)
    {
        betweenOpeningSteps = std::move (hook);
    }

    /** Test seam: called by a write once its canonical file is renamed into place, and by a
        delete once it removed the files, under the folder's lock, before either looks whether
        the lock still stands. */
    void setAfterChangingForTesting (std::function<void()> hook) { afterChanging = std::move (hook); }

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
    struct CommittedProfile;
    class Change;

    bool injected (ProfileRepositoryFailurePoint point) const;
    void openingReached (ProfileOpeningPoint point) const;
    juce::Result ensureDirectory() const;
    juce::File canonicalFile (const juce::Uuid& uuid) const;
    juce::File backupFile (const juce::Uuid& uuid) const;

    /** The valid canonical profiles in `directory` as they are now, every changed file decoded. */
    static ProfileFolderListing listProfiles (const juce::File& directory, ProfileFileCache& files);
    /** The canonical profiles in the folder as their headers say now, with the presets still held
        for the files as they are; `committed`, when given, is taken as it is. */
    ProfileFolderListing listHeaders (const CommittedProfile* committed = nullptr) const;
    /** The entries become `listing`; whether they or their presets changed. */
    bool takeListing (ProfileFolderListing listing);
    /** The steps of a write that change the folder, under its lock. */
    ProfileRepositoryWriteResult commitUnderLock (const juce::Uuid& uuid, const RoutingPreset& preset,
        std::string_view text, ProfileNameRule names, const std::optional<ContentDigest>& existing,
        CommittedProfile& committed);
    /** The removal of a profile's files under the folder's lock, when they hold what `asRead`
        says; an empty message when they were removed. The entries become the folder as it left
        or found it. */
    juce::String removeUnderLock (const juce::Uuid& uuid, const std::optional<ContentDigest>& asRead);
    juce::String removeFiles (
        const FolderLock& lock, const juce::Uuid& uuid, const std::optional<ContentDigest>& asRead);

    juce::File directory;
    FailurePredicate failurePredicate;
    ProfileFileCache& fileCache;
    std::chrono::milliseconds lockPatience;
    std::vector<ProfileRepositoryEntry> cache;
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> listed; // the entries' presets
    std::map<juce::Uuid, ContentDigest> listedContents; // the bytes they were decoded from
    std::map<juce::Uuid, std::uint64_t> undecoded; // entries without a preset yet
    std::vector<ProfileUnreadableEntry> unreadable;
    std::uint64_t listings = 0;
    // What readProfile read last, held so that the write that follows it (overwrite, rename)
    // or another read finds it without reading the file again, even when the file had changed
    // since it was listed.
    mutable std::shared_ptr<const RoutingPreset> lastRead;
    std::function<void()> beforeLocking;
    std::function<void()> insideLock;
    std::function<void()> afterChanging;
    std::function<void (ProfileOpeningPoint)> betweenOpeningSteps;
};

} // namespace audio_quorvelin
