#include "state/ProfileRepository.h"

#include "state/ProfileQuarantine.h"
#include "files/AtomicFileReplacement.h"
#include "untrusted/UntrustedText.h"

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

/** A profile file's bytes: never through a link (the repository's files are its own), never
    from a pipe, device or folder, and never more than the size limit allows. */
FileReadResult readProfileBytes (const juce::File& file, std::string& bytes)
{
    return readFileSafely (file.getFullPathName().toStdString(),
        { static_cast<std::uint64_t> (ProfileRepository::sizeLimit - 1), SymbolicLinks::refuse }, bytes);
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
    ProfileFiles (const juce::File& directoryToUse, const std::function<bool (Point)>& injectedFailure)
        : directory (directoryToUse)
        , injected (injectedFailure)
    {}

    std::optional<RoutingPreset> readValidated (const juce::File& file, juce::String& error) const
    {
        error.clear();

        std::string bytes;
        const auto read = readProfileBytes (file, bytes);
        switch (read.refusal)
        {
            case FileReadRefusal::none: break;
            case FileReadRefusal::missing:
            case FileReadRefusal::symbolicLink: return failWith (error, "The profile file is missing or is a symbolic link.");
            case FileReadRefusal::tooLarge: return failWith (error, "The encoded profile exceeds the profile size limit.");
            case FileReadRefusal::notRegularFile:
            case FileReadRefusal::cannotOpen:
            case FileReadRefusal::readFailed:
                return failWith (error, "The profile file could not be read completely. " + juce::String (read.describe()));
        }

        const auto text = stringFromUntrustedUtf8 (bytes);
        if (! text.has_value())
            return failWith (error, "The routing preset XML is malformed.");

        return deserialiseRoutingPresetFromXml (*text, error);
    }

    bool writeTemporary (
        const juce::File& file, const juce::String& text, TemporaryPoints points, juce::String& error) const
    {
        if (file.exists() && ! file.deleteFile())
            return failed (error, "A stale profile temporary file could not be removed.");

        juce::FileOutputStream stream (file, 16384);
        if (! stream.getStatus().wasOk())
            return failed (error, stream.getStatus().getErrorMessage());

        if (failsAt (points.write))
            return failed (error, "The profile temporary file could not be written.");

        if (! stream.writeText (text, false, false, nullptr) || ! stream.getStatus().wasOk())
            return failed (error, stream.getStatus().getErrorMessage());

        if (failsAt (points.flush))
            return failed (error, "The profile temporary file could not be flushed to disk.");

        // JUCE's flush forces the file's contents to disk (fsync) before it is renamed.
        stream.flush();
        if (! stream.getStatus().wasOk())
            return failed (error, stream.getStatus().getErrorMessage());

        return true;
    }

    /** Re-encodes the validated content of `source` into `temporary` and reads it back. */
    bool copyValidated (const juce::File& source, const juce::File& temporary, const juce::Uuid& uuid,
        TemporaryPoints points, juce::String& error) const
    {
        const auto preset = readValidated (source, error);
        if (! preset.has_value() || preset->profileUuid != uuid)
            return failed (
                error, error.isNotEmpty() ? error : "The profile file identity conflicts with its filename.");

        const auto text = serialiseRoutingPresetToXml (*preset, error);
        if (! text.has_value() || ! writeTemporary (temporary, *text, points, error))
            return false;

        if (failsAt (points.reopen))
            return failed (error, "The profile file is missing or is a symbolic link.");

        return rereadsExactly (temporary, *preset, error);
    }

    bool rereadsExactly (const juce::File& temporary, const RoutingPreset& expected, juce::String& error) const
    {
        const auto reread = readValidated (temporary, error);
        if (reread.has_value() && reread->profileUuid == expected.profileUuid && *reread == expected)
            return true;
        return failed (error, error.isNotEmpty() ? error : "The reread profile temporary file is not exact.");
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

        return destination;
    }

    bool failsAt (Point point) const { return injected != nullptr && injected (point); }

    const juce::File& directory;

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

void sortReport (ProfileRepositoryRecoveryReport& report)
{
    const auto byUuidText = [] (const juce::Uuid& a, const juce::Uuid& b) { return a.toString() < b.toString(); };
    std::sort (report.entries.begin(), report.entries.end(),
        [&] (const auto& a, const auto& b) { return byUuidText (a.profileUuid, b.profileUuid); });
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

    /** A temporary only exists when a write stopped half-way: keep it, out of the way. */
    void quarantineStrayTemporaries()
    {
        for (const auto& file : filesIn (files.directory, "*"))
            if (file.getFileName().endsWith (".tmp"))
                quarantineInto (file);
    }

    /** The profile files by UUID text, the order in which they are visited; a file whose name
        is malformed is reported corrupt. */
    std::map<juce::String, ProfileFilePair> pairProfileFiles()
    {
        std::map<juce::String, ProfileFilePair> pairs;
        for (const auto& file : filesIn (files.directory, "*"))
        {
            const auto name = file.getFileName();

            if (name.endsWith (ProfileRepository::backupSuffix))
            {
                if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::backupSuffix))
                    pairs[uuid->toString()].backup = file;
                else
                    report.corrupt.push_back ({ std::nullopt, { file }, "A backup has a malformed profile filename." });
            }
            else if (name.endsWith (ProfileRepository::fileSuffix))
            {
                if (const auto uuid = ProfileRepository::uuidFromFileName (name, ProfileRepository::fileSuffix))
                    pairs[uuid->toString()].canonical = file;
                else
                    report.corrupt.push_back (
                        { std::nullopt, { file }, "A canonical file has a malformed profile filename." });
            }
        }
        return pairs;
    }

    /** A valid canonical file stands (an invalid backup beside it is quarantined); else a valid
        backup is restored into `canonicalTarget`; else the pair is reported corrupt. */
    void recover (const juce::Uuid& uuid, const ProfileFilePair& pair, const juce::File& canonicalTarget)
    {
        juce::String canonicalError, backupError;
        std::optional<RoutingPreset> canonicalPreset, backupPreset;

        if (pair.canonical.has_value())
            canonicalPreset = files.readValidated (*pair.canonical, canonicalError);
        if (pair.backup.has_value())
            backupPreset = files.readValidated (*pair.backup, backupError);

        const bool canonicalValid = canonicalPreset.has_value() && canonicalPreset->profileUuid == uuid;
        const bool backupValid = backupPreset.has_value() && backupPreset->profileUuid == uuid;

        if (canonicalValid)
        {
            report.entries.push_back ({ uuid, canonicalPreset->name, canonicalPreset->modifiedTimestampMs });
            if (pair.backup.has_value() && ! backupValid)
                quarantineInto (*pair.backup);
        }
        else if (backupValid)
        {
            restoreFromBackup (uuid, pair, *backupPreset, canonicalTarget);
        }
        else
        {
            reportUnrecoverable (uuid, pair, canonicalError, backupError);
        }
    }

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

    /** The invalid canonical file is preserved first; a pair whose canonical file cannot be
        preserved is left as it is. */
    void restoreFromBackup (const juce::Uuid& uuid, const ProfileFilePair& pair, const RoutingPreset& backupPreset,
        const juce::File& canonicalTarget)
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

        const auto temporary = temporaryBeside (canonicalTarget, "recovery");
        error.clear();

        if (files.copyValidated (*pair.backup, temporary, uuid, profileTemporaryPoints, error) &&
            ! files.failsAt (Point::canonicalReplacement) && replaceInSameDirectory (temporary, canonicalTarget))
        {
            report.entries.push_back ({ uuid, backupPreset.name, backupPreset.modifiedTimestampMs });
            report.restoredFromBackup.push_back (uuid);
        }
        else
        {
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
};

