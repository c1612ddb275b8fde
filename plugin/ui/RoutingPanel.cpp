/*
 * Presents routing state as a patchbay panel and turns clicks, buttons and drags into routing edit
 * requests that it passes to its owner through callbacks, never applying them itself. The owner
 * pushes a RoutingPresentationSnapshot through setSnapshot; each push re-lays out the PatchbayView
 * and rebuilds the summary line and the inspector strip from the new data. Selection is held as
 * either a route uuid or an endpoint, and a pending connection source turns the next endpoint
 * click into a connection request. RoutingWorkspacePanel shows either the Audio Links panel or
 * this routing panel, giving the visible one the whole area.
 */
#include "ui/RoutingPanel.h"
#include "ui/EditorPalette.h"

#include "foundation/ThreadRoles.h"
#include "ui/LogicalChannelsPanel.h"
#include "ui/UiTypography.h"

namespace audio_quorvelin
{
namespace
{
using Stage = RoutingTableStage;

// Shared by requestEnabled and requestRemove when the uuid no longer matches a row in the
// requested stage.
const juce::String goneRouteText = "The selected route no longer exists.";

// Any stage other than physical reads the hosted list.
const std::vector<RoutingRouteRow>& rowsOf (const RoutingPresentationSnapshot& s, Stage stage)
{
    return stage == Stage::physical ? s.physicalRoutes : s.hostedRoutes;
}

// Returns the first choice naming the same node, as a pointer into the vector, so it is only valid
// until the snapshot is replaced.
const RoutingEndpointChoice* firstDenoting (const std::vector<RoutingEndpointChoice>& choices, const RoutingEndpoint& e)
{
    for (const auto& choice : choices)
        if (denoteSameNode (choice.endpoint, e))
            return &choice;
    return nullptr;
}

bool isPhysical (const RoutingEndpoint& e) { return e.kind() == RoutingEndpointKind::physicalInput; }

bool isAudioLink (const RoutingEndpoint& e) { return audioLinkOf (e).has_value(); }

bool isHosted (const RoutingEndpoint& e) { return e.kind() == RoutingEndpointKind::hostedProcessorInput; }

// Appends the singular or plural suffix after the number, e.g. counted (1, " route", " routes")
// gives "1 route" and counted (3, ...) gives "3 routes".
juce::String counted (int n, const char* one, const char* many) { return juce::String (n) + (n == 1 ? one : many); }

} // namespace

RoutingPanel::RoutingPanel()
{
    // Created first because the updateOverview and updateInspector calls at the end of the
    // constructor reach resized, which dereferences patchbay.
    patchbay = std::make_unique<PatchbayView> (*this);

    titleLabel.setText ("Routing Patchbay", juce::dontSendNotification);
    titleLabel.setFont (UiTypography::font (18.0f, UiTypography::Weight::SemiBold));
    summaryLabel.setTitle ("Routing patchbay summary");
    feedbackLabel.setTitle ("Routing edit status");
    for (auto* label : { &summaryLabel, &feedbackLabel, &inspectorLabel })
        label->setJustificationType (juce::Justification::centredLeft);
    summaryLabel.setMinimumHorizontalScale (0.72f);
    feedbackLabel.setMinimumHorizontalScale (0.7f);
    inspectorLabel.setMinimumHorizontalScale (0.7f);
    summaryLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd5d9df));
    inspectorLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8bd3ff));
    inspectorLabel.setTitle ("Selected item or connection");

    viewport.setTitle ("Scrollable Routing view");
    viewport.setDescription ("The complete Input Device to Audio Link to Plug-in Input signal flow. Scroll when every "
                             "path cannot be shown at once.");
    viewport.setScrollBarsShown (true, true);
    viewport.setScrollBarThickness (10);
    // Passing false leaves ownership with the patchbay unique_ptr; the viewport never deletes it.
    viewport.setViewedComponent (patchbay.get(), false);
    inspector.setTitle ("Selected Routing item");
    inspector.setDescription ("Only controls relevant to the selected item or cable are shown.");

    struct ButtonSetup
    {
        juce::Button& button;
        const char* title;
        const char* tooltip;
    };
    // An empty tooltip string leaves that button without a tooltip.
    const ButtonSetup buttons[] = {
        { enabledToggle, "Enable selected route", "" },
        { earlierButton, "Move selection earlier",
            "Move the selected route or Audio Link one explicit position earlier." },
        { laterButton, "Move selection later", "Move the selected route or Audio Link one explicit position later." },
        { removeButton, "Remove selected route", "Remove the selected explicit route." },
        { connectButton, "Choose this source, then click a compatible destination", "" },
        { cancelButton, "Cancel pending route connection", "" },
        { removeDeviceButton, "Remove unavailable device and all of its associated routes", "" },
        { clearUnavailableButton, "Clear every unavailable connection after confirmation", "" },
        { staleRoutingButton, "Show or hide unavailable saved-device routing", "" },
        { removeStaleDevicesButton, "Remove unavailable devices and all of their associated routes", "" },
    };
    for (const auto& s : buttons)
    {
        s.button.setTitle (s.title);
        s.button.setTooltip (s.tooltip);
        s.button.setWantsKeyboardFocus (true);
    }

    enabledToggle.onClick = [this] {
        // By the time onClick runs the toggle already holds its new state, so that state is the
        // value requested.
        if (const auto* row = selectedRow())
            requestEnabled (row->stage, row->uuid, enabledToggle.getToggleState());
    };
    earlierButton.onClick = [this] { requestSelectedMove (-1); };
    laterButton.onClick = [this] { requestSelectedMove (1); };
    removeButton.onClick = [this] {
        if (const auto* row = selectedRow())
            requestRemove (row->stage, row->uuid);
    };
    connectButton.onClick = [this] { beginSelectedEndpointConnection(); };
    cancelButton.onClick = [this] { cancelPendingConnection(); };
    removeDeviceButton.onClick = [this] {
        // Only a physical input endpoint carries a device uid, so other selected endpoint kinds do
        // nothing.
        if (selectedEndpoint.has_value() && onRemoveStaleDevice)
            if (const auto* physical = selectedEndpoint->getIf<PhysicalInputEndpoint>())
                onRemoveStaleDevice (physical->deviceUid);
    };
    clearUnavailableButton.onClick = [this] {
        if (onClearUnresolved)
            onClearUnresolved();
    };
    staleRoutingButton.onClick = [this] { setStaleRoutingExpanded (! staleRoutingExpanded); };
    removeStaleDevicesButton.onClick = [this] {
        // Copied first so the list handed to the callback stays valid even if the callback
        // installs a new snapshot. The single-device callback is only a fallback when exactly one
        // uid is stale.
        const auto uids = snapshot.staleDeviceUids;
        if (onRemoveStaleDevices)
            onRemoveStaleDevices (uids);
        else if (uids.size() == 1 && onRemoveStaleDevice)
            onRemoveStaleDevice (uids.front());
    };

    for (auto* c :
        { (juce::Component*) &titleLabel, (juce::Component*) &summaryLabel, (juce::Component*) &feedbackLabel,
            (juce::Component*) &clearUnavailableButton, (juce::Component*) &staleRoutingButton,
            (juce::Component*) &removeStaleDevicesButton, (juce::Component*) &viewport, (juce::Component*) &inspector })
        addAndMakeVisible (c);
    // These are children of the inspector strip, so resized positions them in the inspector's own
    // coordinates.
    for (auto* c :
        { (juce::Component*) &inspectorLabel, (juce::Component*) &enabledToggle, (juce::Component*) &earlierButton,
            (juce::Component*) &laterButton, (juce::Component*) &removeButton, (juce::Component*) &connectButton,
            (juce::Component*) &cancelButton, (juce::Component*) &removeDeviceButton })
        inspector.addAndMakeVisible (c);

    // Fills the labels and layout for the empty default snapshot, before any setSnapshot arrives.
    updateOverview();
    updateInspector();
}

