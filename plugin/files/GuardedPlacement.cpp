#include "files/GuardedPlacement.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
std::mutex hookLock;
std::function<void()> beforeMove;

void reachedTheMove()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> guard (hookLock);
        hook = beforeMove;
    }
    if (hook != nullptr)
        hook();
}

/** Whether the file system refused the kind of rename asked for, not this rename. */
bool renameKindUnsupported (int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

PlacementResult ended (PlacementOutcome outcome, int errorNumber = 0) { return { outcome, errorNumber }; }

/** Onto a missing entry: only while nothing is there. */
PlacementResult placeOntoNothing (int folder, const std::string& from, const std::string& to)
{
    if (::renameat2 (folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return ended (PlacementOutcome::placed);
    if (errno == EEXIST)
        return ended (PlacementOutcome::targetChanged);
    if (! renameKindUnsupported (errno))
        return ended (PlacementOutcome::failed, errno);
    // A second name is never made over another file (NFS has it), then the first name goes.
    if (::linkat (folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return ended (errno == EEXIST ? PlacementOutcome::targetChanged : PlacementOutcome::failed, errno);
    ::unlinkat (folder, from.c_str(), 0);
    return ended (PlacementOutcome::placed);
}
} // namespace

std::optional<EntryIdentity> entryIdentityAt (int folder, const std::string& name)
{
    struct stat status
    {};
    if (::fstatat (folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return EntryIdentity { status.st_dev, status.st_ino };
}

PinnedEntry::PinnedEntry (int folderToUse, const std::string& nameToPin)
    : folder (folderToUse)
    , name (nameToPin)
    , descriptor (::openat (folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
{
    struct stat status
    {};
    if (descriptor >= 0 && ::fstat (descriptor, &status) == 0)
        pinned = EntryIdentity { status.st_dev, status.st_ino };
}

PinnedEntry::~PinnedEntry()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool PinnedEntry::stillThere() const { return entryIdentityAt (folder, name) == pinned; }

PlacementResult placeIfUnchanged (
    int folder, const std::string& from, const std::string& to, const std::optional<EntryIdentity>& expected)
{
    if (entryIdentityAt (folder, to) != expected)
        return ended (PlacementOutcome::targetChanged);
    reachedTheMove();
    if (! expected.has_value())
        return placeOntoNothing (folder, from, to);

    if (::renameat2 (folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) != 0)
    {
        if (errno == ENOENT && entryIdentityAt (folder, from).has_value())
            return ended (PlacementOutcome::targetChanged); // removed since the check
        if (! renameKindUnsupported (errno))
            return ended (PlacementOutcome::failed, errno);
        // No exchange here: the check above is all there is.
        if (::renameat (folder, from.c_str(), folder, to.c_str()) != 0)
            return ended (PlacementOutcome::failed, errno);
        return ended (PlacementOutcome::placed);
    }
    // What the move displaced is at `from` now.
    if (entryIdentityAt (folder, from) == expected)
    {
        ::unlinkat (folder, from.c_str(), 0);
        return ended (PlacementOutcome::placed);
    }
    // Another's file, put in place while this writer stood between its check and its move: it
    // goes back, and this writer's copy with it to where it was.
    if (::renameat2 (folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) != 0)
        return ended (PlacementOutcome::failed, errno);
    return ended (PlacementOutcome::targetChanged);
}

PlacementResult removeIfUnchanged (
    int folder, const std::string& name, const std::string& aside, const EntryIdentity& expected)
{
    if (entryIdentityAt (folder, name) != expected)
        return ended (PlacementOutcome::targetChanged);
    reachedTheMove();
    if (::renameat (folder, name.c_str(), folder, aside.c_str()) != 0)
        return ended (errno == ENOENT ? PlacementOutcome::targetChanged : PlacementOutcome::failed, errno);
    if (entryIdentityAt (folder, aside) == expected)
    {
        ::unlinkat (folder, aside.c_str(), 0);
        return ended (PlacementOutcome::placed);
    }
    // Another's file, moved aside in this one's place: it goes back unless yet another is there.
    const auto back = placeOntoNothing (folder, aside, name);
    return back.outcome == PlacementOutcome::placed ? ended (PlacementOutcome::targetChanged)
                                                    : ended (PlacementOutcome::failed, back.errorNumber);
}

void setBeforePlacementMoveForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> guard (hookLock);
    beforeMove = std::move (hook);
}

} // namespace audio_quorvelin
