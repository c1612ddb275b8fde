// The one reader of files the product does not own outright: every kind of thing that can stand
// at a path is refused or read as the file's rules say, without blocking, and without reading
// past the bound; a read that only digests the bytes refuses and reads as a read does.
#include "files/SafeFileRead.h"
#include "files/ScriptedFileOperations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using test::ScratchFolder;
using test::writeWholeFile;

// This is the largest size that is read. The regular case writes exactly 64 bytes and must be
// read; the next case writes 65 and must be refused.
constexpr std::uint64_t bound = 64;

/** Puts one kind of thing at `path`; `folder` holds what links point to. */
using Maker = void (*) (const std::filesystem::path& path, const std::filesystem::path& folder);

void regular (const std::filesystem::path& path, const std::filesystem::path&)
{
    writeWholeFile (path, std::string (bound, 'x'));
}
void oneByteTooMany (const std::filesystem::path& path, const std::filesystem::path&)
{
    writeWholeFile (path, std::string (bound + 1, 'x'));
}
void sparseEightGiB (const std::filesystem::path& path, const std::filesystem::path&)
{
    writeWholeFile (path, "");
    // Growing an empty file to 8 << 30 = 8589934592 bytes writes no data, so the size alone has to
    // cause the refusal, and the case's sentence checks that this number is named.
    std::filesystem::resize_file (path, std::uintmax_t (8) << 30);
}
void linkToRegular (const std::filesystem::path& path, const std::filesystem::path& folder)
{
    writeWholeFile (folder / "target", "linked");
    std::filesystem::create_symlink (folder / "target", path);
}
void linkToDevZero (const std::filesystem::path& path, const std::filesystem::path&)
{
    std::filesystem::create_symlink ("/dev/zero", path);
}
void fifo (const std::filesystem::path& path, const std::filesystem::path&) { ::mkfifo (path.c_str(), 0644); }
// With links refused, the link itself is the refusal; with links followed, the pipe it leads to
// is.
void linkToFifo (const std::filesystem::path& path, const std::filesystem::path& folder)
{
    ::mkfifo ((folder / "pipe").c_str(), 0644);
    std::filesystem::create_symlink (folder / "pipe", path);
}
void folder (const std::filesystem::path& path, const std::filesystem::path&)
{
    std::filesystem::create_directory (path);
}
void nothing (const std::filesystem::path&, const std::filesystem::path&) {}
// The link points at a name that is never created. Following it finds no file, while refusing
// links reports the link rather than the absence.
void danglingLink (const std::filesystem::path& path, const std::filesystem::path& folder)
{
    std::filesystem::create_symlink (folder / "absent", path);
}

struct Case
{
    const char* name;
    Maker make;
    // This is the expected refusal under SymbolicLinks::follow. The next field holds it under
    // SymbolicLinks::refuse, where every case reached through a link becomes symbolicLink.
    FileReadRefusal whenFollowing;
    FileReadRefusal whenRefusingLinks;
    const char* sentence; // part of describe() when links are followed
};

// Each row names its maker, its refusal under each link rule, and a fragment of the followed
// sentence; the rows for links differ between the two rules only in the refusal.
const Case cases[] = {
    { "regular at the bound", regular, FileReadRefusal::none, FileReadRefusal::none, "was read" },
    { "one byte over", oneByteTooMany, FileReadRefusal::tooLarge, FileReadRefusal::tooLarge,
        "65 bytes, more than the 64 bytes allowed" },
    { "sparse 8 GiB", sparseEightGiB, FileReadRefusal::tooLarge, FileReadRefusal::tooLarge, "8589934592 bytes" },
    { "link to a regular file", linkToRegular, FileReadRefusal::none, FileReadRefusal::symbolicLink, "was read" },
    { "link to /dev/zero", linkToDevZero, FileReadRefusal::notRegularFile, FileReadRefusal::symbolicLink,
        "a character device, not a regular file" },
    { "FIFO", fifo, FileReadRefusal::notRegularFile, FileReadRefusal::notRegularFile, "a named pipe (FIFO)" },
    { "link to a FIFO", linkToFifo, FileReadRefusal::notRegularFile, FileReadRefusal::symbolicLink,
        "a named pipe (FIFO)" },
    { "folder", folder, FileReadRefusal::notRegularFile, FileReadRefusal::notRegularFile, "a folder" },
    { "nothing", nothing, FileReadRefusal::missing, FileReadRefusal::missing, "no file" },
    { "dangling link", danglingLink, FileReadRefusal::missing, FileReadRefusal::symbolicLink, "no file" },
};