using WriteCode = ProfileRepositoryWriteCode;

ProfileRepositoryWriteResult writeFailure (WriteCode code, const juce::String& message)
{
    return { code, message, false };
}
} // namespace

ProfileRepository::ProfileRepository (juce::File directoryToUse, FailurePredicate predicate)
    : directory (std::move (directoryToUse))
    , failurePredicate (std::move (predicate))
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

    const auto fallback = "The profile repository directory could not be created.";
    if (injected (Point::directory))
        return juce::Result::fail (fallback);

    const auto created = directory.createDirectory();
    if (created.wasOk() && directory.isDirectory())
        return juce::Result::ok();

    const auto message = created.getErrorMessage();
    return juce::Result::fail (
        message.isNotEmpty() ? message : "The profile repository directory could not be created.");
}

juce::File ProfileRepository::canonicalFile (const juce::Uuid& uuid) const
{
    return directory.getChildFile (uuid.toString() + fileSuffix);
}

juce::File ProfileRepository::backupFile (const juce::Uuid& uuid) const
{
    return directory.getChildFile (uuid.toString() + backupSuffix);
}

bool ProfileRepository::rebuildCache (juce::String& error)
{
    if (injected (Point::cacheRebuild))
    {
        error = "The canonical profile committed, but the derived cache could not be rebuilt.";
        return false;
    }

    const ProfileFiles files (directory, failurePredicate);
    std::vector<ProfileRepositoryEntry> entries;

    for (const auto& file : filesIn (directory, juce::String ("*") + fileSuffix))
    {
        const auto uuid = uuidFromFileName (file.getFileName(), fileSuffix);
        juce::String ignored;
        const auto preset = uuid.has_value() ? files.readValidated (file, ignored) : std::nullopt;

        if (preset.has_value() && preset->profileUuid == *uuid)
            entries.push_back ({ *uuid, preset->name, preset->modifiedTimestampMs });
    }

    std::sort (entries.begin(), entries.end(),
        [] (const auto& a, const auto& b) { return a.profileUuid.toString() < b.profileUuid.toString(); });
    cache = std::move (entries);
    return true;
}