// Detaches the patchbay so the viewport holds no pointer to it while members are torn down.
RoutingPanel::~RoutingPanel() { viewport.setViewedComponent (nullptr, false); }

// Never narrower than 460 pixels, even when the viewport is smaller or has no size yet.
int RoutingPanel::patchbayWidth() const { return juce::jmax (viewport.getMaximumVisibleWidth(), 460); }

void RoutingPanel::setSnapshot (RoutingPresentationSnapshot newSnapshot)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Selection is kept by uuid or endpoint across snapshots. If the selected route is gone,
    // selectedRow returns null and the inspector falls back to the prompt text.
    snapshot = std::move (newSnapshot);
    patchbay->snapshotChanged (patchbayWidth());
    updateOverview();
    updateInspector();
    resized();
}

void RoutingPanel::refreshMeters() { patchbay->repaint(); }

const RoutingRouteRow* RoutingPanel::selectedRow() const
{
    // A null uuid means no route is selected, so the lookup is skipped.
    return selectedRouteUuid.isNull() ? nullptr : snapshot.findRow (selectedRouteUuid);
}

// Physical and Audio Link input choices are searched first, and the first match wins.
// includeOutputs picks the third list: Audio Link outputs when resolving a connection source, or
// plug-in inputs when labelling a node.
const RoutingEndpointChoice* RoutingPanel::choiceFor (const RoutingEndpoint& endpoint, bool includeOutputs) const
{
    if (const auto* c = firstDenoting (snapshot.physicalChoices, endpoint))
        return c;
    if (const auto* c = firstDenoting (snapshot.logicalInputChoices, endpoint))
        return c;
    return firstDenoting (includeOutputs ? snapshot.logicalOutputChoices : snapshot.hostedChoices, endpoint);
}

