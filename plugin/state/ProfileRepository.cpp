#include "state/ProfileRepository.h"

#include "files/FolderLock.h"
#include "files/FolderReadiness.h"
#include "state/ProfileFiles.h"
#include "state/ProfileFolderFiles.h"
#include "state/ProfileRecovery.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace audio_quorvelin
{
namespace
{
using Point = ProfileRepositoryFailurePoint;
using WriteCode = ProfileRepositoryWriteCode;

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

bool isSafeDirectChild (const juce::File& file, const juce::File& directory)
{
    const auto name = file.getFileName();
    return file.getParentDirectory() == directory && ! name.containsChar ('/') && ! name.containsChar ('\\');
}

/** The sentence for a folder whose lock was not had: nothing was changed. */
juce::String notLockedMessage (const FolderLock& lock)
{
    return "The presets folder could not be locked, so nothing was changed. " + juce::String (lock.describe());
}

/** Why a change whose lock no longer guards the folder at the path commits nothing; null while it
    does. */
const char* lockLostMessage (const FolderLock& lock)
{
    switch (lock.standing())
    {
        case FolderLockStanding::held: return nullptr;
        case FolderLockStanding::lockFileReplaced: return ProfileRepository::lockFileReplacedMessage;
        case FolderLockStanding::folderReplaced:
        case FolderLockStanding::notHeld: break;
    }
    return ProfileRepository::folderReplacedMessage;
}

/** Whether an entry other than `except` has the name: names are one when they are equal trimmed
    and ignoring case. */
bool namedElsewhere (
    const std::vector<ProfileRepositoryEntry>& entries, const juce::String& name, const juce::Uuid& except)
{
    const auto wanted = name.trim();
    return std::any_of (entries.begin(), entries.end(), [&] (const ProfileRepositoryEntry& entry) {
        return entry.profileUuid != except && entry.name.trim().equalsIgnoreCase (wanted);
    });
}

ProfileRepositoryWriteResult writeFailure (WriteCode code, const juce::String& message)
{
    return { code, message, false };
}
} // namespace

/** A preset just committed, and the digest of the bytes it was written as. */
struct ProfileRepository::CommittedProfile
{
    std::shared_ptr<const RoutingPreset> preset;
    ContentDigest content;
};

namespace
{
/** The folder as a write found it under its lock, with the profile it committed put in. */
ProfileFolderListing withCommitted (
    ProfileFolderListing folder, const std::shared_ptr<const RoutingPreset>& preset, const ContentDigest& content)
{
    const auto key = preset->profileUuid;
    auto& entries = folder.entries;
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                       [&] (const auto& entry) { return entry.profileUuid == preset->profileUuid; }),
        entries.end());
    entries.push_back ({ preset->profileUuid, preset->name, preset->modifiedTimestampMs });
    sortProfileEntries (entries);
    folder.presets[key] = preset;
    folder.contents[key] = content;
    folder.undecoded.erase (key);
    std::erase_if (folder.unreadable, [&] (const auto& unreadable) { return unreadable.profileUuid == key; });
    return folder;
}
} // namespace

ProfileRepository::ProfileRepository (juce::File directoryToUse, FailurePredicate predicate, ProfileFileCache& files)
    : directory (std::move (directoryToUse))
    , failurePredicate (std::move (predicate))
    , fileCache (files)
    , lockPatience (FolderLock::defaultPatience)
{}

bool ProfileRepository::injected (ProfileRepositoryFailurePoint point) const
{
    return failurePredicate != nullptr && failurePredicate (point);
}

std::optional<juce::Uuid> ProfileRepository::uuidFromFileName (const juce::String& fileName, const juce::String& suffix)
{
    return profileUuidOfName (fileName.toStdString(), suffix.toStdString());
}

juce::Result ProfileRepository::ensureDirectory() const
{
    if (directory.getFullPathName().isEmpty() || isSymbolicLink (directory))
        return juce::Result::fail ("The profile repository path is invalid.");

    if (injected (Point::directory))
        return juce::Result::fail ("The profile repository directory could not be created.");

    const auto ready = makeFolderReady (directory.getFullPathName().toStdString());
    return ready.isReady() ? juce::Result::ok() : juce::Result::fail (juce::String (ready.describe()));
}

juce::File ProfileRepository::canonicalFile (const juce::Uuid& uuid) const
{
    return directory.getChildFile (uuid.toString() + fileSuffix);
}

