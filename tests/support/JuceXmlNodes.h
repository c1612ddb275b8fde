#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace audio_quorvelin::test
{

/** The nodes juce::parseXML built of a document: each element, each attribute and each text
    element. What the untrusted-input guard's element bound counts. */
inline std::size_t nodesJuceBuilds (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return 1; // JUCE keeps its text as an attribute of its own, which is no node of the document
    auto nodes = 1 + static_cast<std::size_t> (element.getNumAttributes());
    for (const auto* child : element.getChildIterator())
        nodes += nodesJuceBuilds (*child);
    return nodes;
}

} // namespace audio_quorvelin::test
