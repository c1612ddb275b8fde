#include "files/FolderLock.h"

#include <algorithm>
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
using Clock = std::chrono::steady_clock;

/** Whether `descriptor` and `path` name the same folder. */
bool sameFolder (int descriptor, const std::filesystem::path& path)
{
    struct stat held
    {
    }, named {};
    return ::fstat (descriptor, &held) == 0 && ::lstat (path.c_str(), &named) == 0 && S_ISDIR (named.st_mode) &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino;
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
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return Try::had;
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? Try::heldByAnother : Try::refused;
    }
}
} // namespace

FolderLock::FolderLock (
    const std::filesystem::path& folder, std::chrono::milliseconds patienceToUse, std::function<void()> whileWaiting)
    : path (folder)
    , patience (patienceToUse)
{
    const auto deadline = Clock::now() + patience;
    // Tried again soon at first, when the other is most likely a change of a few milliseconds,
    // then less often; never more than 4 ms after the other let go.
    auto pause = std::chrono::microseconds (250);
    while (folderDescriptor < 0)
    {
        const auto opened = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0)
        {
            error = errno;
            result = error == ENOENT ? FolderLockOutcome::folderMissing : FolderLockOutcome::notAFolder;
            return;
        }

        auto tried = tryLocking (opened);
        while (tried == Try::heldByAnother && Clock::now() < deadline)
        {
            if (whileWaiting != nullptr)
                whileWaiting();
            std::this_thread::sleep_for (std::min<Clock::duration> (pause, deadline - Clock::now()));
            pause = std::min<std::chrono::microseconds> (pause * 2, std::chrono::milliseconds (4));
            tried = tryLocking (opened);
        }
        if (tried != Try::had)
        {
            error = tried == Try::refused ? errno : 0;
            result = tried == Try::refused ? FolderLockOutcome::noLocks : FolderLockOutcome::busy;
            ::close (opened);
            return;
        }

        // Locked: the folder opened may no longer be the one the path names. Removed meanwhile,
        // it is not locked again in its absence; replaced, the lock is taken on the one there now.
        if (sameFolder (opened, path))
        {
            folderDescriptor = opened;
            result = FolderLockOutcome::held;
            error = 0;
            return;
        }
        ::close (opened);
        if (Clock::now() >= deadline)
        {
            result = FolderLockOutcome::busy;
            return;
        }
    }
}

FolderLock::~FolderLock()
{
    if (folderDescriptor >= 0)
        ::close (folderDescriptor); // lets go of the lock
}

bool FolderLock::stillNamesTheHeldFolder() const { return isHeld() && sameFolder (folderDescriptor, path); }

bool FolderLock::renameWithin (const std::string& from, const std::string& to) const
{
    if (! isHeld() || ::renameat (folderDescriptor, from.c_str(), folderDescriptor, to.c_str()) != 0)
        return false;
    // The rename has happened; a failed flush cannot undo it, so it counts as done.
    flushFolder();
    return true;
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
