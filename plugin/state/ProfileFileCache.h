#pragma once

#include "files/AtomicFileReplacement.h"
#include "files/ContentDigest.h"
#include "files/FileIdentity.h"
#include "state/ProfileFileHeader.h"
#include "state/RoutingPreset.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace audio_quorvelin
{

/** Why a profile file is not a valid preset here: damaged, or only not readable by this version
    or this user, which is no damage. A file that is not damaged is the user's save as it is: it
    is never moved, replaced from its backup or written over. */
enum class ProfileFileFault
{
    none, // a valid preset
    damaged, // no preset this version could ever read: malformed, cut short, too large, not a file
    laterVersion, // a preset of a later schema, saved by a later version
    notPermitted, // the file may not be read by this user (its mode, another owner)
    notRead // reading it failed (an input/output error)
};

/** Whether a file with this fault is the user's save as it is, only unreadable here. */
constexpr bool isKeptAsItIs (ProfileFileFault fault)
{
    return fault == ProfileFileFault::laterVersion || fault == ProfileFileFault::notPermitted ||
        fault == ProfileFileFault::notRead;
}

/** What reading one profile file validated showed. */
struct ProfileFileRead
{
    /** The file's preset when it holds a valid one. Shared: every copy made from it shares its
        hosted state's bytes. Null when the file is not valid, and may be null for a valid file
        when only the verdict was asked for. */
    std::shared_ptr<const RoutingPreset> preset;
    std::optional<juce::Uuid> profileUuid; // the valid preset's UUID; nothing when not valid
    juce::String error; // why not, when not valid
    std::optional<FileIdentity> identity; // the file whose bytes these are; nothing when not read whole
    std::optional<ContentDigest> content; // those bytes in brief; nothing when not read whole
    ProfileFileFault fault = ProfileFileFault::none; // what kind of failure, when not valid
};

/** What a caller needs of a profile file: the preset itself, or only whether it is a valid
    preset and of which UUID. */
enum class ProfileFileNeed
{
    preset,
    verdict
};

/** A preset this cache holds for a file, with the digest of the bytes it was decoded from. */
struct HeldProfile
{
    std::shared_ptr<const RoutingPreset> preset;
    ContentDigest content;
};

/** What a look at a profile file found without decoding it (ProfileFileCache::look). */
struct ProfileFileLook
{
    std::optional<ProfileFileHeader> header; // nothing when it is no preset, missing or unreadable
    std::optional<HeldProfile> held; // the preset decoded of the file as it is, while one is held
    std::uint64_t size = 0; // the file's size
    /** Why there is no header, when it is known: the fault recorded of the file as it is (a
        later version's preset), or why its first bytes could not be read (no permission). */
    ProfileFileFault fault = ProfileFileFault::none;
};

/** The profile files of the process as last read and decoded, so that a file is decoded once
    per change of its bytes, whichever repository (plug-in instance) asks, and a preset is held
    once: every repository is handed the same decoded preset, and copies of it share its hosted
    state.

    When a file is not read again. Each read records the FileIdentity (device, inode, size,
    modification and change time) that the open descriptor showed before the first byte was
    read, and the bytes' ContentDigest; a later look finds the file unchanged while the path
    shows that same identity. Any change of the bytes shows another identity (see FileIdentity),
    with one exception: a change of the same size within the same tick of the file system's
    clock as the change before it (ticks of up to 2 s on some file systems). So an identity is
    trusted only when the file's last change came at least settleTime before the read began:
    every change after that gets a later change time.

    When a file is not decoded again. A file whose identity is not trusted (it changed moments
    before it was read, or it shows another identity) is read again, and decoded only when its
    bytes differ from those recorded: bytes with the recorded digest hand back the verdict and
    the preset already held. A file that still shows the identity recorded is only digested as
    it is read, never held whole (a large preset costs the read, not its memory). So a preset
    another instance has just saved is decoded once, not at every look until it has settled,
    and a file replaced by the same bytes is not decoded at all.

    Against the repository's own writes this is safe by construction: every new content, of a
    canonical file, a ".bak" or a file restored from its backup, is a new file (a new inode)
    renamed into place, and a rename changes the path's identity; a file moved to Quarantine
    leaves its path, and its record is dropped when the path is found empty. A file the
    repository has just committed is noted (noteWritten) with the digest of the bytes it read
    back before the rename, but not trusted, the rename being a change of its own: its bytes are
    digested at each look until it has settled, and never decoded again. Temporaries are
    always read and decoded from disk (readAnew), since reading them back is the check.

    The decoded preset is held weakly: only as long as someone (a repository listing it) holds
    it, after which it is decoded again when asked for; what is recorded of a file besides is
    small (its verdict, the failure sentence and the digest), so a valid ".bak" or a corrupt
    file is not read again either while it is unchanged.

    Headers and digests. What a file's first element says (ProfileFileHeader: its UUID, name and
    modification time) and the digest of its bytes are had without decoding it, and without
    waiting for any other thread: look() reads the file's first bytes only (a few KB), and only
    when the file shows another identity than the one recorded or one not yet trusted;
    contentOf() digests the file, or takes the digest recorded for a trusted identity. So the
    repository checks a name or the bytes an overwrite was made from while it holds the
    folder's lock, and the message thread lists what another instance saved, at the cost of a
    few bytes per changed file whatever their size.

    Threads. Any thread may use it (the instances of a process open and list their folders on
    threads of their own, possibly at once). A file is read whole by one thread at a time: a
    thread that asks read() for a file another thread is reading waits for that read and is then
    handed what it recorded, so two instances opening one folder together read and hold each
    file once. look() and contentOf() never wait for such a read. Reads and decodes
    run outside the lock that guards the records. Blocks on disk I/O: never a realtime thread. */
class ProfileFileCache
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /** How long after its last change a file's identity is trusted to show any later change. */
    static constexpr std::chrono::seconds settleTime { 2 };

    /** Reads through `operations` (a test counts or fails reads there); `clock` tells the
        present (the system clock when empty). */
    explicit ProfileFileCache (
        FileReplacementOperations& operations = FileReplacementOperations::standard(), Clock clock = {});

    /** The one every repository of the process shares. */
    static ProfileFileCache& shared();

    /** The file read validated. When the file is unchanged since it was read here, no byte is
        read: its verdict, and its preset while it is still held, are handed back. */
    ProfileFileRead read (const juce::File& file, ProfileFileNeed need = ProfileFileNeed::preset);

    /** The digest of the file's bytes as they are now, without decoding them and without
        waiting for another thread's read: what is recorded while the file shows a trusted
        identity, else digested as it is read from disk; nothing when it cannot be read. */
    std::optional<ContentDigest> contentOf (const juce::File& file);

    /** The file looked at without decoding it, and without waiting for another thread's read:
        - its header, as recorded while the file shows a trusted identity, else read from the
          file's first bytes; nothing when the file is not a preset (as far as its header, or a
          decoding of its bytes, tells), missing or unreadable;
        - the preset held for the file as it is now (the identity recorded when it was decoded,
          trusted or not: the header says whether it is still the file's), with its digest. */
    ProfileFileLook look (const juce::File& file);
    /** look() of the file at the full path `path`. */
    ProfileFileLook look (const std::string& path);

    /** The header the file's first bytes hold now, read whatever is recorded of the file: the
        name of a preset this version cannot decode (a later version's) is still there. Nothing
        when the file cannot be read or its first element is no preset's. */
    std::optional<ProfileFileHeader> readHeaderOf (const juce::File& file)
    {
        ProfileFileFault fault;
        return readHeader (file.getFullPathName().toStdString(), fault);
    }

    /** The file operations reads go through (a test's, or the real file system). */
    FileReplacementOperations& operationsInUse() const noexcept { return operations; }

    /** The file read validated from disk whatever is recorded (a temporary just written, to be
        compared with what was meant); nothing is recorded. */
    ProfileFileRead readAnew (const juce::File& file);

    /** Records that `file`, just put in place, holds `preset`, decoded from bytes of digest
        `content` (it was read back before the rename). Not trusted, since the file has only
        just changed; but a read that finds those bytes in it hands back this preset undecoded,
        so that it is decoded once and its hosted state held once. */
    void noteWritten (
        const juce::File& file, std::shared_ptr<const RoutingPreset> preset, const ContentDigest& content);

    /** Drops what is recorded of the file (it was removed). */
    void forget (const juce::File& file);

    /** How many times bytes have been decoded into a preset, temporaries included: what this
        cache exists to keep down (for tests and benchmarks). */
    std::uint64_t decodedFiles() const noexcept { return decodes.load(); }

private:
    struct Record
    {
        FileIdentity identity;
        bool trusted = false;
        std::optional<ContentDigest> content; // when read whole
        bool decoded = false; // profileUuid and error say what the bytes of `content` are
        std::optional<juce::Uuid> profileUuid;
        juce::String error;
        ProfileFileFault fault = ProfileFileFault::none;
        std::weak_ptr<const RoutingPreset> preset;
        std::optional<ProfileFileHeader> header; // when decoded as a preset, or read alone
        bool headerTrusted = false; // read at least settleTime after the identity's last change
    };

    /** The path claimed by one reading thread: others that ask for it wait until it is let go. */
    class ReadingClaim
    {
    public:
        ReadingClaim (ProfileFileCache& cache, const std::string& path);
        ~ReadingClaim();
        ReadingClaim (const ReadingClaim&) = delete;
        ReadingClaim& operator= (const ReadingClaim&) = delete;

    private:
        ProfileFileCache& cache;
        const std::string& path;
    };

    /** What is recorded of the file, when it stands for the file without a read: the path shows
        the identity recorded, and that identity is trusted. */
    std::optional<ProfileFileRead> recorded (
        const std::string& path, const FileIdentity& identity, ProfileFileNeed need);
    /** What is recorded of the file, when the path shows the identity recorded (not trusted)
        and its bytes, digested as they are read, are those recorded. */
    std::optional<ProfileFileRead> sameBytesAsRecorded (
        const std::string& path, const FileIdentity& identity, ProfileFileNeed need);
    /** The file read whole: what is recorded of it when its bytes are those recorded, else
        decoded. */
    ProfileFileRead readWhole (const std::string& path, ProfileFileNeed need);
    /** What is recorded of the file, when its bytes just read (`read`, whose content is set) are
        those recorded: no decoding needed. */
    std::optional<ProfileFileRead> recordedWithContent (
        const std::string& path, const ProfileFileRead& read, ProfileFileNeed need);
    /** What is recorded of a file, as found by a look at `identity`; nothing when the preset is
        needed and no longer held. */
    static std::optional<ProfileFileRead> handedBack (
        const Record& known, const FileIdentity& identity, ProfileFileNeed need);
    /** The bytes (of the file of `identity`, digested as `content`) decoded and validated, the
        decoding counted. */
    ProfileFileRead decoded (std::string bytes, const FileIdentity& identity, const ContentDigest& content);
    void record (const std::string& path, ProfileFileRead& read, std::chrono::system_clock::time_point readBegan);
    /** Whether a file that showed `identity` when a read of it began at `readBegan` had last
        changed long enough before that every later change shows another identity. */
    bool settled (const FileIdentity& identity, std::chrono::system_clock::time_point readBegan) const;
    /** The header read from the file's first bytes, recorded for the identity it showed; when
        there is none, `fault` says why. */
    std::optional<ProfileFileHeader> readHeader (const std::string& path, ProfileFileFault& fault);

    FileReplacementOperations& operations;
    Clock clock;
    std::mutex lock; // guards the two below
    std::map<std::string, Record> records; // by full path
    std::set<std::string> beingRead; // paths a thread is reading through read()
    std::condition_variable readEnded;
    std::atomic<std::uint64_t> decodes { 0 };
};

} // namespace audio_quorvelin
