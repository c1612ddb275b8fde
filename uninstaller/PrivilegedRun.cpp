#include "uninstaller/PrivilegedRun.h"

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
bool ownedByRootAndNotWritableByOthers (const juce::String& path, bool mustBeFile)
{
    struct stat info
    {};
    if (::lstat (path.toRawUTF8(), &info) != 0)
        return false;
    const bool kindOk = mustBeFile ? S_ISREG (info.st_mode) : S_ISDIR (info.st_mode);
    return kindOk && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

juce::String checkScriptForPrivilegedRun (const juce::File& script)
{
    if (! ownedByRootAndNotWritableByOthers (script.getFullPathName(), true) ||
        ! ownedByRootAndNotWritableByOthers (script.getParentDirectory().getFullPathName(), false))
        return "The removal script is not safely installed (it and its folder must belong to root and be writable by "
               "no one else): " +
            script.getFullPathName();
    return {};
}

ScriptRunResult runScriptWithAdministratorRights (const juce::File& script, const std::vector<std::string>& arguments)
{
    if (const auto problem = checkScriptForPrivilegedRun (script); problem.isNotEmpty())
        throw ScriptLaunchError (problem.toStdString());

    std::vector<std::string> pkexecArguments { script.getFullPathName().toStdString() };
    pkexecArguments.insert (pkexecArguments.end(), arguments.begin(), arguments.end());
    return runProgram ("/usr/bin/pkexec", pkexecArguments);
}

} // namespace audio_quorvelin
