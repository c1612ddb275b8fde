/*
 * Writes, copies, verifies and quarantines the repository's files through the descriptor of the
 * held folder, so each name is resolved inside the locked folder rather than by path. A write runs
 * createTemporary, then the bytes, then flushedAndClosed; a copy streams the source in pieces,
 * digesting each piece as it writes it; rereadsExactly then compares a fresh digest of the
 * temporary with the expected one. Before each step, failsAt asks the injected callback about that
 * step's failure point, and a step that fires fails as the real step would. Decoded reads go
 * through the shared ProfileFileCache, and quarantine tells the cache to forget an entry it moved.
 */
#include "state/ProfileFiles.h"

#include "files/WholeWrite.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
/** A profile file's bytes, as every reader of them reads them (ProfileFileCache). */
constexpr FileReadRules profileFileRules { static_cast<std::uint64_t> (ProfileRepository::sizeLimit - 1),
    SymbolicLinks::refuse };

// Lets a failing branch be one return statement that both records the sentence and returns false.
bool failed (juce::String& error, const juce::String& message)
{
    error = message;
    return false;
}

// Closes the descriptor on every early return so none is leaked. The result of close is ignored,
// because an error is already being reported.
bool closedAfter (int descriptor, juce::String& error, const juce::String& message)
{
    ::close (descriptor);
    return failed (error, message);
}

// The same as failed, for functions returning an optional: std::nullopt_t converts to an empty
// optional of any type.
std::nullopt_t failWith (juce::String& error, const juce::String& message)
{
    error = message;
    return std::nullopt;
}

