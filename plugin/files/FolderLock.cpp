#include "files/FolderLock.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
int openFolder (const std::filesystem::path& folder)
{
    return ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/** flock(2), tried again when a signal cuts it short. */
int lockFolder (int descriptor, int operation)
{
    int locked;
    do
        locked = ::flock (descriptor, operation);
    while (locked != 0 && errno == EINTR);
    return locked;
}
} // namespace

FolderLock::FolderLock (const std::filesystem::path& folder)
{
    const auto opened = openFolder (folder);
    if (opened < 0)
        return;
    if (lockFolder (opened, LOCK_EX) != 0)
    {
        ::close (opened);
        return;
    }
    descriptor = opened;
}

FolderLock::FolderLock (const std::filesystem::path& folder, std::chrono::milliseconds patience)
{
    const auto opened = openFolder (folder);
    if (opened < 0)
        return;
    // flock has no time-out: it is tried without blocking until the holder lets go or the
    // patience runs out, a few milliseconds apart, which a lock held for moments hardly feels.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (lockFolder (opened, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
        {
            ::close (opened);
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    descriptor = opened;
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // lets go of the lock
}

} // namespace audio_quorvelin