juce::File ProfileRepository::backupFile (const juce::Uuid& uuid) const
{
    return directory.getChildFile (uuid.toString() + backupSuffix);
}

bool ProfileRepository::takeListing (ProfileFolderListing listing)
{
    // The file cache hands back the preset it holds for a file that has not changed, so a
    // preset that is another object is another content.
    const bool changed = listing.entries != cache || listing.presets != listed || listing.unreadable != unreadable;
    cache = std::move (listing.entries);
    unreadable = std::move (listing.unreadable);
    listed = std::move (listing.presets);
    listedContents = std::move (listing.contents);
    undecoded = std::move (listing.undecoded);
    ++listings;
    return changed;
}

ProfileFolderListing ProfileRepository::listFolder (const juce::File& directory, ProfileFileCache& files)
{
    return listProfiles (directory, files);
}

ProfileFolderListing ProfileRepository::listProfiles (const juce::File& directory, ProfileFileCache& files)
{
    ProfileFolderListing profiles;
    for (const auto& [name, uuid] : canonicalProfileFilesIn (directory))
    {
        const auto read = files.read (directory.getChildFile (juce::String (name)));
        if (read.preset == nullptr && isKeptAsItIs (read.fault))
            profiles.unreadable.push_back (describeUnreadableProfile (files, directory, uuid, read.fault));
        if (read.preset == nullptr || read.profileUuid != uuid)
            continue;
        profiles.entries.push_back ({ uuid, read.preset->name, read.preset->modifiedTimestampMs });
        profiles.contents[uuid] = *read.content;
        profiles.presets[uuid] = read.preset;
    }
    // The files are visited in the order of their names, which begin with the UUIDs' text.
    return profiles;
}

ProfileFolderListing ProfileRepository::listHeaders (const CommittedProfile* committed) const
{
    ProfileFolderListing profiles;
    const auto folder = directory.getFullPathName().toStdString() + "/";
    for (const auto& [name, uuid] : canonicalProfileFilesIn (directory))
    {
        const auto& key = uuid;
        if (committed != nullptr && committed->preset->profileUuid == uuid)
        {
            const auto& preset = committed->preset;
            profiles.entries.push_back ({ uuid, preset->name, preset->modifiedTimestampMs });
            profiles.presets[key] = preset;
            profiles.contents[key] = committed->content;
            continue;
        }
        const auto look = fileCache.look (folder + name);
        if (! look.header.has_value() && isKeptAsItIs (look.fault))
            profiles.unreadable.push_back (describeUnreadableProfile (fileCache, directory, uuid, look.fault));
        if (! look.header.has_value() || look.header->profileUuid != uuid)
            continue;
        profiles.entries.push_back ({ uuid, look.header->name, look.header->modifiedTimestampMs });
        // The preset decoded of the file as it is, when one is held; the header, just read, says
        // whether it still is what the file holds.
        if (look.held.has_value() && look.held->preset->profileUuid == uuid &&
            look.held->preset->name == look.header->name &&
            look.held->preset->modifiedTimestampMs == look.header->modifiedTimestampMs)
        {
            profiles.presets[key] = look.held->preset;
            profiles.contents[key] = look.held->content;
        }
        else
        {
            // Changed since it was decoded (by another instance): until it is decoded again, the
            // preset as it was listed stands in for it, but no change can be made from it.
            profiles.undecoded[key] = look.size;
            if (const auto before = listed.find (key); before != listed.end())
                profiles.presets[key] = before->second;
        }
    }
    return profiles;
}

void ProfileRepository::relistHeaders() { takeListing (listHeaders()); }

bool ProfileRepository::adoptListing (ProfileFolderListing listing, std::uint64_t asOf)
{
    return asOf == listings && takeListing (std::move (listing));
}

const ProfileUnreadableEntry* ProfileRepository::unreadableProfile (const juce::Uuid& uuid) const
{
    const auto found = std::find_if (
        unreadable.begin(), unreadable.end(), [&] (const auto& entry) { return entry.profileUuid == uuid; });
    return found != unreadable.end() ? &*found : nullptr;
}

bool ProfileRepository::isNameTaken (const juce::String& name, const juce::Uuid& except) const
{
    return namedElsewhere (cache, name, except);
}

std::shared_ptr<const RoutingPreset> ProfileRepository::listedProfile (const juce::Uuid& uuid) const
{
    const auto found = listed.find (uuid);
    return found != listed.end() ? found->second : nullptr;
}

