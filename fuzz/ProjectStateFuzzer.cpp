// A project's saved state from outside bytes, as a host hands them to the plug-in's
// setStateInformation: the decoder refuses it with a sentence, or gives a state that validates,
// that the writer saves, and that reads back from those bytes as the same state, saved the same
// again.
#include "FuzzSupport.h"
#include "state/PluginProjectState.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    // Legacy states without an instance UUID of their own take the restoring instance's.
    static const juce::Uuid destination ("feedfacefeedfacefeedfacefeedface");
    juce::String error = "stale";
    const auto decoded = decodePluginProjectState (data, size, destination, error);
    fuzz::require (decoded.has_value() == error.isEmpty(), "a refusal, and only a refusal, has a sentence");
    if (! decoded.has_value())
        return 0;

    fuzz::require (decoded->state.validate().wasOk(), "an accepted state validates");
    juce::MemoryBlock saved;
    fuzz::require (encodePluginProjectState (decoded->state, saved, error), "an accepted state is saved");
    const auto reread = decodePluginProjectState (saved.getData(), saved.getSize(), destination, error);
    fuzz::require (reread.has_value(), "what the writer saves, the decoder reads");
    fuzz::require (reread->state == decoded->state, "as the same state");
    juce::MemoryBlock again;
    fuzz::require (encodePluginProjectState (reread->state, again, error) && again == saved, "saved the same again");
    return 0;
}