void RoutingPanel::showFeedback (RoutingFeedbackKind kind, const juce::String& text) { setFeedback ({ kind, text }); }

void RoutingPanel::setFeedback (RoutingFeedback feedback)
{
    feedbackLabel.setText (feedback.text, juce::dontSendNotification);
    // Errors are salmon, successes light green, and any other kind light grey.
    feedbackLabel.setColour (juce::Label::textColourId,
        feedback.kind == RoutingFeedbackKind::error         ? juce::Colours::salmon
            : feedback.kind == RoutingFeedbackKind::success ? juce::Colours::lightgreen
                                                            : juce::Colours::lightgrey);
}

void RoutingPanel::handleRoutingChange (const RoutingChangeNotification& n)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The feedback label then keeps whatever text it showed before.
    if (! n.impact.logicalChannelUuid.isNull() && n.impact.connectionUuid.isNull())
        return; // an Audio Link change: the Audio Links panel reports it
    setFeedback (RoutingPresentationModel::feedbackFor (n));
}

// Counts rows flagged needsAttention in both stages; stale routes are not included.
int RoutingPanel::getUnresolvedRouteCount() const
{
    int count = 0;
    for (const auto* list : { &snapshot.physicalRoutes, &snapshot.hostedRoutes })
        for (const auto& row : *list)
            count += row.needsAttention ? 1 : 0;
    return count;
}

// A path counts for each enabled Audio Link that is fed by a usable physical route and feeds a
// usable hosted route. In direct-output mode, every fed link is treated as feeding.
int RoutingPanel::getCompletePathCount() const
{
    // Usable means enabled and not flagged for attention.
    const auto usable = [] (const RoutingRouteRow& row) { return row.enabled && ! row.needsAttention; };
    int complete = 0;
    for (const auto& choice : snapshot.logicalInputChoices)
    {
        if (! choice.enabled)
            continue;
        const auto link = *audioLinkOf (choice.endpoint);
        const auto fed = std::any_of (snapshot.physicalRoutes.begin(), snapshot.physicalRoutes.end(),
            [&] (const RoutingRouteRow& r) { return usable (r) && audioLinkOf (r.destination) == link; });
        const auto feeds = snapshot.directOutput ||
            std::any_of (snapshot.hostedRoutes.begin(), snapshot.hostedRoutes.end(),
                [&] (const RoutingRouteRow& r) { return usable (r) && audioLinkOf (r.source) == link; });
        complete += fed && feeds ? 1 : 0;
    }
    return snapshot.directOutput && complete >= 3 ? 0 : complete;
}

// Counts distinct Audio Links that have a hosted route into a plug-in input currently available.
// Two routes from one link to two plug-in inputs count once, using a linear search of the
// collected uuids.
int RoutingPanel::getHostedConnectedLogicalCount() const
{
    std::vector<juce::Uuid> links;
    for (const auto& row : snapshot.hostedRoutes)
    {
        const auto* source = row.source.getIf<LogicalChannelOutputEndpoint>();
        if (source == nullptr)
            continue;
        const bool toAvailable = std::any_of (snapshot.hostedChoices.begin(), snapshot.hostedChoices.end(),
            [&] (const RoutingEndpointChoice& c) { return c.available && c.endpoint == row.destination; });
        if (toAvailable && std::find (links.begin(), links.end(), source->logicalChannelUuid) == links.end())
            links.push_back (source->logicalChannelUuid);
    }
    return (int) links.size();
}