std::optional<ProfileAsRead> ProfileRepository::listedProfileToChange (const juce::Uuid& uuid) const
{
    const auto preset = listed.find (uuid);
    const auto content = listedContents.find (uuid);
    if (preset == listed.end() || content == listedContents.end())
        return std::nullopt;
    return ProfileAsRead { *preset->second, content->second };
}

ProfileRepositoryWriteResult ProfileRepository::writeProfile (
    const juce::Uuid& uuid, const RoutingPreset& preset, ProfileNameRule names, std::optional<ContentDigest> replacing)
{
    if (uuid.isNull() || uuid != preset.profileUuid)
        return writeFailure (WriteCode::identityOrPathRefused,
            "The requested profile identity is missing or conflicts with the profile payload.");

    if (auto valid = preset.validate(); valid.failed())
        return writeFailure (WriteCode::presetInvalid, valid.getErrorMessage());

    juce::String error;
    const auto text = serialiseRoutingPresetToXml (preset, error);
    if (! text.has_value())
        return writeFailure (
            error.contains ("size limit") ? WriteCode::overSizeLimit : WriteCode::presetInvalid, error);

    if (auto ready = ensureDirectory(); ready.failed())
        return writeFailure (WriteCode::notWritable, ready.getErrorMessage());

    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);
    if (! isSafeDirectChild (canonical, directory) || ! isSafeDirectChild (backup, directory) ||
        isSymbolicLink (canonical) || isSymbolicLink (backup))
        return writeFailure (WriteCode::identityOrPathRefused, "The resolved profile path is unsafe.");

    // The canonical file an overwrite replaces is validated here, before the lock (where it may
    // be decoded), and only its bytes are checked under it.
    auto existing = replacing;
    if (! replacing.has_value() && canonical.existsAsFile())
    {
        const auto read = fileCache.read (canonical);
        if (read.preset == nullptr || read.profileUuid != uuid)
            return writeFailure (WriteCode::backupFailed,
                read.error.isNotEmpty() ? read.error
                                        : "The existing canonical profile identity conflicts with its filename.");
        existing = read.content;
    }

    CommittedProfile committed { std::make_shared<const RoutingPreset> (preset), {} };
    const std::string_view bytes (text->toRawUTF8(), std::strlen (text->toRawUTF8()));
    if (beforeLocking != nullptr)
        beforeLocking();
    auto commit = commitUnderLock (uuid, preset, bytes, names, existing, committed);
    if (! commit.committed)
        return commit;

    if (injected (Point::cacheRebuild))
        return { WriteCode::committedWithoutCache,
            "The canonical profile committed, but the derived cache could not be rebuilt.", true };
    return { WriteCode::committed, {}, true };
}

/** The files one change makes in the held folder: its temporaries are removed again when the
    change is refused (a name taken, a file changed, the folder replaced), and left for the next
    opening to quarantine when a step of the write itself failed, as a crash would leave them. */
class ProfileRepository::Change
{
public:
    explicit Change (const FolderLock& heldLock)
        : lock (heldLock)
    {}

    void made (const std::string& temporary) { temporaries.push_back (temporary); }
    void renamed (const std::string& temporary)
    {
        temporaries.erase (std::remove (temporaries.begin(), temporaries.end(), temporary), temporaries.end());
    }

    ProfileRepositoryWriteResult refused (WriteCode code, const juce::String& message)
    {
        for (const auto& temporary : temporaries)
            lock.removeWithin (temporary);
        return writeFailure (code, message);
    }

    /** A step's own failure, unless the folder was removed or replaced under the change (which
        is what made the step fail, as a file cannot be made in a removed folder). */
    ProfileRepositoryWriteResult failed (WriteCode code, const juce::String& message)
    {
        if (auto lost = lockLost())
            return *lost;
        return writeFailure (code, message);
    }

    /** The refusal of a change whose lock no longer guards the folder at the path, before
        anything is committed: nothing while it does. */
    std::optional<ProfileRepositoryWriteResult> lockLost()
    {
        switch (lock.standing())
        {
            case FolderLockStanding::held: return std::nullopt;
            case FolderLockStanding::lockFileReplaced:
                return refused (WriteCode::lockFileReplaced, lockFileReplacedMessage);
            case FolderLockStanding::folderReplaced:
            case FolderLockStanding::notHeld: break;
        }
        return refused (WriteCode::folderReplaced, folderReplacedMessage);
    }

private:
    const FolderLock& lock;
    std::vector<std::string> temporaries;
};

