/*
 * Reads a file by path under per-file rules without blocking or reading past a bound. readPieces
 * looks at the path first and refuses links, non-regular files and oversized files before opening.
 * It then opens without blocking, checks the descriptor again with fstat, and streams at most
 * maximumBytes + 1 bytes through readUpTo to a callback. The four public readers differ only in
 * the callbacks they pass: append to a string, feed a digest builder, forward to the caller's
 * function, or stop after a prefix. Every result, success included, is built by refused, which
 * keeps the bound and, when a status is known, the type and size that describe() reports.
 */
#include "files/SafeFileRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
// A negative st_size is clamped to 0 so the unsigned size cannot wrap; without a status, fileType
// and size stay 0.
FileReadResult refused (
    FileReadRefusal refusal, const FileReadRules& rules, int errorNumber = 0, const struct stat* status = nullptr)
{
    FileReadResult result;
    result.refusal = refusal;
    result.errorNumber = errorNumber;
    result.maximumBytes = rules.maximumBytes;
    if (status != nullptr)
    {
        result.fileType = static_cast<std::uint32_t> (status->st_mode & S_IFMT);
        result.size = static_cast<std::uint64_t> (std::max<off_t> (status->st_size, 0));
    }
    return result;
}

/** The refusal a status earns before any byte is read, or none. */
FileReadRefusal checkStatus (const struct stat& status, const FileReadRules& rules)
{
    // Checked first so that, after lstat, a link is reported as symbolicLink rather than
    // notRegularFile; after stat the mode is the target's.
    if (S_ISLNK (status.st_mode))
        return FileReadRefusal::symbolicLink;
    if (! S_ISREG (status.st_mode))
        return FileReadRefusal::notRegularFile;
    // A size equal to the bound passes: with maximumBytes 100, a 100-byte file is read and a
    // 101-byte one is tooLarge.
    if (static_cast<std::uint64_t> (std::max<off_t> (status.st_size, 0)) > rules.maximumBytes)
        return FileReadRefusal::tooLarge;
    return FileReadRefusal::none;
}

std::string kindOf (std::uint32_t fileType)
{
    switch (fileType)
    {
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a named pipe (FIFO)";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        case S_IFLNK: return "a symbolic link";
        default: return "not a regular file";
    }
}

/** Reads at most `limit` bytes, handing each piece read to `take`; false on a failed read (errno
    set). `count` is how many were read. */
template <typename Take>
bool readUpTo (int descriptor, std::uint64_t limit, std::uint64_t& count, Take&& take)
{
    char buffer[65536];
    while (count < limit)
    {
        // Never asks for more than is left up to limit, so count cannot pass it: with limit 101
        // and 100 bytes read, the next read asks for 1.
        const auto wanted = static_cast<std::size_t> (std::min<std::uint64_t> (sizeof (buffer), limit - count));
        const auto got = ::read (descriptor, buffer, wanted);
        if (got == 0)
            return true;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        count += static_cast<std::uint64_t> (got);
        take (std::string_view (buffer, static_cast<std::size_t> (got)));
    }
    return true;
}

/** The whole file at `path` under `rules`, its bytes handed to `take` piece by piece as they are
    read (at most rules.maximumBytes + 1 of them); `prepare` is told its size first. Given
    `beginning`, only that many bytes are read at most, and the result's size is the file's. */
