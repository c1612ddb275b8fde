/*
 * Renders LogicalChannelsPanel and RoutingPanel in several states onto a GalleryBoard under
 * ProductionLookAndFeel, then compares each board with a stored golden image through
 * expectMatchesGolden. EightLinkRouting extends the six-link TypicalRouting with a long-named
 * link, a disabled link, hosted routes that include a disabled one, a route to a bus the plug-in
 * lacks and a route from a device not in the device list. metersFor publishes fixed meter levels,
 * so the rendered meters are the same on every run. Each test clears the board's look-and-feel
 * once the comparison is done.
 */
#include "Gallery.h"
#include "RoutingFixtures.h"
#include "ui/LogicalChannelsPanel.h"
#include "ui/ProductionLookAndFeel.h"
#include "ui/RoutingPanel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

/** Eight Audio Links fed from an eight-channel interface, the first four into a stereo plug-in. */
struct EightLinkRouting
{
    // Gives links 1 to 6 at orders 0 to 5, routes 100 to 105 from "dev" channels 0 to 5, and
    // processor slot 900.
    TypicalRouting routing { 6 };
    HostedPluginBusModel plugin = stereoPlugin ("Tube Amp Simulator With An Unusually Long Product Name");

    EightLinkRouting()
    {
        auto& c = routing.configuration;
        // Orders 6 and 7 continue after the six typical links. Link 8 is created disabled.
        c.logicalChannels.push_back (link (7, "DI: bass amplifier direct input with a long descriptive name", 6));
        c.logicalChannels.push_back (link (8, "Spare", 7, false));
        c.connections.push_back (physicalRoute (106, "dev", 6, 7, 6));
        c.connections.push_back (physicalRoute (107, "dev", 7, 8, 7));
        // Hosted routes 200 to 203 carry links 1 to 4 into the slot: bus 0 channels 0 and 1, bus 1
        // channel 0 (disabled), and bus 3. stereoPlugin defines only buses 0 and 1.
        c.connections.push_back (hostedRoute (200, 1, routing.slot, 0, 0, 8));
        c.connections.push_back (hostedRoute (201, 2, routing.slot, 0, 1, 9));
        c.connections.push_back (hostedRoute (202, 3, routing.slot, 1, 0, 10, false));
        c.connections.push_back (hostedRoute (203, 4, routing.slot, 3, 0, 11)); // a bus the plug-in lacks
        c.connections.push_back (physicalRoute (108, "old-interface", 2, 5, 12)); // a device that is gone
    }

    // Marks exactly the two broken routes, 203 and 108, as unresolved, and marks preparation as
    // ready.
    RoutingStatus status() const
    {
        RoutingStatus s;
        s.preparation = RoutingPreparationStatus::ready;
        s.unresolvedConnections = { uuidNumber (203), uuidNumber (108) };
        return s;
    }
};

// Builds a meter state whose slot i belongs to the i-th link after sorting, then publishes a
// constant 64-sample block to each slot.
std::shared_ptr<RoutedActivityMeterState> metersFor (const RoutingConfiguration& configuration)
{
    RoutingSnapshot::Contents contents;
    auto links = configuration.logicalChannels;
    // Sorts a copy with LogicalChannel's ordering, so meter indices follow that order rather than
    // the configuration's storage order.
    std::sort (links.begin(), links.end());
    for (const auto& l : links)
        contents.logicalChannelUuids.push_back (l.uuid);
    contents.requiredLogicalChannelCount = (int) links.size();
    // One zero entry per link, matching requiredLogicalChannelCount.
    contents.logicalClearMask.assign (links.size(), 0);
    auto meters = std::make_shared<RoutedActivityMeterState> (RoutingSnapshot (contents), 1);
    // Eight fixed levels, one per link. The i % 8 index repeats them if there are more links.
    const float peaks[] = { 0.5f, 1.0f, 0.05f, 0.001f, 0.2f, 0.0f, 0.8f, 0.3f };
    for (int i = 0; i < (int) links.size(); ++i)
    {
        std::vector<float> block (64, peaks[i % 8]);
        meters->publishLogicalChannel (i, block.data(), (int) block.size());
    }
    return meters;
}

TEST (PanelGallery, AudioLinks)
{
    ProductionLookAndFeel lookAndFeel;
    GalleryBoard board (660);
    board.setLookAndFeel (&lookAndFeel);

    EightLinkRouting setup;
    LogicalChannelsPanel typical;
    typical.setSize (644, 330);
    typical.setSnapshot (
        LogicalChannelsPresentationModel::build (setup.routing.configuration, setup.status(), nullptr));
    typical.setRoutedActivityMeters (metersFor (setup.routing.configuration));
    // Selects link 2 and then hands the panel a rejected removal that lists two affected routes.
    // This leaves a confirmation request showing in the panel.
    typical.selectChannel (uuidNumber (2));
    RoutingChangeNotification refused;
    refused.outcome = RoutingChangeOutcome::rejected;
    refused.errorCode = RoutingEditErrorCode::logicalChannelReferenced;
    refused.impact.logicalChannelUuid = uuidNumber (2);
    refused.impact.affectedConnectionUuids = { uuidNumber (101), uuidNumber (201) };
    typical.handleRoutingChange (refused);
    board.add (typical,
        "Eight Audio Links: meters, one unavailable route, one disabled, a long name; a removal awaiting "
        "confirmation");

    LogicalChannelsPanel empty;
    empty.setSize (644, 180);
    // An empty snapshot: no rows at all.
    empty.setSnapshot ({});
    board.add (empty, "No Audio Links: only Add is enabled");

    LogicalChannelsPanel narrow;
    narrow.setSize (400, 160);
    narrow.setSnapshot (LogicalChannelsPresentationModel::build (setup.routing.configuration, setup.status(), nullptr));
    // The trailing 400 gives this entry the board width of the narrow panel.
    board.add (narrow, "Narrow: the columns keep their minimum widths and the table scrolls sideways", 400);

    expectMatchesGolden (board, "audio-links");
    board.setLookAndFeel (nullptr);
}

TEST (PanelGallery, RoutingPatchbay)
{
    ProductionLookAndFeel lookAndFeel;
    GalleryBoard board (720);
    board.setLookAndFeel (&lookAndFeel);

    EightLinkRouting setup;
    RoutingPanel typical;
    typical.setSize (704, 440);
    // A single eight-channel device that is also the engine's input device, with the stereo
    // plug-in as the hosted processor.
    typical.setSnapshot (RoutingPresentationModel::build (setup.routing.configuration, setup.status(),
        { device ("dev", "Studio Interface", 8) }, engineOn ("dev", "Studio Interface"), &setup.plugin));
    // Expands the stale routing section so that the saved route of the missing device appears in
    // the picture.
    typical.setStaleRoutingExpanded (true);
    typical.selectRoute (RoutingTableStage::hosted, uuidNumber (201));
    board.add (typical,
        "Eight links into a plug-in: a selected cable, a disabled route, a route to a missing bus, a "
        "saved route of a missing device");

    RoutingPanel direct;
    direct.setSize (704, 200);
    // Everything is empty and the plug-in pointer is null, so there is no processor to route into.
    direct.setSnapshot (RoutingPresentationModel::build ({}, {}, {}, {}, nullptr));
    board.add (direct, "Empty routing without a plug-in: direct output unavailable");

    expectMatchesGolden (board, "routing-patchbay");
    board.setLookAndFeel (nullptr);
}

} // namespace
} // namespace audio_quorvelin
