#include "hosting/DeadMansPedalClaim.h"

#include "files/SafeFileRead.h"
#include "files/WholeWrite.h"
#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
const std::string claimSuffix = ".claim";
/** A claim's file while it is made, before it is locked and holds its line: readings pass over
    it, as earlier versions do, since its name does not end like a claim's. */
const std::string temporaryEnding = ".new";
const std::string temporarySuffix = claimSuffix + temporaryEnding;
/** More claim files than live scans ever make, and more files than the pedal's folder holds
    (the cache, the pedal, the presets' folder): what lies past either is not looked at, so a
    folder stuffed with files costs a bounded reading. Lines that claims past them would have
    named read as crash records. Temporaries count among the claim files. */
constexpr std::size_t maximumClaimFiles = 4096;
constexpr std::size_t maximumFolderEntries = 65536;
/** A claim holds one candidate's path or identifier: paths end far below this. */
constexpr std::size_t maximumClaimBytes = 64 * 1024;
/** How often a reading tries to see the pedal and its claims at one moment while writers that
    went on without the pedal's lock change the pedal under it: each change takes a flushed
    write, far longer than a reading, so a few tries see one moment unless a crowd writes. */
constexpr int maximumReadingAttempts = 8;

struct ClaimFile
{
    std::filesystem::path path;
    juce::String line;
    bool underWay = false; // its lock is held: the scan that made it goes on
};

/** The files beside the pedal that belong to claims. */
struct ClaimsBeside
{
    std::vector<ClaimFile> claims;
    std::vector<std::filesystem::path> leftTemporaries; // unlocked: their process died making its claim
};

std::string claimPrefix (const juce::File& pedal) { return pedal.getFileName().toStdString() + "."; }

std::filesystem::path claimFolder (const juce::File& pedal)
{
    return pedal.getParentDirectory().getFullPathName().toStdString();
}

bool hasPrefixAndSuffix (const std::string& name, const std::string& prefix, const std::string& suffix)
{
    return name.size() > prefix.size() + suffix.size() && name.starts_with (prefix) && name.ends_with (suffix);
}

/** Whether another open file description holds `descriptor`'s file locked: a shared lock of
    its own is tried, and taken when nobody holds it (closing the descriptor lets go of it). */
