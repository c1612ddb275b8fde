// The removal script, run as the uninstaller runs it, on installs made by scripts/install.sh.
#include "UninstallerTestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <functional>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
std::string digestOf (const ScriptRunResult& plan)
{
    return juce::SHA256 (plan.standardOutputBytes.data(), plan.standardOutputBytes.size()).toHexString().toStdString();
}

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
    juce::StringArray paths;
    for (const auto& line : juce::StringArray::fromLines (plan))
        if (line.trim().startsWith ("Remove "))
            paths.add (line.fromFirstOccurrenceOf (": ", false, false));
    return paths;
}

struct InventoryCase
{
    const char* name;
    std::function<void (const TemporaryInstall&)> arrange;
    const char* expected;
};

class RemovalScriptInventory : public ::testing::TestWithParam<InventoryCase>
{};

TEST_P (RemovalScriptInventory, ReportsEachComponentAsInstalledMissingOrUnexpected)
{
    TemporaryInstall install;
    GetParam().arrange (install);
    const auto result =
        install.runScript ({ "--inventory", "--user-home", install.home.getFullPathName().toStdString() });
    EXPECT_EQ (result.exitStatus, 0) << result.standardError;
    EXPECT_EQ (result.standardOutput.trim(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Layouts, RemovalScriptInventory,
    ::testing::Values (InventoryCase { "FreshInstall", [] (auto&) {},
                           R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"missing"})" },
        InventoryCase { "WithCaches", [] (auto& i) { i.addUserFiles(); },
            R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"installed"})" },
        InventoryCase { "NothingInstalled",
            [] (auto& i) {
                i.vst3.deleteRecursively();
                i.standalone.deleteFile();
                i.standaloneScanWorker.deleteFile();
                i.driver.deleteRecursively();
            },
            R"({"auv2":"missing","vst3":"missing","hal":"missing","support":"missing"})" },
        InventoryCase { "FileWhereTheDriverFolderShouldBe",
            [] (auto& i) {
                i.driver.deleteRecursively();
                i.driver.replaceWithText ("not a bundle");
            },
            R"({"auv2":"missing","vst3":"installed","hal":"unexpected","support":"missing"})" },
        InventoryCase { "PlugInBundleIsASymbolicLink",
            [] (auto& i) {
                i.vst3.deleteRecursively();
                i.root.getChildFile ("elsewhere").createDirectory();
                ASSERT_EQ (::symlink (i.root.getChildFile ("elsewhere").getFullPathName().toRawUTF8(),
                               i.vst3.getFullPathName().toRawUTF8()),
                    0);
            },
            R"({"auv2":"missing","vst3":"unexpected","hal":"installed","support":"missing"})" },
        InventoryCase { "CacheFolderIsALinkOutOfHome",
            [] (auto& i) {
                auto outside = i.root.getChildFile ("outside");
                outside.getChildFile ("hosted-plugin-inventory.xml").create();
                i.share.createDirectory();
                ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                               i.share.getChildFile ("Zyk Quorvelin").getFullPathName().toRawUTF8()),
                    0);
            },
            R"({"auv2":"missing","vst3":"installed","hal":"installed","support":"unexpected"})" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RemovalScriptPlan, TheSharedLibrariesGoWithTheLastComponentThatUsesThem)
{
    TemporaryInstall install;
    const auto libraries = install.product.getChildFile ("lib").getFullPathName();
    ASSERT_TRUE (juce::File (libraries).isDirectory());
    EXPECT_FALSE (
        removedPaths (install.runScript (planArguments ("vst3", install, {})).standardOutput).contains (libraries))
        << "the driver still needs them";
    ASSERT_TRUE (install.driver.deleteRecursively());
    EXPECT_TRUE (
        removedPaths (install.runScript (planArguments ("vst3", install, {})).standardOutput).contains (libraries));
    EXPECT_FALSE (
        removedPaths (install.runScript (planArguments ("", install, {})).standardOutput).contains (libraries));
}

