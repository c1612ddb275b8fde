#include "hosting/HostedPluginStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace audio_quorvelin
{
namespace
{
/** Checks every text of an enumeration in value order, and that values on both sides of its
    range show the text of 0. */
template <typename Enum>
void expectTexts (const std::vector<const char*>& texts)
{
    for (std::size_t value = 0; value < texts.size(); ++value)
        EXPECT_EQ (toString (static_cast<Enum> (value)), texts[value]) << value;
    EXPECT_EQ (toString (static_cast<Enum> (texts.size())), texts[0]);
    EXPECT_EQ (toString (static_cast<Enum> (-1)), texts[0]);
}

TEST (HostedPluginStatus, EveryTextOfEveryEnumeration)
{
    expectTexts<HostedPluginScanStatus> ({ "Not scanned", "Restored", "Scanning", "Cancelling", "Complete", "Failed" });
    expectTexts<HostedPluginInstanceStatus> (
        { "None", "Saved plug-in unavailable", "Instantiating", "Loaded", "Unloading", "Failed" });
    expectTexts<HostedPluginProcessingStatus> ({ "Inactive", "Mapping unconfirmed", "Negotiating", "Prepared",
        "Running", "Layout unsupported", "Block too large", "Processing failed" });
    expectTexts<HostedPluginStateStatus> (
        { "None", "Clean", "Dirty", "Saving", "Saved", "Restore failed", "Save failed" });
    expectTexts<HostedPluginErrorCode> ({
        "None",
        "Scan worker launch failed",
        "Scan worker connection failed",
        "Scan worker timed out",
        "Scan candidate failed",
        "Scan candidate blacklisted",
        "Scan cancelled",
        "Scan infrastructure failed",
        "Plug-in cache decode failed",
        "Saved plug-in missing",
        "Asynchronous creation failed",
        "Stale completion",
        "Unsupported input-bus count",
        "Bus layout negotiation failed",
        "Bus layout restore failed",
        "Bus layout changed during state restore",
        "Direct mapping invalid",
        "Direct mapping unconfirmed",
        "Scratch preparation failed",
        "Processor preparation failed",
        "Processor release failed",
        "Processor state decode failed",
        "Processor state restore failed",
        "Processor state save failed",
        "Editor unsupported",
        "Editor creation failed",
        "Oversize block",
        "Hosted processing exception",
        "In-process runtime failure is not isolatable",
    });
}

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
