#pragma once

#include "support/TemporaryFolder.h"
#include "uninstaller/ScriptRunner.h"
#include "uninstaller/UninstallerDelegate.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{

/** The user "nobody", whom the tests run as root make the other user. */
constexpr uid_t nobody = 65534;

/** The command that removes an install by hand, as the uninstaller and the script say it: its
    product folder and VST3 bundle, with sudo or not, and for sudo where someone other than root
    can change a folder on the way (`checkFirst`), preceded by the check that no link leads
    elsewhere. */
inline juce::String byHandCommand (const juce::File& product, const juce::File& vst3, bool sudo, bool checkFirst)
{
    const auto quoted = [] (const juce::File& f) { return "'" + f.getFullPathName().replace ("'", "'\"'\"'") + "'"; };
    const auto paths = quoted (product) + " " + quoted (vst3);
    return juce::String (checkFirst ? "check first that namei -l " + paths +
                       " shows no symbolic link on the way, as a user other than root can change it; then: "
                                    : "") +
        (sudo ? "sudo " : "") + "rm -rf -- " + paths;
}

/** A build folder with every deliverable the install takes, each a few bytes, `content` (but for
    the real removal script, which the removal below runs, and the helper the install runs): an
    install from it takes no time to copy. */
inline juce::File tinyBuild (const juce::File& folder, const juce::String& content = "built\n")
{
    const auto build = folder.getChildFile ("build");
    build.createDirectory();
    build.getChildFile ("CMakeCache.txt").replaceWithText ("CMAKE_BUILD_TYPE:STRING=Release\n", false, false, "\n");
    const auto artefacts = juce::String ("plugin/ZykQuorvelin_artefacts/Release/");
    for (const auto& part : { juce::String ("driver/ZykQuorvelin8ch.driver/Contents/Linux/ZykQuorvelin8ch.so"),
             juce::String ("uninstaller/Uninstall Zyk Quorvelin"),
             juce::String ("platform/coreaudio_server/libzq_audio_server_host.so"),
             juce::String ("platform/corefoundation/libzq_corefoundation.so"),
             juce::String ("platform/common/libzq_platform_common.so"),
             artefacts + "VST3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so",
             artefacts + "Standalone/Zyk Quorvelin", artefacts + "Helpers/Zyk Quorvelin Plug-in Scanner" })
    {
        build.getChildFile (part).create();
        build.getChildFile (part).replaceWithText (content, false, false, "\n");
    }
    // The real removal script, and the helper that puts each item in place.
    for (const auto* part : { "uninstaller/uninstall_zyk_quorvelin_plugins.sh", "uninstaller/zq-exchange-names" })
    {
        EXPECT_TRUE (juce::File (ZQ_BUILD_DIR).getChildFile (part).copyFileTo (build.getChildFile (part))) << part;
        build.getChildFile (part).setExecutePermission (true);
    }
    return build;
}

/** The items of a stand-in build, by their file below the install's usr/local/lib. The removal
    script is the same in every build, and left out. */
inline const char* const standInItems[] = { "zyk-quorvelin/lib/libzq_audio_server_host.so",
    "zyk-quorvelin/lib/libzq_corefoundation.so", "zyk-quorvelin/lib/libzq_platform_common.so",
    "zyk-quorvelin/HAL/ZykQuorvelin8ch.driver/Contents/Linux/ZykQuorvelin8ch.so",
    "zyk-quorvelin/Uninstall Zyk Quorvelin", "zyk-quorvelin/Standalone/Zyk Quorvelin",
    "zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner",
    "vst3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so" };

/** What the install below `prefix` holds of each item of a stand-in build: its content (the
    build's word, "built" unless it was made with another), or "missing". */
inline std::map<juce::String, juce::String> itemsBelow (const juce::File& prefix)
{
    std::map<juce::String, juce::String> items;
    for (const auto* item : standInItems)
    {
        const auto file = prefix.getChildFile ("usr/local/lib").getChildFile (item);
        items[item] = file.existsAsFile() ? file.loadFileAsString().trim() : "missing";
    }
    return items;
}

