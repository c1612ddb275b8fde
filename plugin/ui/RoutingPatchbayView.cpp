/*
 * Lays out and draws a three-column patchbay of Input Device channels, Audio Links and Plug-in
 * Inputs from the owning RoutingPanel's snapshot, with cables for its physical and hosted routes,
 * and turns clicks, drags and Delete presses into calls on that panel. Node geometry is not
 * stored: nodes() rebuilds it from the snapshot on each call, so hit testing, cable ends and
 * painting all use the same layout. The view reads and clears the owner's selected endpoint,
 * pending source and selected route, and keeps its own drag state between mouseDown, mouseDrag and
 * mouseUp. snapshotChanged should run after the owner's snapshot changes, so the size and any
 * stale selections match the new data.
 */
#include "ui/EditorPalette.h"
#include "ui/RoutingPanel.h"
#include "ui/UiTypography.h"

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;
using Node = RoutingPanel::PatchbayView::Node;
using Column = RoutingPanel::PatchbayView::Column;

const juce::Colour teal (0xff4db6ac);
const juce::Colour idle (0xff636b75);
const juce::Colour selection (0xff8bd3ff);
const juce::Colour directBlue (0xff65a9ff);

// Both control points sit a horizontal distance d from their ends: 45% of the horizontal span, but
// at least 18. From x=100 to x=300, d=90; if the end lies left of the start, d=18, so the curve
// still leaves rightward and enters from the left.
juce::Path cubicBetween (juce::Point<float> start, juce::Point<float> end)
{
    const auto d = juce::jmax (0.45f * (end.x - start.x), 18.0f);
    juce::Path p;
    p.startNewSubPath (start);
    p.cubicTo (start.x + d, start.y, end.x - d, end.y, end.x, end.y);
    return p;
}

// Column 0 maps to physical choices, 1 to Audio Link input choices, and any other value to hosted
// choices.
const std::vector<RoutingEndpointChoice>& choicesOf (const RoutingPresentationSnapshot& s, int column)
{
    return column == 0 ? s.physicalChoices : column == 1 ? s.logicalInputChoices : s.hostedChoices;
}

} // namespace

