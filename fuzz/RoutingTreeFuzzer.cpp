// The saved routing, from outside bytes in its binary (ZQ_FUZZ_XML=0) or XML form: through the
// guard, then the strict reader; whatever they accept must survive a save and a read unchanged.
#include "FuzzSupport.h"
#include "routing/RoutingConfiguration.h"
#include "state/untrusted/UntrustedValueTree.h"
#include "state/untrusted/UntrustedXml.h"

namespace
{
using namespace audio_quorvelin;

std::optional<juce::ValueTree> readForm (std::string_view bytes)
{
    return ZQ_FUZZ_XML ? readUntrustedValueTreeFromXml (bytes) : readUntrustedValueTree (bytes);
}

std::string writeForm (const juce::ValueTree& tree)
{
    return ZQ_FUZZ_XML ? tree.toXmlString().toStdString() : fuzz::binaryBytes (tree);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::bytesOf (data, size);
    const auto tree = readForm (bytes);
    if (ZQ_FUZZ_XML)
        fuzz::require (tree.has_value() == checkUntrustedXml (bytes).passed(),
            "JUCE's parser reads every document the guard accepts");
    if (! tree.has_value())
        return 0;

    if (! ZQ_FUZZ_XML)
        fuzz::require (fuzz::binaryBytes (*tree) == bytes, "a tree the guard accepts writes back to its bytes");

    juce::String error = "stale";
    const auto configuration = RoutingConfiguration::fromValueTree (*tree, error);
    fuzz::require (configuration.has_value() == error.isEmpty(), "a refusal, and only a refusal, has a sentence");
    if (! configuration.has_value())
        return 0;

    const auto saved = writeForm (configuration->toValueTree());
    const auto reread = readForm (saved);
    fuzz::require (reread.has_value(), "what the writer writes passes the guard");

    const auto again = RoutingConfiguration::fromValueTree (*reread, error);
    fuzz::require (again.has_value() && *again == *configuration, "an accepted routing survives a save and a read");
    fuzz::require (writeForm (again->toValueTree()) == saved, "and is saved the same again");
    return 0;
}
