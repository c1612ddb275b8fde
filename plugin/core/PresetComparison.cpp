/*
 * Decides whether a hosted setup read back is the saved one: identity field by field, processor
 * state and both bus lists must all compare equal.
 */
#include "core/PresetComparison.h"

namespace audio_quorvelin
{

bool exactHostedIdentityEqual (const HostedPluginIdentity& a, const HostedPluginIdentity& b)
{
    return a.identifierString == b.identifierString && a.formatName == b.formatName &&
        a.fileOrIdentifier == b.fileOrIdentifier && a.name == b.name && a.manufacturer == b.manufacturer &&
        a.version == b.version && a.category == b.category && a.uniqueId == b.uniqueId &&
        a.deprecatedUid == b.deprecatedUid;
}

bool topologiesEqual (const HostedPluginTopology& a, const HostedPluginTopology& b)
{
    return a.inputBuses == b.inputBuses && a.outputBuses == b.outputBuses;
}

bool hostedSetupRestoredExactly (const HostedPluginConfiguration& loaded, const HostedPluginConfiguration& saved)
{
    // Two setups that both lack an identity still return false, whatever their state and topology.
    return loaded.identity.has_value() && saved.identity.has_value() &&
        exactHostedIdentityEqual (*loaded.identity, *saved.identity) && loaded.processorState == saved.processorState &&
        topologiesEqual (loaded.topology, saved.topology);
}

} // namespace audio_quorvelin
