/*
 * Drives RoutingPanel and its patchbay, mostly through a real desktop window. PatchbaySetup adds
 * an unfed "Spare" link and two hosted routes, links 1 and 2 into the main bus of "Amp", to the
 * six-link TypicalRouting. PatchbayOnScreen opens the panel, records every edit passed to onEdit
 * without applying it, and turns endpoint bounds or cable paths into window points for drags,
 * clicks and hovers. Because no edit is applied, the snapshot stays the same throughout each of
 * these tests. The remaining tests cover minimum width and scrolling, summary and stale-device
 * counts, complete paths for direct output, feedback after link changes, and RoutingWorkspacePanel
 * showing one panel at a time.
 */
#include "ui/RoutingPanel.h"
#include "DesktopWindow.h"
#include "RoutingFixtures.h"
#include "ui/LogicalChannelsPanel.h"
#include "ui/ProductionLookAndFeel.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Column = RoutingPanel::PatchbayView::Column;

/** Eight device channels, six string links fed from channels 0..5 plus an unfed "Spare" link,
    links 1 and 2 into the plug-in's main bus. */
struct PatchbaySetup
{
    TypicalRouting routing { 6 };
    HostedPluginBusModel plugin = stereoPlugin ("Amp");
    std::vector<AudioDeviceSnapshot> devices { device ("dev", "Interface", 8) };

    PatchbaySetup()
    {
        // Spare takes order 6 and the hosted routes 200 and 201 take orders 6 and 7. The eight
        // connections therefore hold orders 0 to 7.
        routing.configuration.logicalChannels.push_back (link (7, "Spare", 6));
        routing.configuration.connections.push_back (hostedRoute (200, 1, routing.slot, 0, 0, 6));
        routing.configuration.connections.push_back (hostedRoute (201, 2, routing.slot, 0, 1, 7));
    }

    RoutingPresentationSnapshot build() const
    {
        // Only preparation is set. There are no unresolved connections.
        RoutingStatus ready;
        ready.preparation = RoutingPreparationStatus::ready;
        return RoutingPresentationModel::build (
            routing.configuration, ready, devices, engineOn ("dev", "Interface"), &plugin);
    }
};

struct PatchbayOnScreen : ::testing::Test
{
    ProductionLookAndFeel lookAndFeel;
    RoutingPanel panel;
    PatchbaySetup setup;
    std::vector<RoutingEditVariant> edits;
    std::unique_ptr<DesktopWindow> window;

    // The look-and-feel, size and snapshot are set before the window opens, so the window shows a
    // panel that is already laid out. Edits are only recorded.
    void SetUp() override
    {
        ZQ_REQUIRE_DESKTOP();
        panel.setLookAndFeel (&lookAndFeel);
        panel.setSize (760, 520);
        panel.setSnapshot (setup.build());
        panel.onEdit = [this] (const RoutingEditVariant& e) { edits.push_back (e); };
        window = std::make_unique<DesktopWindow> (panel);
    }

    // Closes the window first, then detaches the look-and-feel that the panel still refers to.
    void TearDown() override
    {
        window.reset();
        panel.setLookAndFeel (nullptr);
    }

    juce::Point<float> node (const RoutingEndpoint& endpoint, Column column)
    {
        // If the endpoint has no node in that column, the expectation fails and the centre of an
        // empty rectangle is used, so the test keeps running.
        const auto bounds = panel.patchbay->boundsForEndpoint (endpoint, column);
        EXPECT_TRUE (bounds.has_value());
        return window->at (*panel.patchbay, bounds.value_or (juce::Rectangle<float>()).getCentre().toInt());
    }

    juce::Point<float> cableMiddle (const juce::Uuid& route)
    {
        // Takes the point halfway along the cable's path. The route must be in the snapshot,
        // because neither findRow's result nor the path is checked.
        const auto path = panel.patchbay->cablePath (*panel.getSnapshot().findRow (route));
        const auto middle = path->getPointAlongPath (path->getLength() / 2);
        return window->at (*panel.patchbay, middle.toInt());
    }
};

TEST_F (PatchbayOnScreen, DraggingAnInputChannelOntoAnAudioLinkAddsThatRoute)
{
    // Index 6 is the seventh channel, following the one-based labels that tooltips show.
    const RoutingEndpoint channel7 = PhysicalInputEndpoint { "dev", 6 };
    window->drag (node (channel7, Column::inputDevices),
        node (LogicalChannelInputEndpoint { uuidNumber (7) }, Column::audioLinks));

    ASSERT_EQ (edits.size(), 1u);
    const auto& added = std::get<AddRoutingConnectionEdit> (edits[0]).connection;
    EXPECT_EQ (added.source, channel7);
    EXPECT_EQ (added.destination, RoutingEndpoint (LogicalChannelInputEndpoint { uuidNumber (7) }));
    // The existing connections take orders 0 to 7, so the new route is appended at order 8.
    EXPECT_EQ (added.order, 8);
    EXPECT_TRUE (added.enabled);
    // Nothing is selected, because no snapshot containing the new route is ever set.
    EXPECT_EQ (panel.getSelectedRouteUuid (RoutingTableStage::physical), juce::Uuid::null())
        << "the new route is selected once a snapshot shows it";
}