juce::Uuid RoutingPanel::getSelectedRouteUuid (RoutingTableStage stage) const
{
    const auto* row = selectedRow();
    // Null when nothing is selected or the selected route belongs to the other stage.
    return row != nullptr && row->stage == stage ? row->uuid : juce::Uuid::null();
}

// The pointer refers into selectedEndpoint and is only valid until the selection changes.
const juce::Uuid* RoutingPanel::selectedLogicalUuid() const
{
    if (! selectedEndpoint.has_value())
        return nullptr;
    if (const auto* in = selectedEndpoint->getIf<LogicalChannelInputEndpoint>())
        return &in->logicalChannelUuid;
    if (const auto* out = selectedEndpoint->getIf<LogicalChannelOutputEndpoint>())
        return &out->logicalChannelUuid;
    return nullptr;
}

// Unlike routeSelected, this also checks the stage, and it reports whether the selection happened.
bool RoutingPanel::selectRoute (RoutingTableStage stage, const juce::Uuid& uuid)
{
    const auto* row = snapshot.findRow (uuid);
    if (row == nullptr || row->stage != stage)
        return false;
    routeSelected (uuid);
    return true;
}

// Selecting a route clears any endpoint selection, keeping the two mutually exclusive. An unknown
// uuid leaves the selection untouched.
void RoutingPanel::routeSelected (const juce::Uuid& uuid)
{
    if (snapshot.findRow (uuid) == nullptr)
        return;
    selectedEndpoint.reset();
    selectedRouteUuid = uuid;
    updateInspector();
    patchbay->repaint();
}

bool RoutingPanel::selectEndpoint (const RoutingEndpoint& endpoint) { return patchbay->selectEndpoint (endpoint); }

// With no pending source, or a click on the pending source itself, the click just selects.
// Otherwise the clicked endpoint is tried as the destination.
void RoutingPanel::endpointSelected (const RoutingEndpoint& endpoint)
{
    if (! pendingConnectionSource.has_value() || denoteSameNode (endpoint, *pendingConnectionSource))
    {
        selectedEndpoint = endpoint;
        selectedRouteUuid = juce::Uuid::null();
    }
    else
    {
        const auto source = *pendingConnectionSource;
        // The pending source is cleared only when the request succeeds, including the
        // already-existing case, so after a refused destination the user can try another. It is
        // re-checked because onEdit may have run during the request.
        if (requestPatchbayConnection (source, endpoint) && pendingConnectionSource.has_value())
            pendingConnectionSource.reset();
    }
    updateInspector();
    patchbay->repaint();
}

// Each focus method selects the first node of one column and returns false when that column is
// empty or the patchbay declines the endpoint.
bool RoutingPanel::focusPhysicalInputs()
{
    return ! snapshot.physicalChoices.empty() && patchbay->selectEndpoint (snapshot.physicalChoices.front().endpoint);
}

bool RoutingPanel::focusLogicalChannels()
{
    return ! snapshot.logicalInputChoices.empty() &&
        patchbay->selectEndpoint (snapshot.logicalInputChoices.front().endpoint);
}

bool RoutingPanel::focusHostedInputs()
{
    return ! snapshot.hostedChoices.empty() && patchbay->selectEndpoint (snapshot.hostedChoices.front().endpoint);
}

// A row found in the other stage is treated as gone. Without an onEdit callback the request is
// silently dropped.
void RoutingPanel::requestEnabled (RoutingTableStage stage, const juce::Uuid& uuid, bool enabled)
{
    const auto* row = snapshot.findRow (uuid);
    if (row == nullptr || row->stage != stage)
        return showFeedback (RoutingFeedbackKind::error, goneRouteText);
    if (onEdit)
        onEdit (RoutingPresentationModel::makeEnabledEdit (*row, enabled));
}

void RoutingPanel::requestRemove (RoutingTableStage stage, const juce::Uuid& uuid)
{
    const auto* row = snapshot.findRow (uuid);
    if (row == nullptr || row->stage != stage)
        return showFeedback (RoutingFeedbackKind::error, goneRouteText);
    if (onEdit)
        onEdit (RoutingPresentationModel::makeRemoveEdit (*row));
}

// A selected route takes precedence over a selected Audio Link. When neither branch produces an
// edit, the boundary notice is shown.
void RoutingPanel::requestSelectedMove (int step)
{
    std::optional<RoutingEditVariant> edit;
    if (const auto* row = selectedRow())
        edit = RoutingPresentationModel::makeMoveEdit (snapshot, row->stage, row->uuid, step);
    else if (const auto* link = selectedLogicalUuid())
        edit = RoutingPresentationModel::makeLogicalMoveEdit (snapshot, *link, step);
    if (! edit.has_value())
        return showFeedback (RoutingFeedbackKind::notice, "The selected item is already at that boundary.");
    if (onEdit)
        onEdit (*edit);
}

