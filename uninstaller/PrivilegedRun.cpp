#include "uninstaller/PrivilegedRun.h"

#include <sys/stat.h>
#include <unistd.h>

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

bool isPrivilegedRunnerInstalled (const juce::File& runner)
{
    return runner.existsAsFile() && ::access (runner.getFullPathName().toRawUTF8(), X_OK) == 0;
}

ScriptRunResult runScriptWithAdministratorRights (
    const juce::File& runner, const juce::File& script, const std::vector<std::string>& arguments)
{
    if (const auto problem = checkScriptForPrivilegedRun (script); problem.isNotEmpty())
        throw ScriptLaunchError (problem.toStdString());

    std::vector<std::string> runnerArguments { "--disable-internal-agent", script.getFullPathName().toStdString() };
    runnerArguments.insert (runnerArguments.end(), arguments.begin(), arguments.end());
    return runProgram (runner.getFullPathName().toStdString(), runnerArguments);
}

Authorisation authorisationOf (const ScriptRunResult& run)
{
    if (run.exitStatus == 126)
        return Authorisation::dismissed;
    if (run.exitStatus != 127)
        return Authorisation::granted;
    if (run.standardError.contains ("Error executing command as another user: No authentication agent found."))
        return Authorisation::noAgent;
    if (run.standardError.contains ("Error executing command as another user: Not authorized"))
        return Authorisation::refused;
    return Authorisation::failed;
}

} // namespace audio_quorvelin
