#include "uninstaller/UninstallerCommandLine.h"

namespace audio_quorvelin
{

UninstallerCommandLine UninstallerCommandLine::parse (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return {};
    // The probe's file is a value, whatever it reads like.
    if (arguments[0] == "--lifecycle-probe")
        return arguments.size() == 2 ? UninstallerCommandLine {}
                                     : UninstallerCommandLine { Action::refuse, "--lifecycle-probe needs one file." };
    if (arguments.contains ("-h") || arguments.contains ("--help"))
        return { Action::printUsage, {} };
    return { Action::refuse, "Unknown argument: " + arguments[0] };
}

juce::String uninstallerUsage()
{
    return "Usage: \"Uninstall Zyk Quorvelin\" [-h | --help]\n"
           "\n"
           "Opens a window that lists the installed parts of Zyk Quorvelin (the VST3 plug-in with the\n"
           "Standalone, the Zyk Quorvelin 8ch Driver), shows the exact removal plan for what you select,\n"
           "and removes it with administrator rights through pkexec. When nothing else of the product is\n"
           "left, the uninstaller removes itself, its removal script and its folder as the last step.\n"
           "Saved presets and preferences stay unless you choose to remove them. It needs a graphical\n"
           "display.\n"
           "\n"
           "Options:\n"
           "  -h, --help               print this help and exit\n"
           "  --lifecycle-probe FILE   check that the window comes up, write one result line to FILE\n"
           "                           (lifecycle-result.txt in a new folder\n"
           "                           /tmp/zyk-quorvelin-uninstaller-lifecycle.*) and quit\n";
}

} // namespace audio_quorvelin