TEST (RemovalScriptPlan, RemovesExactlyWhatTheKeysAndFlagsCover)
{
    TemporaryInstall install;
    install.addUserFiles();
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    const juce::StringArray plugIn { path (install.vst3), path (install.standalone),
        path (install.standaloneScanWorker) };
    const juce::StringArray driver { path (install.driver) };
    const juce::StringArray caches { path (install.inventoryCache) };
    const juce::StringArray data { path (install.presets), path (install.preferences.getParentDirectory()) };

    for (const std::string keys : { "", "vst3", "hal", "auv2,vst3,hal" })
        for (const bool removeData : { false, true })
            for (const bool removeSupport : { false, true })
            {
                std::vector<std::string> flags;
                juce::StringArray expected;
                if (keys.find ("vst3") != std::string::npos)
                    expected.addArray (plugIn);
                if (keys.find ("hal") != std::string::npos)
                    expected.addArray (driver);
                if (keys.find ("vst3") != std::string::npos && keys.find ("hal") != std::string::npos)
                    expected.add (path (install.product.getChildFile ("lib"))); // nothing else uses them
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
                const auto plan = install.runScript (planArguments (keys, install, flags));
                SCOPED_TRACE ("keys '" + keys + "' data " + std::to_string (removeData) + " support " +
                    std::to_string (removeSupport));
                ASSERT_EQ (plan.exitStatus, 0) << plan.standardError;
                EXPECT_EQ (removedPaths (plan.standardOutput), expected) << plan.standardOutput;
                EXPECT_EQ (plan.standardOutput.contains ("Saved presets and preferences are kept."), ! removeData);
            }
}

TEST (RemovalScriptExecute, RemovesWhatTheReviewedPlanListsAndNothingElse)
{
    TemporaryInstall install;
    install.addUserFiles();
    auto arguments = planArguments ("hal", install, { "--remove-support" });
    const auto plan = install.runScript (arguments);
    ASSERT_EQ (plan.exitStatus, 0);

    arguments.front() = "--execute-authorized";
    arguments.insert (arguments.end(), { "--plan-digest", digestOf (plan) });
    const auto run = install.runScript (arguments, { "PKEXEC_UID=" + std::to_string (::getuid()) });
    ASSERT_EQ (run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE (run.standardOutput.contains ("Removed: " + install.driver.getFullPathName()));
    EXPECT_FALSE (install.driver.exists());
    EXPECT_FALSE (install.inventoryCache.exists());
    EXPECT_TRUE (install.vst3.isDirectory()); // not selected
    EXPECT_TRUE (install.presets.getChildFile ("a.zykpreset").existsAsFile()); // user data without --remove-data
    EXPECT_TRUE (install.preferences.existsAsFile());
}

TEST (RemovalScriptExecute, RefusesAPlanThatChangedAfterReviewAndRemovesNothing)
{
    TemporaryInstall install;
    auto arguments = planArguments ("vst3,hal", install, { "--remove-data" });
    const auto plan = install.runScript (arguments);
    install.addUserFiles(); // saved data appears after the user read the plan

    arguments.front() = "--execute-authorized";
    arguments.insert (arguments.end(), { "--plan-digest", digestOf (plan) });
    const auto run = install.runScript (arguments);
    EXPECT_EQ (run.exitStatus, 1);
    EXPECT_TRUE (run.standardError.contains ("The removal plan changed after it was reviewed; nothing was removed."));
    EXPECT_TRUE (install.vst3.isDirectory());
    EXPECT_TRUE (install.driver.isDirectory());
    EXPECT_TRUE (install.presets.isDirectory());
}

TEST (RemovalScriptExecute, NeverFollowsALinkPlantedBelowHome)
{
    TemporaryInstall install;
    const auto outside = install.folder.getFile().getChildFile ("precious");
    outside.getChildFile ("Profiles/keep.txt").create();
    install.share.createDirectory();
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                   install.share.getChildFile ("Zyk Quorvelin").getFullPathName().toRawUTF8()),
        0);

    auto arguments = planArguments ("", install, { "--remove-data", "--remove-support" });
    const auto plan = install.runScript (arguments);
    ASSERT_EQ (plan.exitStatus, 0);
    EXPECT_TRUE (plan.standardOutput.contains ("unexpected item; will not remove"));
    arguments.front() = "--execute-authorized";
    arguments.insert (arguments.end(), { "--plan-digest", digestOf (plan) });
    EXPECT_EQ (install.runScript (arguments).exitStatus, 0);
    EXPECT_TRUE (outside.getChildFile ("Profiles/keep.txt").existsAsFile());
}

