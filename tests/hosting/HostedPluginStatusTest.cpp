/*
 * Checks the text toString gives for every value of the five hosted-plug-in status and error
 * enumerations, and the integer behind a few named enumerators. expectTexts casts plain integers
 * to each enumeration, so each table also fixes the fallback: the value one past the last
 * enumerator and -1 both give the text of 0. The second test ties those integers to named
 * enumerators, so the tables stay valid only while the enumerators keep their numbers.
 */
#include "hosting/HostedPluginStatus.h"

#include <gtest/gtest.h>

#include <utility>

namespace audio_quorvelin
{
namespace
{
/** Checks each (value, text) pair; values outside an enumeration's range show the text of 0. */
template <typename Enum>
void expectTexts (std::initializer_list<std::pair<int, const char*>> texts)
{
    // Streaming the integer after the expectation makes a failing line name the value that was
    // cast. The literal is wrapped in juce::String so the two texts are compared as strings, not
    // as pointers.
    for (const auto& [value, text] : texts)
        EXPECT_EQ (toString (static_cast<Enum> (value)), juce::String (text)) << value;
}

TEST (HostedPluginStatus, EveryTextOfEveryEnumeration)
{
    // Each table runs from 0 to one past the last enumerator, then -1; here 6 and -1 fall back to
    // "Not scanned".
    expectTexts<HostedPluginScanStatus> ({ { 0, "Not scanned" }, { 1, "Restored" }, { 2, "Scanning" },
        { 3, "Cancelling" }, { 4, "Complete" }, { 5, "Failed" }, { 6, "Not scanned" }, { -1, "Not scanned" } });
    expectTexts<HostedPluginInstanceStatus> ({ { 0, "None" }, { 1, "Saved plug-in unavailable" },
        { 2, "Instantiating" }, { 3, "Loaded" }, { 4, "Unloading" }, { 5, "Failed" }, { 6, "None" }, { -1, "None" } });
    expectTexts<HostedPluginProcessingStatus> ({ { 0, "Inactive" }, { 1, "Mapping unconfirmed" }, { 2, "Negotiating" },
        { 3, "Prepared" }, { 4, "Running" }, { 5, "Layout unsupported" }, { 6, "Block too large" },
        { 7, "Processing failed" }, { 8, "Inactive" }, { -1, "Inactive" } });
    expectTexts<HostedPluginStateStatus> ({ { 0, "None" }, { 1, "Clean" }, { 2, "Dirty" }, { 3, "Saving" },
        { 4, "Saved" }, { 5, "Restore failed" }, { 6, "Save failed" }, { 7, "None" }, { -1, "None" } });
    // The error codes run from 0 to 28, so 29 is the first value outside the range.
    expectTexts<HostedPluginErrorCode> ({
        { 0, "None" },
        { 1, "Scan worker launch failed" },
        { 2, "Scan worker connection failed" },
        { 3, "Scan worker timed out" },
        { 4, "Scan candidate failed" },
        { 5, "Scan candidate blacklisted" },
        { 6, "Scan cancelled" },
        { 7, "Scan infrastructure failed" },
        { 8, "Plug-in cache decode failed" },
        { 9, "Saved plug-in missing" },
        { 10, "Asynchronous creation failed" },
        { 11, "Stale completion" },
        { 12, "Unsupported input-bus count" },
        { 13, "Bus layout negotiation failed" },
        { 14, "Bus layout restore failed" },
        { 15, "Bus layout changed during state restore" },
        { 16, "Direct mapping invalid" },
        { 17, "Direct mapping unconfirmed" },
        { 18, "Scratch preparation failed" },
        { 19, "Processor preparation failed" },
        { 20, "Processor release failed" },
        { 21, "Processor state decode failed" },
        { 22, "Processor state restore failed" },
        { 23, "Processor state save failed" },
        { 24, "Editor unsupported" },
        { 25, "Editor creation failed" },
        { 26, "Oversize block" },
        { 27, "Hosted processing exception" },
        { 28, "In-process runtime failure is not isolatable" },
        { 29, "None" },
        { -1, "None" },
    });
}

// Each named value checked here must equal the integer used for its text in the tables above.
TEST (HostedPluginStatus, NamedValuesMatchTheirNumbers)
{
    EXPECT_EQ (static_cast<int> (HostedPluginErrorCode::directMappingInvalid), 16);
    EXPECT_EQ (static_cast<int> (HostedPluginErrorCode::inProcessRuntimeFailureNotIsolatable), 28);
    EXPECT_EQ (static_cast<int> (HostedPluginProcessingStatus::layoutUnsupported), 5);
    EXPECT_EQ (static_cast<int> (HostedPluginStateStatus::restoreFailed), 5);
    EXPECT_EQ (static_cast<int> (HostedPluginInstanceStatus::savedPluginUnavailable), 1);
    EXPECT_EQ (static_cast<int> (HostedPluginScanStatus::cancelling), 3);
}

} // namespace
} // namespace audio_quorvelin
