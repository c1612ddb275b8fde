#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin::test
{

/** The assertion failures that a child process built with assertions on (the headless host
    running the built plug-in) reported from this product's own code, one line each.

    JUCE's own ones (files named juce_*) are left out: the host deliberately makes calls that
    JUCE's hosting code questions but copes with (saving state from a thread of its own), and
    JUCE's VST3 client on Linux passes the host a restart request from the plug-in's message
    thread, which the host's copy of JUCE also questions. Ours state a thread role or an
    invariant of this product, and none may fail. A build without assertions reports none. */
inline juce::StringArray assertionsFromOurCode (const juce::String& processOutput)
{
    static const juce::String prefix = "JUCE Assertion failure in ";
    juce::StringArray ours;
    for (const auto& line : juce::StringArray::fromLines (processOutput))
        if (line.startsWith (prefix) && ! line.substring (prefix.length()).startsWith ("juce_"))
            ours.add (line);
    return ours;
}

} // namespace audio_quorvelin::test
