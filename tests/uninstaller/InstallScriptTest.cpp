// scripts/install.sh as a user runs it: what it installs must run from the install alone.
#include "UninstallerTestSupport.h"

#include "support/TemporaryFolder.h"
#include "uninstaller/ScriptRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>

#include <dlfcn.h>
#include <sys/stat.h>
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

ScriptRunResult runInstall (const juce::File& root, const juce::String& build = ZQ_BUILD_DIR,
    const std::string& limits = {}, const std::vector<std::string>& environment = {})
{
    // A limit is set in a shell of its own, which ignores the signal a file past it would raise:
    // a write then fails as on a full disk.
    return runProgram ("/bin/bash",
        { "-c", "trap '' XFSZ; " + limits + " exec bash \"$0\" \"$@\"", ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix",
            root.getFullPathName().toStdString(), "--build", build.toStdString() },
        environment);
}

/** A build folder that holds the real build's deliverables (linked), but for `left out`. */
juce::File buildWithout (const juce::File& folder, const juce::String& leftOut)
{
    const juce::File real (ZQ_BUILD_DIR);
    const auto build = folder.getChildFile ("build");
    juce::StringArray parts { "CMakeCache.txt", "driver/ZykQuorvelin8ch.driver", "uninstaller/Uninstall Zyk Quorvelin",
        "uninstaller/uninstall_zyk_quorvelin_plugins.sh", "uninstaller/zq-exchange-names",
        "platform/coreaudio_server/libzq_audio_server_host.so", "platform/corefoundation/libzq_corefoundation.so",
        "platform/common/libzq_platform_common.so" };
    for (const auto& type :
        real.getChildFile ("plugin/ZykQuorvelin_artefacts").findChildFiles (juce::File::findDirectories, false))
        for (const auto& artefact : type.findChildFiles (juce::File::findDirectories, false))
            parts.add (artefact.getRelativePathFrom (real));
    for (const auto& part : parts)
        if (! part.endsWith (leftOut))
        {
            build.getChildFile (part).getParentDirectory().createDirectory();
            EXPECT_TRUE (real.getChildFile (part).createSymbolicLink (build.getChildFile (part), true)) << part;
        }
    return build;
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

// How long a run waits for another in the same place is a whole number of seconds up to an
// hour: anything else is refused with a sentence and status 2, before anything is looked at.
TEST (InstallScript, RefusesALockWaitThatIsNotAWholeNumberOfSecondsBeforeAnything)
{
    TemporaryFolder folder ("zq-install-");
    const auto root = folder.getFile().getChildFile ("root");
    const std::pair<const char*, const char*> values[] = { { "", "''" }, { "-1", "-1" }, { "nan", "nan" },
        { "1.5", "1.5" }, { "3601", "3601" }, { "010", "010" }, { "99999999999999999999", "99999999999999999999" },
        { "5\n", "$'5\\n'" } };
    for (const auto& [value, said] : values)
    {
        SCOPED_TRACE (value);
        const auto install = runInstall (root, ZQ_BUILD_DIR, {}, { std::string ("ZQ_INSTALL_LOCK_WAIT=") + value });
        EXPECT_EQ (install.exitStatus, 2);
        EXPECT_EQ (juce::StringArray::fromLines (install.standardError)[0],
            juce::String ("scripts/install.sh: ZQ_INSTALL_LOCK_WAIT takes a whole number of seconds from 0 to 3600, "
                          "not ") +
                said)
            << install.standardError;
        EXPECT_TRUE (install.standardOutput.isEmpty()) << install.standardOutput;
        EXPECT_FALSE (root.exists());
    }
}

} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
struct FailedInstall
{
    const char* name;
    bool overAnOlderInstall;
    /** Runs the install into the root; what must stop it is arranged here. */
    std::function<ScriptRunResult (const juce::File& folder, const juce::File& root)> run;
    const char* sentence; // a line of its standard error
};

