#include "uninstaller/RemovalRoute.h"

#include "uninstaller/FolderRisk.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
/** The first folder from "/" down to the script's own, or the script itself, that someone other
    than root and `owner` could change. */
PathRisk pathRisk (const std::string& realScript, uid_t owner)
{
    if (auto risk = firstRiskDownTo (realScript.substr (0, realScript.rfind ('/')), owner); risk.exists())
        return risk;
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

/** Whether someone other than root could change a folder on the way to `product` or `vst3Folder`
    (when there is one), and so lead a removal by those paths elsewhere. */
bool othersCanChangeTheWay (const juce::File& product, const juce::File& vst3Folder)
{
    struct stat info
    {};
    const auto vst3 = vst3Folder.getFullPathName().toStdString();
    return firstRiskDownTo (product.getFullPathName().toStdString(), 0).exists() ||
        (::lstat (vst3.c_str(), &info) == 0 && folderRisk (vst3, 0).isNotEmpty());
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
    const auto paths = shellQuoted (product.getFullPathName()) + " " + shellQuoted (vst3.getFullPathName());
    // With their own rights, the user reaches nothing they could not remove anyway.
    if (installOwner != 0 && installOwner == user)
        return "rm -rf -- " + paths;
    const auto command = "sudo rm -rf -- " + paths;
    if (! othersCanChangeTheWay (product, vst3.getParentDirectory()))
        return command;
    return "check first that namei -l " + paths +
        " shows no symbolic link on the way, as a user other than root can change it; then: " + command;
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
