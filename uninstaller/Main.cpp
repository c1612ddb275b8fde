// "Uninstall Zyk Quorvelin": one window that asks the removal script beside it what is
// installed, shows the exact removal plan and runs it with administrator rights.
#include "uninstaller/ProductionUninstallerServices.h"

#include <cstdio>

int main (int argc, char** argv)
{
    using namespace audio_quorvelin;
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
        juce::StringArray arguments;
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));
        delegate.launch (arguments);
        if (! juce::MessageManager::getInstance()->hasStopMessageBeenSent())
            juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return exitCode;
}
