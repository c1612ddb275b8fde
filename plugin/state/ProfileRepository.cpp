#include "state/ProfileRepository.h"

#include "files/AtomicFileReplacement.h"
#include "files/FolderLock.h"
#include "files/FolderReadiness.h"
#include "state/ProfileQuarantine.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace audio_quorvelin
{
namespace
{
using Point = ProfileRepositoryFailurePoint;

/** The failure points a temporary's write, flush and reopen answer to. */
struct TemporaryPoints
{
    Point write;
    Point flush;
    Point reopen;
};

constexpr TemporaryPoints profileTemporaryPoints { Point::profileTemporaryWrite, Point::profileTemporaryFlush,
    Point::profileTemporaryReopen };
constexpr TemporaryPoints backupTemporaryPoints { Point::backupTemporaryWrite, Point::backupTemporaryFlush,
    Point::backupTemporaryReopen };

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

bool isSafeDirectChild (const juce::File& file, const juce::File& directory)
{
    const auto name = file.getFileName();
    return file.getParentDirectory() == directory && ! name.containsChar ('/') && ! name.containsChar ('\\');
}

juce::File temporaryBeside (const juce::File& target, const char* purpose)
{
    return target.getSiblingFile (target.getFileName() + "." + purpose + "." + juce::Uuid().toString() + ".tmp");
}

/** Sorted by file name, so every pass over the folder sees the same order. */
juce::Array<juce::File> filesIn (const juce::File& directory, const juce::String& pattern)
{
    auto files = directory.findChildFiles (juce::File::findFiles, false, pattern);
    std::sort (files.begin(), files.end(),
        [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    return files;
}

/** The same-folder rename that commits a temporary, then a flush of the folder so that the
    rename itself survives a power loss. Nothing but the rename is tried. */
bool replaceInSameDirectory (const juce::File& source, const juce::File& target)
{
    if (source.getParentDirectory() != target.getParentDirectory() || ! source.existsAsFile() ||
        isSymbolicLink (source) || isSymbolicLink (target))
        return false;

    if (std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;

    // The rename has happened; a failed folder flush cannot undo it, so it counts as done.
    FileReplacementOperations::standard().flushFolder (target.getParentDirectory().getFullPathName().toStdString());
    return true;
}

/** The repository's file discipline, shared by its operations. */
class ProfileFiles
{
public:
    ProfileFiles (const juce::File& directoryToUse, const std::function<bool (Point)>& injectedFailure,
        ProfileFileCache& cacheToUse)
        : directory (directoryToUse)
        , cache (cacheToUse)
        , injected (injectedFailure)
    {}

    /** A canonical file or a backup read validated: read and decoded once per change of the
        file. */
    ProfileFileRead read (const juce::File& file, ProfileFileNeed need = ProfileFileNeed::preset) const
    {
        return cache.read (file, need);
    }

    bool writeTemporary (
        const juce::File& file, const juce::String& text, TemporaryPoints points, juce::String& error) const
    {
        if (file.exists() && ! file.deleteFile())
            return failed (error, "A stale profile temporary file could not be removed.");

        juce::FileOutputStream stream (file, 16384);
        if (! stream.getStatus().wasOk())
            return failed (error, notWritten (stream));

        if (failsAt (points.write))
            return failed (error, "The profile temporary file could not be written.");

        if (! stream.writeText (text, false, false, nullptr) || ! stream.getStatus().wasOk())
            return failed (error, notWritten (stream));

        if (failsAt (points.flush))
            return failed (error, "The profile temporary file could not be flushed to disk.");

        // JUCE's flush forces the file's contents to disk (fsync) before it is renamed.
        stream.flush();
        if (! stream.getStatus().wasOk())
            return failed (error, notWritten (stream));

        return true;
    }

    /** The stream's failure as a sentence that names the folder: the system's own words alone
        ("Permission denied", "No space left on device") do not say where. */
    juce::String notWritten (const juce::FileOutputStream& stream) const
    {
        return "The preset could not be written into the folder \"" + directory.getFullPathName() + "\" (" +
            stream.getStatus().getErrorMessage() + ").";
    }

    /** Re-encodes `source`, a validated preset, into `temporary` and reads it back. */
    bool copyValidated (
        const RoutingPreset& source, const juce::File& temporary, TemporaryPoints points, juce::String& error) const
    {
        const auto text = serialiseRoutingPresetToXml (source, error);
        if (! text.has_value() || ! writeTemporary (temporary, *text, points, error))
            return false;

        if (failsAt (points.reopen))
            return failed (error, "The profile file is missing or is a symbolic link.");

        return rereadsExactly (temporary, source, error).has_value();
    }

    /** The temporary just written as it was read back from disk, when that is exactly
        `expected`. */
    std::optional<ProfileFileRead> rereadsExactly (
        const juce::File& temporary, const RoutingPreset& expected, juce::String& error) const
    {
        auto reread = cache.readAnew (temporary);
        error = reread.error;
        if (reread.preset != nullptr && reread.preset->profileUuid == expected.profileUuid &&
            *reread.preset == expected)
            return reread;
        if (error.isEmpty())
            error = "The reread profile temporary file is not exact.";
        return std::nullopt;
    }

    std::optional<juce::File> quarantine (const juce::File& file, juce::String& error) const
    {
        error.clear();
        if (! file.exists() && ! isSymbolicLink (file))
            return std::nullopt;

        const auto folder = directory.getChildFile (ProfileRepository::quarantineFolderName);
        if (isSymbolicLink (folder))
            return failWith (error, "The profile quarantine path is a symbolic link.");

        if (auto created = folder.createDirectory(); created.failed())
            return failWith (error, created.getErrorMessage());

        const auto destination =
            folder.getChildFile (file.getFileName() + "." + juce::Uuid().toString() + ".quarantined");
        if (! file.moveFileTo (destination))
            return failWith (error, "A profile artifact could not be moved to quarantine.");

        cache.forget (file); // nothing asks for the path again to find it gone
        return destination;
    }

    bool failsAt (Point point) const { return injected != nullptr && injected (point); }

    const juce::File& directory;
    ProfileFileCache& cache;

private:
    const std::function<bool (Point)>& injected;

    static std::nullopt_t failWith (juce::String& error, const juce::String& message)
    {
        error = message;
        return std::nullopt;
    }

    static bool failed (juce::String& error, const juce::String& message)
    {
        error = message;
        return false;
    }
};

/** Entries are listed in the order of their UUIDs' text. */
void sortEntries (std::vector<ProfileRepositoryEntry>& entries)
{
    std::sort (entries.begin(), entries.end(),
        [] (const auto& a, const auto& b) { return a.profileUuid.toString() < b.profileUuid.toString(); });
}

void sortReport (ProfileRepositoryRecoveryReport& report)
{
    sortEntries (report.entries);
    std::sort (report.restoredFromBackup.begin(), report.restoredFromBackup.end());
    std::sort (report.quarantined.begin(), report.quarantined.end());
    std::sort (report.failures.begin(), report.failures.end());

    const auto key = [] (const ProfileRepositoryCorruptRecord& record) {
        if (record.profileUuid.has_value())
            return record.profileUuid->toString();
        return record.files.empty() ? juce::String() : record.files.front().getFileName();
    };
    std::stable_sort (
        report.corrupt.begin(), report.corrupt.end(), [&] (const auto& a, const auto& b) { return key (a) < key (b); });
}

/** A profile's canonical file and backup, as found in the folder. */
struct ProfileFilePair
{
    std::optional<juce::File> canonical;
    std::optional<juce::File> backup;
};

/** One recovery pass over the folder, reporting into `report`. */
class ProfileRecovery
{
public:
    ProfileRecovery (const ProfileFiles& filesToUse, ProfileRepositoryRecoveryReport& reportToFill)
        : files (filesToUse)
        , report (reportToFill)
    {}

    /** Under the folder's lock a temporary is no write's under way (every write holds the lock
        until its temporary is renamed into place): a write stopped half-way, failed or killed,
        left it. Kept, out of the way. */
    void quarantineStrayTemporaries()
    {
        for (const auto& file : filesIn (files.directory, "*"))
            if (file.getFileName().endsWith (".tmp"))
                quarantineInto (file);
    }

    /** The profile files by UUID text, the order in which they are visited; with
        `reportMalformed`, a file whose name is malformed is reported corrupt. */
    std::map<juce::String, ProfileFilePair> pairProfileFiles (bool reportMalformed)
    {
        std::map<juce::String, ProfileFilePair> pairs;
        const auto malformed = [&] (const juce::File& file, const char* message) {
            if (reportMalformed)
                report.corrupt.push_back ({ std::nullopt, { file }, message });
        };
        for (const auto& file : filesIn (files.directory, "*"))
        {
            const auto name = file.getFileName();

            if (name.endsWith (ProfileRepository::backupSuffix))
            {
                if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::backupSuffix))
                    pairs[uuid->toString()].backup = file;
                else
                    malformed (file, "A backup has a malformed profile filename.");
            }
            else if (name.endsWith (ProfileRepository::fileSuffix))
            {
                if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::fileSuffix))
                    pairs[uuid->toString()].canonical = file;
                else
                    malformed (file, "A canonical file has a malformed profile filename.");
            }
        }
        return pairs;
    }

    /** Lists the profile when its files need nothing done: a valid canonical file, and a backup
        beside it only if valid. Reads, and changes nothing; false when the pair is to be
        recovered. */
    bool listIfSound (const juce::Uuid& uuid, const ProfileFilePair& pair)
    {
        if (! pair.canonical.has_value())
            return false;
        auto canonical = files.read (*pair.canonical);
        if (canonical.profileUuid != uuid ||
            (pair.backup.has_value() && files.read (*pair.backup, ProfileFileNeed::verdict).profileUuid != uuid))
            return false;
        list (uuid, std::move (canonical.preset));
        return true;
    }

    /** A valid canonical file stands (an invalid backup beside it is quarantined); else a valid
        backup is restored into `canonicalTarget`; else the pair is reported corrupt. A backup
        is only judged here, so its preset is not kept. */
    void recover (const juce::Uuid& uuid, const ProfileFilePair& pair, const juce::File& canonicalTarget)
    {
        ProfileFileRead canonical, backup;
        if (pair.canonical.has_value())
            canonical = files.read (*pair.canonical);
        if (pair.backup.has_value())
            backup = files.read (*pair.backup, ProfileFileNeed::verdict);

        const bool canonicalValid = canonical.profileUuid == uuid;
        const bool backupValid = backup.profileUuid == uuid;

        if (canonicalValid)
        {
            list (uuid, canonical.preset);
            if (pair.backup.has_value() && ! backupValid)
                quarantineInto (*pair.backup);
        }
        else if (backupValid)
        {
            restoreFromBackup (uuid, pair, backup, canonicalTarget);
        }
        else
        {
            reportUnrecoverable (uuid, pair, canonical.error, backup.error);
        }
    }

    /** The presets of the entries, by UUID text. */
    std::map<juce::String, std::shared_ptr<const RoutingPreset>> takeListedPresets() { return std::move (listed); }

    /** What the Quarantine gained and held before is bounded now that every canonical file is
        settled; what is removed is no longer reported as quarantined. */
    void pruneQuarantine()
    {
        std::vector<juce::Uuid> present;
        for (const auto& entry : report.entries)
            present.push_back (entry.profileUuid);
        const auto pruning = pruneProfileQuarantine (files.directory, present);
        for (const auto& gone : pruning.removed)
            report.quarantined.erase (
                std::remove (report.quarantined.begin(), report.quarantined.end(), gone), report.quarantined.end());
        // Kept for recovery like any other file of a profile that could not be read.
        for (const auto& kept : pruning.keptUnreadable)
            report.corrupt.push_back ({ kept.profileUuid, { kept.file },
                "A quarantined copy of the profile could not be read, so it was kept for recovery. " + kept.reason });
    }

private:
    void quarantineInto (const juce::File& file)
    {
        juce::String error;
        if (const auto destination = files.quarantine (file, error))
            report.quarantined.push_back (*destination);
        else if (error.isNotEmpty())
            report.failures.push_back (file.getFullPathName() + ": " + error);
    }

    void list (const juce::Uuid& uuid, std::shared_ptr<const RoutingPreset> preset)
    {
        report.entries.push_back ({ uuid, preset->name, preset->modifiedTimestampMs });
        listed[uuid.toString()] = std::move (preset);
    }

    /** The invalid canonical file is preserved first; a pair whose canonical file cannot be
        preserved is left as it is. */
    void restoreFromBackup (
        const juce::Uuid& uuid, const ProfileFilePair& pair, ProfileFileRead backup, const juce::File& canonicalTarget)
    {
        juce::String error;
        if (pair.canonical.has_value())
        {
            if (const auto destination = files.quarantine (*pair.canonical, error))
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

        // Judged valid without its preset kept: now it is needed.
        if (backup.preset == nullptr)
            backup = files.read (*pair.backup);
        const auto temporary = temporaryBeside (canonicalTarget, "recovery");
        error = backup.error;

        if (backup.preset != nullptr && backup.preset->profileUuid == uuid &&
            files.copyValidated (*backup.preset, temporary, profileTemporaryPoints, error) &&
            ! files.failsAt (Point::canonicalReplacement) && replaceInSameDirectory (temporary, canonicalTarget))
        {
            list (uuid, backup.preset);
            report.restoredFromBackup.push_back (uuid);
        }
        else
        {
            if (error.isEmpty() && backup.preset != nullptr && backup.preset->profileUuid != uuid)
                error = "The profile file identity conflicts with its filename.";
            report.corrupt.push_back (
                { uuid, { *pair.backup }, "The valid profile backup could not be restored: " + error });
        }
    }

    void reportUnrecoverable (const juce::Uuid& uuid, const ProfileFilePair& pair, const juce::String& canonicalError,
        const juce::String& backupError)
    {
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

    const ProfileFiles& files;
    ProfileRepositoryRecoveryReport& report;
    std::map<juce::String, std::shared_ptr<const RoutingPreset>> listed;
};

using WriteCode = ProfileRepositoryWriteCode;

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

ProfileRepository::ProfileRepository (juce::File directoryToUse, FailurePredicate predicate, ProfileFileCache& files)
    : directory (std::move (directoryToUse))
    , failurePredicate (std::move (predicate))
    , fileCache (files)
{}

bool ProfileRepository::injected (ProfileRepositoryFailurePoint point) const
{
    return failurePredicate != nullptr && failurePredicate (point);
}

std::optional<juce::Uuid> ProfileRepository::uuidFromFileName (const juce::String& fileName, const juce::String& suffix)
{
    if (! fileName.endsWith (suffix))
        return std::nullopt;

    const auto stem = fileName.dropLastCharacters (suffix.length());
    if (stem.length() != 32 || ! stem.containsOnly ("0123456789abcdef"))
        return std::nullopt;

    const juce::Uuid uuid (stem);
    if (uuid.isNull() || uuid.toString() != stem)
        return std::nullopt;
    return uuid;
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

bool ProfileRepository::rebuildCache (
    juce::String& error, const CommittedProfile* committed, std::optional<ProfileFolderListing> beforeCommit)
{
    if (injected (Point::cacheRebuild))
    {
        error = "The canonical profile committed, but the derived cache could not be rebuilt.";
        return false;
    }

    auto profiles =
        beforeCommit.has_value() && committed != nullptr ? std::move (*beforeCommit) : readFolderProfiles (committed);
    if (beforeCommit.has_value() && committed != nullptr)
    {
        const auto& preset = committed->preset;
        auto& entries = profiles.entries;
        entries.erase (std::remove_if (entries.begin(), entries.end(),
                           [&] (const auto& entry) { return entry.profileUuid == preset->profileUuid; }),
            entries.end());
        entries.push_back ({ preset->profileUuid, preset->name, preset->modifiedTimestampMs });
        sortEntries (entries);
        profiles.presets[preset->profileUuid.toString()] = preset;
        fileCache.noteWritten (canonicalFile (preset->profileUuid), preset, committed->content);
    }
    takeListing (std::move (profiles));
    return true;
}

bool ProfileRepository::takeListing (ProfileFolderListing listing)
{
    // The file cache hands back the preset it holds for a file that has not changed, so a
    // preset that is another object is another content.
    const bool changed = listing.entries != cache || listing.presets != listed;
    cache = std::move (listing.entries);
    listed = std::move (listing.presets);
    ++listings;
    return changed;
}

ProfileFolderListing ProfileRepository::listFolder (const juce::File& directory, ProfileFileCache& files)
{
    return listProfiles (directory, files, nullptr, ProfileFileNeed::preset);
}

ProfileFolderListing ProfileRepository::readFolderProfiles (
    const CommittedProfile* committed, ProfileFileNeed need) const
{
    return listProfiles (directory, fileCache, committed, need);
}

ProfileFolderListing ProfileRepository::listProfiles (
    const juce::File& directory, ProfileFileCache& files, const CommittedProfile* committed, ProfileFileNeed need)
{
    ProfileFolderListing profiles;
    auto& [entries, presets] = profiles;
    for (const auto& file : filesIn (directory, juce::String ("*") + fileSuffix))
    {
        const auto uuid = uuidFromFileName (file.getFileName(), fileSuffix);
        if (! uuid.has_value())
            continue;

        std::shared_ptr<const RoutingPreset> preset;
        if (committed != nullptr && committed->preset->profileUuid == *uuid && committed->isIn (file))
        {
            preset = committed->preset;
            files.noteWritten (file, preset, committed->content);
        }
        else
        {
            preset = files.read (file, need).preset;
        }

        if (preset != nullptr && preset->profileUuid == *uuid)
        {
            entries.push_back ({ *uuid, preset->name, preset->modifiedTimestampMs });
            presets[uuid->toString()] = std::move (preset);
        }
    }

    sortEntries (entries);
    return profiles;
}

void ProfileRepository::relist() { takeListing (readFolderProfiles()); }

bool ProfileRepository::adoptListing (ProfileFolderListing listing, std::uint64_t asOf)
{
    return asOf == listings && takeListing (std::move (listing));
}

bool ProfileRepository::isNameTaken (const juce::String& name, const juce::Uuid& except) const
{
    return namedElsewhere (cache, name, except);
}

bool ProfileRepository::CommittedProfile::isIn (const juce::File& canonical) const
{
    // The rename that committed it moved its change time, and nothing else.
    const auto now = identityOfRegularFile (canonical.getFullPathName().toStdString());
    return now.has_value() && now->device == file.device && now->inode == file.inode && now->size == file.size &&
        now->modifiedNanoseconds == file.modifiedNanoseconds;
}

std::shared_ptr<const RoutingPreset> ProfileRepository::listedProfile (const juce::Uuid& uuid) const
{
    const auto found = listed.find (uuid.toString());
    return found != listed.end() ? found->second : nullptr;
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

    CommittedProfile committed { std::make_shared<const RoutingPreset> (preset), {}, {} };
    std::optional<ProfileFolderListing> checked;
    const auto commit = commitUnderLock (uuid, preset, *text, names, replacing, committed, checked);
    // A refusal because the folder is not as this repository knew it: the entries become the
    // folder as the refusal found it, so that what was refused is listed.
    if (commit.code == WriteCode::nameTaken)
        takeListing (std::move (*checked));
    else if (commit.code == WriteCode::changedSinceRead)
        relist();
    if (! commit.committed)
        return commit;

    if (! rebuildCache (error, &committed, std::move (checked)))
        return { WriteCode::committedWithoutCache, error, true };

    return { WriteCode::committed, {}, true };
}

ProfileRepositoryWriteResult ProfileRepository::commitUnderLock (const juce::Uuid& uuid, const RoutingPreset& preset,
    const juce::String& text, ProfileNameRule names, const std::optional<ContentDigest>& replacing,
    CommittedProfile& committed, std::optional<ProfileFolderListing>& checked)
{
    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);
    if (! isSafeDirectChild (canonical, directory) || ! isSafeDirectChild (backup, directory) ||
        isSymbolicLink (canonical) || isSymbolicLink (backup))
        return writeFailure (WriteCode::identityOrPathRefused, "The resolved profile path is unsafe.");

    const ProfileFiles files (directory, failurePredicate, fileCache);

    if (injected (Point::profileTemporaryCreation))
        return writeFailure (WriteCode::notWritable, "The profile temporary file could not be created.");

    // Presets that another repository changed are decoded here, before the lock, and held, so
    // that the reading under it finds them decoded: a save of a small preset never keeps the
    // folder locked while a large one is decoded. One that shows the identity recorded is left
    // for the reading under the lock to check.
    std::optional<ProfileFolderListing> readBeforeTheLock;
    if (names == ProfileNameRule::unique)
        readBeforeTheLock = readFolderProfiles (nullptr, ProfileFileNeed::ahead);

    if (beforeLocking != nullptr)
        beforeLocking();
    // From before its temporary is made until it is renamed into place: an opening meanwhile
    // does not take the temporary for a stray one.
    const FolderLock changing (directory.getFullPathName().toStdString());
    // The folder as it is under the lock, not the entries as this repository last made them:
    // another repository may have committed the name since, and none can until this one lets go.
    if (names == ProfileNameRule::unique)
    {
        checked = readFolderProfiles();
        if (namedElsewhere (checked->entries, preset.name, uuid))
            return writeFailure (WriteCode::nameTaken, "Another profile in the folder has that name.");
    }

    // Only digested: a file another repository changed is not decoded while the lock is held.
    if (replacing.has_value() && fileCache.contentOf (canonical) != replacing)
        return writeFailure (WriteCode::changedSinceRead, changedSinceReadMessage);

    juce::String error;
    const auto written = temporaryBeside (canonical, "write");
    if (! files.writeTemporary (written, text, profileTemporaryPoints, error))
        return writeFailure (WriteCode::notWritable, error);

    if (injected (Point::profileTemporaryReopen))
        return writeFailure (WriteCode::rereadNotExact, "The profile file is missing or is a symbolic link.");

    const auto writtenFile = files.rereadsExactly (written, preset, error);
    if (! writtenFile.has_value())
        return writeFailure (WriteCode::rereadNotExact, error);

    if (canonical.existsAsFile())
    {
        const auto existing = files.read (canonical);
        if (existing.preset == nullptr || existing.preset->profileUuid != uuid)
            return writeFailure (WriteCode::backupFailed,
                existing.error.isNotEmpty() ? existing.error
                                            : "The existing canonical profile identity conflicts with its filename.");

        if (injected (Point::backupTemporaryCreation))
            return writeFailure (WriteCode::backupFailed, "The profile backup temporary file could not be created.");

        const auto backupTemporary = temporaryBeside (backup, "backup");
        if (! files.copyValidated (*existing.preset, backupTemporary, backupTemporaryPoints, error))
            return writeFailure (WriteCode::backupFailed, error);

        if (injected (Point::backupReplacement) || ! replaceInSameDirectory (backupTemporary, backup))
            return writeFailure (WriteCode::backupFailed, "The validated backup could not be replaced.");
    }

    if (injected (Point::canonicalReplacement) || ! replaceInSameDirectory (written, canonical))
        return writeFailure (
            WriteCode::canonicalNotReplaced, "The validated profile could not replace the canonical file.");

    committed.file = *writtenFile->identity;
    committed.content = *writtenFile->content;
    return { WriteCode::committed, {}, true };
}

ProfileRepositoryRecoveryReport ProfileRepository::initialiseAndRecover()
{
    ProfileRepositoryRecoveryReport report;
    ++listings; // a listing begun before is not adopted

    if (auto ready = ensureDirectory(); ready.failed())
    {
        report.folder = ProfileFolderReading::unreadable;
        report.failures.push_back (ready.getErrorMessage());
        cache.clear();
        listed.clear();
        return report;
    }

    const ProfileFiles files (directory, failurePredicate, fileCache);
    ProfileRecovery recovery (files, report);
    const auto folder = directory.getFullPathName().toStdString();
    {
        const FolderLock changing (folder);
        // Without a lock a temporary may be another process's write under way: left alone.
        if (changing.isHeld())
            recovery.quarantineStrayTemporaries();
    }
    // Every preset is read without the lock, so that writes (of this process or another) go on
    // meanwhile; only the profiles whose files need something done are looked at again under
    // it, as the folder is then.
    std::vector<juce::Uuid> toRecover;
    for (const auto& [uuidText, pair] : recovery.pairProfileFiles (true))
        if (const juce::Uuid uuid (uuidText); ! recovery.listIfSound (uuid, pair))
            toRecover.push_back (uuid);
    {
        const FolderLock changing (folder);
        if (! toRecover.empty())
        {
            const auto pairs = recovery.pairProfileFiles (false);
            for (const auto& uuid : toRecover)
                if (const auto pair = pairs.find (uuid.toString()); pair != pairs.end())
                    recovery.recover (uuid, pair->second, canonicalFile (uuid));
        }
        recovery.pruneQuarantine();
    }

    sortReport (report);
    cache = report.entries;
    listed = recovery.takeListedPresets();

    if (injected (Point::cacheRebuild))
    {
        report.folder = ProfileFolderReading::unreadable;
        cache.clear();
        listed.clear();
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
    {
        // What another repository did since this one's read is listed.
        if (asRead.has_value())
            relist();
        return juce::Result::fail (refused);
    }

    juce::String error;
    if (! rebuildCache (error))
        return juce::Result::fail (error);

    return juce::Result::ok();
}

juce::String ProfileRepository::removeUnderLock (const juce::Uuid& uuid, const std::optional<ContentDigest>& asRead)
{
    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);
    const FolderLock changing (directory.getFullPathName().toStdString());
    // Removed since it was read is one of the changes another repository may have made.
    if (asRead.has_value() && fileCache.contentOf (canonical) != asRead)
        return changedSinceReadMessage;
    if (! canonical.existsAsFile())
        return "The requested profile does not exist.";

    if (isSymbolicLink (canonical) || isSymbolicLink (backup))
        return "The resolved profile path is unsafe.";

    if (backup.exists() && ! backup.deleteFile())
        return "The profile backup could not be removed.";

    if (! canonical.deleteFile())
        return "The canonical profile could not be removed.";
    fileCache.forget (backup);
    fileCache.forget (canonical);

    FileReplacementOperations::standard().flushFolder (directory.getFullPathName().toStdString());
    return {};
}

} // namespace audio_quorvelin