template <typename Prepare, typename Take>
FileReadResult readPieces (const std::filesystem::path& path, const FileReadRules& rules, Prepare&& prepare,
    Take&& take, std::optional<std::uint64_t> beginning = std::nullopt)
{
    const auto followLinks = rules.links == SymbolicLinks::follow;

    // Looked at before it is opened: opening a device or a pipe can block or act on it.
    struct stat status
    {};
    // ENOENT, including a followed link to nothing, is missing; any other failure of the look,
    // such as no permission on a folder in the path, is cannotOpen.
    if ((followLinks ? ::stat (path.c_str(), &status) : ::lstat (path.c_str(), &status)) != 0)
        return refused (errno == ENOENT ? FileReadRefusal::missing : FileReadRefusal::cannotOpen, rules, errno);
    if (const auto refusal = checkStatus (status, rules); refusal != FileReadRefusal::none)
        return refused (refusal, rules, 0, &status);

    // O_NONBLOCK keeps a pipe or device swapped in after the look from blocking the open, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const auto descriptor =
        ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (descriptor < 0)
    {
        const auto error = errno;
        if (error == ENOENT)
            return refused (FileReadRefusal::missing, rules, error);
        // When links are refused, O_NOFOLLOW makes open fail with ELOOP on a link, which is
        // reported as symbolicLink.
        return refused (error == ELOOP && ! followLinks ? FileReadRefusal::symbolicLink : FileReadRefusal::cannotOpen,
            rules, error);
    }

    // The path may have been swapped between the look and the open: the descriptor decides.
    FileReadResult result;
    if (::fstat (descriptor, &status) != 0)
        result = refused (FileReadRefusal::readFailed, rules, errno);
    else if (const auto refusal = checkStatus (status, rules); refusal != FileReadRefusal::none)
        result = refused (refusal, rules, 0, &status);
    else
    {
        prepare (static_cast<std::size_t> (status.st_size));
        std::uint64_t count = 0;
        // One byte past the bound is read so that growth past it shows: with maximumBytes 100, up
        // to 101 bytes are read, and 101 means tooLarge. A smaller beginning caps the read
        // instead.
        const auto limit = std::min (rules.maximumBytes + 1, beginning.value_or (rules.maximumBytes + 1));
        const auto complete = readUpTo (descriptor, limit, count, take);
        result = refused (! complete         ? FileReadRefusal::readFailed
                : count > rules.maximumBytes ? FileReadRefusal::tooLarge
                                             : FileReadRefusal::none,
            rules, complete ? 0 : errno, &status);
        // A whole read reports the count read, not what fstat said; a refused one reports the
        // larger of the two. A prefix read keeps fstat's size.
        if (! beginning.has_value())
            result.size = result.wasRead() ? count : std::max<std::uint64_t> (result.size, count);
        // Taken from the descriptor's fstat, so it names the file whose bytes were read even if
        // the path has changed since.
        if (result.wasRead())
            result.identity = FileIdentity::of (status);
    }

    ::close (descriptor);
    return result;
}
} // namespace

std::string FileReadResult::describe() const
{
    switch (refusal)
    {
        case FileReadRefusal::none: return "The file was read.";
        case FileReadRefusal::missing: return "There is no file.";
        case FileReadRefusal::symbolicLink:
            return "It is a symbolic link, which this file may not be, and was not followed.";
        case FileReadRefusal::notRegularFile:
            return "It is " + kindOf (fileType) + ", not a regular file, and was not read.";
        case FileReadRefusal::tooLarge:
            return "It is " + std::to_string (size) + " bytes, more than the " + std::to_string (maximumBytes) +
                " bytes allowed, and was not read.";
        case FileReadRefusal::cannotOpen:
            return std::string ("It could not be opened (") + std::strerror (errorNumber) + ").";
        case FileReadRefusal::readFailed:
            return std::string ("It could not be read completely (") + std::strerror (errorNumber) + ").";
    }
    return "It could not be read.";
}

FileReadResult readFileSafely (const std::filesystem::path& path, const FileReadRules& rules, std::string& contents)
{
    contents.clear();
    const auto result = readPieces (
        path, rules, [&] (std::size_t size) { contents.reserve (size); },
        [&] (std::string_view piece) { contents.append (piece); });
    // Cleared again because pieces may already have been appended before a failed read or a file
    // grown past the bound.
    if (! result.wasRead())
        contents.clear();
    return result;
}

FileReadResult digestFileSafely (const std::filesystem::path& path, const FileReadRules& rules, ContentDigest& digest)
{
    // The builder also sees the bytes of a refused read, but its digest is kept only when the
    // whole file was read.
    ContentDigest::Builder builder;
    const auto result = readPieces (
        path, rules, [] (std::size_t) {}, [&] (std::string_view piece) { builder.add (piece); });
    digest = result.wasRead() ? builder.digest() : ContentDigest {};
    return result;
}

FileReadResult readFileInPieces (
    const std::filesystem::path& path, const FileReadRules& rules, const std::function<void (std::string_view)>& take)
{
    return readPieces (
        path, rules, [] (std::size_t) {}, take);
}

FileReadResult readFileBeginningSafely (
    const std::filesystem::path& path, const FileReadRules& rules, std::size_t count, std::string& contents)
{
    contents.clear();
    // Reserves at most count, and passing count as the beginning stops the read there while the
    // size stays the file's own.
    const auto result = readPieces (
        path, rules, [&] (std::size_t size) { contents.reserve (std::min (size, count)); },
        [&] (std::string_view piece) { contents.append (piece); }, count);
    if (! result.wasRead())
        contents.clear();
    return result;
}

} // namespace audio_quorvelin