bool RoutingPanel::beginSelectedEndpointConnection()
{
    if (! selectedEndpoint.has_value())
        return false;
    // includeOutputs is true so an Audio Link output endpoint resolves through
    // logicalOutputChoices. Only available Input Device channels and Audio Links may start a
    // connection.
    const auto* choice = choiceFor (*selectedEndpoint, true);
    if (choice != nullptr && choice->available && (isPhysical (*selectedEndpoint) || isAudioLink (*selectedEndpoint)))
    {
        pendingConnectionSource = selectedEndpoint;
        showFeedback (RoutingFeedbackKind::notice, "Source selected. Click a compatible destination, or Cancel.");
        updateInspector();
        patchbay->repaint();
        return true;
    }
    showFeedback (RoutingFeedbackKind::error, "Choose an available Input Device channel or Audio Link first.");
    return false;
}

void RoutingPanel::cancelPendingConnection()
{
    if (! pendingConnectionSource.has_value())
        return;
    pendingConnectionSource.reset();
    showFeedback (RoutingFeedbackKind::notice, "Connection creation cancelled.");
    updateInspector();
    patchbay->repaint();
}

// Disabled rows never block a destination. A null excluded uuid excludes no row.
const RoutingRouteRow* RoutingPanel::routeUsingDestination (
    RoutingTableStage stage, const RoutingEndpoint& destination, const juce::Uuid& excluded) const
{
    for (const auto& row : rowsOf (snapshot, stage))
        if (row.uuid != excluded && row.enabled && row.destination == destination)
            return &row;
    return nullptr;
}

// The two endpoints may come in either order; the stage is chosen by which kinds are paired. A
// duplicate selects the existing route and returns true. An occupied destination selects the
// blocking route and returns false. Only a new, unblocked pair produces an add edit.
bool RoutingPanel::requestPatchbayConnection (const RoutingEndpoint& a, const RoutingEndpoint& b)
{
    // Left unset only on the branch that returns early, so every later use sees a stage.
    Stage stage;
    const RoutingEndpointChoice* source = nullptr;
    const RoutingEndpointChoice* destination = nullptr;
    if ((isPhysical (a) && isAudioLink (b)) || (isPhysical (b) && isAudioLink (a)))
    {
        stage = Stage::physical;
        source = firstDenoting (snapshot.physicalChoices, isPhysical (a) ? a : b);
        destination = firstDenoting (snapshot.logicalInputChoices, isPhysical (a) ? b : a);
    }
    else if ((isAudioLink (a) && isHosted (b)) || (isAudioLink (b) && isHosted (a)))
    {
        stage = Stage::hosted;
        source = firstDenoting (snapshot.logicalOutputChoices, isAudioLink (a) ? a : b);
        destination = firstDenoting (snapshot.hostedChoices, isAudioLink (a) ? b : a);
    }
    else
    {
        showFeedback (RoutingFeedbackKind::error,
            "Connect only between adjacent columns: Input Device -> Audio Link or Audio Link -> Plug-in Input.");
        return false;
    }

    if (source == nullptr || destination == nullptr || ! source->available || ! destination->available)
    {
        showFeedback (RoutingFeedbackKind::error,
            "Unavailable saved connections are shown for reference but cannot be used for a new route.");
        return false;
    }

    // Compared against the resolved choice endpoints so the check matches whichever order a and b
    // arrived in.
    for (const auto& row : rowsOf (snapshot, stage))
        if (row.source == source->endpoint && row.destination == destination->endpoint)
        {
            selectRoute (stage, row.uuid);
            showFeedback (
                RoutingFeedbackKind::notice, "That connection already exists. The existing connection is selected.");
            return true;
        }
    if (const auto* blocking = routeUsingDestination (stage, destination->endpoint, juce::Uuid::null()))
    {
        selectRoute (stage, blocking->uuid);
        showFeedback (RoutingFeedbackKind::error,
            "That destination already has an enabled source. Disable or remove the selected route first.");
        return false;
    }

    // A default-constructed juce::Uuid is freshly generated, giving the new connection its
    // identity before the owner sees it.
    const juce::Uuid uuid;
    const auto edit =
        RoutingPresentationModel::makeAddEdit (stage, uuid, *source, *destination, snapshot.nextConnectionOrder);
    // Returns false with no selection change when the model yields no edit or no owner is
    // listening.
    if (! edit.has_value() || ! onEdit)
        return false;
    // The selection moves to the new route before onEdit runs, so it is selected as soon as a
    // snapshot contains it; until then selectedRow finds nothing.
    if (const auto* add = std::get_if<AddRoutingConnectionEdit> (&*edit))
    {
        selectedEndpoint.reset();
        selectedRouteUuid = add->connection.uuid;
    }
    onEdit (*edit);
    return true;
}