bool lockedByAnother (int descriptor)
{
    int locked;
    do
        locked = ::flock (descriptor, LOCK_SH | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked != 0 && errno == EWOULDBLOCK;
}

/** Whether the open file has no name left: its holder removed it. */
bool removedSinceOpened (int descriptor)
{
    struct stat status
    {};
    return ::fstat (descriptor, &status) != 0 || status.st_nlink == 0;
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
    const auto held = lockedByAnother (descriptor);
    // A claim ends by removing its file before it lets go of the lock, once its line is out:
    // a file found removed names nothing, even where its lock was had after it was let go.
    const auto ended = removedSinceOpened (descriptor);
    ::close (descriptor);
    if (ended)
        return std::nullopt;
    return ClaimFile { path, line->trim(), held };
}

/** Whether the temporary is one a process left when it died making its claim: no lock held. */
bool isLeftTemporary (const std::filesystem::path& path)
{
    const auto descriptor = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status
    {};
    const auto left = ::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && ! lockedByAnother (descriptor);
    ::close (descriptor);
    return left;
}

/** The claim files and temporaries beside the pedal. */
ClaimsBeside listClaims (const juce::File& pedal)
{
    ClaimsBeside beside;
    const auto prefix = claimPrefix (pedal);
    std::error_code error;
    std::size_t entriesSeen = 0, claimsSeen = 0;
    for (std::filesystem::directory_iterator entries (claimFolder (pedal), error), end; ! error && entries != end;
         entries.increment (error))
    {
        if (++entriesSeen > maximumFolderEntries)
            break;
        const auto name = entries->path().filename().string();
        const auto isClaim = hasPrefixAndSuffix (name, prefix, claimSuffix);
        const auto isTemporary = hasPrefixAndSuffix (name, prefix, temporarySuffix);
        if (! isClaim && ! isTemporary)
            continue;
        if (++claimsSeen > maximumClaimFiles)
            break;
        if (isTemporary && isLeftTemporary (entries->path()))
            beside.leftTemporaries.push_back (entries->path());
        else if (auto claim = isClaim ? examineClaim (entries->path()) : std::nullopt)
            beside.claims.push_back (std::move (*claim));
    }
    return beside;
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

/** Removes every unlocked claim file that no scan under way shares a line with, and the
    temporaries left behind. Such a claim file serves only as long as another claim on its line
    is held: it tells that claim's end that a scan of the same candidate ended without an answer,
    so the line must stay. Otherwise the line, if still in the pedal, is a crash record by
    itself. Only under the pedal's lock: without it, a claim being made or a reading being
    taken by another could lose what it relies on; nor once the lock file was removed or replaced,
    since another may then hold the new one while it makes a claim. */
void removeSpentClaims (const DeadMansPedalLock& held, const ClaimsBeside& beside)
{
    if (! held.stillHeld())
        return;
    const auto underWay = underWayLines (beside.claims);
    for (const auto& claim : beside.claims)
        if (! claim.underWay && underWay.count (claim.line) == 0)
            ::unlink (claim.path.c_str());
    for (const auto& temporary : beside.leftTemporaries)
        ::unlink (temporary.c_str());
}

/** Gives the file `from` the name `to`, unless a file has that name: 0, or why not (errno). */
int nameWithoutReplacing (const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without that rename (NFS): a second name, which is never made over
    // another file, then the first name goes.
    if (::link (from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink (from.c_str());
    return 0;
}

/** The pedal held open without being read (O_PATH), so that the file it is stays that file,
    its number not handed to another, while a reading looks at the claims: whether the pedal's
    path still names it then tells whether the pedal changed meanwhile. Each change of the
    pedal puts a new file in its place. */
class PinnedPedal
{
public:
    explicit PinnedPedal (const juce::File& pedal)
        : path (pedal.getFullPathName().toStdString())
        , descriptor (::open (path.c_str(), O_PATH | O_CLOEXEC))
    {}
    ~PinnedPedal()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    PinnedPedal (const PinnedPedal&) = delete;
    PinnedPedal& operator= (const PinnedPedal&) = delete;

    bool unchanged() const
    {
        struct stat now
        {};
        const auto there = ::stat (path.c_str(), &now) == 0;
        if (descriptor < 0)
            return ! there; // missing then and now
        struct stat then
        {};
        return there && ::fstat (descriptor, &then) == 0 && then.st_dev == now.st_dev && then.st_ino == now.st_ino;
    }

private:
    std::string path;
    int descriptor;
};

/** The pedal's lines and the claims beside it. */
struct PedalReading
{
    DeadMansPedalContents contents;
    ClaimsBeside beside;
    bool atOneMoment = true; // the pedal was the same from its reading until its claims were seen
};

/** Reads the pedal, then its claims. Under the pedal's lock nothing changes between the two;
    without it (the lock's holder stuck) a line read may have left the pedal, and its claim been
    let go, before the claims are looked at: the claim would be missed and the line taken for a
    crash. So the reading is taken again while the pedal changed meanwhile. */
PedalReading readPedalAndClaims (const juce::File& pedal, FileReplacementOperations& operations)
{
    PedalReading reading;
    for (int attempt = 0; attempt < maximumReadingAttempts; ++attempt)
    {
        const PinnedPedal pinned (pedal);
        reading.contents = readDeadMansPedalContents (pedal, operations);
        if (! reading.contents.lines.has_value())
            return reading;
        reading.beside = listClaims (pedal);
        if (pinned.unchanged())
            return reading;
    }
    reading.atOneMoment = false;
    return reading;
}

/** Makes this process's claim file for `line`, locked before it has its name; its descriptor,
    or -1 where none could be made (no folder, no locks on this file system). Under the pedal's
    lock. */
int createClaimFile (const juce::File& pedal, const juce::String& line, std::filesystem::path& made,
    const std::function<void (DeadMansPedalClaimStep)>& afterStep)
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
        const auto temporary = claimFolder (pedal) / (name + temporaryEnding);
        const auto descriptor = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return -1;
        }
        afterStep (DeadMansPedalClaimStep::temporaryMade);
        if (::flock (descriptor, LOCK_EX | LOCK_NB) != 0 || ! writeWhole (descriptor, bytes))
        {
            ::unlink (temporary.c_str());
            ::close (descriptor);
            return -1;
        }
        afterStep (DeadMansPedalClaimStep::temporaryLocked);
        // A name taken meanwhile (a dead process's file), or the temporary removed, before it
        // was locked, by a reset that went on without the pedal's lock: another name is tried.
        const auto named = nameWithoutReplacing (temporary, path);
        if (named != 0)
        {
            ::unlink (temporary.c_str());
            ::close (descriptor);
            if (named == EEXIST || named == ENOENT)
                continue;
            return -1;
        }
        afterStep (DeadMansPedalClaimStep::claimInPlace);
        made = path;
        return descriptor;
    }
    return -1;
}
} // namespace

