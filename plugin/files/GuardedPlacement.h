#pragma once

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace audio_quorvelin
{

/** Which file a folder's entry is (a link is the link itself): the same device and inode is the
    same file, whatever its bytes. Every writer of a shared file puts a new file in its place, so
    an entry that shows another identity was changed by someone. */
struct EntryIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator== (const EntryIdentity&) const = default;
};

/** The identity of `folder`'s entry `name` (AT_FDCWD and a path for a path), not following a
    link; nothing when there is none. */
std::optional<EntryIdentity> entryIdentityAt (int folder, const std::string& name);

/** A folder's entry held open (O_PATH, no bytes read) from construction to destruction, so that
    the file it is keeps its inode, which the system then hands to no other file: an identity
    compared later cannot have been reused by a file made since. Nothing is held where there is
    no entry (identity() is then nothing). */
class PinnedEntry
{
public:
    PinnedEntry (int folder, const std::string& name);
    ~PinnedEntry();
    PinnedEntry (const PinnedEntry&) = delete;
    PinnedEntry& operator= (const PinnedEntry&) = delete;

    const std::optional<EntryIdentity>& identity() const noexcept { return pinned; }
    /** Whether the entry still is the file pinned (or still missing when none was). */
    bool stillThere() const;

private:
    int folder;
    std::string name;
    int descriptor = -1;
    std::optional<EntryIdentity> pinned;
};

/** How a guarded placement ended. */
enum class PlacementOutcome
{
    placed, // `from` is at `to`; what stood there (the file expected) is gone
    targetChanged, // `to` was not the file expected: nothing changed there (`from` is still at `from`)
    failed // a call failed (errno kept in the result); `to` is as it was
};

struct PlacementResult
{
    PlacementOutcome outcome = PlacementOutcome::failed;
    int errorNumber = 0;
};

/** Puts `folder`'s entry `from` (AT_FDCWD and paths for paths) in the place of `to`, but only
    if `to` is still the file `expected` names, or still missing when `expected` is nothing: the
    check of a read-modify-write that must never put its copy over a file another changed since
    it read.

    It is checked right before the move, and again by the move itself, since a writer may stall
    between the two (a disk that stalls inside the rename, a debugger, SIGSTOP) past the others'
    patience for its lock. The move exchanges the two entries (renameat2 RENAME_EXCHANGE), so
    that what it displaced is at `from` afterwards and can be looked at: when that is the file
    expected it is removed; when it is another's, newer file, the two are exchanged back at once,
    so that the other's file stands as it stood and the writer's own copy is at `from` again.
    Onto a missing `to` the move is made only if nothing is there (RENAME_NOREPLACE). A file
    system that offers neither gets the check and a plain rename, which a stall between the two
    can still defeat. Never on a realtime thread. */
PlacementResult placeIfUnchanged (
    int folder, const std::string& from, const std::string& to, const std::optional<EntryIdentity>& expected);

/** Removes `folder`'s entry `name` only if it is still the file `expected` names: the removal of a
    read-modify-write that found nothing to keep. The entry is moved aside to `aside` (a name of
    the caller's that nothing else uses) in one step and looked at there; the file expected is
    then removed, and another's goes back to `name` (targetChanged). */
PlacementResult removeIfUnchanged (
    int folder, const std::string& name, const std::string& aside, const EntryIdentity& expected);

/** Test seam: called by every placement and removal right after its check and before its move
    (where a stalled writer stands), on the placing thread; empty to remove it. */
void setBeforePlacementMoveForTesting (std::function<void()> hook);

} // namespace audio_quorvelin
