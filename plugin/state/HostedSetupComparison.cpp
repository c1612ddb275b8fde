/*
 * Compares two hosted plug-in setups field by field, more strictly than identity equality. One
 * helper compares every identity field. Another treats two optionals as equal when both are
 * absent, or when both are present and their contents pass a given comparison. The caller chooses
 * whether the editor rectangles themselves count or only their presence.
 */
#include "state/HostedSetupComparison.h"

namespace audio_quorvelin
{
namespace
{
bool allIdentityFieldsEqual (const HostedPluginIdentity& a, const HostedPluginIdentity& b)
{
    return a.identifierString == b.identifierString && a.formatName == b.formatName &&
        a.fileOrIdentifier == b.fileOrIdentifier && a.name == b.name && a.manufacturer == b.manufacturer &&
        a.version == b.version && a.category == b.category && a.uniqueId == b.uniqueId &&
        a.deprecatedUid == b.deprecatedUid;
}

template <typename T, typename Equal>
bool optionalsEqual (const std::optional<T>& a, const std::optional<T>& b, Equal equal)
{
    // If one value is present and the other absent, they differ. If both are absent, they match
    // without calling equal.
    if (a.has_value() != b.has_value())
        return false;
    return ! a.has_value() || equal (*a, *b);
}
} // namespace

bool hostedSetupsAreExactlyEqual (
    const HostedPluginConfiguration& a, const HostedPluginConfiguration& b, EditorBoundsComparison bounds)
{
    // With presenceOnly this answers true for any two rectangles, so optionalsEqual then compares
    // only whether each one is there.
    const auto boundsEqual = [bounds] (const HostedPluginEditorBounds& x, const HostedPluginEditorBounds& y) {
        return bounds == EditorBoundsComparison::presenceOnly || x == y;
    };

    // Bus records compare every field; mappings compare slot, bus, channel and destination,
    // since the endpoint's own equality leaves its display labels out.
    return optionalsEqual (a.identity, b.identity, allIdentityFieldsEqual) &&
        optionalsEqual (a.editorBounds, b.editorBounds, boundsEqual) && a.processorState == b.processorState &&
        a.lastNegotiatedInputCount == b.lastNegotiatedInputCount &&
        a.lastNegotiatedLayoutKind == b.lastNegotiatedLayoutKind && a.topology == b.topology &&
        a.outputMappings == b.outputMappings;
}

} // namespace audio_quorvelin