DeadMansPedalClaim::DeadMansPedalClaim (const juce::File& pedalFile, const juce::String& fileOrIdentifier,
    FileReplacementOperations& fileOperations, std::function<void (DeadMansPedalClaimStep)> afterEachStep)
    : pedal (pedalFile)
    , line (fileOrIdentifier.trim())
    , operations (fileOperations)
    , afterStep (afterEachStep ? std::move (afterEachStep) : [] (DeadMansPedalClaimStep) {})
{
    if (pedal.getFullPathName().isEmpty() || line.isEmpty())
    {
        ended = true;
        return;
    }
    const DeadMansPedalLock held (pedal, true);
    descriptor = createClaimFile (pedal, line, claimFile, afterStep);
    addDeadMansPedalEntry (held, pedal, line, operations);
    afterStep (DeadMansPedalClaimStep::lineAdded);
}

DeadMansPedalClaim::~DeadMansPedalClaim() { leaveAsCrashRecord(); }

bool DeadMansPedalClaim::takeOut()
{
    if (ended)
        return true;
    ended = true;
    const DeadMansPedalLock held (pedal, false);
    auto others = listClaims (pedal);
    std::erase_if (others.claims, [this] (const ClaimFile& claim) { return claim.path == claimFile; });
    const auto namedElsewhere = std::any_of (
        others.claims.begin(), others.claims.end(), [this] (const ClaimFile& claim) { return claim.line == line; });
    const auto rewritten = namedElsewhere || removeDeadMansPedalEntry (held, pedal, line, operations);
    afterStep (DeadMansPedalClaimStep::lineTakenOut);
    // The claim goes last, its file before its lock: until the line is out every reader finds
    // the claim held, and a reader that opened the file just before it went finds it removed.
    if (descriptor >= 0)
    {
        ::unlink (claimFile.c_str());
        afterStep (DeadMansPedalClaimStep::claimFileRemoved);
        ::close (descriptor);
        descriptor = -1;
        afterStep (DeadMansPedalClaimStep::claimReleased);
    }
    removeSpentClaims (held, others);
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
    removeSpentClaims (held, listClaims (pedal));
}

DeadMansPedalLines readDeadMansPedalLines (const juce::File& pedal, FileReplacementOperations& operations)
{
    if (pedal.getFullPathName().isEmpty())
        return {};
    const DeadMansPedalLock held (pedal, false);
    const auto reading = readPedalAndClaims (pedal, operations);
    if (! reading.contents.lines.has_value())
        return { {}, {}, reading.contents.problem };
    if (! reading.atOneMoment)
        return { {}, *reading.contents.lines, {} };

    const auto& claims = reading.beside.claims;
    const auto underWay = underWayLines (claims);
    std::set<juce::String> endedWithoutAnswer;
    for (const auto& claim : claims)
        if (! claim.underWay)
            endedWithoutAnswer.insert (claim.line);

    DeadMansPedalLines sorted;
    for (const auto& line : *reading.contents.lines)
        (underWay.count (line) != 0 && endedWithoutAnswer.count (line) == 0 ? sorted.underWay : sorted.crashed)
            .add (line);
    removeSpentClaims (held, reading.beside);
    return sorted;
}

bool resetDeadMansPedal (const juce::File& pedal, FileReplacementOperations& operations)
{
    if (pedal.getFullPathName().isEmpty())
        return true;
    const DeadMansPedalLock held (pedal, false);
    const auto beside = listClaims (pedal);
    const auto underWay = underWayLines (beside.claims);
    for (const auto& claim : beside.claims)
        if (! claim.underWay)
            ::unlink (claim.path.c_str());
    for (const auto& temporary : beside.leftTemporaries)
        ::unlink (temporary.c_str());
    // A pedal that cannot be read holds nothing that can be told apart: it goes whole.
    if (! readDeadMansPedalContents (pedal, operations).lines.has_value())
        return ! pedal.exists() || pedal.deleteFile();
    return changeDeadMansPedal (
        held, pedal,
        [&] (juce::StringArray& lines) {
            juce::StringArray kept;
            for (const auto& line : lines)
                if (underWay.count (line) != 0)
                    kept.add (line);
            lines = kept;
        },
        PedalWithoutLines::removed, operations);
}

} // namespace audio_quorvelin