// Each case runs twice, once per link rule, each time in a fresh scratch folder, and the digest is
// checked against the read of the same pass.
TEST (SafeFileRead, EachKindOfPathIsReadOrRefusedAsItsRulesSay)
{
    for (const auto& c : cases)
        for (const auto links : { SymbolicLinks::follow, SymbolicLinks::refuse })
        {
            SCOPED_TRACE (testing::Message()
                << c.name << (links == SymbolicLinks::follow ? ", following" : ", refusing") << " links");
            ScratchFolder scratch;
            const auto path = scratch / "file";
            // scratch / "" is the scratch folder with a trailing separator, which is the folder
            // the makers put link targets in.
            c.make (path, scratch / "");
            // The string is filled before the read so that a refusal is seen to clear it rather
            // than leave old text behind.
            std::string contents = "stale";

            const auto result = readFileSafely (path, { bound, links }, contents);

            const auto expected = links == SymbolicLinks::follow ? c.whenFollowing : c.whenRefusingLinks;
            EXPECT_EQ (result.refusal, expected);
            if (result.wasRead())
            {
                // A read leaves either the 64 bytes of the regular case or the target's text of
                // the linked one.
                EXPECT_TRUE (contents == std::string (bound, 'x') || contents == "linked");
            }
            else
            {
                EXPECT_EQ (contents, "");
            }
            // Only the following pass checks the sentence, since each case's sentence describes
            // what following the links finds.
            if (links == SymbolicLinks::follow)
            {
                EXPECT_NE (result.describe().find (c.sentence), std::string::npos) << result.describe();
            }

            // The digest starts at a value other than the empty digest. A refused digest must then
            // reset it, and a read one must equal the digest of the bytes the read gave.
            ContentDigest digest { 1, 1 };
            const auto digested = digestFileSafely (path, { bound, links }, digest);
            EXPECT_EQ (digested.refusal, result.refusal) << "a digest refuses what a read refuses";
            EXPECT_TRUE (digest == (result.wasRead() ? ContentDigest::of (contents) : ContentDigest {}));
        }
}

TEST (SafeFileRead, APipeWithAWriterIsRefusedWithoutReadingIt)
{
    // A writer that never stops would keep a blocking read going for ever.
    ScratchFolder scratch;
    const auto path = scratch / "pipe";
    ASSERT_EQ (::mkfifo (path.c_str(), 0644), 0);
    // The reader is opened first and without blocking, because a write-only non-blocking open of a
    // FIFO fails while no reader has it open; the reader later shows whether the bytes are still
    // there.
    const auto reader = ::open (path.c_str(), O_RDONLY | O_NONBLOCK);
    const auto writer = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE (writer, 0);
    ASSERT_EQ (::write (writer, "data", 4), 4);

    std::string contents;
    EXPECT_EQ (
        readFileSafely (path, { bound, SymbolicLinks::follow }, contents).refusal, FileReadRefusal::notRegularFile);
    char left[8];
    EXPECT_EQ (::read (reader, left, sizeof (left)), 4) << "nothing was taken out of the pipe";
    ::close (writer);
    ::close (reader);
}

TEST (SafeFileRead, AFileWithoutPermissionIsRefusedAsUnopenable)
{
    // Root reads whatever the mode says, so the refusal can only be seen as another user; the
    // product-wide table drops privileges in a child for this row.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: mode 000 does not stop root reading";
    ScratchFolder scratch;
    writeWholeFile (scratch / "locked", "x");
    std::filesystem::permissions (scratch / "locked", std::filesystem::perms::none);
    std::string contents;
    const auto result = readFileSafely (scratch / "locked", { bound, SymbolicLinks::follow }, contents);
    // Mode none stops the open itself, so the refusal is cannotOpen, and the outcome reports it as
    // unreadable.
    EXPECT_EQ (result.refusal, FileReadRefusal::cannotOpen);
    EXPECT_EQ (result.outcome(), FileReadOutcome::unreadable);
}

} // namespace
} // namespace audio_quorvelin