bool RoutingPanel::isPatchbayUsable() const
{
    return ! viewport.getBounds().isEmpty() && ! snapshot.logicalInputChoices.empty();
}

bool RoutingPanel::viewportShowsWholePatchbay() const { return viewport.getHeight() >= patchbay->getHeight(); }

// Only the overview is rebuilt, since the expanded flag affects just the header action row;
// updateOverview triggers the relayout.
void RoutingPanel::setStaleRoutingExpanded (bool expanded)
{
    staleRoutingExpanded = expanded;
    updateOverview();
}

void RoutingPanel::updateOverview()
{
    // The two counts never overlap: a disabled row that needs attention counts only as attention.
    int attention = 0, disabled = 0;
    for (const auto* list : { &snapshot.physicalRoutes, &snapshot.hostedRoutes })
        for (const auto& row : *list)
        {
            attention += row.needsAttention ? 1 : 0;
            disabled += ! row.needsAttention && ! row.enabled ? 1 : 0;
        }

    juce::String summary;
    // E.g. 2 physical choices, 4 Audio Links, 3 plug-in inputs and 1 complete path give "2 Input
    // Device  ->  4 Audio Links  ->  3 Plug-in Inputs    |    1 complete paths". In direct-output
    // mode the third part reads "2 output".
    summary << (int) snapshot.physicalChoices.size() << " Input Device  ->  "
            << (int) snapshot.logicalInputChoices.size() << " Audio Links  ->  "
            << (snapshot.directOutput ? juce::String ("2 output")
                                      : juce::String ((int) snapshot.hostedChoices.size()) + " Plug-in Inputs")
            << "    |    " << getCompletePathCount() << " complete paths";
    if (attention > 0)
        summary << "  |  " << attention << " need attention";
    if (disabled > 0)
        summary << "  |  " << disabled << " disabled";
    summaryLabel.setText (summary, juce::dontSendNotification);
    summaryLabel.setColour (
        juce::Label::textColourId, attention == 0 ? juce::Colour (0xffd5d9df) : palette::attentionColour);

    const auto stale = (int) snapshot.staleRoutes.size();
    // Unavailable covers both attention rows and stale saved routes, driving the clear button and
    // the show/hide button.
    const auto unavailable = attention + stale;
    const auto devices = (int) snapshot.staleDeviceUids.size();

    clearUnavailableButton.setButtonText (
        "Clear " + counted (unavailable, " Unavailable Connection...", " Unavailable Connections..."));
    clearUnavailableButton.setEnabled (unavailable > 0);
    clearUnavailableButton.setVisible (unavailable > 0 && staleRoutingExpanded);

    staleRoutingButton.setVisible (unavailable > 0);
    // E.g. expanded with 1 device and 2 stale routes gives "Hide Unavailable Device Routing  -  1
    // device  -  2 saved routes".
    staleRoutingButton.setButtonText ((staleRoutingExpanded ? "Hide " : "Show ") +
        juce::String ("Unavailable Device Routing  -  ") + counted (devices, " device  -  ", " devices  -  ") +
        counted (stale, " saved route", " saved routes"));

    removeStaleDevicesButton.setEnabled (devices > 0);
    // If devices exist but unavailable is zero, the show/hide button is hidden and resized skips
    // the action row, so this button gets no bounds.
    removeStaleDevicesButton.setVisible (devices > 0 && staleRoutingExpanded);
    removeStaleDevicesButton.setButtonText (devices == 1
            ? juce::String ("Remove Unavailable Device and Routes...")
            : "Remove " + juce::String (devices) + " Unavailable Devices and Routes...");
    // Visibility of the header buttons may have changed, so the layout is redone.
    resized();
}

