#pragma once

// The state this host restores, and whether the plug-in took it.
//
// A state file is outside input: it is read no further than the largest state the plug-in can
// save, and across VST3 it is checked before JUCE's VST3 host parses it. Each part is held to
// the bound of what it is: the whole file and its XML document to what JUCE's VST3 host writes
// of the largest state the plug-in saves; the plug-in's own bytes in it to the largest the
// plug-in writes; the hosted plug-in's state inside them (the plug-in's business, checked by
// its decoder) to the hosted state's bound.
//
// A plug-in's setStateInformation answers nothing, in process or across VST3; but the plug-in
// hands a state it refused back unchanged at every save until its setup is changed
// (RefusedProjectState), and a state it took it saves as its writer writes it, which its decoder
// takes. So the plug-in refused a state when the plug-in's decoder refuses it and the plug-in
// hands it back unchanged at once.

#include "state/PluginProjectState.h"
#include "untrusted/UntrustedXml.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace audio_quorvelin::host
{

constexpr std::size_t decimalDigits (std::size_t value) { return value < 10 ? 1 : 1 + decimalDigits (value / 10); }

/** The text juce::MemoryBlock::toBase64Encoding writes for `bytes` bytes: the size in decimal, a
    '.', and a character for every six bits. */
constexpr std::size_t base64TextBytes (std::size_t bytes) { return decimalDigits (bytes) + 1 + (bytes * 8 + 5) / 6; }

/** The plug-in's state in the form JUCE's VST3 host keeps it (juce::VST3PluginInstance's
    getStateInformation): juce::AudioProcessor::copyXmlToBinary of a "VST3PluginState" element
    whose "IComponent" text is juce::MemoryBlock::toBase64Encoding of what the plug-in's VST3
    wrapper saved: the plug-in's own bytes, then the wrapper's private data. The plug-in's
    controller saves nothing, so JUCE's host writes no "IEditController" text. */
struct Vst3HostStateForm
{
    /** What JUCE's VST3 wrapper puts after the plug-in's own bytes (JuceVST3Component): a 64-bit
        zero, its private data, the private data's size as a 64-bit count, then this. */
    static constexpr std::string_view privateDataIdentifier = "JUCEPrivateData";
    /** The wrapper's private data holds only the bypass of a plug-in without a bypass parameter
        of its own; this one has one, so it holds nothing. */
    static constexpr std::size_t wrapperTailBytes = 2 * sizeof (std::uint64_t) + privateDataIdentifier.size();
    static constexpr std::size_t largestComponentBytes = PluginProjectState::maximumEncodedSize + wrapperTailBytes;

    /** The document JUCE's host writes around the component's text, on one line. */
    static constexpr std::string_view beforeText =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VST3PluginState><IComponent>";
    static constexpr std::string_view afterText = "</IComponent></VST3PluginState>";

    /** Room for what a pretty-printed or hand-edited document adds around the texts (white space,
        a comment, an empty controller text); JUCE's writer adds none. */
    static constexpr std::size_t roomAroundTheText = 64 * 1024;

    static constexpr std::size_t largestDocumentBytes =
        beforeText.size() + base64TextBytes (largestComponentBytes) + afterText.size() + roomAroundTheText;
    /** The header, the document and the NUL JUCE's writer ends it with. */
    static constexpr std::size_t largestBytes = BinaryXmlHeader::bytes + largestDocumentBytes + 1;
};

/** The largest file --state-in takes: the form JUCE's VST3 host keeps of the largest state the
    plug-in saves, which is larger than the plug-in's own bytes of it. */
constexpr std::uint64_t largestStateFileBytes = Vst3HostStateForm::largestBytes;

/** The plug-in's own bytes in a state in the form JUCE's VST3 host keeps, as its VST3 wrapper
    hands them to it: the component's text without the wrapper's private data. Nothing when the
    form is not one JUCE's VST3 host applies (readVst3HostState, within the form's largest
    document), holds no component text or nothing of the plug-in's own, or holds more of it than
    the plug-in saves: `why` then says which. One pass over the state. */
std::optional<juce::MemoryBlock> pluginBytesOfVst3State (std::string_view state, juce::String& why);

/** The state a session restores: the bytes handed to the plug-in's setStateInformation, and the
    plug-in's own bytes among them (the same bytes in process; across VST3 those in the
    component text of JUCE's VST3 host form). */
class StateToRestore
{
public:
    /** --state-in's file, read no further than largestStateFileBytes (readFileSafely). Across
        VST3 it must be in the form JUCE's VST3 host keeps; in process it is the plug-in's own
        bytes, or that form, whose own bytes are handed over as JUCE's VST3 wrapper hands them.
        Nothing when it cannot be read or is not one the host restores: `why` says so. */
    static std::optional<StateToRestore> fromFile (const juce::File& file, bool inProcess, juce::String& why);

    /** The plug-in's own `bytes`, which must outlive this; handed over across VST3 in the form
        JUCE's VST3 host keeps. */
    static StateToRestore ofPluginBytes (const juce::MemoryBlock& bytes, bool inProcess);

    std::string_view handedOver() const noexcept { return bytesOf (handed); }
    std::string_view pluginBytes() const noexcept { return bytesOf (own); }

private:
    enum class Held
    {
        read, // the file's bytes
        made, // bytes made of them, or of the plug-in's own given bytes
        given // the plug-in's own bytes the caller holds
    };

    std::string_view bytesOf (Held held) const noexcept;

    std::string read;
    juce::MemoryBlock made;
    std::string_view given;
    Held handed = Held::given, own = Held::given;
};

/** Why the plug-in refused its own bytes `handedOver`, or nothing when it took them. Reads what
    it hands back (`handedBack`, which says in its argument why it could not, when it could not)
    only when its decoder refuses them. */
juce::String whyRefused (
    std::string_view handedOver, const std::function<std::optional<juce::MemoryBlock> (juce::String& why)>& handedBack);

} // namespace audio_quorvelin::host
