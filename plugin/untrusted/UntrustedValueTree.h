#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** Checks bytes that claim to be a tree in JUCE's binary form (juce::ValueTree::writeToStream)
    before juce::ValueTree::readFromStream may see them. That reader trusts its input: a deep
    nesting overflows the stack, a large child count is allocated up front, a count read past
    the end makes it loop for billions of rounds, and malformed text reaches juce::String.

    The check walks the bytes once, in time linear in their size (names are sorted per record,
    so n log n in the properties of one record), recursing no deeper than the caller's depth
    limit, and allocates in proportion to the depth and the number of distinct names. It
    accepts exactly what JUCE's writer produces, finite doubles only, and refuses everything else:
    - every count in the writer's own shortest encoding, non-negative, and never more than the
      bytes that remain could hold;
    - every type and property name non-empty, well-formed UTF-8 and terminated; no property
      name twice in one tree; no child tree without a type;
    - every value of a type that JUCE reads back as written (not "undefined", which it reads
      as void), and of the writer's size for that type; doubles finite (JUCE's writer writes
      NaN and the infinities too, but its text conversion of NaN is undefined); texts
      well-formed UTF-8 with exactly one NUL, at their end; arrays whose items fill exactly
      their stated size;
    - the caller's bounds on bytes, depth (array values nest like trees), elements, properties
      per tree and distinct names;
    - nothing after the tree unless the caller allows it.
    The writer's form of an invalid tree (three zero bytes) passes; empty input does not. */
UntrustedInputCheck checkBinaryValueTree (std::string_view bytes, const UntrustedInputBounds& bounds = {}) noexcept;

/** The tree read by juce::ValueTree::readFromStream once the bytes passed
    checkBinaryValueTree; no value when they did not (the check's outcome goes to `outcome`
    when given). An input holding the invalid tree yields an invalid juce::ValueTree. */
std::optional<juce::ValueTree> readUntrustedValueTree (
    std::string_view bytes, const UntrustedInputBounds& bounds = {}, UntrustedInputCheck* outcome = nullptr);

/** The same for a block of memory, such as the host's state data. */
std::optional<juce::ValueTree> readUntrustedValueTree (const void* data, std::size_t size,
    const UntrustedInputBounds& bounds = {}, UntrustedInputCheck* outcome = nullptr);

} // namespace audio_quorvelin
