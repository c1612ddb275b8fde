#pragma once

#include "uninstaller/ScriptRunner.h"

namespace audio_quorvelin
{

/** Empty when `script` may be run with administrator rights: a regular file (not a symbolic
    link) owned by root and writable by no one else, in a folder owned by root that no one else
    may write. Otherwise the reason it may not. */
juce::String checkScriptForPrivilegedRun (const juce::File& script);

/** Runs the removal script as root through pkexec, the script and its arguments as an argument
    vector (never through a shell), after checking it with checkScriptForPrivilegedRun. pkexec
    exits with 126 when the user dismisses the authorisation and 127 when it fails. Throws
    ScriptLaunchError when the check fails or pkexec cannot be started. */
ScriptRunResult runScriptWithAdministratorRights (const juce::File& script, const std::vector<std::string>& arguments);

} // namespace audio_quorvelin