ProfileRepositoryWriteResult ProfileRepository::commitUnderLock (const juce::Uuid& uuid, const RoutingPreset& preset,
    std::string_view text, ProfileNameRule names, const std::optional<ContentDigest>& existing,
    CommittedProfile& committed)
{
    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);
    const ProfileFiles files (directory, failurePredicate, fileCache);

    // From before its temporary is made until it is renamed into place: an opening meanwhile
    // does not take the temporary for a stray one. A folder removed since it was made ready is
    // made again, once.
    std::optional<FolderLock> held;
    held.emplace (directory.getFullPathName().toStdString(), lockPatience);
    if (held->outcome() == FolderLockOutcome::folderMissing && ensureDirectory().wasOk())
        held.emplace (directory.getFullPathName().toStdString(), lockPatience);
    const auto& lock = *held;
    if (! lock.isHeld())
        return writeFailure (WriteCode::folderNotLocked, notLockedMessage (lock));
    Change change (lock);

    if (injected (Point::profileTemporaryCreation))
        return writeFailure (WriteCode::notWritable, "The profile temporary file could not be created.");

    // The folder as it is under the lock, not the entries as this repository last made them:
    // another repository may have committed the name since, and none can until this one lets
    // go. Its headers tell the names, so nothing is decoded while the lock is held. Listed once:
    // the listing, with the committed profile put in, becomes the entries.
    std::optional<ProfileFolderListing> folder;
    if (names == ProfileNameRule::unique)
    {
        folder = listHeaders();
        if (namedElsewhere (folder->entries, preset.name, uuid))
        {
            takeListing (std::move (*folder));
            return change.refused (WriteCode::nameTaken, "Another profile in the folder has that name.");
        }
    }

    // Only digested: a file another repository changed is not decoded while the lock is held.
    // The file checked is held open until the new one is put in its place, which it must still
    // be then.
    const auto canonicalName = entryNameOf (canonical);
    const PinnedEntry checked (lock.descriptor(), canonicalName);
    if (existing.has_value() ? fileCache.contentOf (canonical) != existing || ! checked.stillThere()
                             : checked.identity().has_value())
    {
        takeListing (folder.has_value() ? std::move (*folder) : listHeaders());
        return change.refused (WriteCode::changedSinceRead, changedSinceReadMessage);
    }

    if (insideLock != nullptr)
        insideLock();

    juce::String error;
    const auto written = temporaryNameBeside (canonical, "write");
    change.made (written);
    if (! files.writeTemporary (lock, written, text, profileTemporaryPoints, error))
        return change.failed (WriteCode::notWritable, error);
    committed.content = ContentDigest::of (text);
    if (! files.rereadsExactly (
            directory.getChildFile (juce::String (written)), committed.content, profileTemporaryPoints, error))
        return change.failed (WriteCode::rereadNotExact, error);

    if (existing.has_value())
    {
        if (injected (Point::backupTemporaryCreation))
            return change.failed (WriteCode::backupFailed, "The profile backup temporary file could not be created.");

        const auto backupTemporary = temporaryNameBeside (backup, "backup");
        change.made (backupTemporary);
        ContentDigest copied;
        if (! files.copyIntoTemporary (lock, canonical, backupTemporary, backupTemporaryPoints, copied, error))
            return change.failed (WriteCode::backupFailed, error);
        if (! (copied == *existing) || ! checked.stillThere())
        {
            takeListing (listHeaders());
            return change.refused (WriteCode::changedSinceRead, changedSinceReadMessage);
        }
        if (! files.rereadsExactly (
                directory.getChildFile (juce::String (backupTemporary)), copied, backupTemporaryPoints, error))
            return change.failed (WriteCode::backupFailed, error);

        if (auto lost = change.lockLost())
            return *lost;
        if (injected (Point::backupReplacement) || ! lock.renameWithin (backupTemporary, entryNameOf (backup)))
            return change.failed (WriteCode::backupFailed, "The validated backup could not be replaced.");
        change.renamed (backupTemporary);
        fileCache.forget (backup);
    }

    if (auto lost = change.lockLost())
        return *lost;
    if (injected (Point::canonicalReplacement))
        return change.failed (
            WriteCode::canonicalNotReplaced, "The validated profile could not replace the canonical file.");
    // Put in place only over the file checked (or onto nothing, for a new profile), even should
    // this writer stall inside the rename while another changes the file under a new lock file.
    switch (lock.placeWithin (written, canonicalName, checked.identity()).outcome)
    {
        case PlacementOutcome::placed: break;
        case PlacementOutcome::targetChanged:
            takeListing (listHeaders());
            return change.refused (WriteCode::changedSinceRead, changedSinceReadMessage);
        case PlacementOutcome::failed:
            return change.failed (
                WriteCode::canonicalNotReplaced, "The validated profile could not replace the canonical file.");
    }
    change.renamed (written);
    if (afterChanging != nullptr)
        afterChanging();
    // Renamed into the folder the lock holds: if that is no longer the folder at the path, the
    // preset went where no instance may look for it (a copy of the folder made since holds it);
    // if the lock file was replaced meanwhile, another may have changed the preset too.
    switch (lock.standing())
    {
        case FolderLockStanding::held: break;
        case FolderLockStanding::lockFileReplaced:
            return change.refused (WriteCode::lockFileReplaced, savedWhileLockFileReplacedMessage);
        case FolderLockStanding::folderReplaced:
        case FolderLockStanding::notHeld:
            return change.refused (WriteCode::folderReplaced, savedIntoReplacedFolderMessage);
    }

    fileCache.noteWritten (canonical, committed.preset, committed.content);
    if (injected (Point::cacheRebuild))
        return { WriteCode::committed, {}, true };
    if (folder.has_value())
        takeListing (withCommitted (std::move (*folder), committed.preset, committed.content));
    else
        takeListing (listHeaders (&committed));
    return { WriteCode::committed, {}, true };
}

