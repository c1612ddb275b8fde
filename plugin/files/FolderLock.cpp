#include "files/FolderLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace audio_quorvelin
{

FolderLock::FolderLock (const std::filesystem::path& folder)
{
    const auto opened = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return;
    int locked;
    do
        locked = ::flock (opened, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        ::close (opened);
        return;
    }
    descriptor = opened;
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // lets go of the lock
}

} // namespace audio_quorvelin
