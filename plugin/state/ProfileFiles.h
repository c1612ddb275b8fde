#pragma once

#include "files/FolderLock.h"
#include "state/ProfileFileCache.h"
#include "state/ProfileRepository.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace audio_quorvelin
{

/** The failure points a temporary's write, flush and reopen answer to. */
struct TemporaryPoints
{
    ProfileRepositoryFailurePoint write;
    ProfileRepositoryFailurePoint flush;
    ProfileRepositoryFailurePoint reopen;
};

constexpr TemporaryPoints profileTemporaryPoints { ProfileRepositoryFailurePoint::profileTemporaryWrite,
    ProfileRepositoryFailurePoint::profileTemporaryFlush, ProfileRepositoryFailurePoint::profileTemporaryReopen };
constexpr TemporaryPoints backupTemporaryPoints { ProfileRepositoryFailurePoint::backupTemporaryWrite,
    ProfileRepositoryFailurePoint::backupTemporaryFlush, ProfileRepositoryFailurePoint::backupTemporaryReopen };

/** A unique name for a temporary of `purpose` ("write", "backup", "recovery") beside `target`:
    "<target's name>.<purpose>.<uuid>.tmp", which an opening takes for stray once no write holds
    the folder's lock. */
std::string temporaryNameBeside (const juce::File& target, const char* purpose);

/** The name of `file`'s entry in its folder, for the calls relative to the held folder. */
std::string entryNameOf (const juce::File& file);

/** Whether the folder the lock holds has an entry `name` (any kind), or one that is a regular
    file (not a link). */
bool existsWithin (const FolderLock& lock, const std::string& name);
bool isRegularFileWithin (const FolderLock& lock, const std::string& name);

/** The profile repository's discipline for the files it writes, shared by its operations: each
    temporary is made anew in the folder the lock holds, written, forced to disk and read back
    (its digest, never decoded); stray and unreadable files are moved into the Quarantine.
    Failure points (a test's) make a step fail as its own failure would. */
class ProfileFiles
{
public:
    ProfileFiles (const juce::File& directory, const std::function<bool (ProfileRepositoryFailurePoint)>& injected,
        ProfileFileCache& cache);

    /** A canonical file or a backup read validated: read and decoded once per change of the
        file. */
    ProfileFileRead read (const juce::File& file, ProfileFileNeed need = ProfileFileNeed::preset) const;

    /** Writes `bytes` into a new temporary `name` of the held folder and forces it to disk. */
    bool writeTemporary (const FolderLock& lock, const std::string& name, std::string_view bytes,
        TemporaryPoints points, juce::String& error) const;

    /** Copies the file `source` of the held folder into a new temporary `name` there, byte for
        byte, and forces it to disk; `copied` is the digest of the bytes read from the source. */
    bool copyIntoTemporary (const FolderLock& lock, const juce::File& source, const std::string& name,
        TemporaryPoints points, ContentDigest& copied, juce::String& error) const;

    /** Whether the temporary just written, read back from disk, holds bytes of the digest
        `expected`: the check that what reached the disk is what was meant, without decoding. */
    bool rereadsExactly (
        const juce::File& temporary, const ContentDigest& expected, TemporaryPoints points, juce::String& error) const;

    /** Moves the held folder's entry `name` into its Quarantine, through the held folder (never
        by path): where it went, or nothing (with the error when it could not be moved; without
        one when there was no such entry). */
    std::optional<juce::File> quarantine (const FolderLock& lock, const std::string& name, juce::String& error) const;

    bool failsAt (ProfileRepositoryFailurePoint point) const;

    const juce::File& directory;
    ProfileFileCache& cache;

private:
    int createTemporary (const FolderLock& lock, const std::string& name, juce::String& error) const;
    bool flushedAndClosed (int descriptor, TemporaryPoints points, juce::String& error) const;
    juce::String notWritten (int errorNumber) const;

    const std::function<bool (ProfileRepositoryFailurePoint)>& injected;
};

} // namespace audio_quorvelin
