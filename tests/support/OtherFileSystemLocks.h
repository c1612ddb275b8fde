#pragma once

#include "files/FolderLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace audio_quorvelin::test
{

/** NFS's rule for flock, which it emulates with byte-range locks: an exclusive lock needs a
    descriptor open for writing (EBADF otherwise). */
inline int nfsLikeLock (int descriptor, int operation)
{
    const auto flags = ::fcntl (descriptor, F_GETFL);
    if ((operation & LOCK_EX) != 0 && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
    {
        errno = EBADF;
        return -1;
    }
    return ::flock (descriptor, operation);
}

/** A file system that offers no locks. */
inline int noLocksAtAll (int, int)
{
    errno = ENOLCK;
    return -1;
}

/** Every folder lock of the process is taken with `call` while it lives. */
struct OtherFileSystemLocks
{
    explicit OtherFileSystemLocks (FolderLock::LockCall call) { FolderLock::setLockCallForTesting (call); }
    ~OtherFileSystemLocks() { FolderLock::setLockCallForTesting (nullptr); }

    OtherFileSystemLocks (const OtherFileSystemLocks&) = delete;
    OtherFileSystemLocks& operator= (const OtherFileSystemLocks&) = delete;
};

} // namespace audio_quorvelin::test
