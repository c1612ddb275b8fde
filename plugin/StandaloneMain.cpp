// The Standalone program's entry point, in place of JUCE's own: it makes sure a display can be
// opened before JUCE starts. Without one JUCE's Standalone window looks for a screen to place
// itself on, finds none and dereferences the missing one (SIGSEGV): the user is told instead,
// in a sentence, and the program ends with status 1.
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// JUCE's Standalone application (juce_audio_plugin_client_Standalone.cpp).
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
/** Why no display can be opened, in a sentence; nothing when one can. The display is the one
    JUCE opens: DISPLAY, or ":0.0" when that is not set; tried twice, as JUCE does. */
std::optional<std::string> whyNoDisplayCanBeOpened()
{
    const char* set = std::getenv ("DISPLAY");
    const std::string name = set != nullptr && *set != '\0' ? set : ":0.0";
    for (int attempt = 0; attempt < 2; ++attempt)
        if (Display* display = XOpenDisplay (name.c_str()))
        {
            XCloseDisplay (display);
            return std::nullopt;
        }
    if (set == nullptr || *set == '\0')
        return "Zyk Quorvelin needs a graphical display: DISPLAY is not set, and no display could be opened at " +
            name + ".";
    return "Zyk Quorvelin needs a graphical display, and the display " + name + " (DISPLAY) could not be opened.";
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto problem = whyNoDisplayCanBeOpened())
    {
        std::fprintf (stderr, "%s\n", problem->c_str());
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