/** Each item as `product` (the product folder's) and `plugIn` (the VST3 bundle's) say. */
inline std::map<juce::String, juce::String> itemsAre (const juce::String& product, const juce::String& plugIn)
{
    std::map<juce::String, juce::String> items;
    for (const auto* item : standInItems)
        items[item] = juce::String (item).startsWith ("vst3/") ? plugIn : product;
    return items;
}

/** An install made by scripts/install.sh --prefix into a fresh root (whose path holds a space
    and a single quote, as a user's folder may), and a home folder beside it; both may be named
    otherwise, as paths below the fresh folder. */
struct TemporaryInstall
{
    TemporaryFolder folder { "zq-uninstaller-" };
    juce::File root, home;
    juce::File product = root.getChildFile ("usr/local/lib/zyk-quorvelin");
    juce::File script = product.getChildFile ("uninstall_zyk_quorvelin_plugins.sh");
    juce::File uninstaller = product.getChildFile ("Uninstall Zyk Quorvelin");
    juce::File vst3 = root.getChildFile ("usr/local/lib/vst3/Zyk Quorvelin.vst3");
    juce::File standalone = product.getChildFile ("Standalone/Zyk Quorvelin");
    juce::File standaloneScanWorker = product.getChildFile ("Helpers/Zyk Quorvelin Plug-in Scanner");
    juce::File driver = product.getChildFile ("HAL/ZykQuorvelin8ch.driver");
    juce::File share = home.getChildFile (".local/share");
    juce::File inventoryCache = share.getChildFile ("Zyk Quorvelin/hosted-plugin-inventory.xml");
    juce::File presets = share.getChildFile ("Zyk Quorvelin/Profiles");
    juce::File preferences = share.getChildFile ("Drennwiltome/Zyk Quorvelin/ui-preferences.txt");
    juce::File standaloneSettings = home.getChildFile (".config/Zyk Quorvelin.settings");
    juce::File libraries = product.getChildFile ("lib");

    explicit TemporaryInstall (const juce::String& rootName = "it's a root", const juce::String& homeName = "home")
        : TemporaryInstall (juce::File(), rootName, homeName)
    {}

    /** The install and the home folder below `base` (a folder of the test's own) instead. */
    TemporaryInstall (const juce::File& base, const juce::String& rootName, const juce::String& homeName)
        : root ((base == juce::File() ? folder.getFile() : base).getChildFile (rootName))
        , home ((base == juce::File() ? folder.getFile() : base).getChildFile (homeName))
    {
        home.createDirectory();
        const auto result = runProgram ("/bin/bash",
            { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", root.getFullPathName().toStdString(), "--build",
                ZQ_BUILD_DIR });
        EXPECT_EQ (result.exitStatus, 0) << result.standardError;
        // The plug-in itself is a deliverable of its own build; stand-ins keep these tests
        // independent of it.
        vst3.getChildFile ("Contents/x86_64-linux").createDirectory();
        standalone.getParentDirectory().createDirectory();
        standalone.replaceWithText ("#!/bin/sh\n");
        standaloneScanWorker.getParentDirectory().createDirectory();
        standaloneScanWorker.replaceWithText ("#!/bin/sh\n");
    }

    void addUserFiles() const
    {
        inventoryCache.create();
        inventoryCache.replaceWithText ("<cache/>");
        presets.createDirectory();
        presets.getChildFile ("a.zykpreset").replaceWithText ("<preset/>");
        preferences.create();
        preferences.replaceWithText ("key=value\n");
        standaloneSettings.create();
        standaloneSettings.replaceWithText ("<PROPERTIES/>");
    }

    /** The product's own libraries, as scripts/install.sh puts them in `libraries`. */
    juce::Array<juce::File> libraryFiles() const
    {
        return { libraries.getChildFile ("libzq_audio_server_host.so"),
            libraries.getChildFile ("libzq_corefoundation.so"), libraries.getChildFile ("libzq_platform_common.so") };
    }

