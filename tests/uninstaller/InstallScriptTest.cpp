// scripts/install.sh as a user runs it: what it installs must run from the install alone.
#include "support/TemporaryFolder.h"
#include "uninstaller/ScriptRunner.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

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
/** Loads the worker lookup probe from beside `binary` and asks it where a program in that place
    looks for its scan worker. The probe is deleted again. */
juce::File scanWorkerFoundBeside (const juce::File& binary)
{
    const auto probe = binary.getSiblingFile ("worker-lookup-probe.so");
    if (! juce::File (ZQ_WORKER_LOOKUP_PROBE).copyFileTo (probe))
    {
        ADD_FAILURE() << "the probe could not be put beside " << binary.getFullPathName();
        return {};
    }
    juce::File found;
    if (auto* module = ::dlopen (probe.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
    {
        if (auto* ask = reinterpret_cast<const char* (*) ()> (::dlsym (module, "zqScanWorkerInThisBundle")))
            found = juce::File (juce::CharPointer_UTF8 (ask()));
        else
            ADD_FAILURE() << "the probe does not export its question";
        ::dlclose (module);
    }
    else
        ADD_FAILURE() << ::dlerror();
    probe.deleteFile();
    return found;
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
        moved.getChildFile ("usr/local/lib/zyk-quorvelin/Standalone/Zyk Quorvelin"),
        moved.getChildFile ("usr/local/lib/zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner"),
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

    // The plug-in and the Standalone each find a scan worker, installed, where they look for it.
    for (const auto* binary : { "usr/local/lib/vst3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so",
             "usr/local/lib/zyk-quorvelin/Standalone/Zyk Quorvelin" })
    {
        SCOPED_TRACE (binary);
        const auto worker = scanWorkerFoundBeside (moved.getChildFile (binary));
        EXPECT_TRUE (worker.isAChildOf (moved)) << worker.getFullPathName();
        EXPECT_TRUE (
            worker.existsAsFile() && isElf (worker) && ::access (worker.getFullPathName().toRawUTF8(), X_OK) == 0)
            << worker.getFullPathName();
    }
}

// The uninstaller removes with administrator rights through pkexec, which a fresh Debian 12
// lacks (and which only a system-wide install puts in place): without it the install says what
// the uninstaller needs, how to get it, and a command that removes the install by hand.
TEST (InstallScript, WithoutPkexecItSaysWhatTheUninstallerNeedsAndHowToRemoveByHand)
{
    TemporaryFolder folder ("zq-install-");
    const auto root = folder.getFile().getChildFile ("it's a root");
    const auto missing = folder.getFile().getChildFile ("bin/pkexec").getFullPathName();
    const auto quoted = [] (const juce::File& file) {
        return "'" + file.getFullPathName().replace ("'", "'\"'\"'") + "'";
    };
    const auto product = root.getChildFile ("usr/local/lib/zyk-quorvelin");
    const auto vst3 = root.getChildFile ("usr/local/lib/vst3/Zyk Quorvelin.vst3");
    const auto expected = "The uninstaller needs " + missing +
        ", which is not installed. To get it: sudo apt-get install pkexec. To remove by hand instead: sudo rm -rf -- " +
        quoted (product) + " " + quoted (vst3);

    struct Case
    {
        const char* what;
        juce::String pkexec;
        bool said;
    };
    for (const auto& c : { Case { "pkexec present", "/bin/sh", false }, Case { "pkexec missing", missing, true } })
    {
        const auto install = runProgram ("/bin/bash",
            { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", root.getFullPathName().toStdString(), "--build",
                ZQ_BUILD_DIR },
            { "ZQ_PKEXEC_PROGRAM=" + c.pkexec.toStdString() });
        ASSERT_EQ (install.exitStatus, 0) << c.what << ": " << install.standardError;
        EXPECT_TRUE (product.getChildFile ("Uninstall Zyk Quorvelin").existsAsFile()) << c.what;
        const auto lines = juce::StringArray::fromLines (install.standardError);
        EXPECT_EQ (lines.contains (expected), c.said) << c.what << ": " << install.standardError;
    }

    // The command it gives removes the install, whatever its path holds.
    const auto byHand =
        runProgram ("/bin/sh", { "-c", expected.fromLastOccurrenceOf (": sudo ", false, false).toStdString() });
    EXPECT_EQ (byHand.exitStatus, 0) << byHand.standardError;
    EXPECT_FALSE (product.exists());
    EXPECT_FALSE (vst3.exists());
}

// A folder the install could not use is refused with a sentence and status 2 before anything is
// copied: an empty one would mean the checkout itself, one with a line break would reach the
// run paths of the copies.
TEST (InstallScript, RefusesAnEmptyFolderOrOneWithAControlCharacterBeforeCopyingAnything)
{
    TemporaryFolder folder ("zq-install-");
    const auto root = folder.getFile().getChildFile ("root").getFullPathName().toStdString();
    const std::string build = ZQ_BUILD_DIR;
    struct Case
    {
        std::vector<std::string> arguments;
        const char* firstLine;
    };
    const Case cases[] = {
        { { "--prefix=", "--build", build }, "scripts/install.sh: --prefix needs a value (ROOT), not an empty one" },
        { { "--prefix", "", "--build", build }, "scripts/install.sh: --prefix needs a value (ROOT), not an empty one" },
        { { "--prefix=" + root + "\nsecond line", "--build", build },
            "scripts/install.sh: --prefix must not hold a line break or another control character" },
        { { "--prefix", root + "\t", "--build", build },
            "scripts/install.sh: --prefix must not hold a line break or another control character" },
        { { "--prefix", root, "--build=" }, "scripts/install.sh: --build needs a value (FOLDER), not an empty one" },
    };
    const auto inTheCheckout = juce::File (ZQ_SOURCE_DIR).getChildFile ("usr");
    ASSERT_FALSE (inTheCheckout.exists());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.firstLine);
        std::vector<std::string> arguments { ZQ_SOURCE_DIR "/scripts/install.sh" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto install = runProgram ("/bin/bash", arguments);
        EXPECT_EQ (install.exitStatus, 2);
        EXPECT_EQ (juce::StringArray::fromLines (install.standardError)[0], c.firstLine) << install.standardError;
        EXPECT_TRUE (install.standardOutput.isEmpty()) << install.standardOutput;
        EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (inTheCheckout.exists());
    }
}

} // namespace audio_quorvelin::test
