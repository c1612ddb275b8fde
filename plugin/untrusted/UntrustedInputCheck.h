#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace audio_quorvelin
{

/** Why a piece of outside input (a saved tree, a file, the host's bytes, a worker's reply) was
    refused before anything was made from it. */
enum class UntrustedInputFault : std::int32_t
{
    none = 0,
    tooLarge, // more bytes than the caller allows
    truncated, // the input ends inside a record
    malformedText, // a text that is not well-formed UTF-8, or holds a NUL
    malformedCount, // a count or size that no writer produces (negative, padded, too wide)
    malformedValue, // a value whose size does not match its type, or of an unknown type
    malformedName, // an empty or repeated tree type, property or attribute name
    malformedMarkup, // XML outside the plain element form its writer produces
    tooDeep, // nesting deeper than the caller allows
    tooManyElements, // more trees, properties, values or elements than the caller allows
    tooManyProperties, // one tree or element with more properties than the caller allows
    trailingBytes, // bytes after the end of the one record the input should hold
    tooManyReferences, // one XML value with more character references than the caller allows
    malformedJson, // bytes outside strict JSON (RFC 8259)
    numberTooLong // a JSON number with more digits than JUCE's parser reads safely
};

/** The outcome of one check: the first fault met, and the byte offset where it was found. */
struct UntrustedInputCheck
{
    UntrustedInputFault fault = UntrustedInputFault::none;
    std::size_t offset = 0; // of the first byte that broke the rule; 0 when passed

    bool passed() const noexcept { return fault == UntrustedInputFault::none; }
};

/** The limits a caller sets for one kind of input. The defaults suit the saved trees of this
    product, whose records hold at most a few dozen properties a few levels deep; a caller with
    larger legitimate input (a hosted plug-in's state of up to 64 MiB, as base64 text, inside a
    project state) raises maximumBytes. Depths above 256 are treated as 256, so that no caller
    can let JUCE's recursive readers run the stack out. */
struct UntrustedInputBounds
{
    std::size_t maximumBytes = std::size_t { 128 } << 20; // the whole input
    int maximumDepth = 32; // nested trees or elements, the outermost at depth 1
    std::size_t maximumElements = 1u << 20; // trees, properties, array items, elements, attributes, texts
    std::size_t maximumPropertiesPerRecord = 256; // properties of one tree, attributes of one element
    std::size_t maximumDistinctNames = 1024; // different type, property and attribute names
    /** Character references (&amp; and the like) in one XML attribute value or one run of text
        between markup. Every text of this product's records (names, device texts and paths of
        at most 4,096 characters) fits even if each of its characters needs one; and a reader
        that measures the whole value again at each reference, as JUCE's did, spends at most
        that many passes over one value. */
    std::size_t maximumReferencesPerValue = 4096;
    bool allowTrailingBytes = false; // binary trees only: bytes may follow the tree
};

/** A fixed English sentence for the fault, for diagnostics. Readers refuse with their own
    sentence for the record concerned; this one says what exactly was wrong with the bytes. */
juce::String toString (UntrustedInputFault fault);

} // namespace audio_quorvelin
