#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace audio_quorvelin
{

/** Which file a path names and the state its contents were last changed to: enough to tell,
    without reading it, that a file is the same one holding the same bytes as when it was last
    read.

    Any change of the bytes changes it. Writing in place sets the modification time and the
    change time to the present; renaming another file into the path changes the device or the
    inode; truncating or growing changes the size. The modification time can be set back
    (`touch -r`, a copy that keeps times), but the change time cannot: the system sets it to
    the present at every change of the file, times included. What it cannot tell apart are two
    changes within one tick of the file system's clock (1 s on some file systems, a timer tick
    on others) that leave the same size: a reader that records an identity must not trust one
    whose change time is that close to when it began to read (see ProfileFileCache). */
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0; // since 1970
    std::int64_t changedNanoseconds = 0; // since 1970; the inode's change time

    bool operator== (const FileIdentity&) const = default;

    static FileIdentity of (const struct stat& status) noexcept;
};

/** The identity of the regular file at `path`, not following a symbolic link; nothing when
    there is none (missing, a link, a folder, a pipe, a device). */
std::optional<FileIdentity> identityOfRegularFile (const std::filesystem::path& path);

} // namespace audio_quorvelin
