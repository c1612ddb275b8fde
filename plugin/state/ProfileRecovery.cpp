/*
 * Puts one presets folder in order while its FolderLock is held, recording every outcome in a
 * ProfileRepositoryRecoveryReport. quarantineStrayTemporaries moves leftover temporaries aside,
 * pairProfileFiles groups canonical and backup names by UUID, and listOrJudge lists pairs that
 * need nothing and returns a PairJudgement for the rest. recover first checks that the folder and
 * both files are unchanged, then lists the canonical file, restores it from the backup, or reports
 * the pair. Restored UUIDs are decoded and listed afterwards by listRestored; takeListedPresets
 * and takeListedContents hand the maps over, and pruneQuarantine and sortRecoveryReport finish the
 * report.
 */
#include "state/ProfileRecovery.h"

#include "state/ProfileFolderFiles.h"
#include "state/ProfileQuarantine.h"

#include <algorithm>

namespace audio_quorvelin
{

// The name comes from whichever of the canonical file and backup has a header claiming this UUID,
// canonical first; it stays empty when neither does.
ProfileUnreadableEntry describeUnreadableProfile (
    ProfileFileCache& cache, const juce::File& directory, const juce::Uuid& uuid, ProfileFileFault fault)
{
    ProfileUnreadableEntry entry { uuid, {}, fault };
    for (const auto* suffix : { ProfileRepository::fileSuffix, ProfileRepository::backupSuffix })
        if (const auto header = cache.readHeaderOf (directory.getChildFile (uuid.toString() + suffix));
            header.has_value() && header->profileUuid == uuid)
        {
            entry.name = header->name;
            break;
        }
    return entry;
}

// Sorts every list of the report into a fixed order, so that two recoveries of the same folder
// give the same report.
void sortRecoveryReport (ProfileRepositoryRecoveryReport& report)
{
    sortProfileEntries (report.entries);
    std::sort (report.restoredFromBackup.begin(), report.restoredFromBackup.end());
    std::sort (report.quarantined.begin(), report.quarantined.end());
    std::sort (report.failures.begin(), report.failures.end());

    // A record with no UUID sorts by its first file's name; a record with neither sorts by the
    // empty string, ahead of all others.
    const auto key = [] (const ProfileRepositoryCorruptRecord& record) {
        if (record.profileUuid.has_value())
            return record.profileUuid->toString();
        return record.files.empty() ? juce::String() : record.files.front().getFileName();
    };
    // stable_sort keeps the order in which records were added among records with equal keys, such
    // as two records of one UUID.
    std::stable_sort (
        report.corrupt.begin(), report.corrupt.end(), [&] (const auto& a, const auto& b) { return key (a) < key (b); });
    std::sort (report.unreadable.begin(), report.unreadable.end(),
        [] (const auto& a, const auto& b) { return a.profileUuid < b.profileUuid; });
}

ProfileRecovery::ProfileRecovery (const ProfileFiles& filesToUse, ProfileRepositoryRecoveryReport& reportToFill)
    : files (filesToUse)
    , report (reportToFill)
{}

void ProfileRecovery::quarantineStrayTemporaries (const FolderLock& lock)
{
    for (const auto& name : namesInFolder (lock))
        if (profileUuidOfTemporaryName (name).has_value())
        {
            // A temporary in the folder now at the path may be a write under way under that
            // folder's lock: nothing is moved once the held folder is no longer the one there.
            if (! lock.stillHeld())
                return;
            quarantineInto (lock, name);
        }
}

std::map<juce::String, ProfileFilePair> ProfileRecovery::pairProfileFiles (
    const std::vector<std::string>& names, bool reportMalformed)
{
    std::map<juce::String, ProfileFilePair> pairs;
    // When reportMalformed is false, malformed names are dropped without a record.
    const auto malformed = [&] (const juce::File& file, const char* message) {
        if (reportMalformed)
            report.corrupt.push_back ({ std::nullopt, { file }, message });
    };
    for (const auto& entry : names)
    {
        const juce::String name (entry);
        const auto file = files.directory.getChildFile (name);
        if (name.endsWith (ProfileRepository::backupSuffix))
        {
            if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::backupSuffix))
                pairs[uuid->toString()].backup = file;
            else if (file.existsAsFile())
                malformed (file, "A backup has a malformed profile filename.");
        }
        else if (name.endsWith (ProfileRepository::fileSuffix))
        {
            if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::fileSuffix))
                pairs[uuid->toString()].canonical = file;
            else if (file.existsAsFile())
                malformed (file, "A canonical file has a malformed profile filename.");
        }
    }
    return pairs;
}

