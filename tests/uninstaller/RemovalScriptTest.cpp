// The removal script, run as the uninstaller runs it, on installs made by scripts/install.sh.
#include "UninstallerTestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** The environment pkexec gives the script: who authorised the removal (here, this user). */
std::vector<std::string> authorisedByUs() { return { "PKEXEC_UID=" + std::to_string (::getuid()) }; }

// Builds a plan run's command line: --plan, the comma-separated component keys and the install's
// home folder, then any extra flags, so flags always come after the home folder. executeArguments
// relies on --plan being element zero when it swaps it for --execute-authorized.
std::vector<std::string> planArguments (
    const std::string& components, const TemporaryInstall& install, std::vector<std::string> flags = {})
{
    std::vector<std::string> arguments { "--plan", "--components", components, "--user-home",
        install.home.getFullPathName().toStdString() };
    arguments.insert (arguments.end(), flags.begin(), flags.end());
    return arguments;
}

/** The paths a plan says it removes, in its order. */
juce::StringArray removedPaths (const juce::String& plan)
{
    // Keeps the plan's order, so callers can compare whole sequences and check what comes last. A
    // line counts when, trimmed, it starts with "Remove "; its path is everything after the first
    // ": ". For example, "  Remove (last): /p/lib" yields "/p/lib". A matching line with no ": "
    // adds an empty string, because JUCE's fromFirstOccurrenceOf returns empty when the marker is
    // absent.
    juce::StringArray paths;
    for (const auto& line : juce::StringArray::fromLines (plan))
        if (line.trim().startsWith ("Remove "))
            paths.add (line.fromFirstOccurrenceOf (": ", false, false));
    return paths;
}

// One row of the inventory table. name becomes the gtest parameter name, so it must be a plain
// identifier. arrange alters a fresh install before the run. expected is the exact JSON line the
// script must print.
struct InventoryCase
{
    const char* name;
    std::function<void (const TemporaryInstall&)> arrange;
    const char* expected;
};

// Holds no state: each case builds its own TemporaryInstall, so no case sees another's changes.
class RemovalScriptInventory : public ::testing::TestWithParam<InventoryCase>
{};

TEST_P (RemovalScriptInventory, ReportsEachComponentAsInstalledMissingOrUnexpected)
{
    TemporaryInstall install;
    GetParam().arrange (install);
    // The inventory takes only --user-home; the bad-value table below expects status 2 if
    // --components is added.
    const auto result =
        install.runScript ({ "--inventory", "--user-home", install.home.getFullPathName().toStdString() });
    // Exit status 0 is expected even when an item is reported as unexpected: the inventory reports
    // odd layouts rather than failing on them.
    EXPECT_EQ (result.exitStatus, 0) << result.standardError;
    // The trimmed output is compared with the whole JSON string, so key order (auv2, vst3, hal,
    // support) and the lack of spaces both matter.
    EXPECT_EQ (result.standardOutput.trim(), GetParam().expected);
}

// A fresh install reports vst3 and hal installed, and auv2 and support missing. addUserFiles is
// what makes support installed. The generic lambdas convert to the std::function member because
// they take auto&.
INSTANTIATE_TEST_SUITE_P (Layouts, RemovalScriptInventory,
    ::testing::Values (InventoryCase { "FreshInstall", [] (auto&) {},
                           R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"missing"})" },
        InventoryCase { "WithCaches", [] (auto& i) { i.addUserFiles(); },
            R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"installed"})" },
        InventoryCase { "NothingInstalled",
            [] (auto& i) {
                // vst3 is expected to be missing only after the bundle, the standalone program and
                // its scan worker are all deleted, with the driver deleted for hal.
                i.vst3.deleteRecursively();
                i.standalone.deleteFile();
                i.standaloneScanWorker.deleteFile();
                i.driver.deleteRecursively();
            },
            R"({"auv2":"missing","vst3":"missing","hal":"missing","support":"missing"})" },
        InventoryCase { "FileWhereTheDriverFolderShouldBe",
            [] (auto& i) {
                // A regular file at the driver bundle's path is neither installed nor missing: it
                // is reported as unexpected.
                i.driver.deleteRecursively();
                i.driver.replaceWithText ("not a bundle");
            },
            R"({"auv2":"missing","vst3":"installed","hal":"unexpected","support":"missing"})" },
        InventoryCase { "PlugInBundleIsASymbolicLink",
            [] (auto& i) {
                // The link points to a real, existing directory, yet vst3 is still unexpected; a
                // link at the bundle's path is not taken as the bundle. ASSERT_EQ works here
                // because this lambda returns void.
                i.vst3.deleteRecursively();
                i.root.getChildFile ("elsewhere").createDirectory();
                ASSERT_EQ (::symlink (i.root.getChildFile ("elsewhere").getFullPathName().toRawUTF8(),
                               i.vst3.getFullPathName().toRawUTF8()),
                    0);
            },
            R"({"auv2":"missing","vst3":"unexpected","hal":"installed","support":"missing"})" },
        InventoryCase { "CacheFolderIsALinkOutOfHome",
            [] (auto& i) {
                // A folder outside home holds a file named like the inventory cache. The product's
                // share folder is made a link to it, and support must read unexpected rather than
                // installed.
                auto outside = i.root.getChildFile ("outside");
                outside.getChildFile ("hosted-plugin-inventory.xml").create();
                i.share.createDirectory();
                ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                               i.share.getChildFile ("Zyk Quorvelin").getFullPathName().toRawUTF8()),
                    0);
            },
            R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"unexpected"})" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// The shared libraries below the product's lib folder are planned only when the components being