// An install that stops part-way (a part not built, a full disk, an item it cannot replace)
// leaves nothing of its run: no folder it made, no staging folder or part-written file, and an
// older install exactly as it was, never half replaced with binaries that load the build's
// libraries.
TEST (InstallScript, AFailedInstallLeavesNothingOfItsRun)
{
    const FailedInstall failures[] = {
        { "the scan worker is not built", false,
            [] (auto& folder, auto& root) {
                return runInstall (root, buildWithout (folder, "Helpers").getFullPathName());
            },
            "(run scripts/run.sh first)." },
        { "the disk fills, into a fresh root", false,
            [] (auto&, auto& root) { return runInstall (root, ZQ_BUILD_DIR, "ulimit -f 1024;"); },
            "Nothing was installed." },
        { "the disk fills, over an older install", true,
            [] (auto&, auto& root) { return runInstall (root, ZQ_BUILD_DIR, "ulimit -f 1024;"); },
            "Nothing was installed." },
        { "the installed product folder cannot be replaced", true,
            [] (auto&, auto& root) {
                // Root replaces whatever a folder's mode says; an immutable folder stops it too.
                const auto product = root.getChildFile ("usr/local/lib/zyk-quorvelin").getFullPathName();
                const bool locked = ::getuid() == 0
                    ? runProgram ("/usr/bin/chattr", { "+i", product.toStdString() }).exitStatus == 0
                    : ::chmod (product.toRawUTF8(), 0555) == 0;
                EXPECT_TRUE (locked);
                const auto run = runInstall (root);
                if (::getuid() == 0)
                    runProgram ("/usr/bin/chattr", { "-i", product.toStdString() });
                else
                    ::chmod (product.toRawUTF8(), 0755);
                return run;
            },
            "Nothing was installed." },
    };
    for (const auto& failure : failures)
    {
        SCOPED_TRACE (failure.name);
        TemporaryFolder folder ("zq-install-");
        const auto root = folder.getFile().getChildFile ("it's a root");
        if (failure.overAnOlderInstall)
        {
            ASSERT_EQ (runInstall (root).exitStatus, 0);
            root.getChildFile ("usr/local/lib/zyk-quorvelin/notes.txt").replaceWithText ("mine");
        }
        const auto before = entriesBelow (folder.getFile());

        const auto run = failure.run (folder.getFile(), root);
        EXPECT_EQ (run.exitStatus, 1) << run.standardError;
        EXPECT_TRUE (run.standardError.contains (failure.sentence)) << run.standardError;
        auto after = entriesBelow (folder.getFile());
        if (! failure.overAnOlderInstall)
            for (auto i = after.begin(); i != after.end();)
                i = juce::String (i->first).startsWith (folder.getFile().getChildFile ("build").getFullPathName())
                    ? after.erase (i)
                    : std::next (i);
        EXPECT_EQ (after, before);
        EXPECT_EQ (root.exists(), failure.overAnOlderInstall);
    }
}

} // namespace
namespace
{
/** A layout below a fresh folder of root's: `prefix`, where root is asked to install, and
    `elsewhere`, a folder of root's outside it (standing in for /etc/profile.d). */
struct RootInstallLayout
{
    TemporaryFolder folder { "zq-install-" };
    juce::File prefix = folder.getFile().getChildFile ("it's a prefix");
    juce::File elsewhere = folder.getFile().getChildFile ("profile.d");
    juce::File lib = prefix.getChildFile ("usr/local/lib");

    RootInstallLayout()
    {
        ::chmod (folder.getFile().getFullPathName().toRawUTF8(), 0755);
        lib.createDirectory();
        elsewhere.createDirectory();
    }
};

struct RootInstallCase
{
    const char* name;
    std::function<void (const RootInstallLayout&)> arrange;
    /** The folder the refusal names, below `prefix` ("" for the prefix itself), and why; no
        folder: the install goes ahead. */
    std::optional<juce::String> refusedAt;
    juce::String risk;
};
} // namespace

