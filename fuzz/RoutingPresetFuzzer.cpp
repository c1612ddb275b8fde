// A routing or complete-setup preset file's bytes from outside (presets are shared between
// users), read as the presets folder reads them: only well-formed UTF-8 becomes text, which the
// preset reader refuses with a sentence or reads as a preset that validates, that the writer
// writes, and that reads back from that text as the same preset, written the same again.
#include "FuzzSupport.h"
#include "state/RoutingPreset.h"
#include "untrusted/UntrustedText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    const auto text = stringFromUntrustedUtf8 (fuzz::bytesOf (data, size));
    if (! text.has_value())
        return 0;

    juce::String error = "stale";
    const auto preset = deserialiseRoutingPresetFromXml (*text, error);
    fuzz::require (preset.has_value() == error.isEmpty(), "a refusal, and only a refusal, has a sentence");
    if (! preset.has_value())
        return 0;

    fuzz::require (preset->validate().wasOk(), "an accepted preset validates");
    const auto written = serialiseRoutingPresetToXml (*preset, error);
    fuzz::require (written.has_value(), "an accepted preset is written");
    const auto reread = deserialiseRoutingPresetFromXml (*written, error);
    fuzz::require (reread.has_value(), "what the writer writes, the reader reads");
    fuzz::require (*reread == *preset, "as the same preset");
    fuzz::require (serialiseRoutingPresetToXml (*reread, error) == written, "written the same again");
    return 0;
}
