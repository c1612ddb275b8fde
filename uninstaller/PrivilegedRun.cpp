/*
 * Starts the removal script as root through a runner such as pkexec, and reads what the runner's
 * exit status and standard error say about the authorisation. The script runs only when
 * routeForRemoval grants administrator rights, and by the real path that the route checked.
 */
#include "uninstaller/PrivilegedRun.h"

#include "uninstaller/RemovalRoute.h"

#include <unistd.h>

namespace audio_quorvelin
{
bool isPrivilegedRunnerInstalled (const juce::File& runner)
{
    // access with X_OK asks whether this process may execute the file, so a file that exists but
    // is not executable counts as not installed.
    return runner.existsAsFile() && ::access (runner.getFullPathName().toRawUTF8(), X_OK) == 0;
}

ScriptRunResult runScriptWithAdministratorRights (
    const juce::File& runner, const juce::File& script, const std::vector<std::string>& arguments)
{
    const auto route = routeForRemoval (script, ::getuid());
    if (route.rights != RemovalRights::administrator)
        throw ScriptLaunchError (route.problem.isNotEmpty()
                ? route.problem.toStdString()
                : "The removal script belongs to you: it runs with your own rights, not through pkexec.");

    std::vector<std::string> runnerArguments { "--disable-internal-agent",
        route.script.getFullPathName().toStdString() };
    runnerArguments.insert (runnerArguments.end(), arguments.begin(), arguments.end());
    return runProgram (runner.getFullPathName().toStdString(), runnerArguments);
}

Authorisation authorisationOf (const ScriptRunResult& run)
{
    if (run.exitStatus == 126)
        return Authorisation::dismissed;
    // Any status other than 126 and 127 belongs to the script itself, so only 127 needs its
    // message read to tell the failures apart.
    if (run.exitStatus != 127)
        return Authorisation::granted;
    if (run.standardError.contains ("Error executing command as another user: No authentication agent found."))
        return Authorisation::noAgent;
    if (run.standardError.contains ("Error executing command as another user: Not authorized"))
        return Authorisation::refused;
    return Authorisation::failed;
}

} // namespace audio_quorvelin