// Run as root, the install writes only below folders that no other user can change, so that no
// one can exchange a folder on the way for a link and lead root's files (the removal script
// among them) elsewhere; it passes a sticky folder open to all only through a name of root's
// that is there already, and makes no name in one, where anyone could make it first. Anything
// else is refused with a sentence before anything is made, and nothing is written, inside the
// prefix or outside it.
TEST (InstallScript, RootInstallsOnlyBelowFoldersThatNoOtherUserCanChange)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "root installs, and the user nobody owns the folders that steer it";
    const RootInstallCase cases[] = {
        { "a user's folder holds a link to a folder of root's where the product goes",
            [] (auto& l) {
                ASSERT_TRUE (l.elsewhere.createSymbolicLink (l.lib.getChildFile ("zyk-quorvelin"), true));
                giveToNobody (l.prefix);
            },
            juce::String(), "belongs to nobody (uid 65534)" },
        { "a user's folder further down, and a link in it to root's VST3 folder",
            [] (auto& l) {
                ASSERT_TRUE (l.elsewhere.createSymbolicLink (l.lib.getChildFile ("vst3"), true));
                giveToNobody (l.prefix.getChildFile ("usr/local"));
            },
            juce::String ("/usr/local"), "belongs to nobody (uid 65534)" },
        { "a folder on the way that its group may write",
            [] (auto& l) { ASSERT_EQ (::chmod (l.lib.getFullPathName().toRawUTF8(), 0775), 0); },
            juce::String ("/usr/local/lib"), "may be written by users other than its owner" },
        { "a link of root's where a folder of the install goes",
            [] (auto& l) { ASSERT_TRUE (l.elsewhere.createSymbolicLink (l.lib.getChildFile ("zyk-quorvelin"), true)); },
            juce::String ("/usr/local/lib/zyk-quorvelin"), "is a symbolic link, not a folder" },
        { "a folder that the product goes in, made by a user inside root's",
            [] (auto& l) {
                const auto hal = l.lib.getChildFile ("zyk-quorvelin/HAL");
                ASSERT_TRUE (hal.createDirectory());
                ASSERT_EQ (::chown (hal.getFullPathName().toRawUTF8(), nobody, nobody), 0);
            },
            juce::String ("/usr/local/lib/zyk-quorvelin/HAL"), "belongs to nobody (uid 65534)" },
        { "a sticky folder open to all on the way, as /tmp is",
            [] (auto& l) {
                ASSERT_EQ (::chmod (l.prefix.getChildFile ("usr").getFullPathName().toRawUTF8(), 01777), 0);
            },
            std::nullopt, {} },
        { "a folder missing from a sticky folder open to all, as /tmp/NEW",
            [] (auto& l) {
                ASSERT_TRUE (l.prefix.deleteRecursively());
                ASSERT_TRUE (l.prefix.createDirectory());
                ASSERT_EQ (::chmod (l.prefix.getFullPathName().toRawUTF8(), 01777), 0);
            },
            juce::String ("/usr"), "is missing from a folder that users other than its owner may write" },
        { "the product folder missing from a sticky usr/local/lib open to all",
            [] (auto& l) { ASSERT_EQ (::chmod (l.lib.getFullPathName().toRawUTF8(), 01777), 0); },
            juce::String ("/usr/local/lib"), "may be written by users other than its owner" },
        { "a sticky item folder open to all, its item missing",
            [] (auto& l) {
                ASSERT_TRUE (l.lib.getChildFile ("vst3").createDirectory());
                ASSERT_EQ (::chmod (l.lib.getChildFile ("vst3").getFullPathName().toRawUTF8(), 01777), 0);
            },
            juce::String ("/usr/local/lib/vst3"), "may be written by users other than its owner" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RootInstallLayout layout;
        c.arrange (layout);
        const auto before = entriesBelow (layout.folder.getFile());

        const auto install = runInstall (layout.prefix);
        if (! c.refusedAt.has_value())
        {
            EXPECT_EQ (install.exitStatus, 0) << install.standardError;
            EXPECT_TRUE (layout.lib.getChildFile ("zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh").existsAsFile());
            continue;
        }
        EXPECT_EQ (install.exitStatus, 1);
        EXPECT_EQ (install.standardError,
            "Root installs only below folders that no other user can change: " + layout.prefix.getFullPathName() +
                *c.refusedAt + " " + c.risk +
                ", so a user other than root could put a link or a folder of theirs on the way and lead root's "
                "files elsewhere. Install below folders of root's (the default, /), or without sudo into a folder of "
                "your own.\nNothing was installed.\n");
        EXPECT_TRUE (install.standardOutput.isEmpty()) << install.standardOutput;
        EXPECT_EQ (entriesBelow (layout.folder.getFile()), before);
    }
}

