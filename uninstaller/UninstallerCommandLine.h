#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** What the uninstaller's command line asks for, read before anything else starts (so that the
    usage is printed without a display). */
struct UninstallerCommandLine
{
    enum class Action
    {
        run, // open the window (with the lifecycle probe when it was asked for)
        printUsage, // -h or --help: the usage on standard output, exit status 0
        refuse // anything else: the problem and the usage on standard error, exit status 2
    };

    Action action = Action::run;
    juce::String problem; // for refuse: what is wrong, one line

    /** The arguments after the program path. Exactly "--lifecycle-probe" and one file runs when
        lifecycleProbeDestination accepts that file, and is refused otherwise; -h or --help
        anywhere else prints the usage; anything else is refused. */
    static UninstallerCommandLine parse (const juce::StringArray& arguments);
};

/** The usage text, ending in a line feed. */
juce::String uninstallerUsage();

} // namespace audio_quorvelin