std::optional<PairJudgement> ProfileRecovery::listOrJudge (const juce::Uuid& uuid, const ProfileFilePair& pair)
{
    PairJudgement judged { pair, {}, {}, false, false };
    if (pair.canonical.has_value())
        judged.canonical = files.read (*pair.canonical);
    if (pair.backup.has_value())
        judged.backup = files.read (*pair.backup, ProfileFileNeed::verdict);
    // Valid means the read produced a profile with this exact UUID; a valid profile stored under
    // another UUID's name counts as invalid.
    judged.canonicalValid = judged.canonical.profileUuid == uuid;
    judged.backupValid = judged.backup.profileUuid == uuid;
    // A canonical file this version cannot read, but that is not damaged (a later version's, or
    // one this user may not read), is the user's save as it is: nothing replaces or moves it,
    // and it is listed with why. Its backup is left as it is beside it.
    if (pair.canonical.has_value() && isKeptAsItIs (judged.canonical.fault))
    {
        report.unreadable.push_back (
            describeUnreadableProfile (files.cache, files.directory, uuid, judged.canonical.fault));
        return std::nullopt;
    }
    // Only a damaged backup is put out of the way; one this version cannot read stays.
    const bool backupStands = ! pair.backup.has_value() || judged.backupValid || isKeptAsItIs (judged.backup.fault);
    if (judged.canonicalValid && backupStands)
    {
        list (uuid, judged.canonical.preset, *judged.canonical.content);
        return std::nullopt;
    }
    // Every remaining case is left for recover to act on under the lock.
    return judged;
}

void ProfileRecovery::recover (const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged,
    const ProfileFilePair& now, const juce::File& canonicalTarget)
{
    // The files are read by their paths: whatever they showed, nothing is done in a held folder
    // that is no longer the one there.
    if (! lock.stillHeld() || ! stillAsJudged (judged.pair.canonical, now.canonical, judged.canonical) ||
        ! stillAsJudged (judged.pair.backup, now.backup, judged.backup))
        return;

    if (judged.canonicalValid)
    {
        list (uuid, judged.canonical.preset, *judged.canonical.content);
        // Only a damaged backup reaches this point, because listOrJudge already listed a valid
        // canonical file whose backup stands.
        if (now.backup.has_value() && ! judged.backupValid)
            quarantineInto (lock, entryNameOf (*now.backup));
    }
    else if (judged.backupValid)
    {
        // Reached when the canonical file is missing or invalid and the backup is valid.
        restoreFromBackup (lock, uuid, judged, canonicalTarget);
    }
    else
    {
        reportUnrecoverable (uuid, judged.pair, judged.canonical.error, judged.backup.error);
    }
}

std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> ProfileRecovery::takeListedPresets()
{
    return std::move (listed);
}

std::map<juce::Uuid, ContentDigest> ProfileRecovery::takeListedContents() { return std::move (contents); }

void ProfileRecovery::listRestored (const std::function<juce::File (const juce::Uuid&)>& canonicalOf)
{
    for (const auto& uuid : restored)
    {
        // canonicalOf gives the path now in use; the UUID is listed only if that file still
        // decodes as this profile.
        const auto read = files.read (canonicalOf (uuid));
        if (read.preset != nullptr && read.profileUuid == uuid)
            list (uuid, read.preset, *read.content);
    }
}

void ProfileRecovery::pruneQuarantine()
{
    // Removed files are taken out of report.quarantined, so the report names only files that still
    // exist.
    const auto pruning = pruneProfileQuarantine (files.directory);
    for (const auto& gone : pruning.removed)
        report.quarantined.erase (
            std::remove (report.quarantined.begin(), report.quarantined.end(), gone), report.quarantined.end());
    // Kept for recovery like any other file of a profile that could not be read.
    for (const auto& kept : pruning.keptUnreadable)
        report.corrupt.push_back ({ kept.profileUuid, { kept.file },
            "A quarantined copy of the profile could not be read, so it was kept for recovery. " + kept.reason });
}

