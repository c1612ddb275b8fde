#pragma once

#include <chrono>
#include <filesystem>

namespace audio_quorvelin
{

/** An exclusive advisory lock on a folder, held from construction to destruction: flock(2) on
    the folder itself, so no file is added to it.

    Each lock opens the folder anew, an open file description of its own, and the system lets
    two such descriptions hold the lock only one at a time whoever holds them: two threads of
    this process are held off from each other exactly as two processes are. The system lets go
    of a process's locks when it ends, however it ends, so a holder that crashed holds nothing.
    The descriptor is closed on exec, so a child process started meanwhile holds nothing either.

    Advisory: it holds off only those who take it. Not reentrant: a thread holding a folder's
    lock that takes it again waits for itself. Where the folder cannot be opened, or its file
    system offers no locks, nothing is held (isHeld() says so) and nobody waits. Blocks until
    the lock is had: never on a realtime thread. */
class FolderLock
{
public:
    explicit FolderLock (const std::filesystem::path& folder);
    /** Waits at most `patience` for a holder to let go, then gives up and holds nothing: for a
        lock that is only ever held for moments, where a holder that keeps it longer is stuck (a
        process stopped in a debugger) and waiting for it would stall the caller for good. */
    FolderLock (const std::filesystem::path& folder, std::chrono::milliseconds patience);
    ~FolderLock();

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    bool isHeld() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;
};

} // namespace audio_quorvelin