// removed are the last ones installed that still use them.
TEST (RemovalScriptPlan, TheSharedLibrariesGoWithTheLastComponentThatUsesThem)
{
    TemporaryInstall install;
    const auto libraries = install.product.getChildFile ("lib").getFullPathName();
    ASSERT_TRUE (juce::File (libraries).isDirectory());
    // Both vst3 and hal are installed, so removing vst3 alone must leave the libraries out of the
    // plan.
    EXPECT_FALSE (
        removedPaths (install.runScript (planArguments ("vst3", install, {})).standardOutput).contains (libraries))
        << "the driver still needs them";
    // With the driver gone, vst3 is the last user, so the same plan now lists the libraries
    // folder. Paths are matched by exact getFullPathName text.
    ASSERT_TRUE (install.driver.deleteRecursively());
    EXPECT_TRUE (
        removedPaths (install.runScript (planArguments ("vst3", install, {})).standardOutput).contains (libraries));
    // An empty key list removes no component, so the libraries stay even though vst3 is still
    // installed.
    EXPECT_FALSE (
        removedPaths (install.runScript (planArguments ("", install, {})).standardOutput).contains (libraries));
}

TEST (RemovalScriptPlan, RemovesExactlyWhatTheKeysAndFlagsCover)
{
    TemporaryInstall install;
    install.addUserFiles();
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    // The groups below are appended in the order the plan is expected to print them. Each group
    // keeps its own internal order: bundle, then standalone, then scan worker.
    const juce::StringArray plugIn { path (install.vst3), path (install.standalone),
        path (install.standaloneScanWorker) };
    const juce::StringArray driver { path (install.driver) };
    // The folders that only the product makes go too, each once empty, and the plan names them.
    const juce::StringArray plugInFolders { path (install.standalone.getParentDirectory()),
        path (install.standaloneScanWorker.getParentDirectory()) };
    const juce::StringArray driverFolder { path (install.driver.getParentDirectory()) };
    const juce::StringArray caches { path (install.inventoryCache) };
    // User data: the presets, the folder holding the preferences file, and the standalone
    // settings. These are planned only with --remove-data.
    const juce::StringArray data { path (install.presets), path (install.preferences.getParentDirectory()),
        path (install.standaloneSettings) };
    // The product's folder below share. It is planned when either flag is given, because it holds
    // both the cache and data.
    const juce::StringArray productDataFolder { path (install.inventoryCache.getParentDirectory()) };
    // The maker's folder, two levels above the preferences file. It is planned only with
    // --remove-data.
    const juce::StringArray makerDataFolder { path (install.preferences.getParentDirectory().getParentDirectory()) };
    juce::StringArray libraries;
    for (const auto& library : install.libraryFiles())
        libraries.add (path (library));
    libraries.add (path (install.libraries)); // once empty

    // 4 key sets × 2 data flags × 2 support flags gives 16 plan runs. "auv2,vst3,hal" is the only
    // key set where both plugInGoes and driverGoes hold, so it is the only one expecting the
    // libraries and the final three items.
    for (const std::string keys : { "", "vst3", "hal", "auv2,vst3,hal" })
        for (const bool removeData : { false, true })
            for (const bool removeSupport : { false, true })
            {
                // The expected order is fixed: plug-in items, driver, plug-in folders, driver
                // folder, libraries, caches, data, product data folder, maker folder, then the
                // uninstaller, script and product. Caches come before data even though the flags
                // are pushed support-first. For example, keys "hal" with support only gives
                // driver, driver folder, cache, product data folder: four paths.
                std::vector<std::string> flags;
                juce::StringArray expected;
                const bool plugInGoes = keys.find ("vst3") != std::string::npos;
                const bool driverGoes = keys.find ("hal") != std::string::npos;
                if (plugInGoes)
                    expected.addArray (plugIn);
                if (driverGoes)
                    expected.addArray (driver);
                if (plugInGoes)
                    expected.addArray (plugInFolders);
                if (driverGoes)
                    expected.addArray (driverFolder);
                if (plugInGoes && driverGoes)
                    expected.addArray (libraries); // nothing else uses them
                if (removeSupport)
                {
                    flags.push_back ("--remove-support");
                    expected.addArray (caches);
                }
                if (removeData)
                {
                    flags.push_back ("--remove-data");
                    expected.addArray (data);
                }
                if (removeSupport || removeData)
                    expected.addArray (productDataFolder);
                if (removeData)
                    expected.addArray (makerDataFolder);
                if (plugInGoes && driverGoes)
                    expected.addArray ({ path (install.uninstaller), path (install.script),
                        path (install.product) }); // last: nothing else of the product is left
                // Every plan here must exit 0, including the empty key list with no flags, whose
                // expected list is empty.
                const auto plan = install.runScript (planArguments (keys, install, flags));
                SCOPED_TRACE ("keys '" + keys + "' data " + std::to_string (removeData) + " support " +
                    std::to_string (removeSupport));
                ASSERT_EQ (plan.exitStatus, 0) << plan.standardError;
                EXPECT_EQ (removedPaths (plan.standardOutput), expected) << plan.standardOutput;
                // The sentence about kept settings must appear exactly when --remove-data is
                // absent, whatever the keys.
                EXPECT_EQ (
                    plan.standardOutput.contains ("Saved settings, presets and preferences are kept."), ! removeData);
            }
}

