#include "uninstaller/RemovalRoute.h"

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
juce::String userNamed (uid_t uid)
{
    passwd account {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r (uid, &account, buffer, sizeof (buffer), &found) == 0 && found != nullptr)
        return juce::String::fromUTF8 (found->pw_name) + " (uid " + juce::String (uid) + ")";
    return "uid " + juce::String (uid);
}

/** Why someone other than root and `owner` could change what is in `folder` (the end of a
    sentence that names it), or nothing when no one could. */
juce::String folderRisk (const std::string& folder, uid_t owner)
{
    struct stat info
    {};
    if (::lstat (folder.c_str(), &info) != 0)
        return "cannot be examined";
    if (S_ISLNK (info.st_mode))
        return "is a symbolic link, not a folder";
    if (! S_ISDIR (info.st_mode))
        return "is not a folder";
    if (info.st_uid != 0 && info.st_uid != owner)
        return "belongs to " + userNamed (info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "may be written by users other than its owner";
    return {};
}

struct PathRisk
{
    juce::String place; // empty when no one but root and the owner can change the path
    juce::String risk;
};

/** The first folder from "/" down to the script's own, or the script itself, that someone other
    than root and `owner` could change. */
PathRisk pathRisk (const std::string& realScript, uid_t owner)
{
    std::string folder = "/";
    size_t next = 1;
    for (;;)
    {
        if (auto risk = folderRisk (folder, owner); risk.isNotEmpty())
            return { juce::String::fromUTF8 (folder.c_str()), risk };
        const auto slash = realScript.find ('/', next);
        if (slash == std::string::npos)
            break;
        folder = realScript.substr (0, slash);
        next = slash + 1;
    }
    const auto place = juce::String::fromUTF8 (realScript.c_str());
    struct stat info
    {};
    if (::lstat (realScript.c_str(), &info) != 0)
        return { place, "cannot be examined" };
    if (! S_ISREG (info.st_mode))
        return { place, "is not a regular file" };
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return { place, "may be written by users other than its owner" };
    return {};
}

/** `text` in single quotes for a POSIX shell, each single quote inside it written '"'"'. */
juce::String shellQuoted (const juce::String& text) { return "'" + text.replace ("'", "'\"'\"'") + "'"; }

std::string realPathOf (const juce::File& file)
{
    const std::unique_ptr<char, decltype (&std::free)> resolved (
        ::realpath (file.getFullPathName().toRawUTF8(), nullptr), &std::free);
    return resolved != nullptr ? std::string (resolved.get()) : std::string();
}
} // namespace

juce::String removalByHand (const juce::File& script, uid_t installOwner, uid_t user)
{
    const auto product = script.getParentDirectory();
    const auto vst3 = product.getParentDirectory().getChildFile ("vst3/Zyk Quorvelin.vst3");
    const bool ownInstall = installOwner != 0 && installOwner == user;
    return juce::String (ownInstall ? "" : "sudo ") + "rm -rf -- " + shellQuoted (product.getFullPathName()) + " " +
        shellQuoted (vst3.getFullPathName());
}

RemovalRoute routeForRemoval (const juce::File& script, uid_t user)
{
    RemovalRoute route;
    const auto real = realPathOf (script);
    if (real.empty())
    {
        route.script = script;
        route.problem = "The removal script " + script.getFullPathName() +
            " cannot be found. To remove by hand: " + removalByHand (script, 0, user);
        return route;
    }
    route.script = juce::File (juce::String::fromUTF8 (real.c_str()));
    struct stat info
    {};
    route.installOwner = ::lstat (real.c_str(), &info) == 0 ? info.st_uid : 0;
    const auto byHand = removalByHand (route.script, route.installOwner, user);

    if (const auto risk = pathRisk (real, route.installOwner); risk.place.isNotEmpty())
    {
        const auto trusted =
            route.installOwner == 0 ? juce::String ("root") : "root and " + userNamed (route.installOwner);
        route.problem = "The uninstaller will not remove this install: " + risk.place + " " + risk.risk +
            ", so a user other than " + trusted +
            " could exchange what the removal reaches. To remove by hand: " + byHand;
    }
    else if (route.installOwner == 0)
        route.rights = RemovalRights::administrator;
    else if (route.installOwner == user)
        route.rights = RemovalRights::ownRights;
    else
        route.problem = "This install belongs to " + userNamed (route.installOwner) +
            ": only that user removes it, with their own rights. To remove by hand: " + byHand;
    return route;
}

} // namespace audio_quorvelin
