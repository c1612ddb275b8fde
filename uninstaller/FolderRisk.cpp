/*
 * Judges whether someone other than root or one trusted uid could change a path. folderRisk
 * examines one folder with lstat, so a link is reported rather than followed. It names the first
 * problem it finds: the folder cannot be examined, is a link, is not a folder, has a foreign
 * owner, or may be written by group or others without the sticky bit. firstRiskDownTo applies this
 * to each prefix from "/" down and stops at the first reason found.
 */
#include "uninstaller/FolderRisk.h"

#include <pwd.h>
#include <sys/stat.h>

namespace audio_quorvelin
{

juce::String userNamed (uid_t uid)
{
    passwd account {};
    passwd* found = nullptr;
    // getpwuid_r keeps the account's strings in this buffer. If a lookup fails for any reason,
    // including a buffer too small, the result falls back to "uid N".
    char buffer[4096];
    if (::getpwuid_r (uid, &account, buffer, sizeof (buffer), &found) == 0 && found != nullptr)
        return juce::String::fromUTF8 (found->pw_name) + " (uid " + juce::String (uid) + ")";
    return "uid " + juce::String (uid);
}

juce::String folderRisk (const std::string& folder, uid_t trusted)
{
    struct stat info
    {};
    if (::lstat (folder.c_str(), &info) != 0)
        return "cannot be examined";
    if (S_ISLNK (info.st_mode))
        return "is a symbolic link, not a folder";
    if (! S_ISDIR (info.st_mode))
        return "is not a folder";
    if (info.st_uid != 0 && info.st_uid != trusted)
        return "belongs to " + userNamed (info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "may be written by users other than its owner";
    return {};
}

PathRisk firstRiskDownTo (const std::string& folder, uid_t trusted)
{
    std::string at = "/";
    size_t next = 1;
    for (;;)
    {
        if (auto risk = folderRisk (at, trusted); risk.isNotEmpty())
            return { juce::String::fromUTF8 (at.c_str()), risk };
        if (next > folder.size())
            return {};
        const auto slash = folder.find ('/', next);
        at = folder.substr (0, slash);
        // Tracing "/opt/x": "/" is checked first, then "/opt" (next 5), then "/opt/x" with next
        // set to 7. Since 7 exceeds the length 6, the walk ends with no risk.
        next = slash == std::string::npos ? folder.size() + 1 : slash + 1;
    }
}

} // namespace audio_quorvelin