// Root installs by the real path: a prefix reached through a link of root's installs where the
// link leads, and says so.
TEST (InstallScript, RootInstallsByThePrefixsRealPath)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the real path is taken for root's install";
    RootInstallLayout layout;
    const auto link = layout.folder.getFile().getChildFile ("link to the prefix");
    ASSERT_TRUE (layout.prefix.createSymbolicLink (link, true));
    const auto install = runInstall (link);
    ASSERT_EQ (install.exitStatus, 0) << install.standardError;
    EXPECT_TRUE (install.standardOutput.contains (
        "Installed " + layout.lib.getFullPathName() + "/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh\n"))
        << install.standardOutput;
    EXPECT_TRUE (layout.lib.getChildFile ("vst3/Zyk Quorvelin.vst3").isDirectory());
}

// Root takes every name it reads from a build whole, whatever it holds: a line break in a
// folder's name does not make the rest of it a path of its own (here the path of a library of
// root's outside the install, whose run path root would otherwise rewrite), and a name with a
// semicolon, brackets or a backslash is pointed at the product's libraries like any other.
TEST (InstallScript, RootTakesEveryNameInTheBuildWholeAndRewritesNothingOutsideTheInstall)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "what root rewrites is root's";
    RootInstallLayout layout;
    const juce::File library (ZQ_BUILD_DIR "/platform/coreaudio_server/libzq_audio_server_host.so");
    ASSERT_FALSE (runPathsOf (library).isEmpty()) << "the stand-in needs a library with a run path";
    const auto outside = layout.elsewhere.getChildFile ("library.so");
    ASSERT_TRUE (library.copyFileTo (outside));
    juce::MemoryBlock outsideBefore;
    ASSERT_TRUE (outside.loadFileAsData (outsideBefore));

    const auto build = tinyBuild (layout.folder.getFile());
    const auto contents = build.getChildFile ("plugin/ZykQuorvelin_artefacts/Release/VST3/Zyk Quorvelin.vst3/Contents");
    const juce::String odd[] = { "x\n" + outside.getFullPathName(), "semi;colon [x] back\\slash.so" };
    for (const auto& name : odd)
    {
        ASSERT_TRUE (contents.getChildFile (name).getParentDirectory().createDirectory());
        ASSERT_TRUE (library.copyFileTo (contents.getChildFile (name)));
    }

    const auto install = runInstall (layout.prefix, build.getFullPathName());
    ASSERT_EQ (install.exitStatus, 0) << install.standardError;
    juce::MemoryBlock outsideAfter;
    ASSERT_TRUE (outside.loadFileAsData (outsideAfter));
    EXPECT_TRUE (outsideAfter == outsideBefore) << "root rewrote a library outside the install";
    const auto installed = layout.lib.getChildFile ("vst3/Zyk Quorvelin.vst3/Contents");
    const auto libraries = layout.lib.getChildFile ("zyk-quorvelin/lib");
    for (const auto& name : odd)
    {
        SCOPED_TRACE (name);
        const auto binary = installed.getChildFile (name);
        EXPECT_EQ (runPathsOf (binary),
            juce::StringArray ("$ORIGIN/" + libraries.getRelativePathFrom (binary.getParentDirectory())));
    }
}

namespace
{
struct TrustCase
{
    const char* name;
    std::function<void (const juce::File& top, const juce::File& build)> arrange;
    std::vector<std::string> environment;
    juce::String refusedAt; // below the test's folder, and why; "" for an install
};
} // namespace

