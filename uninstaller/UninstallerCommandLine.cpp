/*
 * Turns the uninstaller's arguments into an action and supplies its usage text. No arguments opens
 * the window, and a leading --lifecycle-probe with one acceptable file gives the same default
 * result. Otherwise -h or --help anywhere prints usage, and anything else is refused with a
 * sentence that names the problem.
 */
#include "uninstaller/UninstallerCommandLine.h"

#include "uninstaller/LifecycleProbe.h"

namespace audio_quorvelin
{

UninstallerCommandLine UninstallerCommandLine::parse (const juce::StringArray& arguments)
{
    // An empty argument list returns the same default result as an accepted probe.
    if (arguments.isEmpty())
        return {};
    // The probe's file is a value, whatever it reads like; one the probe may not write would
    // leave a window open that nothing closes.
    if (arguments[0] == "--lifecycle-probe")
    {
        // The probe must come first and have exactly one file after it: --lifecycle-probe a b is
        // refused, and is read neither as help nor as two files.
        if (arguments.size() != 2)
            return { Action::refuse, "--lifecycle-probe needs one file." };
        if (! lifecycleProbeDestination (arguments[1]).has_value())
            return { Action::refuse,
                "--lifecycle-probe cannot write its result to " + arguments[1].quoted() +
                    ": it writes only a new file named lifecycle-result.txt in an existing folder "
                    "/tmp/zyk-quorvelin-uninstaller-lifecycle.* that it may write." };
        return {};
    }
    // Help is looked for anywhere, so "x --help" prints usage. Only when neither option is present
    // is the first argument named as unknown.
    if (arguments.contains ("-h") || arguments.contains ("--help"))
        return { Action::printUsage, {} };
    return { Action::refuse, "Unknown argument: " + arguments[0] };
}

juce::String uninstallerUsage()
{
    // The text lists only -h/--help and --lifecycle-probe, the two forms that parse accepts
    // besides no arguments.
    return "Usage: \"Uninstall Zyk Quorvelin\" [-h | --help]\n"
           "\n"
           "Opens a window that lists the installed parts of Zyk Quorvelin (the VST3 plug-in with the\n"
           "Standalone, the Zyk Quorvelin 8ch Driver), shows the exact removal plan for what you select,\n"
           "and removes it: an install of root's with administrator rights through pkexec, an install of\n"
           "your own with your own rights. It removes nothing from folders that another user could change,\n"
           "and then says how to remove by hand. When nothing else of the product is left, the\n"
           "uninstaller removes itself, its removal script and its folder as the last step.\n"
           "Saved presets and preferences stay unless you choose to remove them. It needs a graphical\n"
           "display.\n"
           "\n"
           "Options:\n"
           "  -h, --help               print this help and exit\n"
           "  --lifecycle-probe FILE   check that the window comes up, write one result line to FILE\n"
           "                           (a new lifecycle-result.txt in an existing folder\n"
           "                           /tmp/zyk-quorvelin-uninstaller-lifecycle.* that it may\n"
           "                           write) and quit\n";
}

} // namespace audio_quorvelin