void ProfileRepository::openingReached (ProfileOpeningPoint point) const
{
    if (betweenOpeningSteps != nullptr)
        betweenOpeningSteps (point);
}

ProfileRepositoryRecoveryReport ProfileRepository::initialiseAndRecover()
{
    ProfileRepositoryRecoveryReport report;
    ++listings; // a listing begun before is not adopted

    if (auto ready = ensureDirectory(); ready.failed())
    {
        report.folder = ProfileFolderReading::unreadable;
        report.failures.push_back (ready.getErrorMessage());
        takeListing ({});
        return report;
    }

    const ProfileFiles files (directory, failurePredicate, fileCache);
    ProfileRecovery recovery (files, report);
    const auto folder = directory.getFullPathName().toStdString();
    {
        const FolderLock changing (folder, lockPatience);
        // Without the lock a temporary may be another process's write under way: left alone.
        if (changing.isHeld())
        {
            openingReached (ProfileOpeningPoint::strayLockTaken);
            recovery.quarantineStrayTemporaries (changing);
            openingReached (ProfileOpeningPoint::strayTemporariesMoved);
        }
    }
    // Every preset is read and judged without the lock, so that writes (of this process or
    // another) go on meanwhile; only the profiles whose files need something done are looked at
    // again under it, as the folder is then, their bytes digested and nothing decoded.
    std::map<juce::String, PairJudgement> toRecover;
    for (const auto& [uuidText, pair] : recovery.pairProfileFiles (namesInFolder (directory), true))
        if (auto judged = recovery.listOrJudge (juce::Uuid (uuidText), pair))
            toRecover.emplace (uuidText, std::move (*judged));
    openingReached (ProfileOpeningPoint::pairsJudged);
    if (! toRecover.empty())
    {
        const FolderLock changing (folder, lockPatience);
        if (changing.isHeld())
        {
            openingReached (ProfileOpeningPoint::recoveryLockTaken);
            const auto pairs = recovery.pairProfileFiles (namesInFolder (changing), false);
            for (const auto& [uuidText, judged] : toRecover)
            {
                const juce::Uuid uuid (uuidText);
                const auto now = pairs.find (uuidText);
                recovery.recover (changing, uuid, judged, now != pairs.end() ? now->second : ProfileFilePair {},
                    canonicalFile (uuid));
            }
            openingReached (ProfileOpeningPoint::pairsRecovered);
        }
        else
        {
            report.failures.push_back ("Files of " + juce::String (toRecover.size()) +
                " presets that need putting in order were left as they are, since the presets folder could not be "
                "locked. " +
                juce::String (changing.describe()));
        }
    }
    openingReached (ProfileOpeningPoint::lockLetGo);
    recovery.listRestored ([this] (const juce::Uuid& uuid) { return canonicalFile (uuid); });
    // The Quarantine is kept bounded outside the lock: it decodes what it examines, and changes
    // no file a write or a recovery uses.
    recovery.pruneQuarantine();

    sortRecoveryReport (report);
    ProfileFolderListing listing;
    listing.entries = report.entries;
    listing.unreadable = report.unreadable;
    listing.presets = recovery.takeListedPresets();
    listing.contents = recovery.takeListedContents();
    takeListing (std::move (listing));

    if (injected (Point::cacheRebuild))
    {
        report.folder = ProfileFolderReading::unreadable;
        takeListing ({});
        report.failures.push_back ("The derived profile cache could not be rebuilt.");
    }

    return report;
}

