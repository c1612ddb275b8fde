// What reaches the disk, and in which order: every temporary is forced to disk before it is
// renamed into place, and the folder after each rename, so a power loss can leave neither an
// empty nor a partial preset. The file-system calls are watched by standing in for fsync, rename,
// renameat and renameat2 in this test program; each passes straight on to the kernel.

#include "ProfileRepositoryTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
bool watching = false;
std::vector<std::string> diskEvents;

std::string pathOfDescriptor (int descriptor)
{
    char link[64];
    char target[4096];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", descriptor);
    const auto length = ::readlink (link, target, sizeof (target) - 1);
    return length < 0 ? std::string ("?") : std::string (target, static_cast<std::size_t> (length));
}
} // namespace

extern "C" int fsync (int descriptor)
{
    if (watching)
        diskEvents.push_back ("fsync " + pathOfDescriptor (descriptor));
    return static_cast<int> (::syscall (SYS_fsync, descriptor));
}

extern "C" int rename (const char* from, const char* to)
{
    if (watching)
        diskEvents.push_back (std::string ("rename ") + from + " -> " + to);
    return static_cast<int> (::syscall (SYS_rename, from, to));
}

/** A rename within a folder held open, as the repository makes them: watched with the full
    paths, as rename is. */
extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to)
{
    if (watching)
        diskEvents.push_back (
            "rename " + pathOfDescriptor (fromFolder) + "/" + from + " -> " + pathOfDescriptor (toFolder) + "/" + to);
    return static_cast<int> (::syscall (SYS_renameat, fromFolder, from, toFolder, to));
}

/** A rename that checks what it replaces (an exchange, or one made only onto nothing), as the
    repository puts a canonical file in place: watched as renameat is. */
extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (watching)
        diskEvents.push_back (
            "rename " + pathOfDescriptor (fromFolder) + "/" + from + " -> " + pathOfDescriptor (toFolder) + "/" + to);
    return static_cast<int> (::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace audio_quorvelin
{
namespace
{
using namespace test;

struct Watch
{
    Watch()
    {
        diskEvents.clear();
        watching = true;
    }
    ~Watch() { watching = false; }
};

/** Every rename is preceded by an fsync of the file it moves and followed at once by an fsync
    of its folder. Returns the number of renames. */
int expectDurableRenames (const juce::File& folder)
{
    int renames = 0;
    for (std::size_t i = 0; i < diskEvents.size(); ++i)
    {
        const auto& event = diskEvents[i];
        if (event.rfind ("rename ", 0) != 0)
            continue;
        ++renames;
        const auto from = event.substr (7, event.find (" -> ") - 7);
        bool flushedBefore = false;
        for (std::size_t j = 0; j < i; ++j)
            flushedBefore = flushedBefore || diskEvents[j] == "fsync " + from;
        EXPECT_TRUE (flushedBefore) << event;
        EXPECT_TRUE (
            i + 1 < diskEvents.size() && diskEvents[i + 1] == "fsync " + folder.getFullPathName().toStdString())
            << event;
    }
    return renames;
}

TEST (ProfileRepositoryDurability, TemporariesAndTheFolderReachTheDiskAroundEveryRename)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    const juce::Uuid uuid ("11112222333344445555666677778888");
    ASSERT_EQ (repository.writeProfile (uuid, presetVersion (1)).code, ProfileRepositoryWriteCode::committed);

    {
        Watch watch;
        ASSERT_EQ (repository.writeProfile (uuid, presetVersion (2)).code, ProfileRepositoryWriteCode::committed);
        EXPECT_EQ (expectDurableRenames (folder.directory()), 2); // the backup, then the canonical file
    }

    ASSERT_TRUE (folder.canonical (uuid).deleteFile());
    {
        Watch watch;
        ASSERT_EQ (folder.repository().initialiseAndRecover().restoredFromBackup.size(), 1u);
        EXPECT_EQ (expectDurableRenames (folder.directory()), 1); // the canonical file restored
    }
}

} // namespace
} // namespace audio_quorvelin
