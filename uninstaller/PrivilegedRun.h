#pragma once

#include "uninstaller/ScriptRunner.h"

namespace audio_quorvelin
{

/** The program that runs the removal with administrator rights. A fresh Debian 12 lacks it:
    it comes with the package "pkexec". */
inline const juce::File productionPrivilegedRunner { "/usr/bin/pkexec" };

/** Whether `runner` is there to be started: an executable file. */
bool isPrivilegedRunnerInstalled (const juce::File& runner);

/** Runs the removal script as root through `runner` (pkexec), the script and its arguments as
    an argument vector (never through a shell), once routeForRemoval finds that the script is
    root's and that no other user can change its path; pkexec gets the real path that was
    checked, so what it runs after the password prompt is what was checked. pkexec asks for the password through the session's
    authentication agent only (--disable-internal-agent), never in a terminal the uninstaller was
    started from: the window would wait on a prompt that no one sees. Throws ScriptLaunchError
    (with the route's sentence) when the check fails, or when `runner` cannot be started. */
ScriptRunResult runScriptWithAdministratorRights (
    const juce::File& runner, const juce::File& script, const std::vector<std::string>& arguments);

/** What a run through pkexec says about the authorisation. pkexec (polkit 122) exits with 126
    when the user dismissed the request and with 127 for every other failure, which only its
    message tells apart; the removal script never exits with either. */
enum class Authorisation
{
    granted, // the script ran: the run's status and output are its own
    dismissed, // "Request dismissed"
    refused, // "Not authorized": wrong password, or not allowed
    noAgent, // "No authentication agent found.": nothing in the session can ask for the password
    failed // pkexec could not ask at all (no polkit service, for one): its message says why
};

Authorisation authorisationOf (const ScriptRunResult& run);

} // namespace audio_quorvelin
