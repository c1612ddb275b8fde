// The saved routing, from outside bytes in its binary (ZQ_FUZZ_XML=0) or XML form: through the
// guard, then the strict reader; whatever they accept must survive a save and a read unchanged.
#include "FuzzSupport.h"
#include "routing/RoutingConfiguration.h"
#include "tests/support/JuceXmlNodes.h"
#include "untrusted/UntrustedValueTree.h"
#include "untrusted/UntrustedXml.h"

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

bool holdsText (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return true;
    for (const auto* child : element.getChildIterator())
        if (holdsText (*child))
            return true;
    return false;
}

/** What the guard promises of XML: JUCE's parser reads exactly the documents the check
    accepts, building as many nodes as the check counts against its bound, and the tree reader
    refuses of those exactly the ones with text content, which a tree cannot hold. */
void requireTheXmlPromises (std::string_view bytes, const std::optional<juce::ValueTree>& tree)
{
    const auto element = parseUntrustedXml (bytes);
    fuzz::require ((element != nullptr) == checkUntrustedXml (bytes).passed(),
        "JUCE's parser reads every document the guard accepts");
    if (element != nullptr)
    {
        const auto nodes = test::nodesJuceBuilds (*element);
        fuzz::require (checkUntrustedXml (bytes, { .maximumElements = nodes }).passed() &&
                checkUntrustedXml (bytes, { .maximumElements = nodes - 1 }).fault ==
                    UntrustedInputFault::tooManyElements,
            "the guard counts every node JUCE's parser builds against its bound");
    }
    fuzz::require (tree.has_value() == (element != nullptr && ! holdsText (*element)),
        "the tree reader refuses an accepted document only for its text content");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::bytesOf (data, size);
    const auto tree = readForm (bytes);
    if (ZQ_FUZZ_XML)
        requireTheXmlPromises (bytes, tree);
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
