#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "state/PluginProjectState.h"

#include <optional>

namespace audio_quorvelin
{

/** Repair Routing of a custom routing (one that is no longer the generated default): it adds
    the Audio Links the generated default has and the routing lacks, connects each link to the
    selected device's channel as the default would (detaching an enabled route from another
    device that holds the link), and gives every link without a usable hosted path one on the
    hosted plug-in's primary input bus, at the link's position. Routes the user made are kept:
    a destination that one of them occupies stays theirs.

    A pure plan over copies: it decides and describes, the processor applies. */
class RoutingRepair
{
public:
    enum class Outcome
    {
        refused, // the repair cannot be made: `message` says why
        unchanged, // nothing to repair: `message` says why
        repaired // `routing` is the repaired routing; `message` describes it once applied
    };

    struct Plan
    {
        Outcome outcome = Outcome::refused;
        juce::String message;
        RoutingConfiguration routing;
    };

    /** `generated`: the generated default routing for `project`, if one can be made; `model`:
        the loaded hosted plug-in's buses, null without one. */
    static Plan plan (const PluginProjectState& project, const std::optional<RoutingConfiguration>& generated,
        const HostedPluginBusModel* model);

private:
    RoutingRepair (const PluginProjectState& project, const HostedPluginBusModel& model,
        const HostedPluginBusDescription& primary);

    void addMissingLinks (const RoutingConfiguration& generated);
    void addPhysicalPaths (const RoutingConfiguration& generated);
    void addPhysicalPath (const RoutingEndpoint& source, const LogicalChannel& link, int oneBasedPosition);
    void addHostedPaths();
    void addHostedPath (const LogicalChannel& link, int channel);
    bool hasUsableHostedPath (const LogicalChannel& link) const;
    bool changedAnything() const;
    Plan unchanged() const;
    juce::String describeRepair() const;

    const PluginProjectState& project;
    const HostedPluginBusModel& model;
    const HostedPluginBusDescription& primary;
    RoutingConfiguration working;
    std::vector<LogicalChannel> sorted; // the working links in their order

    int addedLinks = 0;
    int addedPhysical = 0;
    int addedHosted = 0;
    int preserved = 0; // links that already had a usable hosted path
    int detached = 0; // routes from another device detached from a link
    int exceeding = 0; // links beyond the primary bus's channels
    int occupied = 0; // hosted destinations a custom route holds
};

} // namespace audio_quorvelin
