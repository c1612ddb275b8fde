/*
 * Declares the routing patchbay panel, its nested PatchbayView, and the workspace that alternates
 * between the Audio Links panel and the routing panel. RoutingPanel owns the view and the
 * snapshot; the view holds a reference back to the panel and builds nodes and cables from the
 * panel's snapshot and selection. Callers push snapshots and notifications in, and receive edits
 * and device clean-up requests through the std::function members.
 */
#pragma once

#include "routing/RoutedActivityMeterState.h"
#include "ui/RoutingPresentationModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** The "Routing Patchbay" view: header, summary and feedback lines, the unavailable-device
    actions, the patchbay in a scrolling viewport, and an inspector for the selection. It turns
    gestures into routing edits but applies none: every edit and clean-up request goes to the
    owner through its callbacks, and outcomes come back through handleRoutingChange.
    Message thread only. */
class RoutingPanel : public juce::Component
{
public:
    class PatchbayView;

    RoutingPanel();
    ~RoutingPanel() override;

    void setSnapshot (RoutingPresentationSnapshot newSnapshot);
    void setRoutedActivityMeters (std::shared_ptr<const RoutedActivityMeterState>) {}
    void refreshMeters();
    void handleRoutingChange (const RoutingChangeNotification& notification);
    void setFeedback (RoutingFeedback feedback);

    // Counts Audio Link input choices whether or not they are connected.
    int getLogicalPathCount() const { return (int) snapshot.logicalInputChoices.size(); }
    int getCompletePathCount() const;
    int getHostedConnectedLogicalCount() const;
    int getUnresolvedRouteCount() const;
    int getStaleRouteCount() const { return (int) snapshot.staleRoutes.size(); }
    std::vector<juce::String> getStaleDeviceUids() const { return snapshot.staleDeviceUids; }
    juce::String getSummaryText() const { return summaryLabel.getText(); }
    juce::String getFeedbackText() const { return feedbackLabel.getText(); }
    juce::String getInspectorText() const { return inspectorLabel.getText(); }
    const RoutingPresentationSnapshot& getSnapshot() const noexcept { return snapshot; }

    juce::Uuid getSelectedRouteUuid (RoutingTableStage stage) const;
    // Null unless the selected endpoint is an Audio Link input or output.
    const juce::Uuid* selectedLogicalUuid() const;
    const std::optional<RoutingEndpoint>& getSelectedEndpoint() const noexcept { return selectedEndpoint; }
    bool hasPendingConnectionSource() const noexcept { return pendingConnectionSource.has_value(); }

    // Returns false when the uuid is unknown or belongs to the other stage.
    bool selectRoute (RoutingTableStage stage, const juce::Uuid& uuid);
    void routeSelected (const juce::Uuid& uuid);
    bool selectEndpoint (const RoutingEndpoint& endpoint);
    void endpointSelected (const RoutingEndpoint& endpoint);
    bool focusPhysicalInputs();
    bool focusLogicalChannels();
    bool focusHostedInputs();

    void requestEnabled (RoutingTableStage stage, const juce::Uuid& uuid, bool enabled);
    void requestRemove (RoutingTableStage stage, const juce::Uuid& uuid);
    void requestSelectedMove (int step);
    bool beginSelectedEndpointConnection();
    void cancelPendingConnection();
    // Returns true both for a new connection handed to onEdit and when an existing identical route
    // is selected instead.
    bool requestPatchbayConnection (const RoutingEndpoint& a, const RoutingEndpoint& b);
    const RoutingRouteRow* routeUsingDestination (
        RoutingTableStage stage, const RoutingEndpoint& destination, const juce::Uuid& excluded) const;

    /** The viewport has an area and there are Audio Links to route. */
    bool isPatchbayUsable() const;
    /** The viewport shows the patchbay's whole height. */
    bool viewportShowsWholePatchbay() const;

    void setStaleRoutingExpanded (bool expanded);
    bool isStaleRoutingExpanded() const noexcept { return staleRoutingExpanded; }

    void updateOverview();
    void updateInspector();

    void paint (juce::Graphics&) override;
    void resized() override;

    // Without onEdit every edit request is dropped. onRemoveStaleDevice serves the per-device
    // button and, for a single stale device, stands in when onRemoveStaleDevices is unset.
    std::function<void (const RoutingEditVariant&)> onEdit;
    std::function<void (const juce::String&)> onRemoveStaleDevice;
    std::function<void (const std::vector<juce::String>&)> onRemoveStaleDevices;
    std::function<void()> onClearUnresolved;

    juce::Label titleLabel, summaryLabel, feedbackLabel;
    std::unique_ptr<PatchbayView> patchbay;
    juce::Viewport viewport;
    juce::Component inspector;
    juce::Label inspectorLabel;
    juce::ToggleButton enabledToggle { "Enabled" };
    juce::TextButton earlierButton { "Earlier" }, laterButton { "Later" }, removeButton { "Remove" },
        connectButton { "Connect..." }, cancelButton { "Cancel" }, removeDeviceButton { "Remove Device and Routes" };
    juce::TextButton clearUnavailableButton { "Clear Unavailable Connections..." },
        staleRoutingButton { "Unavailable Device Routing" },
        removeStaleDevicesButton { "Remove Unavailable Device and Routes..." };

private:
    // Gives the view access to the private selection and snapshot helpers.
    friend class PatchbayView;

