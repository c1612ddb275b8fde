// The dead-man's pedal from outside bytes, as UTF-8 (ZQ_FUZZ_UTF16=0) or as UTF-16 after a
// little-endian byte-order mark (ZQ_FUZZ_UTF16=1): whatever is read must be clean lines that
// survive a write and a read unchanged.
#include "FuzzSupport.h"
#include "hosting/DeadMansPedal.h"
#include "untrusted/UntrustedText.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    static const auto path = fuzz::scratchFile ("hosted-plugin-scan-dead-mans-pedal.txt");
    const juce::File pedal (path.string());
    const auto input = fuzz::bytesOf (data, size);
    fuzz::writeFile (path, ZQ_FUZZ_UTF16 ? "\xff\xfe" + std::string (input) : std::string (input));

    auto& operations = fuzz::scratchFileOperations();
    const auto lines = tryReadDeadMansPedal (pedal, operations);
    if (! lines.has_value())
    {
        fuzz::require (fuzz::readFile (path).size() == size + (ZQ_FUZZ_UTF16 ? 2 : 0), "a refused pedal is kept");
        return 0;
    }

    std::set<juce::String> seen;
    for (const auto& line : *lines)
        fuzz::require (
            isWellFormedString (line) && line.isNotEmpty() && line == line.trim() && seen.insert (line).second,
            "every line read is well-formed, trimmed, not empty and not repeated");

    fuzz::require (writeDeadMansPedal (pedal, *lines, operations), "the pedal can be written");
    const auto again = tryReadDeadMansPedal (pedal, operations);
    fuzz::require (again.has_value() && *again == *lines, "the lines survive a write and a read");
    return 0;
}
