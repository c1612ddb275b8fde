#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace audio_quorvelin::test
{

/** A juce::String holding exactly these bytes, unchecked, as JUCE's own readers make one from
    outside input (a binary tree's text, a file): the form a hostile file hands to our readers. */
inline juce::String uncheckedText (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.write (bytes.data(), bytes.size());
    return out.toUTF8();
}

/** The bytes juce::ValueTree::writeToStream makes of the tree. */
inline std::string binaryBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

} // namespace audio_quorvelin::test
