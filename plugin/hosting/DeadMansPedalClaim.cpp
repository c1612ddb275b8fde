#include "hosting/DeadMansPedalClaim.h"

#include "files/SafeFileRead.h"
#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
const std::string claimSuffix = ".claim";
/** More claim files than live scans ever make, and more files than the pedal's folder holds
    (the cache, the pedal, the presets' folder): what lies past either is not looked at, so a
    folder stuffed with files costs a bounded reading. Lines that claims past them would have
    named read as crash records. */
constexpr std::size_t maximumClaimFiles = 4096;
constexpr std::size_t maximumFolderEntries = 65536;
/** A claim holds one candidate's path or identifier: paths end far below this. */
constexpr std::size_t maximumClaimBytes = 64 * 1024;

struct ClaimFile
{
    std::filesystem::path path;
    juce::String line;
    bool underWay = false; // its lock is held: the scan that made it goes on
};

std::string claimPrefix (const juce::File& pedal) { return pedal.getFileName().toStdString() + "."; }

std::filesystem::path claimFolder (const juce::File& pedal)
{
    return pedal.getParentDirectory().getFullPathName().toStdString();
}

bool isClaimName (const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() + claimSuffix.size() && name.starts_with (prefix) &&
        name.ends_with (claimSuffix);
}

bool writeAll (int descriptor, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size())
    {
        const auto n = ::write (descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t> (n);
    }
    return true;
}

/** Looks at one claim file: which line it names and whether its lock is held. What is not a
    claim of ours (not a regular file, a link, too large, not UTF-8) is none. A lock this reading
    can take tells that the claim's holder is gone, or ended it without an answer; one it cannot
    take, that the holder's scan goes on. */
std::optional<ClaimFile> examineClaim (const std::filesystem::path& path)
{
    std::string bytes;
    if (! readFileSafely (path, { maximumClaimBytes, SymbolicLinks::refuse }, bytes).wasRead())
        return std::nullopt;
    const auto line = stringFromUntrustedUtf8 (bytes);
    if (! line.has_value())
        return std::nullopt;
    // A descriptor of its own: closing it lets go of the lock it took, and of nothing else.
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    int locked;
    do
        locked = ::flock (descriptor, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    const auto held = locked != 0 && errno == EWOULDBLOCK;
    ::close (descriptor);
    return ClaimFile { path, line->trim(), held };
}

/** The claim files beside the pedal. Under the pedal's lock. */
std::vector<ClaimFile> listClaims (const juce::File& pedal)
{
    std::vector<ClaimFile> claims;
    const auto prefix = claimPrefix (pedal);
    std::error_code error;
    std::size_t entriesSeen = 0, claimsSeen = 0;
    for (std::filesystem::directory_iterator entries (claimFolder (pedal), error), end; ! error && entries != end;
         entries.increment (error))
    {
        if (++entriesSeen > maximumFolderEntries)
            break;
        const auto name = entries->path().filename();
        if (! isClaimName (name.string(), prefix))
            continue;
        if (++claimsSeen > maximumClaimFiles)
            break;
        if (auto claim = examineClaim (entries->path()))
            claims.push_back (std::move (*claim));
    }
    return claims;
}

/** The lines of the claims whose lock is held: scans under way. */
std::set<juce::String> underWayLines (const std::vector<ClaimFile>& claims)
{
    std::set<juce::String> lines;
    for (const auto& claim : claims)
        if (claim.underWay)
            lines.insert (claim.line);
    return lines;
}

/** Removes every unlocked claim file that no scan under way shares a line with. Such a file
    serves only as long as another claim on its line is held: it tells that claim's end that a
    scan of the same candidate ended without an answer, so the line must stay. Otherwise the
    line, if still in the pedal, is a crash record by itself. Under the pedal's lock. */
void removeSpentClaims (const std::vector<ClaimFile>& claims)
{
    const auto underWay = underWayLines (claims);
    for (const auto& claim : claims)
        if (! claim.underWay && underWay.count (claim.line) == 0)
            ::unlink (claim.path.c_str());
}

/** Makes this process's claim file for `line`, locked; its descriptor, or -1 where none could be
    made (no folder, no locks on this file system). Under the pedal's lock. */
int createClaimFile (const juce::File& pedal, const juce::String& line, std::filesystem::path& made)
{
    static std::atomic<std::uint64_t> counter { 0 };
    const auto bytes = line.toStdString();
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        // The name need only differ from every claim file there: one a process of the same id
        // left behind is skipped.
        const auto name = claimPrefix (pedal) + std::to_string (::getpid()) + "-" +
            std::to_string (counter.fetch_add (1, std::memory_order_relaxed)) + claimSuffix;
        const auto path = claimFolder (pedal) / name;
        const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return -1;
        }
        if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0 || ! writeAll (descriptor, bytes))
        {
            ::unlink (path.c_str());
            ::close (descriptor);
            return -1;
        }
        made = path;
        return descriptor;
    }
    return -1;
}
} // namespace

