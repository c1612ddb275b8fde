// The Standalone program's entry point, in place of JUCE's own: it reads its command line and
// makes sure there is a display it can draw on before JUCE starts. It takes no argument but -h
// or --help (JUCE's wrapper reads none, and its only flag of its own, for a web browser's child
// process, is not built in). Without a display JUCE's Standalone window looks for a screen to
// place itself on, finds none and dereferences the missing one (SIGSEGV); on a display without
// a visual it can draw with, JUCE logs "System doesn't support 32, 24 or 16 bit RGB display"
// and runs on without a window. The user is told instead, in a sentence, and the program ends
// with status 1.
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// JUCE's Standalone application (juce_audio_plugin_client_Standalone.cpp).
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
void printUsage (std::FILE* stream, const char* program)
{
    std::fprintf (stream,
        "Usage: %s [-h | --help]\n"
        "Opens Zyk Quorvelin in a window of its own, on the display that DISPLAY names: the plug-in's\n"
        "editor, taking its audio from the plug-in's Input Device. It keeps its settings and the\n"
        "plug-in's state between sessions. Ends with status 1, saying why, where no display with\n"
        "16, 24 or 32 bits per pixel can be opened.\n"
        "\n"
        "Options:\n"
        "  -h, --help  print this usage and exit\n",
        program);
}

enum class CommandLine
{
    run,
    helpAsked,
    refused
};

/** Reads the arguments in order: -h or --help prints the usage; any other argument is refused
    with a line that names it, and the usage, on the error stream. */
CommandLine readCommandLine (int argc, char* argv[])
{
    const char* program = std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1 : argv[0];
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help")
        {
            printUsage (stdout, program);
            return CommandLine::helpAsked;
        }
        if (argument.rfind ('-', 0) == 0)
            std::fprintf (stderr, "%s: unknown option %s\n\n", program, argument.c_str());
        else
            std::fprintf (stderr, "%s: unexpected argument %s (the program takes none)\n\n", program, argument.c_str());
        printUsage (stderr, program);
        return CommandLine::refused;
    }
    return CommandLine::run;
}

/** Whether the display's default screen has a visual that JUCE draws with
    (XWindowSystem::DisplayVisuals): any of depth 24 or 16, or a true-colour one of depth 32 with
    8 bits a channel. */
bool hasAVisualJuceDrawsWith (Display* display)
{
    XVisualInfo wanted {};
    wanted.screen = DefaultScreen (display);
    const auto found = [display, &wanted] (long mask) {
        int count = 0;
        XVisualInfo* visuals = XGetVisualInfo (display, VisualScreenMask | VisualDepthMask | mask, &wanted, &count);
        if (visuals != nullptr)
            XFree (visuals);
        return count > 0;
    };
    for (const int depth : { 24, 16 })
    {
        wanted.depth = depth;
        if (found (0))
            return true;
    }
    wanted.depth = 32;
    wanted.c_class = TrueColor;
    wanted.red_mask = 0xff0000;
    wanted.green_mask = 0x00ff00;
    wanted.blue_mask = 0x0000ff;
    wanted.bits_per_rgb = 8;
    return found (
        VisualClassMask | VisualRedMaskMask | VisualGreenMaskMask | VisualBlueMaskMask | VisualBitsPerRGBMask);
}

/** Why there is no display to draw on, in a sentence; nothing when there is one. The display
    is the one JUCE opens: DISPLAY, or ":0.0" when that is not set; tried twice, as JUCE does. */
std::optional<std::string> whyNoDisplayCanBeUsed()
{
    const char* set = std::getenv ("DISPLAY");
    const std::string name = set != nullptr && *set != '\0' ? set : ":0.0";
    const std::string named = name + (set != nullptr && *set != '\0' ? " (DISPLAY)" : "");
    for (int attempt = 0; attempt < 2; ++attempt)
        if (Display* display = XOpenDisplay (name.c_str()))
        {
            const bool drawable = hasAVisualJuceDrawsWith (display);
            const int depth = DefaultDepth (display, DefaultScreen (display));
            XCloseDisplay (display);
            if (drawable)
                return std::nullopt;
            return "Zyk Quorvelin needs a display of 16, 24 or 32 bits per pixel, and the display " + named +
                " offers none (its screen is " + std::to_string (depth) + " bits deep).";
        }
    if (set == nullptr || *set == '\0')
        return "Zyk Quorvelin needs a graphical display: DISPLAY is not set, and no display could be opened at " +
            name + ".";
    return "Zyk Quorvelin needs a graphical display, and the display " + named + " could not be opened.";
}
} // namespace

int main (int argc, char* argv[])
{
    switch (readCommandLine (argc, argv))
    {
        case CommandLine::helpAsked: return 0;
        case CommandLine::refused: return 2;
        case CommandLine::run: break;
    }
    if (const auto problem = whyNoDisplayCanBeUsed())
    {
        std::fprintf (stderr, "%s\n", problem->c_str());
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
