/*
 * Turns a stat result into a FileIdentity: device, inode, size with a negative size read as 0, and
 * modification and change times in nanoseconds; identityOfRegularFile gives one only for a regular
 * file.
 */
#include "files/FileIdentity.h"

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
std::int64_t nanoseconds (const struct timespec& time) noexcept
{
    // Whole seconds scaled, then nanoseconds added: tv_sec 2 and tv_nsec 500000000 give
    // 2500000000.
    return static_cast<std::int64_t> (time.tv_sec) * 1000000000 + static_cast<std::int64_t> (time.tv_nsec);
}
} // namespace

FileIdentity FileIdentity::of (const struct stat& status) noexcept
{
#if defined(__APPLE__)
    // Apple's stat names these timespec fields differently from other systems.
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

std::optional<FileIdentity> identityOfRegularFile (const std::filesystem::path& path)
{
    struct stat status
    {};
    // lstat, not stat, so a symbolic link yields nothing rather than its target's identity.
    if (::lstat (path.c_str(), &status) != 0 || ! S_ISREG (status.st_mode))
        return std::nullopt;
    return FileIdentity::of (status);
}

} // namespace audio_quorvelin
