#pragma once

#include "core/ProductionPluginPresentation.h"
#include "core/ProductionPluginRuntimeSnapshot.h"

#include <set>

namespace audio_quorvelin
{

/** What the project's routing feeds from the selected device, as the readiness rule counts it. */
struct RoutingFacts
{
    int physicalRoutes = 0; // enabled connections from the selected device
    int hostedRoutes = 0; // enabled connections into the hosted plug-in
    std::set<juce::Uuid> fedLinks; // enabled Audio Links fed from the selected device
    bool channelsInRange = false; // every feeding channel exists on the listed device
};

/** Counts the routing facts for `device`, the listed device the user chose (null when none). */
RoutingFacts countRoutingFacts (const PluginProjectState& project, const FeasibilityInputDevice* device);

/** Without a hosted plug-in: one or two enabled Audio Links are fed, each by one route from a
    channel the device has. */
bool isDirectRoutingComplete (const RoutingFacts& facts);

/** The listed device the user chose, if any. */
const FeasibilityInputDevice* chosenInputDevice (const ProductionPluginRuntimeSnapshot& snapshot);

/** Where the chosen input device stands. */
struct ChosenDeviceFacts
{
    const FeasibilityInputDevice* device = nullptr; // the listed device the user chose
    bool unavailable = false; // chosen, but not listed or not usable
    bool missing = false; // chosen and not listed
    bool problem = false; // none chosen, or not usable

    bool found() const noexcept { return device != nullptr; }
};

ChosenDeviceFacts chosenDeviceFacts (const ProductionPluginRuntimeSnapshot& snapshot);

/** The input channels the device row and the signal flow count: the open format's, else the
    explicit choice, else every channel of the chosen device. */
int activeInputChannelCount (const ProductionPluginRuntimeSnapshot& snapshot);

/** The status panel's decisions (readiness, headline, tone, start button) for a snapshot whose
    other texts `presentation` already holds. Pure. */
StatusPanelPresentation decideStatusPanel (const ProductionPluginRuntimeSnapshot& snapshot,
    const ProductionPluginPresentation& presentation, const RoutingViewCounts& routingView);

} // namespace audio_quorvelin