RoutingPanel::PatchbayView::PatchbayView (RoutingPanel& ownerPanel)
    : owner (ownerPanel)
{
    setName ("Input Device to Audio Link to Plug-in Input routing");
    setTitle ("Input Device to Audio Link to Plug-in Input routing");
    setDescription (
        "All Input Device channels, Audio Links, Plug-in Inputs, and their current connections. Drag between "
        "adjacent columns to connect. Select a cable for connection controls.");
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

RoutingPanel::PatchbayView::~PatchbayView() = default;

// Takes 24 for the outer margins and 108 for two 54-wide gaps between columns, then splits the
// rest three ways; a 600-wide view gives (600-132)/3 = 156 per column.
float RoutingPanel::PatchbayView::columnWidth() const { return ((float) getWidth() - 24.0f - 108.0f) / 3.0f; }

// Columns start 8 in and are spaced one column plus one 54 gap apart; with a width of 156 they
// start at 8, 218 and 428.
float RoutingPanel::PatchbayView::columnX (int column) const { return (columnWidth() + 54.0f) * (float) column + 8.0f; }

// Row i in every column sits at y = 32 + 36*i with height 30, which leaves 6 between rows and
// keeps the 30-high title band clear. The stored index is the position in that column's choice
// list.
std::vector<Node> RoutingPanel::PatchbayView::nodes() const
{
    std::vector<Node> all;
    const auto w = columnWidth();
    for (int c = 0; c < 3; ++c)
    {
        const auto& choices = choicesOf (owner.snapshot, c);
        for (size_t i = 0; i < choices.size(); ++i)
            all.push_back ({ (Column) c, choices[i].endpoint, choices[i].label, choices[i].detail, choices[i].available,
                (std::int32_t) i, { columnX (c), 32.0f + 36.0f * (float) i, w, 30.0f } });
    }
    return all;
}

void RoutingPanel::PatchbayView::snapshotChanged (int width)
{
    const auto& s = owner.snapshot;
    // Height follows the longest column. A direct output with no choices still reserves one row,
    // and an empty view is 76 high. Three rows give 40 + 108 = 148, which is 14 below the last
    // node's bottom at 134.
    auto rows = (int) std::max ({ s.physicalChoices.size(), s.logicalInputChoices.size(), s.hostedChoices.size() });
    if (rows == 0 && s.directOutput)
        rows = 1;
    setSize (juce::jmax (width, minimumWidth), rows == 0 ? 76 : 40 + 36 * rows);

    // Drops selections that no longer match a shown node. findRow only searches physical and
    // hosted rows, so a selected route that became stale is cleared as well.
    if (owner.selectedEndpoint.has_value() && ! endpointIsDisplayed (*owner.selectedEndpoint))
        owner.selectedEndpoint.reset();
    if (owner.pendingConnectionSource.has_value() && ! endpointIsDisplayed (*owner.pendingConnectionSource))
        owner.pendingConnectionSource.reset();
    if (! owner.selectedRouteUuid.isNull() && s.findRow (owner.selectedRouteUuid) == nullptr)
        owner.selectedRouteUuid = juce::Uuid::null();
    repaint();
}

// Matches with denoteSameNode, so either side of an Audio Link finds its column node. The owner
// receives the node's own endpoint, not the argument. Returns false if no node matches.
bool RoutingPanel::PatchbayView::selectEndpoint (const RoutingEndpoint& endpoint)
{
    for (const auto& node : nodes())
        if (denoteSameNode (node.endpoint, endpoint))
        {
            owner.endpointSelected (node.endpoint);
            return true;
        }
    return false;
}

bool RoutingPanel::PatchbayView::endpointIsDisplayed (const RoutingEndpoint& endpoint) const
{
    const auto all = nodes();
    return std::any_of (all.begin(), all.end(), [&] (const Node& n) { return denoteSameNode (n.endpoint, endpoint); });
}

// Returns the first node whose bounds contain the point; with the fixed layout, nodes never
// overlap.
std::optional<Node> RoutingPanel::PatchbayView::nodeAt (juce::Point<float> point) const
{
    for (const auto& node : nodes())
        if (node.bounds.contains (point))
            return node;
    return std::nullopt;
}

// With no column given, the first match in any column is returned.
std::optional<juce::Rectangle<float>> RoutingPanel::PatchbayView::boundsForEndpoint (
    const RoutingEndpoint& endpoint, std::optional<Column> column) const
{
    for (const auto& node : nodes())
        if ((! column.has_value() || node.column == *column) && denoteSameNode (node.endpoint, endpoint))
            return node.bounds;
    return std::nullopt;
}

// A physical route runs from the Input Device column to the Audio Link column; any other stage
// runs from the Audio Link column to the Plug-in Input column. An Audio Link output endpoint still
// finds its node, because denoteSameNode ties it to the listed input choice. If either end is not
// shown, there is no path, so nothing is drawn or hit-tested.
std::optional<juce::Path> RoutingPanel::PatchbayView::cablePath (const RoutingRouteRow& row) const
{
    const bool physical = row.stage == RoutingTableStage::physical;
    const auto a = boundsForEndpoint (row.source, physical ? Column::inputDevices : Column::audioLinks);
    const auto b = boundsForEndpoint (row.destination, physical ? Column::audioLinks : Column::pluginInputs);
    if (! a.has_value() || ! b.has_value())
        return std::nullopt;
    return cubicBetween ({ a->getRight(), a->getCentreY() }, { b->getX(), b->getCentreY() });
}

std::optional<juce::Uuid> RoutingPanel::PatchbayView::routeAt (
    juce::Point<float> point, const std::vector<RoutingRouteRow>& rows) const
{
    // Walks backwards so later rows, painted on top, win ties. A point counts as on a cable within
    // 6 units of its nearest point.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (const auto path = cablePath (*it))
        {
            juce::Point<float> nearest;
            path->getNearestPoint (point, nearest);
            if (nearest.getDistanceFrom (point) <= 6.0f)
                return it->uuid;
        }
    return std::nullopt;
}

// Hosted cables are checked before physical ones and are painted after them.
std::optional<juce::Uuid> RoutingPanel::PatchbayView::cableAt (juce::Point<float> point) const
{
    if (auto hosted = routeAt (point, owner.snapshot.hostedRoutes))
        return hosted;
    return routeAt (point, owner.snapshot.physicalRoutes);
}

// Collects the column positions of Audio Links that are enabled and fed by at least one enabled
// physical route needing no attention. Positions, not uuids, are returned because the
// direct-output cables are drawn from row geometry.
std::vector<int> RoutingPanel::PatchbayView::directOutputLinks() const
{
    std::vector<int> counted;
    const auto& s = owner.snapshot;
    for (size_t i = 0; i < s.logicalInputChoices.size(); ++i)
    {
        const auto& choice = s.logicalInputChoices[i];
        const auto link = audioLinkOf (choice.endpoint);
        const bool fed = std::any_of (s.physicalRoutes.begin(), s.physicalRoutes.end(), [&] (const RoutingRouteRow& r) {
            return r.enabled && ! r.needsAttention && audioLinkOf (r.destination) == link;
        });
        if (choice.enabled && fed)
            counted.push_back ((int) i);
    }
    return counted;
}

// Centres the box vertically on the Audio Link column, halfway between its first row (y=32) and
// its last; n=3 gives 32 + 18*2 = 68, midway between 32 and 104. An empty column is treated as one
// row.
juce::Rectangle<float> RoutingPanel::PatchbayView::directOutputBounds() const
{
    const auto n = (int) owner.snapshot.logicalInputChoices.size();
    return { columnX (2), 32.0f + 18.0f * (float) (juce::jmax (n, 1) - 1), columnWidth(), 30.0f };
}

// Usable only when exactly one or two Audio Links qualify.
bool RoutingPanel::PatchbayView::directOutputUsable() const
{
    const auto k = directOutputLinks().size();
    return k == 1 || k == 2;
}

// Paint order matters: cables first, then the direct output, then nodes over the cable ends, and
// the drag preview last so it stays on top.
void RoutingPanel::PatchbayView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff181b20));
    const auto& s = owner.snapshot;

    g.setFont (UiTypography::font (12.0f, Weight::SemiBold));
    const juce::String titles[] = { "INPUT DEVICE  " + juce::String ((int) s.physicalChoices.size()),
        "AUDIO LINKS  " + juce::String ((int) s.logicalInputChoices.size()),
        s.directOutput ? juce::String ("DAW OUTPUT  2")
                       : "PLUG-IN INPUTS  " + juce::String ((int) s.hostedChoices.size()) };
    for (int c = 0; c < 3; ++c)
    {
        g.setColour (c == 1 ? selection : juce::Colours::white.withAlpha (0.72f));
        g.drawFittedText (titles[c], { juce::roundToInt (columnX (c)), 0, juce::roundToInt (columnWidth()), 30 },
            juce::Justification::centred, 1, 0.0f);
    }

    for (const auto* list : { &s.physicalRoutes, &s.hostedRoutes })
        for (const auto& row : *list)
            paintCable (g, row);
    paintDirectOutput (g);
    for (const auto& node : nodes())
        paintNode (g, node);

    // The preview only appears after the pointer has moved 4 units. It runs from the source node's
    // centre to the pointer.
    if (dragSource.has_value() && dragMoved)
        if (const auto from = boundsForEndpoint (dragSource->endpoint, dragSource->column))
        {
            g.setColour (juce::Colour (0xff5bc0de).withAlpha (0.9f));
            g.drawLine ({ from->getCentre(), dragPosition }, 2.0f);
        }
}