TEST_F (PatchbayOnScreen, DraggingAnAudioLinkOntoAPluginInputAddsTheHostedRouteWhicheverEndStarts)
{
    const RoutingEndpoint sidechain = HostedProcessorInputEndpoint { setup.routing.slot, 1, 0, {}, {} };
    // The drag starts at the plug-in input and ends on the link, yet the edit still runs from the
    // link's output to the sidechain.
    window->drag (node (sidechain, Column::pluginInputs),
        node (LogicalChannelInputEndpoint { uuidNumber (3) }, Column::audioLinks));

    ASSERT_EQ (edits.size(), 1u);
    const auto& added = std::get<AddRoutingConnectionEdit> (edits[0]).connection;
    EXPECT_EQ (added.source, RoutingEndpoint (LogicalChannelOutputEndpoint { uuidNumber (3) }));
    EXPECT_EQ (added.destination, sidechain);
}

TEST_F (PatchbayOnScreen, AClickSelectsAndNeverConnects)
{
    const auto from = node (PhysicalInputEndpoint { "dev", 6 }, Column::inputDevices);
    window->move (from);
    window->press (from);
    // A release 3 pixels from the press counts as a click: it selects and sends no edit.
    window->release (from + juce::Point<float> (3.0f, 0.0f));
    EXPECT_TRUE (edits.empty());
    EXPECT_TRUE (panel.getSelectedEndpoint().has_value());
    EXPECT_TRUE (panel.getInspectorText().endsWith ("  |  Unconnected")) << panel.getInspectorText();
    EXPECT_TRUE (panel.connectButton.isVisible());

    // Dragging between columns that are not neighbours is refused with a reason.
    window->drag (from, node (HostedProcessorInputEndpoint { setup.routing.slot, 1, 0, {}, {} }, Column::pluginInputs));
    EXPECT_TRUE (edits.empty());
    EXPECT_EQ (panel.getFeedbackText(),
        "Connect only between adjacent columns: Input Device -> Audio Link or Audio Link -> Plug-in Input.");
}

TEST_F (PatchbayOnScreen, SelectingACableAndPressingDeleteRemovesIt)
{
    // Route 200 carries link 1 into the left channel of Amp's main bus.
    window->click (cableMiddle (uuidNumber (200)));
    ASSERT_EQ (panel.getSelectedRouteUuid (RoutingTableStage::hosted), uuidNumber (200));
    EXPECT_TRUE (panel.getInspectorText().startsWith ("ON  String 1  ->  Amp")) << panel.getInspectorText();
    // It is first of the two hosted routes, so Earlier is disabled and Later is enabled.
    EXPECT_TRUE (panel.getInspectorText().endsWith ("|  Active  |  route 1 of 2"));
    EXPECT_FALSE (panel.earlierButton.isEnabled());
    EXPECT_TRUE (panel.laterButton.isEnabled());

    // The delete key is consumed and sends a removal. The snapshot is unchanged, so route 200
    // stays selected for the next step.
    EXPECT_TRUE (window->key (juce::KeyPress (juce::KeyPress::deleteKey)));
    ASSERT_EQ (edits.size(), 1u);
    EXPECT_EQ (std::get<RemoveRoutingConnectionEdit> (edits[0]).connectionUuid, uuidNumber (200));

    window->click (window->centreOf (panel.laterButton));
    ASSERT_EQ (edits.size(), 2u);
    const auto& move = std::get<SetRoutingConnectionOrderEdit> (edits[1]);
    // Route 200 sits at order 6 and its later neighbour, route 201, at order 7. The move therefore
    // asks for order 7.
    EXPECT_EQ (move.order, 7) << "the position of its neighbour among all eight connections";
}