// Every inspector button is hidden first, then shown per mode. A pending connection wins over a
// selected route, which wins over a selected endpoint; with none of these, the prompt text is
// shown.
void RoutingPanel::updateInspector()
{
    for (juce::Component* c : { (juce::Component*) &enabledToggle, (juce::Component*) &earlierButton,
             (juce::Component*) &laterButton, (juce::Component*) &removeButton, (juce::Component*) &connectButton,
             (juce::Component*) &cancelButton, (juce::Component*) &removeDeviceButton })
        c->setVisible (false);

    juce::String text;
    if (pendingConnectionSource.has_value())
    {
        text = "Source selected. Click a compatible destination to connect.";
        cancelButton.setVisible (true);
    }
    else if (const auto* row = selectedRow())
    {
        const auto& list = rowsOf (snapshot, row->stage);
        // The row pointer points into its stage's vector, so pointer arithmetic gives its index; a
        // row at index 2 of 5 reads "route 3 of 5".
        const auto position = (int) (row - list.data()) + 1;
        text << (row->enabled ? "ON  " : "OFF  ") << row->sourceLabel << "  ->  " << row->destinationLabel << "  |  "
             << row->statusText << "  |  route " << position << " of " << (int) list.size();
        for (auto* b : { (juce::Component*) &enabledToggle, (juce::Component*) &earlierButton,
                 (juce::Component*) &laterButton, (juce::Component*) &removeButton })
            b->setVisible (true);
        enabledToggle.setToggleState (row->enabled, juce::dontSendNotification);
        // Each direction is enabled by test-building the move edit; an empty result means the
        // route is already at that end.
        earlierButton.setEnabled (
            RoutingPresentationModel::makeMoveEdit (snapshot, row->stage, row->uuid, -1).has_value());
        laterButton.setEnabled (
            RoutingPresentationModel::makeMoveEdit (snapshot, row->stage, row->uuid, 1).has_value());
    }
    else if (selectedEndpoint.has_value())
    {
        const auto& endpoint = *selectedEndpoint;
        // includeOutputs is false so a plug-in input endpoint finds its hosted choice label.
        const auto* choice = choiceFor (endpoint, false);
        int routes = 0, attention = 0;
        // Counts routes touching this node as either source or destination in both stages.
        for (const auto* list : { &snapshot.physicalRoutes, &snapshot.hostedRoutes })
            for (const auto& route : *list)
                if (denoteSameNode (route.source, endpoint) || denoteSameNode (route.destination, endpoint))
                {
                    ++routes;
                    attention += route.needsAttention ? 1 : 0;
                }
        text << (choice != nullptr ? choice->label : juce::String ("Selected item")) << "  |  "
             << (routes == 0 ? juce::String ("Unconnected") : counted (routes, " route", " routes"));
        if (attention > 0)
            text << "  |  " << attention << " need attention";
        if (const auto link = audioLinkOf (endpoint))
        {
            earlierButton.setVisible (true);
            laterButton.setVisible (true);
            earlierButton.setEnabled (RoutingPresentationModel::makeLogicalMoveEdit (snapshot, *link, -1).has_value());
            laterButton.setEnabled (RoutingPresentationModel::makeLogicalMoveEdit (snapshot, *link, 1).has_value());
        }
        if (choice != nullptr)
        {
            // With no matching choice, neither Connect nor Remove Device is shown.
            connectButton.setVisible (choice->available && (isPhysical (endpoint) || isAudioLink (endpoint)));
            removeDeviceButton.setVisible (! choice->available && isPhysical (endpoint));
        }
    }
    else
    {
        text =
            "Select an Input Device channel, Audio Link, Plug-in Input, or cable. Use Connect or drag between adjacent "
            "columns.";
    }
    inspectorLabel.setText (text, juce::dontSendNotification);
    resized();
    repaint();
}

