// scripts/install.sh as a user runs it: what it installs must run from the install alone.
#include "support/TemporaryFolder.h"
#include "uninstaller/ScriptRunner.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
bool isElf (const juce::File& file)
{
    char magic[4] {};
    juce::FileInputStream in (file);
    return in.openedOk() && in.read (magic, 4) == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
        magic[3] == 'F';
}

/** The run paths (RUNPATH and RPATH) that readelf lists for `binary`. */
juce::StringArray runPathsOf (const juce::File& binary)
{
    const auto dynamic = runProgram ("/usr/bin/readelf", { "-d", binary.getFullPathName().toStdString() });
    juce::StringArray paths;
    for (const auto& line : juce::StringArray::fromLines (dynamic.standardOutput))
        if (line.contains ("(RUNPATH)") || line.contains ("(RPATH)"))
            paths.addTokens (
                line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false), ":", {});
    return paths;
}
} // namespace

// Every installed binary finds the product's shared libraries in the product's own folder,
// by a path relative to itself: the install still runs after it is moved, and nothing of it
// reaches into the build folder.
TEST (InstallScript, InstalledBinariesFindTheProductLibrariesRelativeToThemselves)
{
    TemporaryFolder folder ("zq-install-");
    const auto root = folder.getFile().getChildFile ("it's a root");
    const auto install = runProgram ("/bin/bash",
        { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", root.getFullPathName().toStdString(), "--build",
            ZQ_BUILD_DIR });
    ASSERT_EQ (install.exitStatus, 0) << install.standardError;

    const auto moved = folder.getFile().getChildFile ("moved root");
    ASSERT_TRUE (root.moveFileTo (moved));
    const auto libraries = moved.getChildFile ("usr/local/lib/zyk-quorvelin/lib");
    for (const auto* name : { "libzq_audio_server_host.so", "libzq_corefoundation.so", "libzq_platform_common.so" })
        EXPECT_TRUE (libraries.getChildFile (name).existsAsFile()) << name;

    const juce::File mustLink[] = {
        moved.getChildFile ("usr/local/lib/vst3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so"),
        moved.getChildFile ("usr/local/lib/zyk-quorvelin/HAL/ZykQuorvelin8ch.driver/Contents/Linux/ZykQuorvelin8ch.so"),
        moved.getChildFile ("usr/local/lib/zyk-quorvelin/Zyk Quorvelin"),
    };
    for (const auto& binary : mustLink)
        EXPECT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    int productLinks = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (moved, true, "*", juce::File::findFiles))
    {
        const auto binary = entry.getFile();
        if (! isElf (binary))
            continue;
        SCOPED_TRACE (binary.getFullPathName());
        for (const auto& path : runPathsOf (binary))
        {
            EXPECT_TRUE (path.startsWith ("$ORIGIN")) << path;
            EXPECT_FALSE (path.contains (ZQ_BUILD_DIR)) << path;
        }

        const auto linked = runProgram ("/usr/bin/ldd", { binary.getFullPathName().toStdString() });
        EXPECT_FALSE (linked.standardOutput.contains ("not found")) << linked.standardOutput;
        EXPECT_FALSE (linked.standardOutput.contains (ZQ_BUILD_DIR)) << linked.standardOutput;
        for (const auto& line : juce::StringArray::fromLines (linked.standardOutput))
        {
            if (! line.trim().startsWith ("libzq_"))
                continue;
            ++productLinks;
            const auto resolved =
                juce::File (line.fromFirstOccurrenceOf ("=> ", false, false).upToLastOccurrenceOf (" (", false, false));
            EXPECT_EQ (resolved.getParentDirectory(), libraries) << line;
        }
    }
    // The plug-in, the Standalone and the audio-server library each link several of them.
    EXPECT_GE (productLinks, 9);
}

} // namespace audio_quorvelin::test