ProfileRepositoryWriteResult ProfileRepository::writeProfile (const juce::Uuid& uuid, const RoutingPreset& preset)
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

    const ProfileFiles files (directory, failurePredicate);

    if (injected (Point::profileTemporaryCreation))
        return writeFailure (WriteCode::notWritable, "The profile temporary file could not be created.");

    const auto written = temporaryBeside (canonical, "write");
    if (! files.writeTemporary (written, *text, profileTemporaryPoints, error))
        return writeFailure (WriteCode::notWritable, error);

    if (injected (Point::profileTemporaryReopen))
        return writeFailure (WriteCode::rereadNotExact, "The profile file is missing or is a symbolic link.");

    if (! files.rereadsExactly (written, preset, error))
        return writeFailure (WriteCode::rereadNotExact, error);

    if (canonical.existsAsFile())
    {
        const auto existing = files.readValidated (canonical, error);
        if (! existing.has_value() || existing->profileUuid != uuid)
            return writeFailure (WriteCode::backupFailed,
                error.isNotEmpty() ? error : "The existing canonical profile identity conflicts with its filename.");

        if (injected (Point::backupTemporaryCreation))
            return writeFailure (WriteCode::backupFailed, "The profile backup temporary file could not be created.");

        const auto backupTemporary = temporaryBeside (backup, "backup");
        if (! files.copyValidated (canonical, backupTemporary, uuid, backupTemporaryPoints, error))
            return writeFailure (WriteCode::backupFailed, error);

        if (injected (Point::backupReplacement) || ! replaceInSameDirectory (backupTemporary, backup))
            return writeFailure (WriteCode::backupFailed, "The validated backup could not be replaced.");
    }

    if (injected (Point::canonicalReplacement) || ! replaceInSameDirectory (written, canonical))
        return writeFailure (
            WriteCode::canonicalNotReplaced, "The validated profile could not replace the canonical file.");

    if (! rebuildCache (error))
        return { WriteCode::committedWithoutCache, error, true };

    return { WriteCode::committed, {}, true };
}

ProfileRepositoryRecoveryReport ProfileRepository::initialiseAndRecover()
{
    ProfileRepositoryRecoveryReport report;

    if (auto ready = ensureDirectory(); ready.failed())
    {
        report.failures.push_back (ready.getErrorMessage());
        cache.clear();
        return report;
    }

    const ProfileFiles files (directory, failurePredicate);
    ProfileRecovery recovery (files, report);
    recovery.quarantineStrayTemporaries();
    for (const auto& [uuidText, pair] : recovery.pairProfileFiles())
    {
        const juce::Uuid uuid (uuidText);
        recovery.recover (uuid, pair, canonicalFile (uuid));
    }
    recovery.pruneQuarantine();

    sortReport (report);
    cache = report.entries;

    if (injected (Point::cacheRebuild))
    {
        cache.clear();
        report.failures.push_back ("The derived profile cache could not be rebuilt.");
    }

    return report;
}

std::optional<RoutingPreset> ProfileRepository::readProfile (const juce::Uuid& uuid, juce::String& error) const
{
    error.clear();

    if (uuid.isNull())
    {
        error = "The requested profile identity is invalid.";
        return std::nullopt;
    }

    const ProfileFiles files (directory, failurePredicate);
    auto preset = files.readValidated (canonicalFile (uuid), error);
    if (! preset.has_value())
        return std::nullopt;

    if (preset->profileUuid != uuid)
    {
        error = "The profile payload identity conflicts with its filename.";
        return std::nullopt;
    }

    return preset;
}

juce::Result ProfileRepository::deleteProfile (const juce::Uuid& uuid)
{
    using juce::Result;

    if (uuid.isNull())
        return Result::fail ("The requested profile identity is invalid.");

    const auto canonical = canonicalFile (uuid);
    const auto backup = backupFile (uuid);

    if (! canonical.existsAsFile())
        return Result::fail ("The requested profile does not exist.");

    if (isSymbolicLink (canonical) || isSymbolicLink (backup))
        return Result::fail ("The resolved profile path is unsafe.");

    if (backup.exists() && ! backup.deleteFile())
        return Result::fail ("The profile backup could not be removed.");

    if (! canonical.deleteFile())
        return Result::fail ("The canonical profile could not be removed.");

    FileReplacementOperations::standard().flushFolder (directory.getFullPathName().toStdString());

    juce::String error;
    if (! rebuildCache (error))
        return Result::fail (error);

    return Result::ok();
}

} // namespace audio_quorvelin