// The flow is plan first, then execution of that same plan with the authorising uid in the
// environment. Only the driver (hal) and, through --remove-support, the inventory cache may go.
TEST (RemovalScriptExecute, RemovesWhatTheReviewedPlanListsAndNothingElse)
{
    TemporaryInstall install;
    install.addUserFiles();
    auto arguments = planArguments ("hal", install, { "--remove-support" });
    const auto plan = install.runScript (arguments);
    ASSERT_EQ (plan.exitStatus, 0);

    // executionOf derives the execution's command line from the plan's arguments and the plan's
    // result. This run therefore carries the digest of the plan that was just printed.
    arguments = executionOf (arguments, plan);
    const auto run = install.runScript (arguments, authorisedByUs());
    ASSERT_EQ (run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE (run.standardOutput.contains ("Removed: " + install.driver.getFullPathName()));
    EXPECT_FALSE (install.driver.exists());
    // The cache goes because of --remove-support, while the presets and preferences below stay,
    // since --remove-data was not given.
    EXPECT_FALSE (install.inventoryCache.exists());
    EXPECT_TRUE (install.vst3.isDirectory()); // not selected
    EXPECT_TRUE (install.presets.getChildFile ("a.zykpreset").existsAsFile()); // user data without --remove-data
    EXPECT_TRUE (install.preferences.existsAsFile());
}

// The plan is taken before addUserFiles. With --remove-data, the data created afterwards changes
// what the plan would be, so the reviewed digest no longer matches.
TEST (RemovalScriptExecute, RefusesAPlanThatChangedAfterReviewAndRemovesNothing)
{
    TemporaryInstall install;
    auto arguments = planArguments ("vst3,hal", install, { "--remove-data" });
    const auto plan = install.runScript (arguments);
    install.addUserFiles(); // saved data appears after the user read the plan

    arguments = executionOf (arguments, plan);
    const auto run = install.runScript (arguments, authorisedByUs());
    // Status 1 and the refusal sentence are expected. The vst3 bundle and the driver, which both
    // plans would remove, must still be there, so the check happens before any removal.
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_TRUE (run.standardError.contains ("The removal plan changed after it was reviewed; nothing was removed."));
    EXPECT_TRUE (install.vst3.isDirectory());
    EXPECT_TRUE (install.driver.isDirectory());
    EXPECT_TRUE (install.presets.isDirectory());
}

// The product's share folder is replaced by a link to a folder outside home that holds a file.
// Removing data and support must neither follow the link nor delete through it.
TEST (RemovalScriptExecute, NeverFollowsALinkPlantedBelowHome)
{
    TemporaryInstall install;
    const auto outside = install.folder.getFile().getChildFile ("precious");
    outside.getChildFile ("Profiles/keep.txt").create();
    install.share.createDirectory();
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                   install.share.getChildFile ("Zyk Quorvelin").getFullPathName().toRawUTF8()),
        0);

    // No component keys, so only --remove-data and --remove-support reach the linked folder.
    auto arguments = planArguments ("", install, { "--remove-data", "--remove-support" });
    const auto plan = install.runScript (arguments);
    ASSERT_EQ (plan.exitStatus, 0);
    // The plan flags the link as an unexpected item, and execution still exits 0, skipping it
    // rather than failing.
    EXPECT_TRUE (plan.standardOutput.contains ("unexpected item; will not remove"));
    arguments = executionOf (arguments, plan);
    EXPECT_EQ (install.runScript (arguments, authorisedByUs()).exitStatus, 0);
    EXPECT_TRUE (outside.getChildFile ("Profiles/keep.txt").existsAsFile());
}

/** Whether anything, even a dangling symbolic link, is at `file`'s path. */
bool isThere (const juce::File& file)
{
    // symlink_status does not follow links, so a dangling link still counts as present. The
    // error_code overload never throws: a failed lookup yields a status that exists() treats as
    // absent.
    std::error_code error;
    return std::filesystem::exists (std::filesystem::symlink_status (file.getFullPathName().toStdString(), error));
}

/** Runs the plan of `arguments` and then executes it as reviewed; the plan and the report. */
std::pair<ScriptRunResult, ScriptRunResult> planAndExecute (
    const TemporaryInstall& install, std::vector<std::string> arguments, int expectedStatus = 0)
{
    const auto plan = install.runScript (arguments);
    EXPECT_EQ (plan.exitStatus, 0) << plan.standardError;
    arguments = executionOf (arguments, plan);
    const auto run = install.runScript (arguments, authorisedByUs());
    EXPECT_EQ (run.exitStatus, expectedStatus) << run.standardError;
    return { plan, run };
}