bool ProfileRecovery::stillAsJudged (
    const std::optional<juce::File>& then, const std::optional<juce::File>& now, const ProfileFileRead& judged) const
{
    // A file that appeared or vanished since it was judged counts as changed.
    if (then.has_value() != now.has_value())
        return false;
    if (! then.has_value())
        return true;
    // Compares the content seen now with the content that was judged.
    return files.cache.contentOf (*now) == judged.content;
}

void ProfileRecovery::quarantineInto (const FolderLock& lock, const std::string& name)
{
    juce::String error;
    // An absent entry adds nothing; a failure adds the entry's path and the error to
    // report.failures.
    if (const auto destination = files.quarantine (lock, name, error))
        report.quarantined.push_back (*destination);
    else if (error.isNotEmpty())
        report.failures.push_back (files.directory.getChildFile (juce::String (name)).getFullPathName() + ": " + error);
}

void ProfileRecovery::list (
    const juce::Uuid& uuid, std::shared_ptr<const RoutingPreset> preset, const ContentDigest& content)
{
    // The preset is dereferenced, so callers pass only a read that produced one.
    report.entries.push_back ({ uuid, preset->name, preset->modifiedTimestampMs });
    contents[uuid] = content;
    listed[uuid] = std::move (preset);
}

void ProfileRecovery::restoreFromBackup (
    const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged, const juce::File& canonicalTarget)
{
    const auto& pair = judged.pair;
    juce::String error;
    // The invalid canonical file is moved aside first so its bytes survive the restore. If it
    // cannot be moved and there is an error, the restore stops.
    if (pair.canonical.has_value())
    {
        if (const auto destination = files.quarantine (lock, entryNameOf (*pair.canonical), error))
        {
            report.quarantined.push_back (*destination);
        }
        else if (error.isNotEmpty())
        {
            report.corrupt.push_back ({ uuid, { *pair.canonical, *pair.backup },
                "The invalid canonical profile could not be preserved before backup recovery: " + error });
            return;
        }
    }

    // The copy is listed once the lock is let go (listRestored): decoding waits until then.
    const auto temporary = temporaryNameBeside (canonicalTarget, "recovery");
    ContentDigest copied;
    // The chain stops at its first false step: a copy whose digest differs from the judged backup
    // skips both the reread and the placement, leaving error empty for the check below.
    const auto restoredInPlace =
        files.copyIntoTemporary (lock, *pair.backup, temporary, profileTemporaryPoints, copied, error) &&
        copied == *judged.backup.content &&
        files.rereadsExactly (
            files.directory.getChildFile (juce::String (temporary)), copied, profileTemporaryPoints, error) &&
        ! files.failsAt (ProfileRepositoryFailurePoint::canonicalReplacement) && lock.stillHeld() &&
        lock.placeWithin (temporary, entryNameOf (canonicalTarget), std::nullopt).outcome == PlacementOutcome::placed;
    // Replaced meanwhile, the held folder is no longer the presets folder: what was done there
    // is not reported of the folder at the path, whose next opening puts its own files in order.
    if (! lock.stillHeld())
    {
        // The temporary is removed from the held folder; the result of the removal is not checked.
        lock.removeWithin (temporary);
        return;
    }
    if (restoredInPlace)
    {
        restored.push_back (uuid);
        report.restoredFromBackup.push_back (uuid);
    }
    else
    {
        // Fills in the only failure that sets no error of its own: a backup whose bytes changed
        // between judging and copying.
        if (error.isEmpty() && ! (copied == *judged.backup.content))
            error = "The profile backup changed while it was restored.";
        report.corrupt.push_back (
            { uuid, { *pair.backup }, "The valid profile backup could not be restored: " + error });
    }
}

void ProfileRecovery::reportUnrecoverable (const juce::Uuid& uuid, const ProfileFilePair& pair,
    const juce::String& canonicalError, const juce::String& backupError)
{
    // The record lists whichever of the two files exist, then appends each file's read error.
    ProfileRepositoryCorruptRecord record { uuid, {}, "No valid canonical profile or backup is available." };
    if (pair.canonical.has_value())
        record.files.push_back (*pair.canonical);
    if (pair.backup.has_value())
        record.files.push_back (*pair.backup);
    if (canonicalError.isNotEmpty())
        record.message << " Canonical: " << canonicalError;
    if (backupError.isNotEmpty())
        record.message << " Backup: " << backupError;
    report.corrupt.push_back (std::move (record));
}

} // namespace audio_quorvelin