    const RoutingRouteRow* selectedRow() const;
    const RoutingEndpointChoice* choiceFor (const RoutingEndpoint& endpoint, bool includeOutputs) const;
    void showFeedback (RoutingFeedbackKind kind, const juce::String& text);
    int patchbayWidth() const;

    // The panel's own copy, replaced whole by setSnapshot; row and choice pointers handed out
    // refer into it.
    RoutingPresentationSnapshot snapshot;
    bool staleRoutingExpanded = false;
    // Never set together with a non-null selectedRouteUuid: each write site clears the other.
    std::optional<RoutingEndpoint> selectedEndpoint;
    // A copy of the selected endpoint taken when a connection starts, cleared by success or
    // cancel.
    std::optional<RoutingEndpoint> pendingConnectionSource;
    juce::Uuid selectedRouteUuid = juce::Uuid::null();
};

/** The patchbay: three columns of nodes (Input Device channels, Audio Links, Plug-in Inputs or
    the DAW output) with the routes as cables. It keeps no routing data: nodes and cables are made
    from the owner's snapshot and selection whenever they are needed. */
class RoutingPanel::PatchbayView : public juce::Component, public juce::SettableTooltipClient
{
public:
    // The enumerator values 0 to 2 run left to right across the columns.
    enum class Column : std::int32_t
    {
        inputDevices = 0,
        audioLinks = 1,
        pluginInputs = 2
    };

    struct Node
    {
        Column column = Column::inputDevices;
        RoutingEndpoint endpoint;
        juce::String label;
        juce::String detail;
        bool available = true;
        std::int32_t index = 0;
        // Set when nodes are built from the current width and snapshot.
        juce::Rectangle<float> bounds;
    };

    static constexpr int minimumWidth = 620;

    explicit PatchbayView (RoutingPanel& owner);
    ~PatchbayView() override;

    // Takes the width from the owner, which passes at least 460 pixels.
    void snapshotChanged (int width);
    bool selectEndpoint (const RoutingEndpoint& endpoint);
    bool endpointIsDisplayed (const RoutingEndpoint& endpoint) const;
    // These hit-test helpers return an empty optional when nothing lies under the point or the
    // endpoint is not displayed.
    std::optional<Node> nodeAt (juce::Point<float> point) const;
    std::optional<juce::Uuid> routeAt (juce::Point<float> point, const std::vector<RoutingRouteRow>& rows) const;
    std::optional<juce::Path> cablePath (const RoutingRouteRow& row) const;
    std::optional<juce::Rectangle<float>> boundsForEndpoint (
        const RoutingEndpoint& endpoint, std::optional<Column> column) const;
    std::vector<Node> nodes() const;
    juce::Rectangle<float> directOutputBounds() const;
    bool directOutputUsable() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    float columnWidth() const;
    float columnX (int column) const;
    std::optional<juce::Uuid> cableAt (juce::Point<float> point) const;
    std::vector<int> directOutputLinks() const;
    void paintCable (juce::Graphics&, const RoutingRouteRow& row) const;
    void paintNode (juce::Graphics&, const Node& node) const;
    void paintDirectOutput (juce::Graphics&) const;

    // Valid for the view's whole life because the panel owns the view through a unique_ptr.
    RoutingPanel& owner;
    // Set while a press on a node may become a drag, with dragMoved telling a drag from a click.
    std::optional<Node> dragSource;
    juce::Point<float> dragStart, dragPosition;
    bool dragMoved = false;
};

/** The routing detail view: the Audio Links panel or the routing panel, one at a time. */
class LogicalChannelsPanel;
class RoutingWorkspacePanel : public juce::Component
{
public:
    RoutingWorkspacePanel();
    ~RoutingWorkspacePanel() override;

    LogicalChannelsPanel& logicalChannels() { return *logicalChannelsPanel; }
    const LogicalChannelsPanel& logicalChannels() const { return *logicalChannelsPanel; }
    RoutingPanel& routing() { return routingPanel; }
    const RoutingPanel& routing() const { return routingPanel; }
    void setLogicalChannelsExpanded (bool expanded);
    bool isLogicalChannelsExpanded() const noexcept { return logicalChannelsExpanded; }
    int getLayoutCount() const noexcept { return layoutCount; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Held by pointer so the type can stay forward-declared here; the defaulted destructor sits in
    // the source file, where the type is complete.
    std::unique_ptr<LogicalChannelsPanel> logicalChannelsPanel;
    RoutingPanel routingPanel;
    bool logicalChannelsExpanded = false;
    int layoutCount = 0;
};

} // namespace audio_quorvelin