// Run as root, the install installs and runs only what no user but root, and the user who ran
// sudo, can change: another user who could change a file of the build, or a folder on its way,
// could put their program in root's install (or in what root runs) while it copies. Each is
// refused with a sentence before anything is made.
TEST (InstallScript, RootInstallsOnlyABuildThatNoOtherUserCanChange)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the build belongs to the user nobody, whom this test needs";
    const auto plugInBinary =
        "plugin/ZykQuorvelin_artefacts/Release/VST3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so";
    const TrustCase cases[] = {
        { "a build of another user's", [] (auto&, auto& build) { giveToNobody (build); }, {},
            "/build belongs to nobody (uid 65534)" },
        { "a file of the plug-in that its group may write",
            [&] (auto&, auto& build) {
                ASSERT_EQ (::chmod (build.getChildFile (plugInBinary).getFullPathName().toRawUTF8(), 0664), 0);
            },
            {}, juce::String ("/build/") + plugInBinary + " may be written by users other than its owner" },
        { "the helper the install runs, another user's",
            [] (auto&, auto& build) {
                ASSERT_EQ (::chown (build.getChildFile ("uninstaller/zq-exchange-names").getFullPathName().toRawUTF8(),
                               nobody, nobody),
                    0);
            },
            {}, "/build/uninstaller/zq-exchange-names belongs to nobody (uid 65534)" },
        { "a folder of another user's on the way to the build",
            [] (auto& top, auto& build) {
                const auto shared = top.getChildFile ("shared");
                ASSERT_TRUE (shared.createDirectory() && build.moveFileTo (shared.getChildFile ("build")));
                ASSERT_EQ (::lchown (shared.getFullPathName().toRawUTF8(), nobody, nobody), 0);
            },
            {}, "/shared belongs to nobody (uid 65534)" },
        { "a build of the user who ran sudo", [] (auto&, auto& build) { giveToNobody (build); }, { "SUDO_UID=65534" },
            "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RootInstallLayout layout;
        auto build = tinyBuild (layout.folder.getFile());
        c.arrange (layout.folder.getFile(), build);
        if (! build.exists())
            build = layout.folder.getFile().getChildFile ("shared/build");
        const auto before = entriesBelow (layout.prefix);

        const auto install = runInstall (layout.prefix, build.getFullPathName(), {}, c.environment);
        if (c.refusedAt.isEmpty())
        {
            EXPECT_EQ (install.exitStatus, 0) << install.standardError;
            EXPECT_EQ (itemsBelow (layout.prefix), itemsAre ("built", "built"));
            continue;
        }
        EXPECT_EQ (install.exitStatus, 1);
        EXPECT_EQ (install.standardError,
            "Root installs only a build that no user but root can change: " +
                layout.folder.getFile().getFullPathName() + c.refusedAt +
                ", so another user could change what root installs and runs. Install a build of your own, with "
                "sudo.\nNothing was installed.\n");
        EXPECT_EQ (entriesBelow (layout.prefix), before);
    }
}

// A prefix or a build whose real path holds a line break (through a link of root's: the options
// themselves refuse one) is refused before anything is made: no report, removal or reader of a
// line could take that path whole.
TEST (InstallScript, RootRefusesAPrefixOrABuildWhoseRealPathHoldsALineBreak)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install takes the real paths";
    struct Case
    {
        const char* option;
        bool prefix; // else the build
    };
    for (const auto& c : { Case { "--prefix", true }, Case { "--build", false } })
    {
        SCOPED_TRACE (c.option);
        RootInstallLayout layout;
        const auto top = layout.folder.getFile();
        const auto real = top.getChildFile ("two\nlines");
        const auto link = top.getChildFile ("link");
        auto build = tinyBuild (top);
        if (c.prefix)
            ASSERT_TRUE (real.createDirectory());
        else
            ASSERT_TRUE (build.moveFileTo (real));
        ASSERT_TRUE (real.createSymbolicLink (link, true));
        const auto before = entriesBelow (top);

        const auto install = runInstall (c.prefix ? link : layout.prefix, (c.prefix ? build : link).getFullPathName());
        EXPECT_EQ (install.exitStatus, 1);
        EXPECT_EQ (install.standardError,
            juce::String (c.option) + " leads to a path that holds a line break or another control character, $'" +
                real.getFullPathName().replace ("\n", "\\n") +
                "': root installs only by paths that every reader takes whole.\nNothing was installed.\n");
        EXPECT_EQ (entriesBelow (top), before);
    }
}

