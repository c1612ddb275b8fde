/*
 * Replaces or updates a file by writing its new bytes into a uniquely named temporary beside it,
 * flushing and closing that, and only then moving it over the target, so the target holds its old
 * or its new contents. replaceFileAtomically runs prepareFolder (optional folder creation, then
 * removal of this writer's temporaries older than staleTemporaryAge), writeTemporaryBeside, the
 * rename and a flush of the folder. updateFileAtomically repeats a read, revise and place cycle,
 * placing only through placeIfUnchanged or removeIfUnchanged against the identity of the entry it
 * read, up to maximumUpdateAttempts times. Every file-system call goes through a
 * FileReplacementOperations object, so a substitute can fail any chosen step.
 */
#include "files/AtomicFileReplacement.h"

#include "files/GuardedPlacement.h"
#include "files/WholeWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
/** A random 64-bit value per process, drawn once, so that temporaries of two processes that
    happen to share a process id (containers, recycled ids) still differ. */
std::uint64_t processSalt()
{
    // The static initializer runs once per process; the first draw lands in the upper half and the
    // second is XORed into the lower half.
    static const std::uint64_t salt = [] {
        std::random_device device;
        return (static_cast<std::uint64_t> (device()) << 32) ^ device();
    }();
    return salt;
}

// Shared with longestTemporaryNameLength so that its widest estimate uses exactly the format the
// names are made with.
constexpr const char* temporarySuffixFormat = "%ld-%llx-%llu"; // process id, salt, counter

std::string uniqueTemporaryName (const std::filesystem::path& target)
{
    // Relaxed ordering suffices: only distinct values matter, not their order across threads.
    static std::atomic<std::uint64_t> counter { 0 };
    char suffix[64];
    // Example: pid 4321, salt 0x1a2b and counter 7 give "4321-1a2b-7", so target "scan.cache" gets
    // "scan.cache.tmp-4321-1a2b-7"; the widest fields fit within the 64 bytes.
    std::snprintf (suffix, sizeof (suffix), temporarySuffixFormat, static_cast<long> (::getpid()),
        static_cast<unsigned long long> (processSalt()),
        static_cast<unsigned long long> (counter.fetch_add (1, std::memory_order_relaxed)));
    return temporaryNamePrefixFor (target) + suffix;
}

/** Exactly the names uniqueTemporaryName makes for the target: the prefix, then decimal,
    '-', base-16, '-', decimal. */
bool isOurTemporaryName (const std::string& name, const std::string& prefix)
{
    // The name must start with the prefix and have at least one character after it.
    if (name.size() <= prefix.size() || name.compare (0, prefix.size(), prefix) != 0)
        return false;

    const auto isDecimal = [] (char c) { return c >= '0' && c <= '9'; };
    const auto isHex = [&] (char c) { return isDecimal (c) || (c >= 'a' && c <= 'f'); };
    // Lowercase hex only, matching what %llx prints.
    const std::function<bool (char)> fields[] = { isDecimal, isHex, isDecimal };

    std::size_t at = prefix.size();
    for (std::size_t field = 0; field < 3; ++field)
    {
        const auto start = at;
        while (at < name.size() && fields[field](name[at]))
            ++at;
        // Each field needs at least one character, and the first two must be followed by '-',
        // which at++ consumes; "4321-1a2b-7" passes, while "4321--7" (empty hex field) and
        // "4321-1a2b" (no second '-') fail.
        if (at == start || (field < 2 && (at == name.size() || name[at++] != '-')))
            return false;
    }
    // Anything after the last decimal run, such as "-7.bak", rejects the name.
    return at == name.size();
}

void removeStaleTemporaries (
    const std::filesystem::path& folder, const std::filesystem::path& target, FileReplacementOperations& operations)
{
    const auto prefix = temporaryNamePrefixFor (target);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;

    // A folder that cannot be opened or listed just ends the cleanup; its outcome never reaches
    // the caller.
    for (std::filesystem::directory_iterator entries (folder, error), end; ! error && entries != end;
         entries.increment (error))
    {
        const auto& path = entries->path();
        // The name test comes first, so unrelated files are never examined; folders and other
        // non-regular entries are left alone.
        if (! isOurTemporaryName (path.filename().string(), prefix) || ! entries->is_regular_file (error))
            continue;

        // Age is taken from the last write time, so a temporary another process is still writing
        // stays fresh; the result of remove is ignored.
        const auto modified = std::filesystem::last_write_time (path, error);
        if (! error && now - modified > staleTemporaryAge)
            operations.remove (path);
        // Cleared so that one failed time lookup does not end the loop through the `! error`
        // condition.
        error.clear();
    }
}

FileReplacementResult failure (FileReplacementStep step, int errorNumber)
{
    // A failing call that left errno at 0 is reported as EIO, so a failure always carries a
    // nonzero error number.
    return { step, errorNumber == 0 ? EIO : errorNumber };
}
} // namespace

