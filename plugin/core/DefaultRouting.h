#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "input/FeasibilityAcquisition.h"
#include "routing/RoutingStatus.h"
#include "state/PluginProjectState.h"

#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The instrument's shape: two DI / auxiliary channels and six strings, fed from the selected
    device into the hosted plug-in's first eight input channels. These functions build that
    generated default routing, recognise a routing that still is it, and lay the six-string
    verdict over the routing status. Pure; message thread like the processor that calls them. */

inline constexpr int zykDefaultAudioLinkCount = 8;

/** Byte-0 constants of the identities the generated routing and repair derive. */
namespace derived_uuid_kind
{
inline constexpr std::uint8_t audioLink = 0x31;
inline constexpr std::uint8_t physicalConnection = 0x51;
inline constexpr std::uint8_t hostedConnection = 0x71;
inline constexpr std::uint8_t repairedPhysicalConnection = 0x52;
inline constexpr std::uint8_t repairedHostedConnection = 0x72;
} // namespace derived_uuid_kind

/** "DI / Auxiliary 1", "DI / Auxiliary 2", then "String 1" to "String 6" (position from 0). */
juce::String canonicalZykLogicalName (int position);

/** "optional.diAux" for positions 0 and 1, "required.string" after them. */
juce::String canonicalZykSemanticRole (int position);

/** The project's instance UUID with byte 0 XORed by the kind and bytes 12 to 15 XORed by the
    1-based position as a big-endian 32-bit number: the same project always derives the same
    identities, in every process, and two projects derive different ones. */
juce::Uuid derivedRoutingUuid (const juce::Uuid& instanceUuid, std::uint8_t kind, int oneBasedPosition);

/** The slot the generated routing feeds: the routing's first processor slot, else the instance. */
juce::Uuid generatedProcessorSlotFor (const PluginProjectState& project);

/** The generated default for the project, or nothing when it cannot be made whole: no selected
    device, the device not in `devices`, a chosen channel outside it, fewer than six channels,
    or a saved hosted plug-in whose active input buses (`busModel`, null when there is none)
    offer fewer than eight channels. */
std::optional<RoutingConfiguration> makeDefaultRoutingConfiguration (const PluginProjectState& project,
    const std::vector<FeasibilityInputDevice>& devices, const HostedPluginBusModel* busModel);

/** True while the project routing is still exactly the generated shape (device UIDs and slot
    UUIDs aside), so that a device or plug-in change may regenerate it. */
bool isStructurallyGeneratedDefaultRouting (const PluginProjectState& project);

/** True when `current` may be replaced by `generated` without losing a user's change: it is
    empty, or it is a default generated before the hosted plug-in was known (the same Audio
    Links, 6 to 8 connections, each physical and one of the default's). */
bool isReplaceableByGeneratedDefault (const RoutingConfiguration& current, const RoutingConfiguration& generated);

/** Removes every connection out of an Audio Link or into the hosted plug-in and the processor
    slot, and renumbers the remaining connections 0, 1, 2 ... in their stored order. */
void removeHostedRoutingFrom (RoutingConfiguration& routing);

/** With eight Audio Links, counts the strings and DI channels fed from the selected device and
    states the verdict: fewer than six strings marks the status as unresolved. */
RoutingStatus applyZykRoutingContract (
    RoutingStatus status, const PluginProjectState& project, const std::vector<FeasibilityInputDevice>& devices);

} // namespace audio_quorvelin
