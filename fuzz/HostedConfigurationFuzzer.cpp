// The saved hosted plug-in configuration from outside bytes in the binary tree form: through the
// guard, then the strict reader; whatever they accept must survive a save and a read unchanged.
#include "FuzzSupport.h"
#include "hosting/HostedPluginConfiguration.h"
#include "untrusted/UntrustedValueTree.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    const auto bytes = fuzz::bytesOf (data, size);
    const auto tree = readUntrustedValueTree (bytes);
    if (! tree.has_value())
        return 0;

    fuzz::require (fuzz::binaryBytes (*tree) == bytes, "a tree the guard accepts writes back to its bytes");

    juce::String error = "stale";
    const auto configuration = HostedPluginConfiguration::fromValueTree (*tree, error);
    fuzz::require (configuration.has_value() == error.isEmpty(), "a refusal, and only a refusal, has a sentence");
    if (! configuration.has_value())
        return 0;

    const auto saved = fuzz::binaryBytes (configuration->toValueTree());
    const auto reread = readUntrustedValueTree (saved);
    fuzz::require (reread.has_value(), "what the writer writes passes the guard");

    const auto again = HostedPluginConfiguration::fromValueTree (*reread, error);
    fuzz::require (again.has_value(), "an accepted configuration reads again after a save");
    fuzz::require (fuzz::binaryBytes (again->toValueTree()) == saved, "and is saved the same again");
    return 0;
}
