#pragma once

#include "files/GuardedPlacement.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace audio_quorvelin
{

/** How taking a folder's lock ended. */
enum class FolderLockOutcome
{
    held,
    folderMissing, // nothing at the path: never made, or removed while the lock was awaited
    notAFolder, // something at the path that cannot be opened as a folder (a file, a link, no permission)
    lockFileRefused, // the folder's lock file could not be made, opened as the file system needs it, or is no regular file
    busy, // another holder kept it for longer than the patience given
    noLocks // the folder's file system offers no locks
};

/** Whether a lock that was had still guards the folder at its path. */
enum class FolderLockStanding
{
    held,
    folderReplaced, // the path no longer names the folder locked: removed, or another put in its place
    lockFileReplaced, // the folder's lock file is no longer the file locked: removed, or another put in its place
    notHeld // never had
};

/** An exclusive advisory lock on a folder, held from construction to destruction. It guards the
    folder its path names while it is held, and the changes made through it land in that folder
    and nowhere else.

    What is locked (flock(2)) is the folder's hidden lock file, lockFileName, made in the folder
    on first use and opened for writing: a file system that emulates flock with byte-range locks
    (NFS) grants an exclusive lock only on a descriptor open for writing, which a folder never
    is. Every holder, in any process, locks that one file, which is never removed while the
    folder is in use; it is no preset, no temporary and nothing a pass over the folder's files
    moves or removes. The folder's own descriptor is kept beside it, for the calls relative to
    the folder and to tell whether the path still names it. A folder in which the lock file
    cannot be made (a read-only folder) cannot be locked, and cannot be changed either. A lock
    file that another user made and this one may only read is locked through a read-only
    descriptor, which local file systems allow (the same file, so the same lock) and NFS refuses
    (lockFileRefused, with the reason it could not be opened for writing). The lock file is opened
    without blocking and used only as a regular file: a named pipe, device or socket in its place
    (a folder shared with others) is refused with a sentence and never waited on; a symbolic link
    is never followed.

    Each lock opens the lock file anew, an open file description of its own, and the system lets
    two such descriptions hold the lock only one at a time whoever holds them: two threads of
    this process are held off from each other exactly as two processes are. The system lets go
    of a process's locks when it ends, however it ends, so a holder that crashed holds nothing.
    The descriptors are closed on exec, so a child process started meanwhile holds nothing either.

    A folder removed or replaced (moved away, another put in its place, as a sync or restore
    tool does) keeps its lock: the lock is on the folder's file, not on its path. So, once it has
    the lock, it checks that the path still names the folder it locked (the same device and
    inode), and that the folder's lock file is still the file it locked, and takes the lock again
    on the folder now there if not. While it is held, renameWithin and removeWithin act on the
    held folder through its descriptor, never through the path.

    The lock holds only while both still stand: a lock file removed or replaced while the lock is
    held (a cleaner, a sync tool) holds no one off any more, since the next holder makes a new
    one and locks that. So a holder asks standing() right before each step that commits a change
    (each rename or removal another would see), and commits nothing once it is not `held`: a
    change whose files went into a folder that is no longer the one at the path is not a change
    of that folder, and one made while another may hold the folder's new lock file may undo
    that other's.

    The wait is bounded: the lock is tried without blocking, at intervals growing from 0.25 to
    4 ms, until `patience` has passed (busy), so that a holder that stopped, hung or sits on a slow
    file system never holds the caller for longer. A holder that takes the lock again at once
    after each change, back to back, may keep it from the caller until then: the system's locks
    queue no one (a blocking wait is no fairer), and changes made by people come far apart. Advisory: it holds off only those who take it. Not
    reentrant: a thread holding a folder's lock that takes it again waits out its patience. Never
    on a realtime thread. */
class FolderLock
{
public:
    static constexpr std::chrono::milliseconds defaultPatience { 2000 };
    /** The file in the folder that every holder locks. */
    static constexpr const char* lockFileName = ".folder-lock";

    /** The call that takes and gives up a lock, flock(2) unless a test put another in its place
        (a file system's own rules, NFS's for one). */
    using LockCall = int (*) (int descriptor, int operation);
    /** Test seam: every lock of the process is taken with `call` from now on; nullptr restores
        flock(2). */
    static void setLockCallForTesting (LockCall call) noexcept;

    /** `whileWaiting` (a test seam) is called each time the lock is found held by another. */
    explicit FolderLock (const std::filesystem::path& folder, std::chrono::milliseconds patience = defaultPatience,
        std::function<void()> whileWaiting = {});
    ~FolderLock();

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    FolderLockOutcome outcome() const noexcept { return result; }
    bool isHeld() const noexcept { return result == FolderLockOutcome::held; }
    /** errno of the call that refused the lock, 0 when held or busy. */
    int errorNumber() const noexcept { return error; }

    /** Whether the lock still guards the folder at its path, now: the path names the folder
        locked and the folder's lock file is the file locked. */
    FolderLockStanding standing() const;
    bool stillHeld() const { return standing() == FolderLockStanding::held; }

    /** Renames the held folder's entry `from` to `to` (replacing what `to` names), then forces
        the held folder to disk so that the rename survives a power loss; false when the rename
        failed (the entry is not in the held folder, for one). Needs the lock held. */
    bool renameWithin (const std::string& from, const std::string& to) const;

    /** Puts the held folder's entry `from` in the place of `to` only if `to` is still the file
        `expected` names (placeIfUnchanged), then forces the folder to disk. Needs the lock held. */
    PlacementResult placeWithin (
        const std::string& from, const std::string& to, const std::optional<EntryIdentity>& expected) const;

    /** Removes the held folder's entry `name` (a file); false when it could not be removed.
        Needs the lock held. */
    bool removeWithin (const std::string& name) const;

    /** Forces the held folder's entries to disk. Needs the lock held. */
    void flushFolder() const;

    /** The held folder's descriptor, for calls relative to it; -1 unless held. */
    int descriptor() const noexcept { return isHeld() ? folderDescriptor : -1; }

    /** One sentence saying why the lock is not held ("Another instance or program kept it locked
        for more than 2 seconds."), empty when it is. */
    std::string describe() const;

private:
    using Clock = std::chrono::steady_clock;

    /** Opens the folder and its lock file; false, with the outcome, when either cannot be. */
    bool openFolderAndLockFile (Clock::time_point deadline);
    /** Opens the held folder's lock file, making it when missing, without blocking and only as
        a regular file; -1 with `error` (or lockFileType, for what stands there instead) if not. */
    int openLockFile();
    void letGo() noexcept;

    std::filesystem::path path;
    std::chrono::milliseconds patience;
    int folderDescriptor = -1;
    int lockDescriptor = -1;
    int notWritableBecause = 0; // errno of the lock file's open for writing, when it was opened read-only
    unsigned lockFileType = 0; // st_mode & S_IFMT of what stands where the lock file should, when it is no file
    FolderLockOutcome result = FolderLockOutcome::folderMissing;
    int error = 0;
};

} // namespace audio_quorvelin