// Colour priority is attention, then enabled teal, then grey. A route is highlighted when it is
// the selected route or touches the selected endpoint; through denoteSameNode, selecting an Audio
// Link highlights its incoming and outgoing cables together.
void RoutingPanel::PatchbayView::paintCable (juce::Graphics& g, const RoutingRouteRow& row) const
{
    const auto path = cablePath (row);
    if (! path.has_value())
        return;
    const auto base = row.needsAttention ? palette::attentionColour : row.enabled ? teal : juce::Colour (0xff747c85);
    const auto& selected = owner.selectedEndpoint;
    const bool highlighted = row.uuid == owner.selectedRouteUuid ||
        (selected.has_value() &&
            (denoteSameNode (*selected, row.source) || denoteSameNode (*selected, row.destination)));
    if (row.enabled)
    {
        g.setColour (highlighted ? base : base.withAlpha (0.78f));
        g.strokePath (*path, juce::PathStrokeType (highlighted ? 3.4f : 2.0f));
        return;
    }
    // Disabled routes are drawn as 5-on, 4-off dashes.
    g.setColour (base.withAlpha (0.6f));
    juce::Path dashed;
    const float dashes[] = { 5.0f, 4.0f };
    juce::PathStrokeType (highlighted ? 3.0f : 1.8f).createDashedStroke (dashed, *path, dashes, 2);
    g.fillPath (dashed);
}

