#pragma once

#include "files/SafeFileRead.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace audio_quorvelin
{

/** The steps of one file replacement, in the order they run. */
enum class FileReplacementStep
{
    none = 0, // nothing failed
    createFolder, // making the target's folder and its missing ancestors
    createTemporary, // creating a new, uniquely named temporary beside the target
    write, // writing the new contents into the temporary
    flush, // forcing the temporary's contents to disk
    close, // closing the temporary
    rename, // putting the temporary in the target's place
    flushFolder // forcing the rename itself to disk
};

struct FileReplacementResult
{
    FileReplacementStep failedStep = FileReplacementStep::none;
    int errorNumber = 0; // errno of the failed step, 0 when none

    /** True when the target now holds the new contents (a failure to flush the folder after
        the rename still leaves the new file in place, so it counts as replaced). */
    bool replaced() const noexcept
    {
        return failedStep == FileReplacementStep::none || failedStep == FileReplacementStep::flushFolder;
    }
};

/** The file-system calls a replacement makes, and the read of a file it will replace. The standard implementation uses POSIX calls;
    tests substitute one that fails a chosen step or checks the target between steps. */
class FileReplacementOperations
{
public:
    virtual ~FileReplacementOperations() = default;

    /** Creates the folder and its missing ancestors; true when it exists afterwards. */
    virtual bool createFolder (const std::filesystem::path& folder);
    /** Creates `file`, which must not exist yet, for writing; a descriptor, or -1. */
    virtual int createNewFile (const std::filesystem::path& file);
    /** Writes all `size` bytes; false on any short or failed write. */
    virtual bool writeAll (int descriptor, const char* data, std::size_t size);
    virtual bool flush (int descriptor);
    virtual bool close (int descriptor);
    /** Atomically puts `from` in the place of `to`, replacing it if it exists. */
    virtual bool rename (const std::filesystem::path& from, const std::filesystem::path& to);
    virtual bool flushFolder (const std::filesystem::path& folder);
    virtual bool remove (const std::filesystem::path& file);
    /** Reads the whole file into `contents` (cleared first) under its rules: readFileSafely. */
    virtual FileReadResult readWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, std::string& contents);
    /** Reads the whole file under its rules only to digest it: digestFileSafely. */
    virtual FileReadResult digestWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, ContentDigest& digest);
    /** Reads the whole file under its rules a piece at a time: readFileInPieces. */
    virtual FileReadResult readWholeFileInPieces (const std::filesystem::path& file, const FileReadRules& rules,
        const std::function<void (std::string_view)>& take);
    /** Reads what the file begins with, `count` bytes at most: readFileBeginningSafely. */
    virtual FileReadResult readFileBeginning (
        const std::filesystem::path& file, const FileReadRules& rules, std::size_t count, std::string& contents);

    /** The real file system, shared by every caller. */
    static FileReplacementOperations& standard();
};

struct FileReplacementOptions
{
    bool createMissingFolders = false;
};

/** Replaces `target` with `contents` so that, whatever step fails or wherever the process
    dies, the target holds either its old contents or the new ones, never neither and never
    a part. The contents go into a temporary with a name no other writer uses (so two
    processes saving at once cannot write into one temporary), are flushed to disk, and the
    temporary is then renamed over the target. The target is never deleted first. On a
    failure before the rename the temporary is removed again.

    A temporary that a killed process, or a rename refused in a read-only folder, left behind
    is removed by the next replacement of the same target: only names this writer makes for it
    (temporaryNamePrefixFor(target), then its process id, salt and counter) and only once they
    are older than staleTemporaryAge, so a replacement under way in another process is never
    touched. Whether that cleanup succeeds has no bearing on the result.

    Runs on the calling thread and blocks on disk I/O: never call it on a realtime thread. */
FileReplacementResult replaceFileAtomically (const std::filesystem::path& target, std::string_view contents,
    const FileReplacementOptions& options = {},
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** What a read-modify-write makes of a shared file, decided from the file as it is now. */
struct FileRevision
{
    enum class Kind
    {
        write, // the file becomes `contents`
        remove, // the file goes
        keep // the file stays as it is
    };

    Kind kind = Kind::keep;
    std::string contents;
};

/** Decides the revision from the file's bytes as they are, nothing for a missing file (or when
    the update reads no bytes). It may be asked more than once in one update: each time another
    writer changed the file since the bytes it was last given. */
using FileReviser = std::function<FileRevision (const std::optional<std::string>& current)>;

struct FileUpdateOptions
{
    bool createMissingFolders = false;
    /** False for a writer whose new bytes do not depend on the old ones: the file is then only
        told apart from another's (a file too large or damaged to read is still replaced). */
    bool readsContents = true;
};

enum class FileUpdateOutcome
{
    changed, // the revision was made (written, removed)
    kept, // the reviser kept the file as it was
    unreadable, // the file is there but cannot be read: untouched
    failed, // a step failed: the file is as it was
    contended // other writers changed the file at every try: untouched
};

struct FileUpdateResult
{
    FileUpdateOutcome outcome = FileUpdateOutcome::failed;
    FileReadResult read; // the last read (why unreadable)
    FileReplacementResult write; // the failed step, when failed
    int attempts = 0; // how many times the file was read and revised

    bool done() const noexcept { return outcome == FileUpdateOutcome::changed || outcome == FileUpdateOutcome::kept; }
};

/** One read-modify-write of a file that several processes change (the dead-man's pedal, the scan
    cache): the file is read, the reviser decides its new state from what it read, and the new
    contents go through a flushed temporary as replaceFileAtomically's do.

    The one guarantee: the new state is put in place only over the very file that was read (the
    same entry, held open meanwhile so that no other file can take its identity), or over
    nothing when nothing was there; it is checked right before the move and by the move itself
    (placeIfUnchanged), so that a writer that stalled anywhere, inside its rename too, for longer
    than the others' patience for a lock, never puts back what another took out. When the file
    changed since it was read, it is read again and the reviser decides anew from what is there
    now, up to maximumUpdateAttempts times. A file that is there but cannot be read is never
    written over. Blocks on disk I/O: never on a realtime thread. */
FileUpdateResult updateFileAtomically (const std::filesystem::path& target, const FileReadRules& rules,
    const FileReviser& revise, const FileUpdateOptions& options = {},
    FileReplacementOperations& operations = FileReplacementOperations::standard());

/** How many times an update reads and revises a file that others keep changing under it: far
    more than writers that change one small file at human pace ever make it. */
inline constexpr int maximumUpdateAttempts = 16;

/** How old a temporary of ours must be before a later replacement takes it for abandoned:
    far longer than any write and flush takes. */
inline constexpr std::chrono::seconds staleTemporaryAge { 300 };

/** The name prefix of every temporary that replaces `target` (its own file name followed by
    ".tmp-"); what follows the prefix differs from one replacement to the next. */
std::string temporaryNamePrefixFor (const std::filesystem::path& target);

/** The longest name, in bytes, that a replacement of `target` by this process gives its
    temporary: the prefix, this process's id, and the salt and counter at their widest. A folder
    whose names, or a system whose paths, cannot be that long cannot take the replacement. */
std::size_t longestTemporaryNameLength (const std::filesystem::path& target);

} // namespace audio_quorvelin