bool FileReplacementOperations::createFolder (const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories (folder, error);
    if (error)
    {
        // The error code goes into errno because callers read errno after a false return.
        errno = error.value();
        return false;
    }
    // create_directories reports nothing created for a folder that already exists, so existence is
    // checked separately; a path that exists as a non-folder yields false.
    return std::filesystem::is_directory (folder, error);
}

int FileReplacementOperations::createNewFile (const std::filesystem::path& file)
{
    // O_EXCL makes the call fail with EEXIST when the name is taken, which writeTemporaryBeside
    // relies on to try another name; 0666 is further narrowed by the umask.
    return ::open (file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool FileReplacementOperations::writeAll (int descriptor, const char* data, std::size_t size)
{
    return writeWhole (descriptor, std::string_view (data, size));
}

bool FileReplacementOperations::flush (int descriptor) { return ::fsync (descriptor) == 0; }

bool FileReplacementOperations::close (int descriptor) { return ::close (descriptor) == 0; }

bool FileReplacementOperations::rename (const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename (from.c_str(), to.c_str()) == 0;
}

bool FileReplacementOperations::flushFolder (const std::filesystem::path& folder)
{
    // The folder itself is opened and synced so that the rename's new directory entry reaches the
    // disk.
    const auto descriptor = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const auto flushed = ::fsync (descriptor) == 0;
    // errno is saved because close could overwrite the error fsync left.
    const auto savedError = errno;
    ::close (descriptor);
    errno = savedError;
    return flushed;
}

bool FileReplacementOperations::remove (const std::filesystem::path& file) { return ::unlink (file.c_str()) == 0; }

FileReadResult FileReplacementOperations::readWholeFile (
    const std::filesystem::path& file, const FileReadRules& rules, std::string& contents)
{
    return readFileSafely (file, rules, contents);
}

FileReadResult FileReplacementOperations::digestWholeFile (
    const std::filesystem::path& file, const FileReadRules& rules, ContentDigest& digest)
{
    return digestFileSafely (file, rules, digest);
}

FileReadResult FileReplacementOperations::readWholeFileInPieces (
    const std::filesystem::path& file, const FileReadRules& rules, const std::function<void (std::string_view)>& take)
{
    return readFileInPieces (file, rules, take);
}

FileReadResult FileReplacementOperations::readFileBeginning (
    const std::filesystem::path& file, const FileReadRules& rules, std::size_t count, std::string& contents)
{
    return readFileBeginningSafely (file, rules, count, contents);
}

FileReplacementOperations& FileReplacementOperations::standard()
{
    static FileReplacementOperations operations;
    return operations;
}

std::string temporaryNamePrefixFor (const std::filesystem::path& target)
{
    // Example: "/a/presets.xml" gives "presets.xml.tmp-".
    return target.filename().string() + ".tmp-";
}

std::size_t longestTemporaryNameLength (const std::filesystem::path& target)
{
    char widest[64];
    // Both salt and counter are taken at UINT64_MAX (16 hex and 20 decimal digits); with pid 4321
    // and prefix "scan.cache.tmp-" (15 bytes) the result is 15 + 4 + 1 + 16 + 1 + 20 = 57.
    const auto length = std::snprintf (widest, sizeof (widest), temporarySuffixFormat, static_cast<long> (::getpid()),
        static_cast<unsigned long long> (UINT64_MAX), static_cast<unsigned long long> (UINT64_MAX));
    return temporaryNamePrefixFor (target).size() + static_cast<std::size_t> (length);
}

namespace
{
/** The folder a target is in. */
std::filesystem::path folderOf (const std::filesystem::path& target)
{
    // A bare file name yields ".", so the temporary is created in the current folder alongside the
    // target.
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path (".");
}

/** A new temporary beside `target` holding `contents`, flushed and closed; on a failure it is
    removed again. */
FileReplacementResult writeTemporaryBeside (const std::filesystem::path& target, std::string_view contents,
    FileReplacementOperations& operations, std::filesystem::path& temporary)
{
    // A name collision can only come from a stale temporary of a process that reused our id
    // and salt; a few fresh names settle it.
    int descriptor = -1;
    // Up to eight fresh names are tried; only EEXIST leads to another name, and any other error
    // stops at once. errno is reset before each call so a leftover value is never blamed.
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt)
    {
        temporary = folderOf (target) / uniqueTemporaryName (target);
        errno = 0;
        descriptor = operations.createNewFile (temporary);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return failure (FileReplacementStep::createTemporary, errno);

    // After a failed close the descriptor is not closed again; the remove's own result is ignored.
    const auto abandon = [&] (FileReplacementStep step, int errorNumber, bool stillOpen) {
        if (stillOpen)
            operations.close (descriptor);
        operations.remove (temporary);
        return failure (step, errorNumber);
    };

    errno = 0;
    if (! operations.writeAll (descriptor, contents.data(), contents.size()))
        return abandon (FileReplacementStep::write, errno, true);

    errno = 0;
    if (! operations.flush (descriptor))
        return abandon (FileReplacementStep::flush, errno, true);

    errno = 0;
    if (! operations.close (descriptor))
        return abandon (FileReplacementStep::close, errno, false);
    return {};
}

/** Prepares the target's folder for a new temporary: made when asked, cleared of our stale
    temporaries. */
FileReplacementResult prepareFolder (
    const std::filesystem::path& target, bool createMissingFolders, FileReplacementOperations& operations)
{
    // An empty path, or one ending in a separator, has no file name to replace and is rejected
    // with EINVAL as a createTemporary failure.
    if (target.empty() || ! target.has_filename())
        return failure (FileReplacementStep::createTemporary, EINVAL);
    errno = 0;
    if (createMissingFolders && ! operations.createFolder (folderOf (target)))
        return failure (FileReplacementStep::createFolder, errno);
    // Runs whether or not folders were created.
    removeStaleTemporaries (folderOf (target), target, operations);
    return {};
}
} // namespace

FileReplacementResult replaceFileAtomically (const std::filesystem::path& target, std::string_view contents,
    const FileReplacementOptions& options, FileReplacementOperations& operations)
{
    // A default result counts as replaced, so here it means nothing failed.
    if (const auto prepared = prepareFolder (target, options.createMissingFolders, operations); ! prepared.replaced())
        return prepared;

    std::filesystem::path temporary;
    if (const auto written = writeTemporaryBeside (target, contents, operations, temporary); ! written.replaced())
        return written;

    errno = 0;
    if (! operations.rename (temporary, target))
    {
        // errno is captured before remove, which could overwrite it.
        const auto error = errno;
        operations.remove (temporary);
        return failure (FileReplacementStep::rename, error);
    }

    errno = 0;
    // This failure still counts as replaced, because the new file is already in place.
    if (! operations.flushFolder (folderOf (target)))
        return failure (FileReplacementStep::flushFolder, errno);

    return {};
}

FileUpdateResult updateFileAtomically (const std::filesystem::path& target, const FileReadRules& rules,
    const FileReviser& revise, const FileUpdateOptions& options, FileReplacementOperations& operations)
{
    // Outcome starts as failed, so an early return after a failed preparation reports failed.
    FileUpdateResult result;
    if (const auto prepared = prepareFolder (target, options.createMissingFolders, operations); ! prepared.replaced())
    {
        result.write = prepared;
        return result;
    }

    const auto ended = [&] (FileUpdateOutcome outcome) {
        result.outcome = outcome;
        return result;
    };
    const auto failedAt = [&] (FileReplacementStep step, int errorNumber) {
        result.write = failure (step, errorNumber);
        return ended (FileUpdateOutcome::failed);
    };

    while (result.attempts < maximumUpdateAttempts)
    {
        ++result.attempts;
        // Held open from before its bytes are read until the new state is in its place.
        const PinnedEntry read (AT_FDCWD, target.string());
        std::optional<std::string> current;
        if (options.readsContents)
        {
            std::string bytes;
            result.read = operations.readWholeFile (target, rules, bytes);
            // An unreadable file returns before the reviser is asked; a missing file leaves
            // `current` empty.
            if (result.read.outcome() == FileReadOutcome::unreadable)
                return ended (FileUpdateOutcome::unreadable);
            if (result.read.wasRead())
                current = std::move (bytes);
            // The attempt is already counted, so repeated interference ends in contended.
            if (! read.stillThere())
                continue; // changed while it was read
        }

        // Without readsContents the reviser always receives nothing, even for an existing file.
        auto revision = revise (current);
        if (revision.kind == FileRevision::Kind::keep)
            return ended (FileUpdateOutcome::kept);

        PlacementResult placement;
        if (revision.kind == FileRevision::Kind::remove)
        {
            // No identity means nothing was there when pinned.
            if (! read.identity().has_value())
                return ended (FileUpdateOutcome::changed); // nothing there to remove
            placement = removeIfUnchanged (AT_FDCWD, target.string(),
                (folderOf (target) / uniqueTemporaryName (target)).string(), *read.identity());
            if (placement.outcome == PlacementOutcome::failed)
                return failedAt (FileReplacementStep::rename, placement.errorNumber);
        }
        else
        {
            std::filesystem::path temporary;
            // A failed write of the temporary ends the update without retrying.
            if (const auto written = writeTemporaryBeside (target, revision.contents, operations, temporary);
                ! written.replaced())
            {
                result.write = written;
                return ended (FileUpdateOutcome::failed);
            }
            placement = placeIfUnchanged (AT_FDCWD, temporary.string(), target.string(), read.identity());
            // Any result other than placed leaves the temporary behind, so it is removed; a
            // non-failed miss then loops to read again.
            if (placement.outcome != PlacementOutcome::placed)
                operations.remove (temporary);
            if (placement.outcome == PlacementOutcome::failed)
                return failedAt (FileReplacementStep::rename, placement.errorNumber);
        }
        if (placement.outcome == PlacementOutcome::placed)
        {
            errno = 0;
            if (! operations.flushFolder (folderOf (target)))
                result.write = failure (FileReplacementStep::flushFolder, errno);
            return ended (FileUpdateOutcome::changed);
        }
    }
    // Reached only after maximumUpdateAttempts tries that each found the file changed.
    return ended (FileUpdateOutcome::contended);
}

} // namespace audio_quorvelin
