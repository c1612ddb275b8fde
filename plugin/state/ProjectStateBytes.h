#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace audio_quorvelin
{

/** Builds the tree of a saved project state from untrusted bytes. The bytes are checked first,
    without JUCE, for what JUCE's reader trusts blindly (counts against the bytes that remain,
    nesting depth, text sizes and encoding, the bounded record counts of a project state); only
    bytes that pass are handed to JUCE, and the tree must use every byte. Any failure gives an
    invalid tree. */
/** What a saved project state may hold at most: its size bound and the nesting of its records. */
UntrustedInputBounds projectStateInputBounds();

juce::ValueTree readProjectStateTree (const void* data, std::size_t size);

} // namespace audio_quorvelin
