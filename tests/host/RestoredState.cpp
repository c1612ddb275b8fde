#include "host/RestoredState.h"

#include "files/SafeFileRead.h"
#include "hosting/HostedProcessorStateCheck.h"

#include "FixtureProcessors.h"

#include <cstring>
#include <utility>

namespace audio_quorvelin::host
{
namespace
{
using Form = Vst3HostStateForm;

std::string_view viewOf (const juce::MemoryBlock& block) noexcept
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

/** The size of the plug-in's own bytes in `component`, as its wrapper takes its private data off
    before it hands the rest over; nothing when the private data's size runs past the bytes
    before it, where the wrapper's own count wraps and it reads outside the text. */
std::optional<std::size_t> ownBytesIn (std::string_view component)
{
    constexpr auto tail = Form::privateDataIdentifier.size() + sizeof (std::uint64_t);
    if (component.size() < tail ||
        component.substr (component.size() - Form::privateDataIdentifier.size()) != Form::privateDataIdentifier)
        return component.size();
    std::uint64_t privateSize = 0;
    std::memcpy (&privateSize, component.data() + component.size() - tail, sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    // Before the private data stands its 64-bit zero.
    const auto before = component.size() - tail;
    if (before < sizeof (std::uint64_t) || privateSize > before - sizeof (std::uint64_t))
        return std::nullopt;
    return before - privateSize - sizeof (std::uint64_t);
}
} // namespace

std::optional<juce::MemoryBlock> pluginBytesOfVst3State (std::string_view state, juce::String& why)
{
    auto reading = readVst3HostState (state, Form::largestDocumentBytes);
    if (! reading.check.passed())
    {
        why = reading.check.describe();
        return std::nullopt;
    }
    if (! reading.component.has_value())
    {
        why = "The state holds no IComponent text.";
        return std::nullopt;
    }
    const auto own = ownBytesIn (viewOf (*reading.component));
    if (! own.has_value())
    {
        why = "The state's IComponent text ends in JUCE's private data with a size past the text.";
        return std::nullopt;
    }
    if (*own == 0)
    {
        why = "The state's IComponent text holds nothing of the plug-in's own.";
        return std::nullopt;
    }
    if (*own > PluginProjectState::maximumEncodedSize)
    {
        why = "The state's IComponent text holds " + juce::String (juce::uint64 (*own)) +
            " bytes of the plug-in's own, more than the " +
            juce::String (juce::uint64 (PluginProjectState::maximumEncodedSize)) +
            " bytes of the largest state it saves.";
        return std::nullopt;
    }
    // Shrinking a block keeps its bytes where they are.
    reading.component->setSize (*own);
    return std::move (reading.component);
}

std::optional<StateToRestore> StateToRestore::fromFile (const juce::File& file, bool inProcess, juce::String& why)
{
    StateToRestore state;
    const auto path = file.getFullPathName();
    if (const auto result =
            readFileSafely (path.toStdString(), { largestStateFileBytes, SymbolicLinks::follow }, state.read);
        ! result.wasRead())
    {
        why = "The state could not be read from " + path + ": " + result.describe();
        return std::nullopt;
    }
    state.handed = state.own = Held::read;
    // The plug-in's own bytes are a binary tree, which begins with its type's name, never "VC2!".
    if (inProcess && ! readBinaryXmlHeader (state.read).hasMagicNumber)
        return state;

    juce::String whyNot;
    auto own = pluginBytesOfVst3State (state.read, whyNot);
    if (! own.has_value())
    {
        why = "The state in " + path +
            " is not one JUCE's VST3 host hands to a plug-in, and nothing of it would reach the plug-in: " + whyNot;
        return std::nullopt;
    }
    state.made = std::move (*own);
    state.own = Held::made;
    if (inProcess)
    {
        // JUCE's VST3 wrapper hands the plug-in its own bytes alone; the file is not needed.
        state.handed = Held::made;
        std::string().swap (state.read);
    }
    return state;
}

StateToRestore StateToRestore::ofPluginBytes (const juce::MemoryBlock& bytes, bool inProcess)
{
    StateToRestore state;
    state.given = viewOf (bytes);
    if (! inProcess)
    {
        state.made = fixtures::juceVst3HostStateOf (bytes);
        state.handed = Held::made;
    }
    return state;
}

std::string_view StateToRestore::bytesOf (Held held) const noexcept
{
    switch (held)
    {
        case Held::read: return read;
        case Held::made: return viewOf (made);
        case Held::given: return given;
    }
    return {};
}

juce::String whyRefused (
    std::string_view handedOver, const std::function<std::optional<juce::MemoryBlock> (juce::String& why)>& handedBack)
{
    juce::String error;
    if (decodePluginProjectState (handedOver.data(), handedOver.size(), juce::Uuid(), error).has_value())
        return {};
    juce::String why;
    const auto back = handedBack (why);
    if (! back.has_value())
        return "its state could not be read back to find out whether it took it: " + why;
    return viewOf (*back) == handedOver ? error : juce::String();
}

} // namespace audio_quorvelin::host
