#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The hand-written project-state fixtures (tests/state/fixtures) are XML renderings of the
// binary tree hosts keep; these make the tree from them. Shared by the tests and the fuzz
// targets' seed writer, so no test framework here.
namespace audio_quorvelin::test
{

/** The value an attribute of a hand-written project-state fixture stands for: "int:", "int64:",
    "bool:" and "double:" name the type, anything else is a string. */
inline juce::var typedValue (const juce::String& text)
{
    if (text.startsWith ("int:"))
        return text.fromFirstOccurrenceOf (":", false, false).getIntValue();
    if (text.startsWith ("int64:"))
        return text.fromFirstOccurrenceOf (":", false, false).getLargeIntValue();
    if (text.startsWith ("bool:"))
        return text.fromFirstOccurrenceOf (":", false, false) == "1";
    if (text.startsWith ("double:"))
        return text.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
    return text;
}

inline juce::ValueTree typedTree (const juce::XmlElement& element)
{
    juce::ValueTree tree (element.getTagName());
    for (int i = 0; i < element.getNumAttributes(); ++i)
        tree.setProperty (element.getAttributeName (i), typedValue (element.getAttributeValue (i)), nullptr);
    for (auto* child : element.getChildIterator())
        tree.appendChild (typedTree (*child), nullptr);
    return tree;
}

inline juce::MemoryBlock binaryOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

/** A hand-written project-state fixture's XML as the binary tree a host keeps, or nothing when
    it does not parse. */
inline juce::MemoryBlock binaryOfFixtureXml (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    return xml == nullptr ? juce::MemoryBlock() : binaryOf (typedTree (*xml));
}

} // namespace audio_quorvelin::test
