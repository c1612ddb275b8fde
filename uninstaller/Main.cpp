// "Uninstall Zyk Quorvelin": one window that asks the removal script beside it what is
// installed, shows the exact removal plan and runs it with administrator rights.
#include "uninstaller/ProductionUninstallerServices.h"
#include "uninstaller/UninstallerCommandLine.h"

#include <cstdio>

int main (int argc, char** argv)
{
    using namespace audio_quorvelin;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // Read before JUCE starts, so that the usage needs no display.
    const auto commandLine = UninstallerCommandLine::parse (arguments);
    if (commandLine.action == UninstallerCommandLine::Action::printUsage)
    {
        std::fputs (uninstallerUsage().toRawUTF8(), stdout);
        return 0;
    }
    if (commandLine.action == UninstallerCommandLine::Action::refuse)
    {
        std::fprintf (stderr, "%s\n\n%s", commandLine.problem.toRawUTF8(), uninstallerUsage().toRawUTF8());
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    // Without a display JUCE opens no window, and has no screen to place one on.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fputs ("Uninstall Zyk Quorvelin needs a graphical display, and none could be opened.\n", stderr);
        return 1;
    }

    int exitCode = 0;
    ModalUninstallerAlerts alerts;
    auto quit = [&exitCode] (int code) {
        exitCode = code;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    };
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    {
        UninstallerDelegate delegate (makeProductionUninstallerServices (executable, alerts, quit));
        delegate.launch (arguments);
        if (! juce::MessageManager::getInstance()->hasStopMessageBeenSent())
            juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return exitCode;
}