std::optional<RoutingPreset> ProfileRepository::readProfile (const juce::Uuid& uuid, juce::String& error) const
{
    if (auto read = readProfileToChange (uuid, error))
        return std::move (read->preset);
    return std::nullopt;
}

std::optional<ProfileAsRead> ProfileRepository::readProfileToChange (const juce::Uuid& uuid, juce::String& error) const
{
    error.clear();

    if (uuid.isNull())
    {
        error = "The requested profile identity is invalid.";
        return std::nullopt;
    }

    const auto read = fileCache.read (canonicalFile (uuid));
    if (read.preset == nullptr)
    {
        error = read.error;
        return std::nullopt;
    }

    if (read.preset->profileUuid != uuid)
    {
        error = "The profile payload identity conflicts with its filename.";
        return std::nullopt;
    }

    lastRead = read.preset;
    return ProfileAsRead { *read.preset, *read.content };
}

juce::Result ProfileRepository::deleteProfile (const juce::Uuid& uuid, std::optional<ContentDigest> asRead)
{
    if (uuid.isNull())
        return juce::Result::fail ("The requested profile identity is invalid.");

    if (beforeLocking != nullptr)
        beforeLocking();
    if (const auto refused = removeUnderLock (uuid, asRead); refused.isNotEmpty())
        return juce::Result::fail (refused);

    if (injected (Point::cacheRebuild))
        return juce::Result::fail ("The canonical profile committed, but the derived cache could not be rebuilt.");
    return juce::Result::ok();
}

juce::String ProfileRepository::removeUnderLock (const juce::Uuid& uuid, const std::optional<ContentDigest>& asRead)
{
    const FolderLock lock (directory.getFullPathName().toStdString(), lockPatience);
    if (! lock.isHeld())
    {
        if (lock.outcome() != FolderLockOutcome::folderMissing)
            return notLockedMessage (lock);
        takeListing ({});
        return asRead.has_value() ? folderReplacedMessage : "The requested profile does not exist.";
    }
    const auto refused = removeFiles (lock, uuid, asRead);
    // Whatever the removal's outcome, the entries are the folder as it found or left it.
    takeListing (listHeaders());
    return refused;
}

juce::String ProfileRepository::removeFiles (
    const FolderLock& lock, const juce::Uuid& uuid, const std::optional<ContentDigest>& asRead)
{
    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);
    // Removed since it was read is one of the changes another repository may have made.
    if (asRead.has_value() && fileCache.contentOf (canonical) != asRead)
        return changedSinceReadMessage;
    if (! isRegularFileWithin (lock, entryNameOf (canonical)) && ! isSymbolicLink (canonical))
        return "The requested profile does not exist.";

    if (isSymbolicLink (canonical) || isSymbolicLink (backup))
        return "The resolved profile path is unsafe.";

    if (insideLock != nullptr)
        insideLock();
    if (const auto lost = lockLostMessage (lock); lost != nullptr)
        return lost;

    if (existsWithin (lock, entryNameOf (backup)) && ! lock.removeWithin (entryNameOf (backup)))
        return "The profile backup could not be removed.";

    if (const auto lost = lockLostMessage (lock); lost != nullptr)
        return lost;
    if (! lock.removeWithin (entryNameOf (canonical)))
        return "The canonical profile could not be removed.";
    fileCache.forget (backup);
    fileCache.forget (canonical);
    lock.flushFolder();
    if (afterChanging != nullptr)
        afterChanging();

    // Removed from the folder the lock holds: if that is no longer the folder at the path, the
    // folder there now may still hold the preset (a copy made before the removal does); if the
    // lock file was replaced meanwhile, another may have saved the preset again.
    switch (lock.standing())
    {
        case FolderLockStanding::held: return {};
        case FolderLockStanding::lockFileReplaced: return deletedWhileLockFileReplacedMessage;
        case FolderLockStanding::folderReplaced:
        case FolderLockStanding::notHeld: break;
    }
    return deletedFromReplacedFolderMessage;
}

} // namespace audio_quorvelin