DeadMansPedalClaim::DeadMansPedalClaim (
    const juce::File& pedalFile, const juce::String& fileOrIdentifier, FileReplacementOperations& fileOperations)
    : pedal (pedalFile)
    , line (fileOrIdentifier.trim())
    , operations (fileOperations)
{
    if (pedal.getFullPathName().isEmpty() || line.isEmpty())
    {
        ended = true;
        return;
    }
    const DeadMansPedalLock held (pedal, true);
    descriptor = createClaimFile (pedal, line, claimFile);
    addDeadMansPedalEntry (held, pedal, line, operations);
}

DeadMansPedalClaim::~DeadMansPedalClaim() { leaveAsCrashRecord(); }

bool DeadMansPedalClaim::takeOut()
{
    if (ended)
        return true;
    ended = true;
    const DeadMansPedalLock held (pedal, false);
    if (descriptor >= 0)
    {
        ::unlink (claimFile.c_str());
        ::close (descriptor);
        descriptor = -1;
    }
    const auto others = listClaims (pedal);
    const auto namedElsewhere =
        std::any_of (others.begin(), others.end(), [this] (const ClaimFile& claim) { return claim.line == line; });
    const auto rewritten = namedElsewhere || removeDeadMansPedalEntry (held, pedal, line, operations);
    removeSpentClaims (others);
    return rewritten;
}

void DeadMansPedalClaim::leaveAsCrashRecord()
{
    if (ended)
        return;
    ended = true;
    if (descriptor < 0)
        return;
    const DeadMansPedalLock held (pedal, false);
    // The line stays. The lock goes with the descriptor; the file stays only while another
    // scan of the candidate goes on, so that the other scan, answered or not, keeps the line.
    ::close (descriptor);
    descriptor = -1;
    removeSpentClaims (listClaims (pedal));
}

DeadMansPedalLines readDeadMansPedalLines (const juce::File& pedal, FileReplacementOperations& operations)
{
    if (pedal.getFullPathName().isEmpty())
        return {};
    const DeadMansPedalLock held (pedal, false);
    const auto contents = readDeadMansPedalContents (pedal, operations);
    if (! contents.lines.has_value())
        return { {}, {}, contents.problem };

    const auto claims = listClaims (pedal);
    const auto underWay = underWayLines (claims);
    std::set<juce::String> endedWithoutAnswer;
    for (const auto& claim : claims)
        if (! claim.underWay)
            endedWithoutAnswer.insert (claim.line);

    DeadMansPedalLines sorted;
    for (const auto& line : *contents.lines)
        (underWay.count (line) != 0 && endedWithoutAnswer.count (line) == 0 ? sorted.underWay : sorted.crashed)
            .add (line);
    removeSpentClaims (claims);
    return sorted;
}

bool resetDeadMansPedal (const juce::File& pedal, FileReplacementOperations& operations)
{
    if (pedal.getFullPathName().isEmpty())
        return true;
    const DeadMansPedalLock held (pedal, false);
    const auto claims = listClaims (pedal);
    const auto underWay = underWayLines (claims);
    for (const auto& claim : claims)
        if (! claim.underWay)
            ::unlink (claim.path.c_str());
    juce::StringArray kept;
    if (const auto lines = readDeadMansPedalContents (pedal, operations).lines)
        for (const auto& line : *lines)
            if (underWay.count (line) != 0)
                kept.add (line);
    if (kept.isEmpty())
        return ! pedal.exists() || pedal.deleteFile();
    return writeDeadMansPedal (pedal, kept, operations);
}

} // namespace audio_quorvelin