// A running program that holds the lock of a folder below HOME is changing that folder (saving a
// preset, writing its scan's crash record): the removal leaves that folder whole, its lock file
// too, says so, and removes the rest.
TEST (RemovalScriptExecute, AFolderWhoseLockARunningProgramHoldsIsLeftWholeAndTheReportSaysSo)
{
    // Each pass builds a fresh install and holds exactly one of the two folder locks, so both
    // directions are covered: presets held, or the product's share folder held.
    for (const bool presetsHeld : { true, false })
    {
        SCOPED_TRACE (presetsHeld ? "the presets folder's lock held" : "the product folder's lock held");
        TemporaryInstall install;
        install.addUserFiles();
        const auto productShare = install.inventoryCache.getParentDirectory();
        // A scan crash record placed beside the inventory cache. Its text is arbitrary; only
        // whether the file survives is checked.
        const auto pedal = productShare.getChildFile ("hosted-plugin-scan-dead-mans-pedal.txt");
        ASSERT_TRUE (pedal.replaceWithText ("/a/plug-in.vst3"));
        // Both folders get a .folder-lock file, so the one that is not held shows that an unheld
        // lock file is removed along with its folder.
        for (const auto& folder : { productShare, install.presets })
            ASSERT_TRUE (folder.getChildFile (".folder-lock").create().wasOk());
        const auto held = (presetsHeld ? install.presets : productShare).getChildFile (".folder-lock");
        // The test process itself takes an exclusive, non-blocking flock and keeps the descriptor
        // open through the whole plan and execution. It closes it only afterwards, so the script
        // sees the lock as held.
        const auto holder = ::open (held.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ (::flock (holder, LOCK_EX | LOCK_NB), 0);

        const auto [plan, run] =
            planAndExecute (install, planArguments ("", install, { "--remove-data", "--remove-support" }));
        ::close (holder);

        // If the presets lock is held, the presets folder stays whole, while the share folder's
        // lock, cache and crash record go. If the share lock is held, those three stay, while the
        // presets folder and its lock go.
        const juce::Array<juce::File> keptFiles = presetsHeld
            ? juce::Array<juce::File> { held, install.presets.getChildFile ("a.zykpreset") }
            : juce::Array<juce::File> { held, install.inventoryCache, pedal };
        const juce::Array<juce::File> goneFiles = presetsHeld
            ? juce::Array<juce::File> { productShare.getChildFile (".folder-lock"), install.inventoryCache, pedal }
            : juce::Array<juce::File> { install.presets.getChildFile (".folder-lock"), install.presets };
        for (const auto& file : keptFiles)
            EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        for (const auto& file : goneFiles)
            EXPECT_FALSE (isThere (file)) << file.getFullPathName();
        // Each kept path is reported on its own line after this prefix. With presets held, the
        // report names only the presets folder. With the share folder held, it names the cache,
        // the crash record and the lock file one by one.
        const juce::String kept = "Kept (a running program holds the lock of its folder; close it and run the removal "
                                  "again): ";
        for (const auto& path : presetsHeld ? juce::StringArray (install.presets.getFullPathName())
                                            : juce::StringArray (install.inventoryCache.getFullPathName(),
                                                  pedal.getFullPathName(), held.getFullPathName()))
            EXPECT_TRUE (run.standardOutput.contains (kept + path + "\n")) << run.standardOutput;
    }
}

using InstallItem = juce::File TemporaryInstall::*;

// One self-removal layout. keys are the selected components; arrange changes the install and
// returns the files that must survive. plannedLast lists the member pointers expected, in that
// order, as the plan's final removed paths. folderGoes tells whether the product folder is gone
// after execution.
struct SelfRemovalCase
{
    const char* name;
    std::string keys;
    /** Changes the install; returns what must survive the removal. */
    std::function<juce::Array<juce::File> (const TemporaryInstall&)> arrange;
    std::vector<InstallItem> plannedLast; // of the uninstaller, its script and the product folder
    bool folderGoes;
};

class RemovalScriptSelfRemoval : public ::testing::TestWithParam<SelfRemovalCase>
{};

// The uninstaller, its script and the product folder go last, and only when nothing else of
// the product is left; nothing that is not the installer's own goes with them.
TEST_P (RemovalScriptSelfRemoval, TheUninstallerGoesLastWhenNothingElseOfTheProductIsLeft)
{
    // --remove-support is always given, so the plan is never empty and the tail check below has
    // entries before the final items.
    const auto& c = GetParam();
    TemporaryInstall install;
    install.addUserFiles();
    const auto mustSurvive = c.arrange (install);
    const auto [plan, run] = planAndExecute (install, planArguments (c.keys, install, { "--remove-support" }));

    juce::StringArray expectedLast;
    for (const auto item : c.plannedLast)
        expectedLast.add ((install.*item).getFullPathName());
    const auto removed = removedPaths (plan.standardOutput);
    juce::StringArray tail;
    // Takes the last expectedLast.size() removed paths. For example, 12 removed and 3 expected
    // gives indices 9, 10 and 11. std::max keeps the start at 0 when the plan lists fewer paths,
    // which then makes the comparison fail instead of reading out of range.
    for (int i = std::max (0, removed.size() - expectedLast.size()); i < removed.size(); ++i)
        tail.add (removed[i]);
    EXPECT_EQ (tail, expectedLast) << plan.standardOutput;
    // With nothing planned last, the tail check is trivially true, so the absence of "(last)" in
    // the plan is what proves nothing was planned last.
    EXPECT_EQ (plan.standardOutput.contains ("(last)"), ! expectedLast.isEmpty()) << plan.standardOutput;

    // The uninstaller and the script must exist after the run exactly when they were not planned,
    // and the report says "Removed:" exactly when they were.
    for (const auto item : { &TemporaryInstall::uninstaller, &TemporaryInstall::script })
    {
        const auto planned = std::find (c.plannedLast.begin(), c.plannedLast.end(), item) != c.plannedLast.end();
        EXPECT_EQ (isThere (install.*item), ! planned) << (install.*item).getFullPathName();
        EXPECT_EQ (run.standardOutput.contains ("Removed: " + (install.*item).getFullPathName()), planned)
            << run.standardOutput;
    }
    EXPECT_EQ (isThere (install.product), ! c.folderGoes) << run.standardOutput;
    // Anything planned last means nothing else of the product was left, so every library file must
    // be gone too.
    if (! c.plannedLast.empty()) // nothing else of the product is left
    {
        for (const auto& library : install.libraryFiles())
            EXPECT_FALSE (isThere (library)) << library.getFullPathName();
    }
    for (const auto& file : mustSurvive)
        EXPECT_TRUE (isThere (file)) << file.getFullPathName();
    if (c.folderGoes)
    {
        // Nothing of the product is left in the install folders.
        juce::StringArray left;
        // Searches recursively for files only, anywhere below the install root. The vst3 bundle is
        // a directory, so it is checked separately below.
        for (const auto& entry : juce::RangedDirectoryIterator (install.root, true, "*", juce::File::findFiles))
            left.add (entry.getFile().getFullPathName());
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString ("\n");
        EXPECT_FALSE (isThere (install.vst3));
    }
}

// The last two cases keep the product folder because something of someone else's, or a link, is
// left in it. Where the uninstaller itself is a link, only the script and the folder are planned
// last.
INSTANTIATE_TEST_SUITE_P (Installs, RemovalScriptSelfRemoval,
    ::testing::Values (
        SelfRemovalCase { "EveryComponentSelected", "vst3,hal", [] (auto&) { return juce::Array<juce::File>(); },
            { &TemporaryInstall::uninstaller, &TemporaryInstall::script, &TemporaryInstall::product }, true },
        SelfRemovalCase { "TheOtherComponentIsNotInstalled", "hal",
            [] (auto& i) {
                // With vst3 and its programs deleted, removing hal leaves nothing else of the
                // product, so it behaves like selecting everything.
                i.vst3.deleteRecursively();
                i.standalone.deleteFile();
                i.standaloneScanWorker.deleteFile();
                return juce::Array<juce::File>();
            },
            { &TemporaryInstall::uninstaller, &TemporaryInstall::script, &TemporaryInstall::product }, true },
        SelfRemovalCase {
            "AComponentStays", "hal", [] (auto& i) { return juce::Array<juce::File> { i.vst3 }; }, {}, false },
        SelfRemovalCase { "TheProductFolderAndItsLibrariesFolderHoldFilesOfSomeoneElse", "vst3,hal",
            [] (auto& i) {
                // Foreign files in the product folder and in lib, plus a link in lib to a file
                // outside. The three final items are still planned, but the folder cannot go since
                // it is not empty. The link and its target must survive.
                const auto notes = i.product.getChildFile ("notes.txt");
                notes.replaceWithText ("mine");
                const auto libraryNotes = i.libraries.getChildFile ("notes.txt");
                libraryNotes.replaceWithText ("mine");
                const auto target = i.folder.getFile().getChildFile ("elsewhere/libmine.so");
                target.create();
                const auto link = i.libraries.getChildFile ("libmine.so");
                // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
                // returning void, and this lambda returns the survivors.
                EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
                return juce::Array<juce::File> { notes, libraryNotes, link, target };
            },
            { &TemporaryInstall::uninstaller, &TemporaryInstall::script, &TemporaryInstall::product }, false },
        SelfRemovalCase { "TheUninstallerIsASymbolicLink", "vst3,hal",
            [] (auto& i) {
                const auto target = i.folder.getFile().getChildFile ("elsewhere/program");
                target.create();
                // The real uninstaller is replaced by a link. It is not planned, and neither the
                // link nor its target may be removed.
                i.uninstaller.deleteFile();
                EXPECT_EQ (
                    ::symlink (target.getFullPathName().toRawUTF8(), i.uninstaller.getFullPathName().toRawUTF8()), 0);
                return juce::Array<juce::File> { target, i.uninstaller };
            },
            { &TemporaryInstall::script, &TemporaryInstall::product }, false },
        SelfRemovalCase { "TheSharedLibrariesAreASymbolicLink", "vst3,hal",
            [] (auto& i) {
                const auto target = i.folder.getFile().getChildFile ("elsewhere/lib");
                target.createDirectory();
                // The lib folder becomes a link to a folder outside. Then nothing is planned last,
                // and the target folder and the link survive.
                const auto libraries = i.product.getChildFile ("lib");
                libraries.deleteRecursively();
                EXPECT_EQ (
                    ::symlink (target.getFullPathName().toRawUTF8(), libraries.getFullPathName().toRawUTF8()), 0);
                return juce::Array<juce::File> { target, libraries };
            },
            {}, false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (RemovalScriptExecute, TheUninstallerStaysWhenPartOfTheProductCouldNotBeRemoved)
{
    TemporaryInstall install;
    // The driver is made impossible to remove. If that cannot be done on this machine, the test is
    // skipped rather than failed.
    const UnremovableFile locked (install.driver);
    if (! locked.made)
        GTEST_SKIP() << "no file can be made unremovable here";

    // Status 1 is expected for the partial failure, yet the plan still listed the uninstaller.
    // Keeping it is decided during the run, once a removal fails.
    const auto [plan, run] = planAndExecute (install, planArguments ("vst3,hal", install), 1);
    EXPECT_TRUE (removedPaths (plan.standardOutput).contains (install.uninstaller.getFullPathName()));
    EXPECT_TRUE (run.standardOutput.contains ("Could not remove: " + install.driver.getFullPathName()));
    EXPECT_TRUE (
        run.standardOutput.contains ("Kept (parts of the product remain): " + install.script.getFullPathName()))
        << run.standardOutput;
    EXPECT_TRUE (install.uninstaller.existsAsFile()) << "the uninstaller is needed to try again";
    EXPECT_TRUE (install.script.existsAsFile());
    // The plug-in bundle, which could be removed, is gone: one failure does not stop the other
    // removals.
    EXPECT_FALSE (install.vst3.exists());
}

std::string homeOf (const TemporaryInstall& i) { return i.home.getFullPathName().toStdString(); }

/** The arguments of an execution of the plan of `components`, with `digest`. */
std::vector<std::string> executeArguments (
    const std::string& components, const TemporaryInstall& install, const std::string& digest = std::string (64, 'a'))
{
    // Reuses the plan's command line, replacing --plan with --execute-authorized, and appends
    // --plan-digest after everything else.
    auto arguments = planArguments (components, install);
    arguments.front() = "--execute-authorized";
    arguments.insert (arguments.end(), { "--plan-digest", digest });
    return arguments;
}

// One row of the command-line table, checked by status, the first line of standard error, empty
// standard output and an untouched install. environment defaults to empty, so most rows run with
// no PKEXEC_UID.
struct BadValue
{
    const char* name;
    std::function<std::vector<std::string> (const TemporaryInstall&)> arguments;
    int status; // 2 for a command line it does not take, whatever the machine holds; 1 for one it refuses to act on
    std::function<std::string (const TemporaryInstall&)> sentence; // standard error's first line
    std::vector<std::string> environment = {};
};

// Wraps a fixed sentence for rows whose text does not depend on the install. The sentence is
// captured by value, so the lambda outlives the argument.
std::function<std::string (const TemporaryInstall&)> says (std::string sentence)
{
    return [sentence] (auto&) { return sentence; };
}

// Every bad value of every option gets its own sentence and its status, before anything is
// removed; never pkexec's 126 or 127.
TEST (RemovalScriptCommandLine, EveryBadValueGetsItsSentenceAndStatus)
{
    TemporaryInstall install;
    // A link to the real home folder, used by the rows that expect status 1 because the home
    // folder was given through a link.
    const auto link = install.folder.getFile().getChildFile ("link to home");
    ASSERT_TRUE (install.home.createSymbolicLink (link, true));
    const auto linkPath = link.getFullPathName().toStdString();
    // A path under the temporary folder that is never created; it serves both "missing home" and
    // the rows showing that command-line errors come before the home folder is checked.
    const auto missingHome = install.folder.getFile().getChildFile ("missing").getFullPathName().toStdString();
    // Puts --user-home last, after --components, so the inventory rejects --components whether or
    // not the home folder is valid.
    const auto withHome = [] (std::vector<std::string> arguments, std::string home) {
        arguments.insert (arguments.end(), { "--user-home", home });
        return arguments;
    };
    const BadValue rows[] = {
        // The command line: 2, whatever the machine holds.
        { "line break in the keys", [] (auto& i) { return planArguments ("hal\nvst3", i); }, 2,
            says ("--components must not hold a line break or another control character.") },
        { "tab in the keys", [] (auto& i) { return planArguments ("hal\t", i); }, 2,
            says ("--components must not hold a line break or another control character.") },
        { "line break in the home folder",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i) + "\n/x" };
            },
            2, says ("--user-home must not hold a line break or another control character.") },
        { "escape in the digest", [] (auto& i) { return executeArguments ("hal", i, std::string (63, 'a') + "\x1b"); },
            2, says ("--plan-digest must not hold a line break or another control character.") },
        { "unknown key", [] (auto& i) { return planArguments ("vst3,foo", i); }, 2, says ("Unknown component: foo") },
        { "empty key", [] (auto& i) { return planArguments ("vst3,,hal", i); }, 2,
            says ("Unknown component: (empty)") },
        { "trailing comma", [] (auto& i) { return planArguments ("hal,", i); }, 2,
            says ("Unknown component: (empty)") },
        { "repeated key", [] (auto& i) { return planArguments ("hal,hal", i); }, 2,
            says ("Component named twice: hal") },
        { "no keys",
            [] (auto& i) {
                return std::vector<std::string> { "--plan", "--user-home", homeOf (i) };
            },
            2, says ("--components is required (it may be empty).") },
        { "no home folder",
            [] (auto&) {
                return std::vector<std::string> { "--plan", "--components", "hal" };
            },
            2, says ("--user-home is required.") },
        { "relative home folder",
            [] (auto&) {
                return std::vector<std::string> { "--inventory", "--user-home", "home" };
            },
            2, says ("The user folder must be an absolute path.") },
        { "empty home folder",
            [] (auto&) {
                // The --user-home=value form is accepted syntax; here its value is empty, which
                // gets the absolute-path sentence rather than a missing-option one.
                return std::vector<std::string> { "--inventory", "--user-home=" };
            },
            2, says ("The user folder must be an absolute path.") },
        { "home folder with ..",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i) + "/../home" };
            },
            2, says ("The user folder must not contain . or .. components.") },
        { "home folder with .",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i) + "/./" };
            },
            2, says ("The user folder must not contain . or .. components.") },
        { "the root folder as home",
            [] (auto&) {
                return std::vector<std::string> { "--inventory", "--user-home", "///" };
            },
            2, says ("The user folder must not be the root folder.") },
        { "keys with the inventory (home there)",
            [&] (auto& i) {
                return withHome ({ "--inventory", "--components", "hal" }, homeOf (i));
            },
            2, says ("--inventory takes only --user-home.") },
        { "keys with the inventory (home missing)",
            [&] (auto&) {
                return withHome ({ "--inventory", "--components", "hal" }, missingHome);
            },
            2, says ("--inventory takes only --user-home.") },
        { "unknown key (home missing)",
            [&] (auto&) {
                // The home folder does not exist, yet the unknown key is reported first with
                // status 2: the command line is checked before the machine.
                return withHome ({ "--plan", "--components", "x" }, missingHome);
            },
            2, says ("Unknown component: x") },
        { "a digest with the plan",
            [] (auto& i) {
                auto a = planArguments ("hal", i);
                a.insert (a.end(), { "--plan-digest", std::string (64, 'a') });
                return a;
            },
            2, says ("--plan-digest belongs to --execute-authorized.") },
        { "no digest",
            [] (auto& i) {
                auto a = planArguments ("hal", i);
                a.front() = "--execute-authorized";
                return a;
            },
            2, says ("--execute-authorized needs the reviewed plan's --plan-digest.") },
        { "a short digest", [] (auto& i) { return executeArguments ("hal", i, std::string (63, 'a')); }, 2,
            says ("--execute-authorized needs the reviewed plan's --plan-digest.") },
        { "an upper-case digest", [] (auto& i) { return executeArguments ("hal", i, std::string (64, 'A')); }, 2,
            says ("--execute-authorized needs the reviewed plan's --plan-digest.") },
        { "a value for a switch",
            [] (auto& i) {
                // A switch given with =value is refused, even though --user-home accepts that
                // form.
                auto a = planArguments ("hal", i);
                a.push_back ("--remove-data=yes");
                return a;
            },
            2, says ("--remove-data takes no value.") },
        { "unknown argument",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i), "--force" };
            },
            2, says ("Unknown argument: --force") },
        // Values it understands but refuses to act on: 1.
        { "home folder through a link, two slashes after it",
            [&] (auto&) {
                // Trailing or doubled slashes do not hide the link: it is still refused with
                // status 1.
                return std::vector<std::string> { "--inventory", "--user-home", linkPath + "//" };
            },
            1, says ("The user folder must not be a symbolic link: give the folder it leads to (realpath -e HOME).") },
        { "home folder through a link, two slashes before its name",
            [&] (auto&) {
                return std::vector<std::string> { "--inventory", "--user-home",
                    link.getParentDirectory().getFullPathName().toStdString() + "//" +
                        link.getFileName().toStdString() + "/" };
            },
            1, says ("The user folder must not be a symbolic link: give the folder it leads to (realpath -e HOME).") },
        { "missing home folder",
            [&] (auto&) {
                // The missing folder gets status 1, not 2, because the command line itself is well
                // formed.
                return std::vector<std::string> { "--inventory", "--user-home", missingHome };
            },
            1, says ("The user folder does not exist.") },
        { "another user's home folder", [] (auto& i) { return planArguments ("hal", i); }, 1,
            says ("The user folder does not belong to the user who authorised the removal."), { "PKEXEC_UID=4242" } },
        { "another plan's digest", [] (auto& i) { return executeArguments ("hal", i); }, 1,
            says ("The removal plan changed after it was reviewed; nothing was removed."), authorisedByUs() },
    };
    // All rows share one install, which works only because no row may remove anything; the driver
    // and vst3 checks after each row hold that true.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto result = install.runScript (row.arguments (install), row.environment);
        EXPECT_EQ (result.exitStatus, row.status) << result.standardError;
        // Only the first line of standard error is compared, so a row may add further lines after
        // its sentence.
        EXPECT_EQ (juce::StringArray::fromLines (result.standardError)[0], juce::String (row.sentence (install)))
            << result.standardError;
        EXPECT_TRUE (result.standardOutput.isEmpty()) << result.standardOutput;
        EXPECT_TRUE (install.driver.isDirectory());
        EXPECT_TRUE (install.vst3.isDirectory());
    }
}