std::optional<struct stat> statusWithin (const FolderLock& lock, const std::string& name)
{
    struct stat status
    {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, not its target, so a link to a regular file is
    // not a regular file here. Any fstatat failure, not only a missing entry, gives nothing.
    if (::fstatat (lock.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return status;
}
} // namespace

std::string temporaryNameBeside (const juce::File& target, const char* purpose)
{
    // Gives, for example, "<target name>.recovery.<32 digits>.tmp". The fresh random UUID keeps
    // two temporaries of the same target and purpose apart, and profileUuidOfTemporaryName parses
    // exactly this shape back.
    return (target.getFileName() + "." + purpose + "." + juce::Uuid().toString() + ".tmp").toStdString();
}

std::string entryNameOf (const juce::File& file) { return file.getFileName().toStdString(); }

// A dangling link still counts as existing, because the entry itself is examined and not its
// target.
bool existsWithin (const FolderLock& lock, const std::string& name) { return statusWithin (lock, name).has_value(); }

bool isRegularFileWithin (const FolderLock& lock, const std::string& name)
{
    const auto status = statusWithin (lock, name);
    return status.has_value() && S_ISREG (status->st_mode);
}

ProfileFiles::ProfileFiles (const juce::File& directoryToUse,
    const std::function<bool (ProfileRepositoryFailurePoint)>& injectedFailure, ProfileFileCache& cacheToUse)
    : directory (directoryToUse)
    , cache (cacheToUse)
    , injected (injectedFailure)
{}

ProfileFileRead ProfileFiles::read (const juce::File& file, ProfileFileNeed need) const
{
    return cache.read (file, need);
}

bool ProfileFiles::failsAt (ProfileRepositoryFailurePoint point) const
{
    // With no callback installed, no failure point ever fires.
    return injected != nullptr && injected (point);
}

bool ProfileFiles::writeTemporary (const FolderLock& lock, const std::string& name, std::string_view bytes,
    TemporaryPoints points, juce::String& error) const
{
    // createTemporary has already set error when it returns a negative descriptor.
    const auto descriptor = createTemporary (lock, name, error);
    if (descriptor < 0)
        return false;
    if (failsAt (points.write))
        return closedAfter (descriptor, error, "The profile temporary file could not be written.");
    // notWritten(errno) is evaluated as an argument before closedAfter calls close, so the errno
    // reported is the one from the write.
    if (! writeWhole (descriptor, bytes))
        return closedAfter (descriptor, error, notWritten (errno));
    return flushedAndClosed (descriptor, points, error);
}

bool ProfileFiles::copyIntoTemporary (const FolderLock& lock, const juce::File& source, const std::string& name,
    TemporaryPoints points, ContentDigest& copied, juce::String& error) const
{
    const auto descriptor = createTemporary (lock, name, error);
    if (descriptor < 0)
        return false;
    if (failsAt (points.write))
        return closedAfter (descriptor, error, "The profile temporary file could not be written.");
    ContentDigest::Builder digest;
    // Only the first write error is kept. Later pieces are still digested but no longer written,
    // so the read runs to its end.
    int writeError = 0;
    // profileFileRules caps the size at one below sizeLimit and refuses symbolic links, as every
    // profile read does.
    const auto read = cache.operationsInUse().readWholeFileInPieces (
        source.getFullPathName().toStdString(), profileFileRules, [&] (std::string_view piece) {
            digest.add (piece);
            if (writeError == 0 && ! writeWhole (descriptor, piece))
                writeError = errno;
        });
    // A failed read is reported ahead of any write error.
    if (! read.wasRead())
        return closedAfter (
            descriptor, error, "The profile file could not be read completely. " + juce::String (read.describe()));
    if (writeError != 0)
        return closedAfter (descriptor, error, notWritten (writeError));
    // Set only when both the read and the writes succeeded; the caller compares it with the digest
    // judged earlier to catch a source that changed since then.
    copied = digest.digest();
    return flushedAndClosed (descriptor, points, error);
}

bool ProfileFiles::rereadsExactly (
    const juce::File& temporary, const ContentDigest& expected, TemporaryPoints points, juce::String& error) const
{
    // The reopen point reports the same sentence a missing or linked temporary would.
    if (failsAt (points.reopen))
        return failed (error, "The profile file is missing or is a symbolic link.");
    ContentDigest reread;
    // Only a digest is taken, never a decode, under the same size and link rules.
    const auto read =
        cache.operationsInUse().digestWholeFile (temporary.getFullPathName().toStdString(), profileFileRules, reread);
    if (! read.wasRead())
        return failed (error,
            read.refusal == FileReadRefusal::missing || read.refusal == FileReadRefusal::symbolicLink
                ? juce::String ("The profile file is missing or is a symbolic link.")
                : "The profile file could not be read completely. " + juce::String (read.describe()));
    if (! (reread == expected))
        return failed (error, "The reread profile temporary file is not exact.");
    return true;
}

std::optional<juce::File> ProfileFiles::quarantine (
    const FolderLock& lock, const std::string& name, juce::String& error) const
{
    // Cleared so the caller can tell an absent entry (nothing, no error) from a failure (nothing,
    // error set).
    error.clear();
    if (! existsWithin (lock, name))
        return std::nullopt;

    const auto* const folderName = ProfileRepository::quarantineFolderName;
    // A link is refused here; a link that appears before openat is still caught by O_NOFOLLOW,
    // which fails with ELOOP.
    if (const auto status = statusWithin (lock, folderName); status.has_value() && S_ISLNK (status->st_mode))
        return failWith (error, "The profile quarantine path is a symbolic link.");
    // EEXIST is accepted because the folder remains after earlier quarantines; the process umask
    // reduces 0777.
    if (::mkdirat (lock.descriptor(), folderName, 0777) != 0 && errno != EEXIST)
        return failWith (error,
            "The profile quarantine folder could not be created (" + juce::String (std::strerror (errno)) + ").");
    const auto folder = ::openat (lock.descriptor(), folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return failWith (error,
            errno == ELOOP
                ? juce::String ("The profile quarantine path is a symbolic link.")
                : "The profile quarantine folder could not be opened (" + juce::String (std::strerror (errno)) + ").");

    // "<name>.<32 digits>.quarantined" is the shape ProfileQuarantine parses back; the random part
    // keeps repeated quarantines of one name apart.
    const auto destination = name + "." + juce::Uuid().toString().toStdString() + ".quarantined";
    // Moves between two directory descriptors, so no path is resolved. The folder descriptor is
    // closed whether or not the rename worked.
    const auto moved = ::renameat (lock.descriptor(), name.c_str(), folder, destination.c_str()) == 0;
    ::close (folder);
    if (! moved)
        return failWith (error, "A profile artifact could not be moved to quarantine.");

    cache.forget (directory.getChildFile (juce::String (name))); // nothing asks for the path again to find it gone
    // The returned path is built from the directory's path, not from the lock.
    return directory.getChildFile (folderName).getChildFile (juce::String (destination));
}

int ProfileFiles::createTemporary (const FolderLock& lock, const std::string& name, juce::String& error) const
{
    // A leftover entry of the same name must go first, or O_EXCL would make the create fail with
    // EEXIST.
    if (existsWithin (lock, name) && ! lock.removeWithin (name))
    {
        error = "A stale profile temporary file could not be removed.";
        return -1;
    }
    const auto descriptor =
        ::openat (lock.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        error = notWritten (errno);
    return descriptor;
}

bool ProfileFiles::flushedAndClosed (int descriptor, TemporaryPoints points, juce::String& error) const
{
    // The flush point is checked before fsync, so an injected failure leaves the data unflushed,
    // as a real one would.
    if (failsAt (points.flush))
        return closedAfter (descriptor, error, "The profile temporary file could not be flushed to disk.");
    // Forced to disk before it is renamed into place.
    if (::fsync (descriptor) != 0)
        return closedAfter (descriptor, error, notWritten (errno));
    // close can report a deferred write error, so its failure fails the write too. The descriptor
    // is not closed a second time.
    if (::close (descriptor) != 0)
        return failed (error, notWritten (errno));
    return true;
}

/** The system's failure as a sentence that names the folder: its own words alone ("Permission
    denied", "No space left on device") do not say where. */
juce::String ProfileFiles::notWritten (int errorNumber) const
{
    return "The preset could not be written into the folder \"" + directory.getFullPathName() + "\" (" +
        juce::String (std::strerror (errorNumber)) + ").";
}

} // namespace audio_quorvelin
