#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

namespace audio_quorvelin
{

/** Which file a path names and the state its contents were last changed to: enough to tell,
    without reading it, that a file is the same one holding the same bytes as when it was last
    read.

    Any change of the bytes changes it. Writing in place sets the modification time and the
    change time to the present; renaming another file into the path changes the inode (and the
    change time); truncating or growing changes the size. The modification time can be set back
    (`touch -r`, a copy that keeps times), but the change time cannot: the system sets it to the
    present at every change of the file, of its times too. What it cannot tell apart are two
    changes of the same size within one tick of the file system's clock (1 s on some file
    systems, a timer tick on others): a reader that records an identity must not trust one whose
    change time is that close to when it began to read (see ProfileFileCache). */
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0; // since 1970
    std::int64_t changedNanoseconds = 0; // since 1970; the inode's change time

    bool operator== (const FileIdentity&) const = default;

    static FileIdentity of (const struct stat& status) noexcept
    {
#if defined(__APPLE__)
        const auto& modified = status.st_mtimespec;
        const auto& changed = status.st_ctimespec;
#else
        const auto& modified = status.st_mtim;
        const auto& changed = status.st_ctim;
#endif
        return { static_cast<std::uint64_t> (status.st_dev), static_cast<std::uint64_t> (status.st_ino),
            static_cast<std::uint64_t> (status.st_size < 0 ? 0 : status.st_size), nanoseconds (modified),
            nanoseconds (changed) };
    }

private:
    static std::int64_t nanoseconds (const struct timespec& time) noexcept
    {
        return static_cast<std::int64_t> (time.tv_sec) * 1000000000 + static_cast<std::int64_t> (time.tv_nsec);
    }
};

/** The identity of the regular file at `path`, not following a symbolic link; nothing when
    there is none (missing, a link, a folder, a pipe, a device). */
inline std::optional<FileIdentity> identityOfRegularFile (const std::filesystem::path& path)
{
    struct stat status
    {};
    if (::lstat (path.c_str(), &status) != 0 || ! S_ISREG (status.st_mode))
        return std::nullopt;
    return FileIdentity::of (status);
}

} // namespace audio_quorvelin