    /** The command that removes the install by hand, as the uninstaller and the script say it;
        `checkFirst`: preceded by the check of its way, which someone other than root can change. */
    juce::String byHand (bool sudo = true, bool checkFirst = false) const
    {
        return byHandCommand (product, vst3, sudo, checkFirst);
    }

    ScriptRunResult runScript (
        const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) const
    {
        return runProgram (script.getFullPathName().toStdString(), arguments, environment);
    }
};

struct RecordedAlert
{
    juce::String title, text;
};

/** Records every alert; answers confirmations as told, confirming those it was not told about. */
class RecordingAlerts : public UninstallerAlerts
{
public:
    std::vector<RecordedAlert> shown;
    std::vector<bool> answers; // answers to confirmations, in order; missing ones confirm

    void showMessage (const juce::String& title, const juce::String& text) override
    {
        shown.push_back ({ title, text });
    }

    bool askToConfirm (
        Style, const juce::String& title, const juce::String& text, const juce::String&, const juce::String&) override
    {
        shown.push_back ({ title, text });
        const size_t index = confirmations++;
        return index < answers.size() ? answers[index] : true;
    }

    juce::StringArray titles() const
    {
        juce::StringArray t;
        for (const auto& a : shown)
            t.add (a.title);
        return t;
    }

private:
    size_t confirmations = 0;
};

/** Everything below `top` as it is on disk: each entry's inode and kind, and a file's size and
    time of change of its content, so that a copy put in the place of an older one (even one
    alike) tells. */
inline std::map<std::string, std::string> entriesBelow (const juce::File& top)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFilesAndDirectories))
    {
        struct stat info
        {};
        const auto path = entry.getFile().getFullPathName().toStdString();
        ::lstat (path.c_str(), &info);
        entries[path] = std::to_string (info.st_ino) + " " + std::to_string (info.st_mode);
        if (! S_ISDIR (info.st_mode))
            entries[path] += " " + std::to_string (info.st_size) + " " + std::to_string (info.st_mtim.tv_sec) + "." +
                std::to_string (info.st_mtim.tv_nsec);
    }
    return entries;
}

/** The arguments that execute `plan`, made with `planArguments`: "--execute-authorized" in
    place of "--plan", and the digest of the plan as it was shown. */
inline std::vector<std::string> executionOf (std::vector<std::string> planArguments, const ScriptRunResult& plan)
{
    planArguments.front() = "--execute-authorized";
    planArguments.insert (planArguments.end(),
        { "--plan-digest",
            juce::SHA256 (plan.standardOutputBytes.data(), plan.standardOutputBytes.size())
                .toHexString()
                .toStdString() });
    return planArguments;
}

/** Whether this test may act as the user nobody: as root, with nobody's account there. */
inline bool canActAsNobody()
{
    const auto* account = ::getpwuid (nobody);
    return ::getuid() == 0 && account != nullptr && account->pw_gid == nobody;
}

/** Gives `folder` and everything in it to nobody, as a home folder of theirs would be. */
inline void giveToNobody (const juce::File& folder)
{
    const std::filesystem::path root (folder.getFullPathName().toStdString());
    ASSERT_EQ (::lchown (root.c_str(), nobody, nobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
        ASSERT_EQ (::lchown (entry.path().c_str(), nobody, nobody), 0) << entry.path();
}

/** A file in `folder` that no one may remove while this lives: for root an immutable file, for
    anyone else one in a folder they may not write. */
struct UnremovableFile
{
    juce::File file;
    bool made = false;

    explicit UnremovableFile (const juce::File& folder)
        : file (folder.getChildFile ("locked/file"))
    {
        file.create();
        made = ::getuid() == 0
            ? runProgram ("/usr/bin/chattr", { "+i", file.getFullPathName().toStdString() }).exitStatus == 0
            : file.getParentDirectory().setReadOnly (true);
    }

    ~UnremovableFile()
    {
        if (::getuid() == 0)
            runProgram ("/usr/bin/chattr", { "-i", file.getFullPathName().toStdString() });
        else
            file.getParentDirectory().setReadOnly (false);
    }
};

} // namespace audio_quorvelin::test
