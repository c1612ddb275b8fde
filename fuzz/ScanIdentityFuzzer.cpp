// A scan identity as a worker's reply or the cache hands it over: the first byte picks the
// format, the rest is the identifier exactly as JUCE would make it from the bytes, unchecked.
#include "FuzzSupport.h"
#include "hosting/PluginScanRecords.h"
#include "untrusted/UntrustedText.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    if (size == 0)
        return 0;

    const juce::String formatName = (data[0] & 1) != 0 ? "VST3" : "AudioUnit";
    juce::MemoryOutputStream identifierBytes;
    identifierBytes.write (data + 1, size - 1);
    const auto identifier = identifierBytes.toUTF8();

    const auto normalized = normalizeCandidateIdentity (formatName, identifier);
    fuzz::require (isWellFormedString (normalized), "a normalised identity is well-formed");
    if (! isWellFormedString (identifier))
        fuzz::require (normalized.isEmpty(), "a malformed identity names nothing");
    else if (formatName == "AudioUnit")
        fuzz::require (normalized == identifier.trim(), "an Audio Unit identity is only trimmed");

    const PluginScanCandidate candidate { formatName, identifier, {} };
    fuzz::require (candidate.key() == formatName + "\n" + normalized, "the key is the format and the identity");
    return 0;
}
