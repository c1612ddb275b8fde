// The few definitions from JUCE modules that this build does not compile whole: the colour
// constants that every includer of juce_graphics.h initialises, and juce::PluginDescription,
// whose identifier string the hosted identity is made from. The readers use nothing else of
// those modules, and the whole modules would triple the build.
#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_audio_processors/processors/juce_PluginDescription.cpp>
#include <juce_graphics/colour/juce_Colour.cpp>
