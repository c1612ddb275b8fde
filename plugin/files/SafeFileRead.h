#pragma once

#include "files/ContentDigest.h"
#include "files/FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace audio_quorvelin
{

/** What reading a whole file found, in short. A file that exists but cannot be read (no
    permission, a folder or a pipe in its place, too large, a failed read) is not missing: its
    owner keeps it and does not write over it. */
enum class FileReadOutcome
{
    read = 0,
    missing, // nothing at the path
    unreadable
};

/** Whether a symbolic link may stand in for the file: followed (its target must then be a
    regular file), or refused without being followed. */
enum class SymbolicLinks
{
    follow,
    refuse
};

/** What one kind of file allows. Every file the product reads has its own bound, chosen beside
    its reader, so that a file of any size costs at most that much memory and time. */
struct FileReadRules
{
    std::uint64_t maximumBytes = 0;
    SymbolicLinks links = SymbolicLinks::follow;
};

/** The checks of one read, in the order they run; the first that fails is the refusal. */
enum class FileReadRefusal
{
    none = 0, // the whole file was read
    missing, // nothing at the path (or a link to nothing)
    symbolicLink, // a link where the file's rules allow none
    notRegularFile, // a folder, named pipe, device or socket (a link's target, when links are followed)
    tooLarge, // larger than the file's bound (or grown past it while being read)
    cannotOpen, // open() refused: no permission, a path through a file, a loop of links
    readFailed // a read() failed part way
};

struct FileReadResult
{
    FileReadRefusal refusal = FileReadRefusal::none;
    int errorNumber = 0; // errno of the failed call, 0 when none
    std::uint32_t fileType = 0; // st_mode & S_IFMT of what was found, 0 when nothing was
    std::uint64_t size = 0; // the size found (for tooLarge: the size that exceeded the bound)
    std::uint64_t maximumBytes = 0; // the bound applied
    /** The file that was read, as the open descriptor showed it before the first byte was read
        (all zero unless it was read). */
    FileIdentity identity;

    bool wasRead() const noexcept { return refusal == FileReadRefusal::none; }

    FileReadOutcome outcome() const noexcept
    {
        return refusal == FileReadRefusal::none   ? FileReadOutcome::read
            : refusal == FileReadRefusal::missing ? FileReadOutcome::missing
                                                  : FileReadOutcome::unreadable;
    }

    /** One sentence for a status line or diagnostics, saying what was found and that the file
        was not read, e.g. "It is a named pipe (FIFO), not a regular file, and was not read." */
    std::string describe() const;
};

/** Reads the whole file at `path` into `contents` (cleared first, and left empty on any
    refusal) under `rules`.

    Guarantee: whatever is at the path, the call neither blocks nor reads more than
    rules.maximumBytes + 1 bytes, and leaves the file unchanged. The path is looked at first
    (lstat, or stat when links are followed) so that a folder, pipe, device or socket is refused
    without being opened; it is then opened without blocking (O_NONBLOCK, and O_NOFOLLOW when
    links are refused), and the descriptor itself is checked again (fstat), so that a file
    swapped in between is caught too. A size above the bound is refused before anything is read,
    and a file that grows while being read is refused once it passes the bound.

    Runs on the calling thread and does disk I/O: never call it on a realtime thread. */
FileReadResult readFileSafely (const std::filesystem::path& path, const FileReadRules& rules, std::string& contents);

/** readFileSafely, with the same checks and guarantee, but the bytes are only digested as they are
    read, a block at a time, never held whole: to tell whether a file still holds bytes read
    before, at the cost of reading them and without the memory. `digest` is left empty on any
    refusal. */
FileReadResult digestFileSafely (const std::filesystem::path& path, const FileReadRules& rules, ContentDigest& digest);

/** readFileSafely, with the same checks and guarantee, the bytes handed to `take` a piece at a
    time as they are read, never held whole (a copy streams them on). `take` may be called before
    a refusal that ends the read part way (a file grown past its bound). */
FileReadResult readFileInPieces (
    const std::filesystem::path& path, const FileReadRules& rules, const std::function<void (std::string_view)>& take);

/** The first `count` bytes of the file at `path` (all of it when shorter) into `contents`, under
    the same checks as readFileSafely: a file the rules refuse (above their bound, a link, a pipe)
    is refused unread. The result's size is the whole file's and its identity the file's, as the
    descriptor showed it before the first byte was read: a reader that needs only what a file
    begins with (its header) reads that and no more. */
FileReadResult readFileBeginningSafely (
    const std::filesystem::path& path, const FileReadRules& rules, std::size_t count, std::string& contents);

} // namespace audio_quorvelin
