#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** The part of a hosted plug-in's saved state that made the check refuse it. */
enum class HostedProcessorStateFault
{
    none,
    header, // not the "VC2!" that begins the form
    length, // a length field that is cut off, not positive, or runs past the bytes
    xml, // a document that fails the XML check (`xml` says how and where)
    textWithoutSize, // a text that does not begin with a size in decimal digits and a '.'
    textSize, // a text whose size is not the one its Base64 characters hold
    textBase64 // a text whose Base64 holds another character, or bits past its last byte
};

/** Which of the two texts JUCE's VST3 host hands to the plug-in. */
enum class HostedProcessorStateText
{
    component, // "IComponent": the plug-in's processor state
    controller // "IEditController": its controller's state
};

/** The outcome of checkHostedProcessorState. */
struct HostedProcessorStateCheck
{
    HostedProcessorStateFault fault = HostedProcessorStateFault::none;
    HostedProcessorStateText text = HostedProcessorStateText::component; // of a text fault
    UntrustedInputCheck xml; // of an XML fault
    std::size_t maximumDocumentBytes = 0; // the bound the document was held to

    bool passed() const noexcept { return fault == HostedProcessorStateFault::none; }

    /** One fixed English sentence that names the part refused (and the text, for a text). */
    juce::String describe() const;
};

/** Checks a hosted plug-in's saved state before the host code of its format, or the plug-in,
    sees it. A saved state comes from a project or a preset, which users share: outside input.

    - "VST3": passes exactly the states that JUCE 7.0.5's VST3 host applies as they are written,
      in the form juce::AudioProcessor::copyXmlToBinary gives them:
      - "VC2!", then the document's length as a little-endian 32-bit count, positive as a signed
        one and within the bytes that follow (any bytes after the document, JUCE's writer's NUL,
        are ignored as JUCE ignores them). JUCE's reader applies nothing, without a word, of a
        state without them, and the next save would write the plug-in's defaults in its place.
      - the document, which must pass checkUntrustedXml, bounded as a saved state is (64 MiB)
        and as JUCE's writer's form is: a root and two texts two levels deep, at most 4 levels
        and 64 nodes. JUCE's XML parser trusts its input (it recurses once per nested element
        until the stack runs out, loops for ever on some entity definitions, reads past its
        buffer on malformed UTF-8).
      - the root's first child named "IComponent", and its first named "IEditController" (names
        matched regardless of case, as JUCE's host finds them), each when there is one: the text
        JUCE makes of all the text inside it must be "<size>.<Base64>", as
        juce::MemoryBlock::toBase64Encoding writes it: the size in decimal digits without a
        leading zero, then exactly the characters of JUCE's Base64 alphabet that hold that many
        bytes, the bits past the last byte zero. White space (space, tab, line feed, vertical
        tab, form feed, carriage return) may stand before the size, between it and the '.',
        and among the Base64 characters, where JUCE skips it, as a pretty-printed or
        hand-edited project has it; nowhere else, and no other character. JUCE's host sizes
        the block from the decimal alone, whatever follows it (2,000,000,000 bytes for
        "2000000000.", std::bad_alloc for "-2."), and drops a text without a '.' silently.
      The texts are what the plug-in reads, in its own form; it gets them as it wrote them.
    - Any other format, here the in-process "AudioUnit" stand-in: its host code parses nothing
      and hands the bytes to the plug-in unchanged, as an Audio Unit receives its class
      information; the plug-in reads its own form. Only the size bound of a saved state,
      which the configuration's own validation applies, holds.

    Runs in time linear in the state's size; allocates in proportion to the document's depth. */
HostedProcessorStateCheck checkHostedProcessorState (const juce::String& formatName, std::string_view state) noexcept;

/** A state in the form JUCE's VST3 host keeps, checked as checkHostedProcessorState checks a
    "VST3" one, and read as that host reads it, in the same pass. */
struct Vst3HostStateReading
{
    HostedProcessorStateCheck check;
    /** The bytes JUCE's VST3 host hands the component (the text of the root's first child named
        "IComponent", decoded as juce::MemoryBlock::fromBase64Encoding decodes it), when the
        state passed and holds that text. */
    std::optional<juce::MemoryBlock> component;
};

/** Checks and reads a state in the form JUCE's VST3 host keeps whose document may hold up to
    `maximumDocumentBytes`: the bound of what it is (a hosted plug-in's state is held to
    HostedPluginConfiguration::maximumProcessorStateSize; a host that keeps another plug-in's
    state in this form bounds it by what that plug-in writes). The component's bytes are decoded
    as the check walks its text, without JUCE's parser, so the reading costs one pass over the
    state and one block of the component's size. */
Vst3HostStateReading readVst3HostState (std::string_view state, std::size_t maximumDocumentBytes);

} // namespace audio_quorvelin