TEST_F (PatchbayOnScreen, HoveringANodeOrACableShowsItsDetail)
{
    // Channel index 2 is shown as channel 3.
    window->move (node (PhysicalInputEndpoint { "dev", 2 }, Column::inputDevices));
    EXPECT_EQ (panel.patchbay->getTooltip(), "Input Device channel 3");
    window->move (cableMiddle (uuidNumber (200)));
    EXPECT_EQ (panel.patchbay->getTooltip(),
        panel.getSnapshot().findRow (uuidNumber (200))->detailText + "\nClick for route controls.");
    // The point (4, 4) near the corner hits neither a node nor a cable, so the tooltip is cleared.
    window->move (window->at (*panel.patchbay, { 4, 4 }));
    EXPECT_TRUE (panel.patchbay->getTooltip().isEmpty());
}

TEST_F (PatchbayOnScreen, BackspaceWithOnlyANodeSelectedIsNotConsumed)
{
    window->click (node (PhysicalInputEndpoint { "dev", 0 }, Column::inputDevices));
    // Calls keyPressed directly. A false result means the key is left for other components.
    EXPECT_FALSE (panel.patchbay->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_TRUE (edits.empty());
}

TEST_F (PatchbayOnScreen, ConnectingFromAPendingSourceFindsExistingAndBlockingRoutes)
{
    const RoutingEndpoint link1 = LogicalChannelInputEndpoint { uuidNumber (1) };
    const RoutingEndpoint mainLeft = HostedProcessorInputEndpoint { setup.routing.slot, 0, 0, {}, {} };
    const RoutingEndpoint mainRight = HostedProcessorInputEndpoint { setup.routing.slot, 0, 1, {}, {} };

    window->click (node (link1, Column::audioLinks));
    // Connect turns the selected link into a pending source that waits for a destination click.
    window->click (window->centreOf (panel.connectButton));
    ASSERT_TRUE (panel.hasPendingConnectionSource());
    EXPECT_EQ (panel.getFeedbackText(), "Source selected. Click a compatible destination, or Cancel.");

    // Route 201 from link 2 already feeds this input while enabled, so the click selects route 201
    // instead and keeps the source pending.
    window->click (node (mainRight, Column::pluginInputs)); // fed by link 2
    EXPECT_EQ (panel.getFeedbackText(),
        "That destination already has an enabled source. Disable or remove the selected route first.");
    EXPECT_EQ (panel.getSelectedRouteUuid (RoutingTableStage::hosted), uuidNumber (201));
    EXPECT_TRUE (panel.hasPendingConnectionSource());
    EXPECT_EQ (panel.getInspectorText(), "Source selected. Click a compatible destination to connect.");

    // Link 1 already feeds this input through route 200. The click selects that route and ends the
    // pending source without sending an edit.
    window->click (node (mainLeft, Column::pluginInputs)); // already link 1's route
    EXPECT_EQ (panel.getFeedbackText(), "That connection already exists. The existing connection is selected.");
    EXPECT_EQ (panel.getSelectedRouteUuid (RoutingTableStage::hosted), uuidNumber (200));
    EXPECT_FALSE (panel.hasPendingConnectionSource());
    EXPECT_TRUE (edits.empty());
}

// A 480-wide panel keeps the patchbay at its 620 minimum and shows a horizontal scrollbar. At 900,
// the patchbay fills the visible width and the scrollbar disappears.
TEST (RoutingPanel, ThePatchbayIsAtLeast620WideAndTheViewScrollsSideways)
{
    RoutingPanel panel;
    panel.setSize (480, 400);
    panel.setSnapshot (PatchbaySetup().build());
    EXPECT_EQ (panel.patchbay->getWidth(), 620);
    EXPECT_TRUE (panel.viewport.getHorizontalScrollBar().isVisible());

    EXPECT_TRUE (panel.isPatchbayUsable());
    EXPECT_FALSE (panel.viewportShowsWholePatchbay()) << "eight channels need more than this height";

    panel.setSize (900, 400);
    EXPECT_EQ (panel.patchbay->getWidth(), panel.viewport.getMaximumVisibleWidth());
    EXPECT_FALSE (panel.viewport.getHorizontalScrollBar().isVisible());

    RoutingPanel empty;
    empty.setSize (300, 300);
    empty.setSnapshot ({});
    // An empty snapshot still gets the 620 width and a fixed height of 76.
    EXPECT_EQ (empty.patchbay->getBounds().getHeight(), 76);
    EXPECT_EQ (empty.patchbay->getWidth(), 620);
}

TEST (RoutingPanel, OverviewCountsPathsAttentionAndUnavailableDevices)
{
    PatchbaySetup setup;
    // Two routes come from devices missing from the device list and a third goes to bus 5, which
    // the plug-in lacks. These account for the two stale routes on two devices and the one
    // unresolved route. The clear button counts all three.
    setup.routing.configuration.connections.push_back (physicalRoute (110, "gone-a", 0, 7, 20));
    setup.routing.configuration.connections.push_back (physicalRoute (111, "gone-b", 0, 7, 21));
    setup.routing.configuration.connections.push_back (hostedRoute (202, 3, setup.routing.slot, 5, 0, 22)); // no bus 5
    RoutingPanel panel;
    panel.setSize (760, 520);
    panel.setSnapshot (setup.build());

    // Only links 1 and 2 reach both a device channel and the plug-in, which gives two complete
    // paths.
    EXPECT_EQ (panel.getCompletePathCount(), 2);
    EXPECT_EQ (panel.getUnresolvedRouteCount(), 1);
    EXPECT_EQ (panel.getStaleRouteCount(), 2);
    EXPECT_EQ (panel.getHostedConnectedLogicalCount(), 2);
    EXPECT_EQ (panel.getSummaryText(),
        "8 Input Device  ->  7 Audio Links  ->  4 Plug-in Inputs    |    2 complete paths  |  1 need attention");
    EXPECT_EQ (
        panel.staleRoutingButton.getButtonText(), "Show Unavailable Device Routing  -  2 devices  -  2 saved routes");
    EXPECT_FALSE (panel.clearUnavailableButton.isVisible());

    std::vector<juce::String> removed;
    panel.onRemoveStaleDevices = [&] (const std::vector<juce::String>& uids) { removed = uids; };
    panel.staleRoutingButton.triggerClick();
    // Runs the message loop briefly so that the queued click is handled before its effect is
    // checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (panel.isStaleRoutingExpanded());
    EXPECT_EQ (panel.clearUnavailableButton.getButtonText(), "Clear 3 Unavailable Connections...");
    EXPECT_EQ (panel.removeStaleDevicesButton.getButtonText(), "Remove 2 Unavailable Devices and Routes...");
    panel.removeStaleDevicesButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The callback receives the UIDs of the two missing devices.
    EXPECT_EQ (removed, (std::vector<juce::String> { "gone-a", "gone-b" }));
}

TEST (RoutingPanel, DirectOutputCountsAtMostTwoCompletePaths)
{
    // With no processor slot and no plug-in, two links produce two complete paths through direct
    // output. Three links produce none, and direct output is then unusable.
    for (const auto& [links, expected] : { std::pair { 2, 2 }, std::pair { 3, 0 } })
    {
        TypicalRouting routing (links);
        routing.configuration.processorSlots.clear();
        RoutingPanel panel;
        panel.setSize (700, 400);
        panel.setSnapshot (RoutingPresentationModel::build (
            routing.configuration, {}, { device ("dev", "Interface", 8) }, engineOn ("dev", "Interface"), nullptr));
        EXPECT_EQ (panel.getCompletePathCount(), expected) << links << " links";
        EXPECT_EQ (panel.patchbay->directOutputUsable(), expected > 0);
    }
}

TEST (RoutingPanel, AnAudioLinkChangeLeavesTheRoutingFeedbackAlone)
{
    RoutingPanel panel;
    panel.setFeedback ({ RoutingFeedbackKind::notice, "Earlier words." });
    RoutingChangeNotification rename;
    rename.outcome = RoutingChangeOutcome::applied;
    rename.impact.logicalChannelUuid = uuidNumber (1);
    // A change that names only a logical channel leaves the earlier routing feedback in place.
    // Once a connection UUID is named too, the panel reports "Routing updated."
    panel.handleRoutingChange (rename);
    EXPECT_EQ (panel.getFeedbackText(), "Earlier words.");
    rename.impact.connectionUuid = uuidNumber (10);
    panel.handleRoutingChange (rename);
    EXPECT_EQ (panel.getFeedbackText(), "Routing updated.");
}

TEST (RoutingWorkspacePanel, ShowsOnePanelAtATimeAndLaysOutOnlyOnAChange)
{
    RoutingWorkspacePanel workspace;
    workspace.setSize (700, 500);
    EXPECT_TRUE (workspace.routing().isVisible());
    EXPECT_FALSE (workspace.logicalChannels().isVisible());
    const auto before = workspace.getLayoutCount();
    // Setting the same state twice lays out only once. The link panel then fills the 700 by 500
    // workspace minus 4 pixels at top and bottom, and the routing panel gets empty bounds.
    workspace.setLogicalChannelsExpanded (true);
    workspace.setLogicalChannelsExpanded (true);
    EXPECT_EQ (workspace.getLayoutCount(), before + 1);
    EXPECT_EQ (workspace.logicalChannels().getBounds(), juce::Rectangle<int> (0, 4, 700, 492));
    EXPECT_TRUE (workspace.routing().getBounds().isEmpty());
}

} // namespace
} // namespace audio_quorvelin
