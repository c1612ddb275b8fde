/*
 * Turns the hosting status and error enumerations into their display texts. Each overload keeps a
 * table of texts in enumerator order and hands it to one template, which indexes the table by the
 * enumerator's integer value. A value outside the table falls back to its first entry.
 */
#include "hosting/HostedPluginStatus.h"

#include <iterator>

namespace audio_quorvelin
{
namespace
{
// count is deduced from the table itself, so adding or removing a text moves the range check with
// it; the table must keep the enumeration's order, because value n shows texts[n].
template <typename Enum, std::size_t count>
juce::String textOf (Enum value, const char* const (&texts)[count])
{
    const auto index = static_cast<std::int32_t> (value);
    // A negative index fails the first test before the size_t cast, so the cast never wraps. For
    // example, a scan status of 6 with six texts shows "Not scanned".
    return juce::String (index >= 0 && static_cast<std::size_t> (index) < count ? texts[index] : texts[0]);
}
} // namespace

juce::String toString (HostedPluginScanStatus status)
{
    static const char* const texts[] = { "Not scanned", "Restored", "Scanning", "Cancelling", "Complete", "Failed" };
    return textOf (status, texts);
}

juce::String toString (HostedPluginInstanceStatus status)
{
    static const char* const texts[] = { "None", "Saved plug-in unavailable", "Instantiating", "Loaded", "Unloading",
        "Failed" };
    return textOf (status, texts);
}

juce::String toString (HostedPluginProcessingStatus status)
{
    static const char* const texts[] = { "Inactive", "Mapping unconfirmed", "Negotiating", "Prepared", "Running",
        "Layout unsupported", "Block too large", "Processing failed" };
    return textOf (status, texts);
}

juce::String toString (HostedPluginStateStatus status)
{
    static const char* const texts[] = { "None", "Clean", "Dirty", "Saving", "Saved", "Restore failed", "Save failed" };
    return textOf (status, texts);
}

juce::String toString (HostedPluginErrorCode code)
{
    static const char* const texts[] = {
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
    };
    // The table holds 29 texts for codes 0 to 28; a code added to the enumeration without a
    // matching text here would show "None".
    return textOf (code, texts);
}

} // namespace audio_quorvelin
