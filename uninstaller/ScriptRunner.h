#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace audio_quorvelin
{

/** What one run of a program gave back. */
struct ScriptRunResult
{
    int exitStatus = -1; // the exit code; 128 + the signal number when a signal ended it
    std::string standardOutputBytes; // exactly what the program wrote
    juce::String standardOutput; // the same, decoded as UTF-8 with invalid sequences replaced
    juce::String standardError; // likewise
};

/** The program could not be started at all. */
class ScriptLaunchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Starts `program` (an absolute path) with `arguments`, as an argument vector and never
    through a shell, with its standard output and standard error on separate pipes. Both pipes
    are drained while the program runs, so a program that writes more than a pipe holds never
    blocks; the call returns once the program has exited and both pipes are closed.
    `environment` entries ("NAME=value") are added to this process's environment.

    Blocks the calling thread for as long as the program runs. Throws ScriptLaunchError when
    the program cannot be started. */
ScriptRunResult runProgram (const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment = {});

/** `bytes` decoded as UTF-8, each invalid sequence replaced by U+FFFD. */
juce::String decodeUtf8Replacing (const std::string& bytes);

} // namespace audio_quorvelin
