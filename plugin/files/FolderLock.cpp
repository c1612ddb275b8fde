#include "files/FolderLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{

std::atomic<FolderLock::LockCall> lockCall { nullptr };

/** Whether `descriptor` and `path` name the same folder. */
bool sameFolder (int descriptor, const std::filesystem::path& path)
{
    struct stat held
    {
    }, named {};
    return ::fstat (descriptor, &held) == 0 && ::lstat (path.c_str(), &named) == 0 && S_ISDIR (named.st_mode) &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/** Whether the folder's entry `name` is the file open as `descriptor`. */
bool sameFileWithin (int folder, const char* name, int descriptor)
{
    struct stat held
    {
    }, named {};
    return ::fstat (descriptor, &held) == 0 && ::fstatat (folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/** What stands where a file should, in words. */
const char* kindOf (unsigned fileType)
{
    switch (fileType)
    {
        case S_IFIFO: return "a named pipe (FIFO)";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFDIR: return "a folder";
        default: return "not a regular file";
    }
}

/** How a try for the lock ended. */
enum class Try
{
    had,
    heldByAnother,
    refused // the file system offers no locks (errno says why)
};

Try tryLocking (int descriptor)
{
    const auto call = lockCall.load();
    for (;;)
    {
        if ((call != nullptr ? call : ::flock) (descriptor, LOCK_EX | LOCK_NB) == 0)
            return Try::had;
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? Try::heldByAnother : Try::refused;
    }
}

void closeIfOpen (int& descriptor)
{
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
}
} // namespace

void FolderLock::setLockCallForTesting (LockCall call) noexcept { lockCall.store (call); }

FolderLock::FolderLock (
    const std::filesystem::path& folder, std::chrono::milliseconds patienceToUse, std::function<void()> whileWaiting)
    : path (folder)
    , patience (patienceToUse)
{
    const auto deadline = Clock::now() + patience;
    // Tried again soon at first, when the other is most likely a change of a few milliseconds,
    // then less often; never more than 4 ms after the other let go.
    auto pause = std::chrono::microseconds (250);
    while (result != FolderLockOutcome::held)
    {
        if (! openFolderAndLockFile (deadline))
            return;

        auto tried = tryLocking (lockDescriptor);
        while (tried == Try::heldByAnother && Clock::now() < deadline)
        {
            if (whileWaiting != nullptr)
                whileWaiting();
            std::this_thread::sleep_for (std::min<Clock::duration> (pause, deadline - Clock::now()));
            pause = std::min<std::chrono::microseconds> (pause * 2, std::chrono::milliseconds (4));
            tried = tryLocking (lockDescriptor);
        }
        if (tried != Try::had)
        {
            error = tried == Try::refused ? errno : 0;
            result = tried == Try::refused ? FolderLockOutcome::noLocks : FolderLockOutcome::busy;
            // A file system that locks only for writers refused the lock file opened read-only.
            if (tried == Try::refused && error == EBADF && notWritableBecause != 0)
            {
                error = notWritableBecause;
                result = FolderLockOutcome::lockFileRefused;
            }
            letGo();
            return;
        }

        // Locked: the folder opened may no longer be the one the path names, nor its lock file
        // the one in it. Removed meanwhile, it is not locked again in its absence; replaced, the
        // lock is taken on the one there now.
        if (sameFolder (folderDescriptor, path) && sameFileWithin (folderDescriptor, lockFileName, lockDescriptor))
        {
            result = FolderLockOutcome::held;
            error = 0;
            return;
        }
        letGo();
        if (Clock::now() >= deadline)
        {
            result = FolderLockOutcome::busy;
            return;
        }
    }
}

bool FolderLock::openFolderAndLockFile (Clock::time_point deadline)
{
    for (;;)
    {
        folderDescriptor = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderDescriptor < 0)
        {
            error = errno;
            result = error == ENOENT ? FolderLockOutcome::folderMissing : FolderLockOutcome::notAFolder;
            return false;
        }
        lockDescriptor = openLockFile();
        if (lockDescriptor >= 0)
            return true;
        letGo();
        // The folder opened was removed since: the path may name another by now.
        if (error != ENOENT || Clock::now() >= deadline)
        {
            result = error == ENOENT ? FolderLockOutcome::folderMissing : FolderLockOutcome::lockFileRefused;
            return false;
        }
    }
}

int FolderLock::openLockFile()
{
    notWritableBecause = 0;
    lockFileType = 0;
    // Made by the first holder. One made by another user (a folder shared by a group, or made
    // by root) may not be writable here: read-only, it locks the same file wherever the system
    // locks through any descriptor (local file systems), and is refused by NFS. Either open is
    // without blocking (a named pipe opened for reading would wait for a writer for ever) and
    // follows no link; what was opened is then used only if it is a regular file.
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    auto descriptor = ::openat (folderDescriptor, lockFileName, O_RDWR | O_CREAT | flags, 0666);
    if (descriptor < 0 && errno == EACCES)
    {
        notWritableBecause = errno;
        descriptor = ::openat (folderDescriptor, lockFileName, O_RDONLY | flags);
    }
    if (descriptor < 0)
    {
        error = notWritableBecause != 0 ? notWritableBecause : errno;
        return -1;
    }
    struct stat opened
    {};
    if (::fstat (descriptor, &opened) != 0 || ! S_ISREG (opened.st_mode))
    {
        lockFileType = static_cast<unsigned> (opened.st_mode & S_IFMT);
        error = S_ISDIR (opened.st_mode) ? EISDIR : 0;
        ::close (descriptor);
        return -1;
    }
    return descriptor;
}

void FolderLock::letGo() noexcept
{
    closeIfOpen (lockDescriptor); // lets go of the lock
    closeIfOpen (folderDescriptor);
}

FolderLock::~FolderLock() { letGo(); }

FolderLockStanding FolderLock::standing() const
{
    if (! isHeld())
        return FolderLockStanding::notHeld;
    if (! sameFolder (folderDescriptor, path))
        return FolderLockStanding::folderReplaced;
    if (! sameFileWithin (folderDescriptor, lockFileName, lockDescriptor))
        return FolderLockStanding::lockFileReplaced;
    return FolderLockStanding::held;
}

bool FolderLock::renameWithin (const std::string& from, const std::string& to) const
{
    if (! isHeld() || ::renameat (folderDescriptor, from.c_str(), folderDescriptor, to.c_str()) != 0)
        return false;
    // The rename has happened; a failed flush cannot undo it, so it counts as done.
    flushFolder();
    return true;
}

PlacementResult FolderLock::placeWithin (
    const std::string& from, const std::string& to, const std::optional<EntryIdentity>& expected) const
{
    if (! isHeld())
        return { PlacementOutcome::failed, EBADF };
    const auto placed = placeIfUnchanged (folderDescriptor, from, to, expected);
    if (placed.outcome == PlacementOutcome::placed)
        flushFolder();
    return placed;
}

bool FolderLock::removeWithin (const std::string& name) const
{
    return isHeld() && ::unlinkat (folderDescriptor, name.c_str(), 0) == 0;
}

void FolderLock::flushFolder() const
{
    if (isHeld())
        ::fsync (folderDescriptor);
}

std::string FolderLock::describe() const
{
    switch (result)
    {
        case FolderLockOutcome::held: return {};
        case FolderLockOutcome::folderMissing: return "The folder is not there (it was removed).";
        case FolderLockOutcome::notAFolder:
            return std::string ("It could not be opened as a folder (") + std::strerror (error) + ").";
        case FolderLockOutcome::lockFileRefused:
            if (lockFileType != 0 && error == 0)
                return std::string ("Its lock file is ") + kindOf (lockFileType) +
                    ", not a regular file, and was not opened.";
            return std::string ("Its lock file could not be opened for writing (") + std::strerror (error) + ").";
        case FolderLockOutcome::busy:
            return "Another instance or program kept it locked for more than " +
                (patience.count() % 1000 == 0 ? std::to_string (patience.count() / 1000) +
                            (patience.count() == 1000 ? " second." : " seconds.")
                                              : std::to_string (patience.count()) + " milliseconds.");
        case FolderLockOutcome::noLocks:
            return std::string ("Its file system offers no file locks (") + std::strerror (error) + ").";
    }
    return {};
}

} // namespace audio_quorvelin