void RoutingPanel::resized()
{
    auto area = getLocalBounds();
    // Insets by 10 pixels at the sides and 6 at top and bottom, clamping to zero for tiny sizes.
    area = { area.getX() + 10, area.getY() + 6, juce::jmax (0, area.getWidth() - 20),
        juce::jmax (0, area.getHeight() - 12) };

    // The 26-pixel header gives 290 pixels on the right to the show/hide button when it is
    // visible; the title takes the rest.
    auto header = area.removeFromTop (26);
    if (staleRoutingButton.isVisible())
    {
        staleRoutingButton.setBounds (header.removeFromRight (290));
        header.removeFromRight (6);
    }
    else
        staleRoutingButton.setBounds ({});
    titleLabel.setBounds (header);
    summaryLabel.setBounds (area.removeFromTop (19));
    feedbackLabel.setBounds (area.removeFromTop (19));
    area.removeFromTop (4);

    // Both action buttons are cleared first so a hidden one keeps no stale bounds.
    removeStaleDevicesButton.setBounds ({});
    clearUnavailableButton.setBounds ({});
    if (staleRoutingButton.isVisible() && staleRoutingExpanded)
    {
        auto row = area.removeFromTop (28);
        if (removeStaleDevicesButton.isVisible())
        {
            removeStaleDevicesButton.setBounds (row.removeFromLeft (236));
            row.removeFromLeft (6);
        }
        if (clearUnavailableButton.isVisible())
            clearUnavailableButton.setBounds (row.removeFromLeft (juce::jmin (210, row.getWidth())));
        area.removeFromTop (4);
    }

    // The inspector strip takes a fixed 42 pixels at the bottom and the viewport gets everything
    // between the header rows and the strip.
    inspector.setBounds (area.removeFromBottom (42));
    area.removeFromBottom (5);
    viewport.setBounds (area);
    // The viewport width may have changed, so the patchbay is laid out again for the new width.
    patchbay->snapshotChanged (patchbayWidth());

    auto strip = inspector.getLocalBounds();
    strip = { 7, 4, juce::jmax (0, strip.getWidth() - 14), juce::jmax (0, strip.getHeight() - 8) };
    // Visible buttons are packed from the right in this order, each clamped to the remaining width
    // with a 4-pixel gap. With a route selected, Remove, Later, Earlier and Enabled use 298 pixels
    // plus 16 of gaps, and the label gets what is left.
    const std::pair<juce::Component*, int> order[] = { { &removeButton, 70 }, { &cancelButton, 72 },
        { &connectButton, 92 }, { &removeDeviceButton, 188 }, { &laterButton, 64 }, { &earlierButton, 72 },
        { &enabledToggle, 92 } };
    for (const auto& [button, width] : order)
    {
        if (! button->isVisible())
            continue;
        button->setBounds (strip.removeFromRight (juce::jmin (width, strip.getWidth())));
        strip.removeFromRight (juce::jmin (4, strip.getWidth()));
    }
    inspectorLabel.setBounds (strip);
}

// The inspector is a plain Component, so its strip background and border are painted here by the
// parent at the strip's bounds.
void RoutingPanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (0xff252a30));
    g.fillRoundedRectangle (b, 6.0f);
    const auto strip = inspector.getBounds().toFloat();
    g.setColour (juce::Colour (0xff1d2228));
    g.fillRoundedRectangle (strip, 5.0f);
    g.setColour (juce::Colour (0xff4b5661));
    g.drawRoundedRectangle (strip.reduced (0.5f), 5.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------

RoutingWorkspacePanel::RoutingWorkspacePanel()
    : logicalChannelsPanel (std::make_unique<LogicalChannelsPanel>())
{
    setTitle ("Routing");
    setDescription ("Audio Link controls and the complete Input Device to Audio Link to Plug-in Input routing.");
    addAndMakeVisible (*logicalChannelsPanel);
    addAndMakeVisible (routingPanel);
    // Starts with the routing panel showing, matching logicalChannelsExpanded being false.
    logicalChannelsPanel->setVisible (false);
}

RoutingWorkspacePanel::~RoutingWorkspacePanel() = default;

void RoutingWorkspacePanel::setLogicalChannelsExpanded (bool expanded)
{
    // Repeating the current state causes no relayout.
    if (expanded == logicalChannelsExpanded)
        return;
    logicalChannelsExpanded = expanded;
    logicalChannelsPanel->setVisible (expanded);
    routingPanel.setVisible (! expanded);
    resized();
}

void RoutingWorkspacePanel::resized()
{
    // Counts every layout pass, exposed through getLayoutCount.
    ++layoutCount;
    const auto shown = getLocalBounds().withTrimmedTop (4).withTrimmedBottom (4);
    // The hidden panel gets empty bounds; the shown one gets the area less 4 pixels at top and
    // bottom.
    logicalChannelsPanel->setBounds (logicalChannelsExpanded ? shown : juce::Rectangle<int>());
    routingPanel.setBounds (logicalChannelsExpanded ? juce::Rectangle<int>() : shown);
}

void RoutingWorkspacePanel::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff1b1e22)); }

} // namespace audio_quorvelin
