#include "uninstaller/UserHome.h"

#include <vector>

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
/** Links followed on one way at the most, as the kernel's own limit (ELOOP). */
constexpr int mostLinks = 40;

/** The names of `path` from its last to its first, to be taken from the back. */
void pushNames (std::vector<std::string>& pending, const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size())
    {
        const auto slash = path.find ('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            names.push_back (path.substr (start, end - start));
        start = end + 1;
    }
    pending.insert (pending.end(), names.rbegin(), names.rend());
}

std::string parentOf (const std::string& folder)
{
    const auto slash = folder.rfind ('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr (0, slash);
}

std::string childOf (const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}
} // namespace

juce::String UserHome::problem (const juce::String& byHand) const
{
    return "Your home folder " + given + " leads through " + risk.place + ", which " + risk.risk +
        ", so a user other than root and you could change where it leads, and what the removal reaches there. "
        "The uninstaller works once only root and you can change that folder, and every folder on the way to "
        "your home folder. To remove by hand meanwhile: " +
        byHand;
}

UserHome resolveUserHome (const juce::String& home, uid_t user)
{
    UserHome result;
    result.given = home;
    result.folder = home;
    const auto path = home.toStdString();
    if (path.empty() || path.front() != '/')
        return result; // the script refuses it in its own words

    // Followed one name at a time, as the system follows it. Whoever can change a folder looked
    // into decides where the next name leads: with a link on the way, each must be one that only
    // root and the user can change (the first that is not is noted as it is met).
    std::vector<std::string> pending;
    pushNames (pending, path);
    std::string at = "/";
    int links = 0;
    while (! pending.empty())
    {
        const auto name = pending.back();
        pending.pop_back();
        if (name == ".")
            continue;
        if (name == "..")
        {
            at = parentOf (at);
            continue;
        }
        if (! result.risk.exists())
            if (auto risk = folderRisk (at, user); risk.isNotEmpty())
                result.risk = { juce::String::fromUTF8 (at.c_str()), risk };
        const auto next = childOf (at, name);
        struct stat info
        {};
        if (::lstat (next.c_str(), &info) != 0)
            return { UserHomeRoute::asGiven, home, home, {} }; // missing: the script says so
        if (! S_ISLNK (info.st_mode))
        {
            at = next;
            continue;
        }
        char target[PATH_MAX];
        const auto length = ::readlink (next.c_str(), target, sizeof (target) - 1);
        if (length <= 0 || ++links > mostLinks)
            return { UserHomeRoute::asGiven, home, home, {} }; // the script refuses the link
        const std::string leadsTo (target, static_cast<size_t> (length));
        if (leadsTo.front() == '/')
            at = "/";
        pushNames (pending, leadsTo);
        result.route = UserHomeRoute::resolved;
    }
    // Without a link on the way, the home folder is handed on as it is: the script checks it.
    if (result.route == UserHomeRoute::asGiven)
    {
        result.risk = {};
        return result;
    }
    if (result.risk.exists())
    {
        result.route = UserHomeRoute::refused;
        result.folder = {};
        return result;
    }
    result.folder = juce::String::fromUTF8 (at.c_str());
    return result;
}

juce::String accountHome (uid_t user)
{
    passwd account {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r (user, &account, buffer, sizeof (buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return juce::String::fromUTF8 (found->pw_dir);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
}

} // namespace audio_quorvelin