// Connection state is gathered from every route touching the node. A warning comes from the node
// being unavailable or from any touching route needing attention.
void RoutingPanel::PatchbayView::paintNode (juce::Graphics& g, const Node& node) const
{
    const auto& s = owner.snapshot;
    bool connected = false, anyEnabled = false, warning = ! node.available;
    for (const auto* list : { &s.physicalRoutes, &s.hostedRoutes })
        for (const auto& row : *list)
            if (denoteSameNode (row.source, node.endpoint) || denoteSameNode (row.destination, node.endpoint))
            {
                connected = true;
                anyEnabled = anyEnabled || row.enabled;
                warning = warning || row.needsAttention;
            }
    const bool selected = owner.selectedEndpoint.has_value() && denoteSameNode (*owner.selectedEndpoint, node.endpoint);

    juce::Colour fill (0xff242830);
    // Fill priority: warning (brighter if selected), then connected with every route disabled,
    // then selected, then connected.
    if (warning)
        fill = juce::Colour (selected ? 0xff5a4522 : 0xff3d3424);
    else if (connected && ! anyEnabled)
        fill = juce::Colour (0xff30343a);
    else if (selected)
        fill = juce::Colour (0xff244b63);
    else if (connected)
        fill = juce::Colour (0xff213d3c);
    g.setColour (fill);
    g.fillRoundedRectangle (node.bounds, 5.0f);

    g.setColour (warning ? palette::attentionColour : selected ? selection : connected ? teal : idle);
    g.drawRoundedRectangle (node.bounds.reduced (0.5f), 5.0f, selected ? 2.0f : 1.0f);

    const auto b = node.bounds;
    g.setColour (node.available ? juce::Colours::white : juce::Colour (0xffffcf83));
    g.setFont (UiTypography::font (11.5f, Weight::Medium));
    // The label may wrap to two lines and shrink to 75% width, inset 8 across and 3 down.
    g.drawFittedText (node.label,
        juce::Rectangle<float> (
            b.getX() + 8, b.getY() + 3, juce::jmax (b.getWidth() - 16, 0.0f), juce::jmax (b.getHeight() - 6, 0.0f))
            .toNearestInt(),
        juce::Justification::centredLeft, 2, 0.75f);

    g.setColour (warning ? palette::attentionColour : connected ? teal : idle);
    // Input Devices only get an output port, Plug-in Inputs only an input port, and Audio Links
    // get both.
    if (node.column != Column::inputDevices)
        g.fillEllipse (b.getX() - 3.5f, b.getCentreY() - 3.5f, 7.0f, 7.0f);
    if (node.column != Column::pluginInputs)
        g.fillEllipse (b.getRight() - 3.5f, b.getCentreY() - 3.5f, 7.0f, 7.0f);
}

