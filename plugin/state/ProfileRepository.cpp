#include "state/ProfileRepository.h"

#include "files/AtomicFileReplacement.h"
#include "files/FolderLock.h"
#include "files/FolderReadiness.h"
#include "state/ProfileFolderFiles.h"
#include "state/ProfileQuarantine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using Point = ProfileRepositoryFailurePoint;
using WriteCode = ProfileRepositoryWriteCode;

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

/** A profile file's bytes, as every reader of them reads them (ProfileFileCache). */
constexpr FileReadRules profileFileRules { static_cast<std::uint64_t> (ProfileRepository::sizeLimit - 1),
    SymbolicLinks::refuse };

bool isSymbolicLink (const juce::File& file) { return file.isSymbolicLink(); }

bool isSafeDirectChild (const juce::File& file, const juce::File& directory)
{
    const auto name = file.getFileName();
    return file.getParentDirectory() == directory && ! name.containsChar ('/') && ! name.containsChar ('\\');
}

std::string temporaryNameBeside (const juce::File& target, const char* purpose)
{
    return (target.getFileName() + "." + purpose + "." + juce::Uuid().toString() + ".tmp").toStdString();
}

std::string nameOf (const juce::File& file) { return file.getFileName().toStdString(); }

/** Whether the held folder has an entry of that name that is a regular file (not a link). */
bool isRegularFileWithin (const FolderLock& lock, const std::string& name)
{
    struct stat status
    {};
    return ::fstatat (lock.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (status.st_mode);
}

bool existsWithin (const FolderLock& lock, const std::string& name)
{
    struct stat status
    {};
    return ::fstatat (lock.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

/** The sentence for a folder whose lock was not had: nothing was changed. */
juce::String notLockedMessage (const FolderLock& lock)
{
    return "The presets folder could not be locked, so nothing was changed. " + juce::String (lock.describe());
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

    /** Writes `bytes` into a new temporary `name` of the held folder and forces it to disk; its
        digest is what was written. */
    bool writeTemporary (const FolderLock& lock, const std::string& name, std::string_view bytes,
        TemporaryPoints points, juce::String& error) const
    {
        const auto descriptor = createTemporary (lock, name, error);
        if (descriptor < 0)
            return false;
        if (failsAt (points.write))
            return closedAfter (descriptor, error, "The profile temporary file could not be written.");
        if (! writeAll (descriptor, bytes))
            return closedAfter (descriptor, error, notWritten (errno));
        return flushedAndClosed (descriptor, points, error);
    }

    /** Copies the file `source` of the held folder into a new temporary `name` there, byte for
        byte, and forces it to disk; `copied` is the digest of the bytes read from the source. */
    bool copyIntoTemporary (const FolderLock& lock, const juce::File& source, const std::string& name,
        TemporaryPoints points, ContentDigest& copied, juce::String& error) const
    {
        const auto descriptor = createTemporary (lock, name, error);
        if (descriptor < 0)
            return false;
        if (failsAt (points.write))
            return closedAfter (descriptor, error, "The profile temporary file could not be written.");
        ContentDigest::Builder digest;
        int writeError = 0;
        const auto read = cache.operationsInUse().readWholeFileInPieces (
            source.getFullPathName().toStdString(), profileFileRules, [&] (std::string_view piece) {
                digest.add (piece);
                if (writeError == 0 && ! writeAll (descriptor, piece))
                    writeError = errno;
            });
        if (! read.wasRead())
            return closedAfter (
                descriptor, error, "The profile file could not be read completely. " + juce::String (read.describe()));
        if (writeError != 0)
            return closedAfter (descriptor, error, notWritten (writeError));
        copied = digest.digest();
        return flushedAndClosed (descriptor, points, error);
    }

    /** Whether the temporary just written, read back from disk, holds bytes of the digest
        `expected`: the check that what reached the disk is what was meant, without decoding. */
    bool rereadsExactly (
        const juce::File& temporary, const ContentDigest& expected, TemporaryPoints points, juce::String& error) const
    {
        if (failsAt (points.reopen))
            return failed (error, "The profile file is missing or is a symbolic link.");
        ContentDigest reread;
        const auto read = cache.operationsInUse().digestWholeFile (
            temporary.getFullPathName().toStdString(), profileFileRules, reread);
        if (! read.wasRead())
            return failed (error,
                read.refusal == FileReadRefusal::missing || read.refusal == FileReadRefusal::symbolicLink
                    ? juce::String ("The profile file is missing or is a symbolic link.")
                    : "The profile file could not be read completely. " + juce::String (read.describe()));
        if (! (reread == expected))
            return failed (error, "The reread profile temporary file is not exact.");
        return true;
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
    int createTemporary (const FolderLock& lock, const std::string& name, juce::String& error) const
    {
        if (existsWithin (lock, name) && ! lock.removeWithin (name))
        {
            error = "A stale profile temporary file could not be removed.";
            return -1;
        }
        const auto descriptor =
            ::openat (lock.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0)
            error = notWritten (errno);
        return descriptor;
    }

    bool flushedAndClosed (int descriptor, TemporaryPoints points, juce::String& error) const
    {
        if (failsAt (points.flush))
            return closedAfter (descriptor, error, "The profile temporary file could not be flushed to disk.");
        // Forced to disk before it is renamed into place.
        if (::fsync (descriptor) != 0)
            return closedAfter (descriptor, error, notWritten (errno));
        if (::close (descriptor) != 0)
            return failed (error, notWritten (errno));
        return true;
    }

    static bool writeAll (int descriptor, std::string_view bytes)
    {
        while (! bytes.empty())
        {
            const auto written = ::write (descriptor, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes.remove_prefix (static_cast<std::size_t> (written));
        }
        return true;
    }

    /** The system's failure as a sentence that names the folder: its own words alone ("Permission
        denied", "No space left on device") do not say where. */
    juce::String notWritten (int errorNumber) const
    {
        return "The preset could not be written into the folder \"" + directory.getFullPathName() + "\" (" +
            juce::String (std::strerror (errorNumber)) + ").";
    }

    static bool closedAfter (int descriptor, juce::String& error, const juce::String& message)
    {
        ::close (descriptor);
        return failed (error, message);
    }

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

/** Entries are listed in the order of their UUIDs' text, which is the order of their bytes
    (juce::Uuid compares bytes; its text is their lower-case base-16 digits). */
void sortEntries (std::vector<ProfileRepositoryEntry>& entries)
{
    std::sort (
        entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.profileUuid < b.profileUuid; });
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

/** What reading a profile's pair of files showed, before the lock: what recovering it means,
    and the bytes judged, which must be the same under the lock for anything to be done. */
struct PairJudgement
{
    ProfileFilePair pair;
    ProfileFileRead canonical;
    ProfileFileRead backup;
    bool canonicalValid = false;
    bool backupValid = false;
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
        for (const auto& name : namesInFolder (files.directory))
            if (name.size() > 4 && name.compare (name.size() - 4, 4, ".tmp") == 0)
                quarantineInto (files.directory.getChildFile (juce::String (name)));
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
        for (const auto& entry : namesInFolder (files.directory))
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

    /** Reads and judges the pair, changing nothing. Lists the profile when its files need nothing
        done (a valid canonical file, and a backup beside it only if valid); otherwise the
        judgement, for recover() to act on under the lock. */
    std::optional<PairJudgement> listOrJudge (const juce::Uuid& uuid, const ProfileFilePair& pair)
    {
        PairJudgement judged { pair, {}, {}, false, false };
        if (pair.canonical.has_value())
            judged.canonical = files.read (*pair.canonical);
        if (pair.backup.has_value())
            judged.backup = files.read (*pair.backup, ProfileFileNeed::verdict);
        judged.canonicalValid = judged.canonical.profileUuid == uuid;
        judged.backupValid = judged.backup.profileUuid == uuid;
        if (judged.canonicalValid && (! pair.backup.has_value() || judged.backupValid))
        {
            list (uuid, judged.canonical.preset, *judged.canonical.content);
            return std::nullopt;
        }
        return judged;
    }

    /** Acts on a judgement under the folder's lock, when the files are still as judged (no
        file is decoded here): a valid canonical file stands (an invalid backup beside it is
        quarantined); else a valid backup is restored into `canonicalTarget`; else the pair is
        reported corrupt. Files that changed since they were judged are left for the next
        opening. */
    void recover (const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged,
        const ProfileFilePair& now, const juce::File& canonicalTarget)
    {
        if (! stillAsJudged (judged.pair.canonical, now.canonical, judged.canonical) ||
            ! stillAsJudged (judged.pair.backup, now.backup, judged.backup))
            return;

        if (judged.canonicalValid)
        {
            list (uuid, judged.canonical.preset, *judged.canonical.content);
            if (now.backup.has_value() && ! judged.backupValid)
                quarantineInto (*now.backup);
        }
        else if (judged.backupValid)
        {
            restoreFromBackup (lock, uuid, judged, canonicalTarget);
        }
        else
        {
            reportUnrecoverable (uuid, judged.pair, judged.canonical.error, judged.backup.error);
        }
    }

    /** The presets of the entries, by UUID text, and the bytes they were decoded from. */
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> takeListedPresets() { return std::move (listed); }
    std::map<juce::Uuid, ContentDigest> takeListedContents() { return std::move (contents); }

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
    /** Whether a file of the pair is as it was judged: absent then and now, or present both times
        with the bytes judged (digested, not decoded). */
    bool stillAsJudged (const std::optional<juce::File>& then, const std::optional<juce::File>& now,
        const ProfileFileRead& judged) const
    {
        if (then.has_value() != now.has_value())
            return false;
        if (! then.has_value())
            return true;
        return files.cache.contentOf (*now) == judged.content;
    }

    void quarantineInto (const juce::File& file)
    {
        juce::String error;
        if (const auto destination = files.quarantine (file, error))
            report.quarantined.push_back (*destination);
        else if (error.isNotEmpty())
            report.failures.push_back (file.getFullPathName() + ": " + error);
    }

    void list (const juce::Uuid& uuid, std::shared_ptr<const RoutingPreset> preset, const ContentDigest& content)
    {
        report.entries.push_back ({ uuid, preset->name, preset->modifiedTimestampMs });
        contents[uuid] = content;
        listed[uuid] = std::move (preset);
    }

    /** The invalid canonical file is preserved first; a pair whose canonical file cannot be
        preserved is left as it is. The backup is copied byte for byte into the canonical file:
        its bytes were read and validated before the lock, and the copy must have their digest. */
    void restoreFromBackup (
        const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged, const juce::File& canonicalTarget)
    {
        const auto& pair = judged.pair;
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

        // Judged valid without its preset kept: now it is listed, read through the cache that
        // recorded it (decoded only if nobody holds it any more, and not under the lock's
        // checks: the bytes are known valid).
        const auto temporary = temporaryNameBeside (canonicalTarget, "recovery");
        ContentDigest copied;
        if (files.copyIntoTemporary (lock, *pair.backup, temporary, profileTemporaryPoints, copied, error) &&
            copied == *judged.backup.content &&
            files.rereadsExactly (
                files.directory.getChildFile (juce::String (temporary)), copied, profileTemporaryPoints, error) &&
            ! files.failsAt (Point::canonicalReplacement) && lock.renameWithin (temporary, nameOf (canonicalTarget)))
        {
            restored.push_back (uuid);
            report.restoredFromBackup.push_back (uuid);
        }
        else
        {
            if (error.isEmpty() && ! (copied == *judged.backup.content))
                error = "The profile backup changed while it was restored.";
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

public:
    /** Lists the profiles restored under the lock, once it is let go: their presets are read
        (through the cache, which knows the backup's bytes) outside it. */
    void listRestored (const std::function<juce::File (const juce::Uuid&)>& canonicalOf)
    {
        for (const auto& uuid : restored)
        {
            const auto read = files.read (canonicalOf (uuid));
            if (read.preset != nullptr && read.profileUuid == uuid)
                list (uuid, read.preset, *read.content);
        }
    }

private:
    const ProfileFiles& files;
    ProfileRepositoryRecoveryReport& report;
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> listed;
    std::map<juce::Uuid, ContentDigest> contents;
    std::vector<juce::Uuid> restored;
};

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
    sortEntries (entries);
    folder.presets[key] = preset;
    folder.contents[key] = content;
    folder.undecoded.erase (key);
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
    const bool changed = listing.entries != cache || listing.presets != listed;
    cache = std::move (listing.entries);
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

void ProfileRepository::relist() { takeListing (listProfiles (directory, fileCache)); }

void ProfileRepository::relistHeaders() { takeListing (listHeaders()); }

bool ProfileRepository::adoptListing (ProfileFolderListing listing, std::uint64_t asOf)
{
    return asOf == listings && takeListing (std::move (listing));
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
        if (! lock.stillNamesTheHeldFolder())
            return refused (WriteCode::folderReplaced, folderReplacedMessage);
        return writeFailure (code, message);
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
    const auto canonicalName = nameOf (canonical);
    if (existing.has_value() ? fileCache.contentOf (canonical) != existing : existsWithin (lock, canonicalName))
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
        if (! (copied == *existing))
        {
            takeListing (listHeaders());
            return change.refused (WriteCode::changedSinceRead, changedSinceReadMessage);
        }
        if (! files.rereadsExactly (
                directory.getChildFile (juce::String (backupTemporary)), copied, backupTemporaryPoints, error))
            return change.failed (WriteCode::backupFailed, error);

        if (! lock.stillNamesTheHeldFolder())
            return change.refused (WriteCode::folderReplaced, folderReplacedMessage);
        if (injected (Point::backupReplacement) || ! lock.renameWithin (backupTemporary, nameOf (backup)))
            return change.failed (WriteCode::backupFailed, "The validated backup could not be replaced.");
        change.renamed (backupTemporary);
        fileCache.forget (backup);
    }

    if (! lock.stillNamesTheHeldFolder())
        return change.refused (WriteCode::folderReplaced, folderReplacedMessage);
    if (injected (Point::canonicalReplacement) || ! lock.renameWithin (written, canonicalName))
        return change.failed (
            WriteCode::canonicalNotReplaced, "The validated profile could not replace the canonical file.");
    change.renamed (written);
    // Renamed into the folder the lock holds: if that is no longer the folder at the path, the
    // preset went where no instance will look for it.
    if (! lock.stillNamesTheHeldFolder())
        return change.refused (WriteCode::folderReplaced, folderReplacedMessage);

    fileCache.noteWritten (canonical, committed.preset, committed.content);
    if (injected (Point::cacheRebuild))
        return { WriteCode::committed, {}, true };
    if (folder.has_value())
        takeListing (withCommitted (std::move (*folder), committed.preset, committed.content));
    else
        takeListing (listHeaders (&committed));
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
            recovery.quarantineStrayTemporaries();
    }
    // Every preset is read and judged without the lock, so that writes (of this process or
    // another) go on meanwhile; only the profiles whose files need something done are looked at
    // again under it, as the folder is then, their bytes digested and nothing decoded.
    std::map<juce::String, PairJudgement> toRecover;
    for (const auto& [uuidText, pair] : recovery.pairProfileFiles (true))
        if (auto judged = recovery.listOrJudge (juce::Uuid (uuidText), pair))
            toRecover.emplace (uuidText, std::move (*judged));
    if (! toRecover.empty())
    {
        const FolderLock changing (folder, lockPatience);
        if (changing.isHeld())
        {
            const auto pairs = recovery.pairProfileFiles (false);
            for (const auto& [uuidText, judged] : toRecover)
            {
                const juce::Uuid uuid (uuidText);
                const auto now = pairs.find (uuidText);
                recovery.recover (changing, uuid, judged, now != pairs.end() ? now->second : ProfileFilePair {},
                    canonicalFile (uuid));
            }
        }
        else
        {
            report.failures.push_back ("Files of " + juce::String (toRecover.size()) +
                " presets that need putting in order were left as they are, since the presets folder could not be "
                "locked. " +
                juce::String (changing.describe()));
        }
    }
    recovery.listRestored ([this] (const juce::Uuid& uuid) { return canonicalFile (uuid); });
    // The Quarantine is kept bounded outside the lock: it decodes what it examines, and changes
    // no file a write or a recovery uses.
    recovery.pruneQuarantine();

    sortReport (report);
    ProfileFolderListing listing;
    listing.entries = report.entries;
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
    if (! isRegularFileWithin (lock, nameOf (canonical)) && ! isSymbolicLink (canonical))
        return "The requested profile does not exist.";

    if (isSymbolicLink (canonical) || isSymbolicLink (backup))
        return "The resolved profile path is unsafe.";

    if (insideLock != nullptr)
        insideLock();
    if (! lock.stillNamesTheHeldFolder())
        return folderReplacedMessage;

    if (existsWithin (lock, nameOf (backup)) && ! lock.removeWithin (nameOf (backup)))
        return "The profile backup could not be removed.";

    if (! lock.removeWithin (nameOf (canonical)))
        return "The canonical profile could not be removed.";
    fileCache.forget (backup);
    fileCache.forget (canonical);
    lock.flushFolder();

    // Removed from the folder the lock holds: if that is no longer the folder at the path, the
    // preset there is still there.
    if (! lock.stillNamesTheHeldFolder())
        return folderReplacedMessage;
    return {};
}

} // namespace audio_quorvelin