// Run as root, the removal acts for the user whom pkexec names, and for no one else.
TEST (RemovalScriptExecute, RootRemovesOnlyForAUserItCanName)
{
    // The remaining tests change owners or run as another user, which needs root; otherwise they
    // skip.
    if (::getuid() != 0)
        GTEST_SKIP() << "only root's removal acts for another user";
    TemporaryInstall install;
    // Finds the first uid from 4242 upward that has no passwd entry, so the second case names a
    // uid without an account.
    uid_t withoutAccount = 4242;
    while (::getpwuid (withoutAccount) != nullptr)
        ++withoutAccount;
    const auto unnamed = std::to_string (withoutAccount);
    struct Case
    {
        const char* name;
        uid_t homeOwner;
        std::vector<std::string> environment;
        std::string problem;
    };
    const Case cases[] = {
        { "not through pkexec", 0, {},
            "The user who authorised the removal is unknown: run it through pkexec, which names them. Nothing was "
            "removed." },
        { "a user without an account", withoutAccount, { "PKEXEC_UID=" + unnamed },
            "The user who authorised the removal (uid " + unnamed +
                ") has no account on this system; nothing was removed." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The home folder is given to the case's owner and the plan is run with that same uid, so
        // planning passes. The failure must then come from the execution's own environment: no
        // PKEXEC_UID at all, or a uid without an account.
        ASSERT_EQ (::chown (install.home.getFullPathName().toRawUTF8(), c.homeOwner, c.homeOwner), 0);
        auto arguments = planArguments ("hal", install);
        const auto plan = install.runScript (arguments, { "PKEXEC_UID=" + std::to_string (c.homeOwner) });
        ASSERT_EQ (plan.exitStatus, 0) << plan.standardError;
        arguments = executionOf (arguments, plan);
        const auto run = install.runScript (arguments, c.environment);
        EXPECT_EQ (run.exitStatus, 1);
        // The whole of standard error is compared, so the sentence must be the only output there.
        EXPECT_EQ (run.standardError, juce::String (c.problem) + "\n");
        EXPECT_TRUE (install.driver.isDirectory());
    }
}

// Run as root, it first checks its own real path: from an install below a folder that a user
// owns (a root install made with --prefix below their home folder), root would act where that
// user can exchange any folder under it, and it refuses with a sentence, removing nothing.
TEST (RemovalScriptExecute, RootRefusesAnInstallBelowAFolderThatAUserOwns)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root's removal checks who else could change its path";
    TemporaryInstall install;
    const auto above = install.folder.getFile();
    // The folder above the install is given to another account, so a non-root user owns a folder
    // on the script's path.
    ASSERT_EQ (::chown (above.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    const auto refusal = "The removal will not run here: " + above.getFullPathName() +
        " belongs to nobody (uid 65534), so a user other than root could exchange what it removes. Nothing was "
        "removed. To remove by hand: " +
        install.byHand (true, true) + "\n";
    // Both the plan and the execution are refused with the same sentence, which ends with the
    // by-hand removal text, and with no standard output.
    for (const auto& arguments : { planArguments ("vst3,hal", install), executeArguments ("vst3,hal", install) })
    {
        const auto run = install.runScript (arguments, authorisedByUs());
        EXPECT_EQ (run.exitStatus, 1) << arguments.front();
        EXPECT_EQ (run.standardError, refusal);
        EXPECT_TRUE (run.standardOutput.isEmpty());
    }
    EXPECT_TRUE (install.driver.isDirectory());
    EXPECT_TRUE (install.vst3.isDirectory());

    // The same install below root's own folders goes.
    ASSERT_EQ (::chown (above.getFullPathName().toRawUTF8(), 0, 0), 0);
    planAndExecute (install, planArguments ("vst3,hal", install));
    EXPECT_FALSE (install.product.exists());
}

// The install's owner removes it, root by the one path it checked: a user's own install is not
// root's to remove, root's install not a user's, and a link on the way to the script (which a
// user might exchange) is refused.
TEST (RemovalScriptExecute, RunsOnlyAsTheInstallsOwnerAndAsRootOnlyByItsRealPath)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs as root and as another user";
    // Lets a user other than the folder's owner enter it, which the setpriv run below needs to
    // reach the script.
    TemporaryInstall install;
    ::chmod (install.folder.getFile().getFullPathName().toRawUTF8(), 0755);

    // The install root is reached through a link, so the script's path differs from its real path
    // while naming the same file.
    const auto link = install.folder.getFile().getChildFile ("link");
    ASSERT_TRUE (install.root.createSymbolicLink (link, true));
    const auto throughLink = link.getChildFile ("usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh");
    const auto linked =
        runProgram (throughLink.getFullPathName().toStdString(), executeArguments ("hal", install), authorisedByUs());
    EXPECT_EQ (linked.exitStatus, 1);
    EXPECT_EQ (linked.standardError,
        "The removal runs as root only by the removal script's real path, " + install.script.getFullPathName() +
            ", not by " + throughLink.getFullPathName() + ". Nothing was removed.\n");

    // setpriv drops to uid and gid 65534 and clears supplementary groups before running the script
    // directly, with no pkexec involved.
    std::vector<std::string> asNobody { "--reuid=65534", "--regid=65534", "--clear-groups", "--",
        install.script.getFullPathName().toStdString() };
    const auto arguments = executeArguments ("hal", install);
    asNobody.insert (asNobody.end(), arguments.begin(), arguments.end());
    const auto byAUser = runProgram ("/usr/bin/setpriv", asNobody);
    EXPECT_EQ (byAUser.exitStatus, 1);
    EXPECT_EQ (byAUser.standardError,
        "This install belongs to root: its removal runs as root, through pkexec. Nothing was removed.\n");
    EXPECT_TRUE (install.driver.isDirectory());

    // The install and home now belong to that user. Root acting for them through PKEXEC_UID is
    // still refused, because a user's install is removed only by that user.
    giveToNobody (install.root);
    giveToNobody (install.home);
    const auto byRoot = install.runScript (executeArguments ("hal", install), { "PKEXEC_UID=65534" });
    EXPECT_EQ (byRoot.exitStatus, 1);
    EXPECT_EQ (byRoot.standardError,
        "This install belongs to nobody (uid 65534): only that user removes it, with their own rights. Nothing "
        "was removed.\n");
    EXPECT_TRUE (install.driver.isDirectory());
}

// Every folder that a removal takes is named in its plan and in its report: the folders that
// only the product makes (Standalone/, Helpers/, HAL/, lib/, its folder and its maker's below
// HOME) as well as the items.
TEST (RemovalScriptExecute, NamesEveryFolderItRemovesInThePlanAndTheReport)
{
    TemporaryInstall install;
    install.addUserFiles();
    // Collects every directory below a folder, recursively, before the removal, so each folder
    // that disappears can be checked afterwards.
    const auto foldersBelow = [] (const juce::File& top) {
        juce::StringArray folders;
        for (const auto& entry : juce::RangedDirectoryIterator (top, true, "*", juce::File::findDirectories))
            folders.add (entry.getFile().getFullPathName());
        return folders;
    };
    auto before = foldersBelow (install.root);
    before.addArray (foldersBelow (install.home));

    const auto [plan, run] =
        planAndExecute (install, planArguments ("vst3,hal", install, { "--remove-data", "--remove-support" }));
    // The items removed whole (a bundle, the saved data's folders), and every path the plan names.
    juce::StringArray wholeItems;
    // Whole items are the plan's Remove lines without "once empty". A folder inside one of them
    // may vanish without being named itself.
    for (const auto& line : juce::StringArray::fromLines (plan.standardOutput))
        if (line.trim().startsWith ("Remove ") && ! line.contains ("once empty"))
            wholeItems.add (line.fromFirstOccurrenceOf (": ", false, false));
    const auto planned = removedPaths (plan.standardOutput);
    int named = 0;
    for (const auto& folder : before)
    {
        // Folders that still exist need no naming; only those the removal took are checked.
        if (juce::File (folder).exists())
            continue;
        if (planned.contains (folder))
        {
            ++named;
            EXPECT_TRUE (run.standardOutput.contains ("Removed: " + folder + "\n")) << folder << "\n"
                                                                                    << run.standardOutput;
            continue;
        }
        // Otherwise it went inside an item removed whole.
        auto inside = juce::File (folder).getParentDirectory();
        // Climbs from the folder's parent toward "/" until it reaches a whole item. Reaching "/"
        // means the folder was removed without being named, and the check below fails.
        while (inside != juce::File ("/") && ! wholeItems.contains (inside.getFullPathName()))
            inside = inside.getParentDirectory();
        EXPECT_NE (inside, juce::File ("/")) << folder << " went unnamed\n" << plan.standardOutput;
    }
    // At least 10 folders must be named directly in the plan and report, so a plan that only
    // removed whole items could not pass.
    EXPECT_GE (named, 10);
}

// Its install is where the script really is: a copy elsewhere refuses, and a link to it from a
// tree that looks like an install removes nothing of that tree.
TEST (RemovalScript, KnowsItsInstallOnlyFromWhereItReallyIs)
{
    TemporaryInstall install;
    // A copy of the script outside its installed place must refuse, since it cannot know an
    // install from where it is.
    const auto stray = install.folder.getFile().getChildFile ("uninstall_zyk_quorvelin_plugins.sh");
    ASSERT_TRUE (install.script.copyFileTo (stray));
    stray.setExecutePermission (true);
    const auto result =
        runProgram (stray.getFullPathName().toStdString(), { "--inventory", "--user-home", homeOf (install) });
    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_TRUE (result.standardError.contains ("The removal script is not in its installed place"));

    const auto lookalike = install.folder.getFile().getChildFile ("lookalike");
    const auto linked = lookalike.getChildFile ("usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh");
    // A tree shaped like an install, with a driver folder, is built only to see whether the script
    // would act on it.
    linked.getParentDirectory().getChildFile ("HAL/ZykQuorvelin8ch.driver").createDirectory();
    // Running the real script through this link must report the real install's root and never
    // mention the lookalike tree.
    ASSERT_TRUE (install.script.createSymbolicLink (linked, false));
    const auto plan = runProgram (linked.getFullPathName().toStdString(), planArguments ("hal", install));
    EXPECT_EQ (plan.exitStatus, 0) << plan.standardError;
    EXPECT_TRUE (plan.standardOutput.contains ("Install root: " + install.root.getFullPathName() + "\n"))
        << plan.standardOutput;
    EXPECT_FALSE (plan.standardOutput.contains (lookalike.getFullPathName())) << plan.standardOutput;
}

} // namespace
} // namespace audio_quorvelin::test