namespace
{
struct HeldMove
{
    int move; // counted from 1
    const char* when; // "before": before the rename; "after": after it, before the next step
    int signal;
    bool overAnOlderInstall;
};

/** Runs the install into `root` with the move `held.move` held by the install's step hook, sends
    the signal while it is held, and waits for the install to end; the install's status and
    standard error. The hold is let go only once the install ended, or when it does not end on
    its own (a signal held back until the step ends): then standard error says so, status 98. */
ScriptRunResult installSignalledAtMove (
    const juce::File& folder, const juce::File& root, const juce::File& build, const HeldMove& held)
{
    const auto hook = folder.getChildFile ("hold-a-move");
    hook.replaceWithText (
        "#!/bin/sh\n"
        "[ \"$2\" = move ] || exit 0\n"
        "[ \"$3\" = before ] && echo >> \"$0.moves\"\n"
        "[ \"$3\" = \"$HOLD_WHEN\" ] && [ \"$(wc -l < \"$0.moves\")\" -eq \"$HOLD_MOVE\" ] || exit 0\n"
        ": > \"$0.held\"\n"
        "while [ ! -e \"$0.released\" ]; do sleep 0.01; done\n",
        false, false, "\n");
    hook.setExecutePermission (true);
    // Job control on, so that the install runs with the default reaction to SIGINT and SIGQUIT,
    // which a shell without it sets aside for what it runs in the background.
    const std::string orchestration =
        "set -m; rm -f \"$HOOK.held\" \"$HOOK.released\" \"$HOOK.moves\"\n"
        "bash \"$@\" > /dev/null 2> \"$HOOK.err\" & install=$!\n"
        "while [ ! -e \"$HOOK.held\" ] && kill -0 $install 2> /dev/null; do\n"
        "    sleep 0.01\n"
        "done\n"
        "[ -e \"$HOOK.held\" ] || { echo never held >&2; exit 99; }\n"
        "kill -s $SIGNAL $install\n"
        "deadline=$((SECONDS + 120))\n"
        "while kill -0 $install 2> /dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.01; done\n"
        "ended=1; ! kill -0 $install 2> /dev/null || ended=0\n"
        ": > \"$HOOK.released\"\n"
        "wait $install; status=$?; cat \"$HOOK.err\" >&2\n"
        "[ $ended -eq 1 ] || { echo the signal waited for the step >&2; exit 98; }\n"
        "exit $status\n";
    const auto hookPath = hook.getFullPathName().toStdString();
    return runProgram ("/bin/bash",
        { "-c", orchestration, "orchestration", ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix",
            root.getFullPathName().toStdString(), "--build", build.getFullPathName().toStdString() },
        { "HOOK=" + hookPath, "ZQ_INSTALL_STEP_HOOK=" + hookPath, "HOLD_MOVE=" + std::to_string (held.move),
            "HOLD_WHEN=" + std::string (held.when), "SIGNAL=" + std::to_string (held.signal) });
}
} // namespace

// A signal that stops the install at any move, before its rename or just after it (where the
// move is done and not yet followed by anything), is acted on at once, while the step still
// runs, and leaves nothing of the run: a fresh root is not there, and an older install is
// exactly as it was.
TEST (InstallScript, ASignalAtAnyMoveLeavesNothingOfTheRun)
{
    std::vector<HeldMove> moves;
    for (const bool older : { false, true })
    {
        // The product folder, then the VST3 bundle.
        for (const int move : { 1, 2 })
            for (const auto* when : { "before", "after" })
                moves.push_back ({ move, when, SIGTERM, older });
        for (const int signal : { SIGINT, SIGHUP, SIGQUIT })
            moves.push_back ({ 1, "after", signal, older });
    }
    for (const auto& held : moves)
    {
        SCOPED_TRACE (juce::String (held.overAnOlderInstall ? "over an older install" : "fresh") + ", signal " +
            juce::String (held.signal) + " at move " + juce::String (held.move) + ", " + held.when);
        TemporaryFolder folder ("zq-install-");
        const auto root = folder.getFile().getChildFile ("it's a root");
        const auto build = tinyBuild (folder.getFile());
        if (held.overAnOlderInstall)
        {
            ASSERT_EQ (runInstall (root, build.getFullPathName()).exitStatus, 0);
        }
        const auto before = entriesBelow (root);

        const auto run = installSignalledAtMove (folder.getFile(), root, build, held);
        EXPECT_EQ (run.exitStatus, 128 + held.signal) << run.standardError;
        EXPECT_TRUE (run.standardError.endsWith ("Nothing was installed.\n")) << run.standardError;
        EXPECT_EQ (root.exists(), held.overAnOlderInstall);
        EXPECT_EQ (entriesBelow (root), before);
    }
}

} // namespace audio_quorvelin::test
