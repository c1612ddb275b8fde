#pragma once

#include "uninstaller/ScriptRunner.h"

namespace audio_quorvelin
{

/** Empty when `script` may be run with administrator rights: a regular file (not a symbolic
    link) owned by root and writable by no one else, in a folder owned by root that no one else
    may write. Otherwise the reason it may not. */
juce::String checkScriptForPrivilegedRun (const juce::File& script);

/** The program that runs the removal with administrator rights. A fresh Debian 12 lacks it:
    it comes with the package "pkexec". */
inline const juce::File productionPrivilegedRunner { "/usr/bin/pkexec" };

/** Whether `runner` is there to be started: an executable file. */
bool isPrivilegedRunnerInstalled (const juce::File& runner);

/** Runs the removal script as root through `runner` (pkexec), the script and its arguments as
    an argument vector (never through a shell), after checking it with
    checkScriptForPrivilegedRun. pkexec exits with 126 when the user dismisses the
    authorisation and 127 when it fails. Throws ScriptLaunchError when the check fails or
    `runner` cannot be started. */
ScriptRunResult runScriptWithAdministratorRights (
    const juce::File& runner, const juce::File& script, const std::vector<std::string>& arguments);

} // namespace audio_quorvelin