struct RefusalCase
{
    const char* name;
    std::function<std::vector<std::string> (const TemporaryInstall&)> arguments;
    std::vector<std::string> environment;
    int status;
    const char* message;
};

class RemovalScriptRefusal : public ::testing::TestWithParam<RefusalCase>
{};

TEST_P (RemovalScriptRefusal, RefusesWithItsReasonAndNeverWithPkexecCodes)
{
    TemporaryInstall install;
    const auto result = install.runScript (GetParam().arguments (install), GetParam().environment);
    EXPECT_EQ (result.exitStatus, GetParam().status);
    EXPECT_TRUE (result.standardError.contains (GetParam().message)) << result.standardError;
    EXPECT_TRUE (install.driver.isDirectory());
}

std::string homeOf (const TemporaryInstall& i) { return i.home.getFullPathName().toStdString(); }

INSTANTIATE_TEST_SUITE_P (Arguments, RemovalScriptRefusal,
    ::testing::Values (RefusalCase { "UnknownKey", [] (auto& i) { return planArguments ("vst3,foo", i); }, {}, 2,
                           "Unknown component: foo" },
        RefusalCase {
            "EmptyKey", [] (auto& i) { return planArguments ("vst3,,hal", i); }, {}, 2, "Unknown component: (empty)" },
        RefusalCase {
            "RepeatedKey", [] (auto& i) { return planArguments ("hal,hal", i); }, {}, 2, "Component named twice: hal" },
        RefusalCase { "NoComponents",
            [] (auto& i) {
                return std::vector<std::string> { "--plan", "--user-home", homeOf (i) };
            },
            {}, 2, "--components is required" },
        RefusalCase { "RelativeHome",
            [] (auto&) {
                return std::vector<std::string> { "--inventory", "--user-home", "home" };
            },
            {}, 1, "The user folder must be an absolute path." },
        RefusalCase { "HomeWithDotDot",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i) + "/../home" };
            },
            {}, 1, "The user folder must not contain . or .. components." },
        RefusalCase { "ForeignHome", [] (auto& i) { return planArguments ("hal", i); }, { "PKEXEC_UID=4242" }, 1,
            "The user folder does not belong to the user who authorised the removal." },
        RefusalCase { "ExecuteWithoutDigest",
            [] (auto& i) {
                auto a = planArguments ("hal", i);
                a.front() = "--execute-authorized";
                return a;
            },
            {}, 2, "--execute-authorized needs the reviewed plan's --plan-digest." },
        RefusalCase { "ExecuteWithAnotherPlansDigest",
            [] (auto& i) {
                auto a = planArguments ("hal", i);
                a.front() = "--execute-authorized";
                a.insert (a.end(), { "--plan-digest", std::string (64, 'a') });
                return a;
            },
            {}, 1, "The removal plan changed after it was reviewed; nothing was removed." },
        RefusalCase { "UnknownArgument",
            [] (auto& i) {
                return std::vector<std::string> { "--inventory", "--user-home", homeOf (i), "--force" };
            },
            {}, 2, "Unknown argument: --force" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RemovalScript, RefusesToRunOutsideItsInstalledPlace)
{
    TemporaryInstall install;
    const auto stray = install.folder.getFile().getChildFile ("uninstall_zyk_quorvelin_plugins.sh");
    ASSERT_TRUE (install.script.copyFileTo (stray));
    stray.setExecutePermission (true);
    const auto result =
        runProgram (stray.getFullPathName().toStdString(), { "--inventory", "--user-home", homeOf (install) });
    EXPECT_EQ (result.exitStatus, 1);
    EXPECT_TRUE (result.standardError.contains ("The removal script is not in its installed place"));
}

} // namespace
} // namespace audio_quorvelin::test