// Only drawn when the snapshot is in direct-output mode.
void RoutingPanel::PatchbayView::paintDirectOutput (juce::Graphics& g) const
{
    if (! owner.snapshot.directOutput)
        return;
    const auto out = directOutputBounds();
    const bool usable = directOutputUsable();
    if (usable)
    {
        g.setColour (directBlue.withAlpha (0.8f));
        const auto w = columnWidth();
        for (const auto i : directOutputLinks())
            g.strokePath (cubicBetween ({ 2.0f * w + 62.0f, 32.0f + 36.0f * (float) i + 15.0f },
                              { out.getX(), out.getCentreY() }),
                juce::PathStrokeType (2.0f));
    }
    g.setColour (juce::Colour (usable ? 0xff21364d : 0xff3d3424));
    g.fillRoundedRectangle (out, 5.0f);
    const auto edge = usable ? directBlue : palette::attentionColour;
    g.setColour (edge);
    // The border height is fixed at 29, matching the 30-high box inset by half a unit on each
    // side.
    g.drawRoundedRectangle (
        { out.getX() + 0.5f, out.getY() + 0.5f, juce::jmax (out.getWidth() - 1.0f, 0.0f), 29.0f }, 5.0f, 1.0f);
    g.fillEllipse (out.getX() - 3.5f, out.getCentreY() - 3.5f, 7.0f, 7.0f);
    g.setColour (juce::Colours::white);
    g.setFont (UiTypography::font (11.5f, Weight::Medium));
    g.drawFittedText (usable ? "Stereo Output" : "Output unavailable",
        juce::Rectangle<float> (out.getX() + 8, out.getY() + 3, juce::jmax (out.getWidth() - 16, 0.0f), 24)
            .toNearestInt(),
        juce::Justification::centredLeft, 1, 0.75f);
}

// Nodes take priority over cables. cableAt only yields uuids taken from the snapshot's own route
// lists, so findRow finds the row.
void RoutingPanel::PatchbayView::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (const auto node = nodeAt (p))
        setTooltip (node->detail);
    else if (const auto cable = cableAt (p))
        setTooltip (owner.snapshot.findRow (*cable)->detailText + "\nClick for route controls.");
    else
        setTooltip ({});
}

void RoutingPanel::PatchbayView::mouseExit (const juce::MouseEvent&) { setTooltip ({}); }

// Grabbing focus lets a following Delete or Backspace reach keyPressed. A press on empty space
// selects nothing and leaves the current selection as it was.
void RoutingPanel::PatchbayView::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    dragSource = nodeAt (e.position);
    dragMoved = false;
    dragStart = dragPosition = e.position;
    if (dragSource.has_value())
        owner.endpointSelected (dragSource->endpoint);
    else if (const auto cable = cableAt (e.position))
        owner.routeSelected (*cable);
}

// A drag is only tracked when the press began on a node. dragMoved is recomputed on each event, so
// dragging back within 4 units of the start cancels the connection.
void RoutingPanel::PatchbayView::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragSource.has_value())
        return;
    dragMoved = e.position.getDistanceFrom (dragStart) >= 4.0f;
    dragPosition = e.position;
    repaint();
}

void RoutingPanel::PatchbayView::mouseUp (const juce::MouseEvent& e)
{
    // The drag state is copied out before it is reset, so the repaint clears the preview while the
    // request still sees the drag. No column check is made here, and a drop onto the same node, or
    // either side of the same Audio Link, is ignored.
    const auto target = nodeAt (e.position);
    const auto source = dragSource;
    const auto moved = dragMoved;
    dragSource.reset();
    dragMoved = false;
    repaint();
    if (moved && source.has_value() && target.has_value() && ! denoteSameNode (source->endpoint, target->endpoint))
        owner.requestPatchbayConnection (source->endpoint, target->endpoint);
}

// Returns false for other keys, or when no row is selected, so the key can pass to other handlers.
// Stage and uuid are copied into locals before requestRemove is called.
bool RoutingPanel::PatchbayView::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::deleteKey && key != juce::KeyPress::backspaceKey)
        return false;
    const auto* row = owner.selectedRow();
    if (row == nullptr)
        return false;
    const auto stage = row->stage;
    const auto uuid = row->uuid;
    owner.requestRemove (stage, uuid);
    return true;
}

} // namespace audio_quorvelin
