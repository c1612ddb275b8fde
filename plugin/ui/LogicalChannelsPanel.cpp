/*
 * Shows the Audio Links as an ordered table (order number, name, enable toggle, live activity
 * meter, status) and turns clicks, double-clicks and name-editor input into edit requests sent out
 * through onAdd, onEdit and onConfirm. The panel shows the latest presentation snapshot:
 * setSnapshot hands its rows to the inner ChannelTable, which reuses or rebuilds cell components
 * and keeps the selection by UUID. Edits are not applied here. The panel remembers which add,
 * rename or removal it is waiting for, and handleRoutingChange settles it when the outcome arrives
 * by closing the editor, showing feedback or asking to confirm a cascade removal. Activity cells
 * read the shared meter state while they paint, so refreshing meters is only a repaint.
 */
#include "ui/LogicalChannelsPanel.h"
#include "ui/EditorPalette.h"
#include "ui/PluralText.h"

#include "foundation/ThreadRoles.h"
#include "routing/RoutingName.h"
#include "ui/UiTypography.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;

const juce::String goneLinkText = "The selected Audio Link no longer exists.";
const juce::String selectFirstText = "Select an Audio Link first.";

// Converts a linear level to decibels with a floor of -72, which also covers zero and negative
// input. For example, 0.5 gives 20 * log10(0.5), about -6.0, and 0.0001 gives -80, which is
// clamped to -72.
float decibels (float linear) { return linear > 0.0f ? juce::jmax (-72.0f, 20.0f * std::log10 (linear)) : -72.0f; }

// Insets the meter area by 6 pixels left and right and 7 top and bottom, never below zero size. A
// 150 x 26 cell gives a 138 x 12 well.
juce::Rectangle<int> meterWell (juce::Rectangle<int> b)
{
    return { b.getX() + 6, b.getY() + 7, juce::jmax (0, b.getWidth() - 12), juce::jmax (0, b.getHeight() - 14) };
}

// One table column: the id used by refreshComponentForCell to pick the cell type, the header text,
// and the preferred, minimum and maximum widths in pixels.
struct ColumnLayout
{
    int id;
    const char* header;
    int width, minimum, maximum;
};
// The ids must stay 1 to 5 in this meaning: 1 is order, 2 is name (the only column that renames on
// double-click), 3 is the enable toggle, 4 is activity, and any other id, here 5, shows the status
// text.
constexpr ColumnLayout columns[] = {
    { 1, "#", 42, 36, 52 },
    { 2, "Name", 220, 120, 380 },
    { 3, "Signal", 84, 72, 100 },
    { 4, "Activity", 150, 110, 240 },
    { 5, "Status", 146, 104, 240 },
};

} // namespace

// Builds the spoken and tooltip form of a reading. For example, peak 0.5 and RMS 0.25 give "Peak
// -6.0 dBFS, RMS -12.0 dBFS".
juce::String routedActivityMeterText (const MeterReading& reading)
{
    return "Peak " + juce::String (decibels (reading.peak), 1) + " dBFS, RMS " +
        juce::String (decibels (reading.rms), 1) + " dBFS";
}

void paintRoutedActivityMeter (juce::Graphics& g, juce::Rectangle<int> bounds, const MeterReading& reading)
{
    const auto well = meterWell (bounds).toFloat();
    g.setColour (juce::Colour (0xff111318));
    g.fillRoundedRectangle (well, 3.0f);
    const auto db = decibels (reading.peak);
    // Maps the -72..0 dB range onto the well's width. A peak of -6 dB fills (66 / 72), about 92%,
    // and the -72 floor draws no bar at all.
    const auto fraction = juce::jlimit (0.0f, 1.0f, (db + 72.0f) / 72.0f);
    if (fraction > 0.0f)
    {
        // The bar switches to its second colour once the linear peak reaches 0.95, about -0.45 dB.
        g.setColour (reading.peak >= 0.95f ? juce::Colour (0xffef5350) : juce::Colour (0xff4db6ac));
        g.fillRoundedRectangle (well.withWidth (fraction * well.getWidth()), 3.0f);
    }
    g.setColour (juce::Colours::white.withAlpha (0.78f));
    g.setFont (UiTypography::font (12.0f, Weight::Medium));
    g.drawFittedText (juce::String (db, 1) + " dBFS", well.toNearestInt(), juce::Justification::centred, 1);
}

// ---------------------------------------------------------------------------------------------

/** A text cell that lets clicks through to its row. */
class LogicalChannelsPanel::TextCell : public juce::Label
{
public:
    // Cells ignore the mouse so that clicks fall through to the row, which selects it and lets a
    // double-click on the name column reach cellDoubleClicked.
    TextCell()
    {
        setJustificationType (juce::Justification::centredLeft);
        setMinimumHorizontalScale (0.7f);
        setInterceptsMouseClicks (false, false);
    }
};

/** The routed activity of one Audio Link, read from the meters while it paints. */
class LogicalChannelsPanel::ActivityCell : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ActivityCell (ChannelTable& tableToUse, const LogicalChannelsPanel& panelToUse)
        : table (tableToUse)
        , panel (panelToUse)
    {
        setInterceptsMouseClicks (false, false);
    }

    // Called by refreshComponentForCell each time the row is refreshed. paint later replaces the
    // description with one that includes the current reading.
    void update (const juce::Uuid& newUuid, const juce::String& rowTooltip, bool isEnabled)
    {
        uuid = newUuid;
        enabled = isEnabled;
        setDescription ("Peak and RMS activity after Input Device to Audio Link routing.");
        setTooltip (rowTooltip + "\nMeter tap: after Input Device to Audio Link routing.");
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        // A disabled link draws OFF and never queries the meters.
        if (! enabled)
        {
            const auto well = meterWell (getLocalBounds());
            g.setColour (juce::Colour (0xff111318));
            g.fillRoundedRectangle (well.toFloat(), 3.0f);
            g.setColour (juce::Colours::lightgrey.withAlpha (0.55f));
            g.setFont (UiTypography::font (12.0f, Weight::Medium));
            g.drawText ("OFF", well, juce::Justification::centred, false);
            setDescription ("Audio Link activity is off because this Audio Link is disabled.");
            return;
        }
        // The reading is fetched at paint time, so each repaint, for example from refreshMeters,
        // shows fresh values and keeps the accessible description in step with what is drawn.
        const auto reading = panel.getMeterReading (uuid);
        setDescription ("Audio Link activity. " + routedActivityMeterText (reading));
        paintRoutedActivityMeter (g, getLocalBounds(), reading);
    }

private:
    [[maybe_unused]] ChannelTable& table;
    const LogicalChannelsPanel& panel;
    juce::Uuid uuid;
    bool enabled = true;
};

// ---------------------------------------------------------------------------------------------

LogicalChannelsPanel::ChannelTable::ChannelTable (LogicalChannelsPanel& owner)
    : panel (owner)
{
    // The column table supplies headers and width limits. Stretch-to-fit starts on, and resized
    // may turn it off.
    auto& header = listBox.getHeader();
    for (const auto& c : columns)
        header.addColumn (c.header, c.id, c.width, c.minimum, c.maximum, juce::TableHeaderComponent::defaultFlags);
    header.setStretchToFitActive (true);
    listBox.setRowHeight (26);
    listBox.setMultipleSelectionEnabled (false);
    listBox.setWantsKeyboardFocus (true);
    listBox.setDescription ("Audio Links in explicit top-to-bottom order. Select a row to edit or move it.");
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff202328));
    listBox.setTitle ("Audio Links table");
    addAndMakeVisible (listBox);
    // Listens to the list box and all its children, so hover tracking keeps working over cell
    // components, which ignore clicks but still pass mouse moves to listeners. The destructor
    // removes this listener.
    listBox.addMouseListener (this, true);
}

LogicalChannelsPanel::ChannelTable::~ChannelTable() { listBox.removeMouseListener (this); }

// With the column table above, this sums 36 + 120 + 72 + 110 + 104 = 442 pixels.
int LogicalChannelsPanel::ChannelTable::minimumColumnsWidth()
{
    int total = 0;
    for (const auto& c : columns)
        total += c.minimum;
    return total;
}

void LogicalChannelsPanel::ChannelTable::resized()
{
    listBox.setBounds (getLocalBounds());
    // When the minimum widths do not fit, stretching would clip the last columns: the columns
    // keep their minimum widths instead and the table scrolls sideways.
    auto& header = listBox.getHeader();
    // The vertical scroll bar's width is subtracted so that stretched columns never run under it.
    // For example, a 470-pixel table with a 10-pixel bar leaves 460, which is at least 442, so the
    // columns stretch.
    const auto available = getWidth() - listBox.getVerticalScrollBar().getWidth();
    const bool fits = available >= minimumColumnsWidth();
    // Stretch mode and widths only change on a transition. While the columns do not fit, their
    // minimum widths are left alone and can be scrolled.
    if (fits != header.isStretchToFitActive())
    {
        header.setStretchToFitActive (fits);
        if (! fits)
            for (const auto& c : columns)
                header.setColumnWidth (c.id, c.minimum);
    }
    if (fits)
        header.resizeAllColumnsToFit (available);
}

void LogicalChannelsPanel::ChannelTable::setRows (std::vector<LogicalChannelRow> newRows)
{
    // The selection is captured as a UUID before the rows are replaced, because row indices can
    // shift when links are added, removed or moved.
    const auto selectedRow = listBox.getSelectedRow();
    const auto selectedUuid =
        selectedRow >= 0 && (size_t) selectedRow < rows.size() ? rows[(size_t) selectedRow].uuid : juce::Uuid::null();
    rows = std::move (newRows);
    listBox.updateContent();

    int reselect = -1;
    // Looks up the previously selected link in the new rows. If it is gone, or nothing was
    // selected, the selection is cleared.
    for (size_t i = 0; i < rows.size() && ! selectedUuid.isNull(); ++i)
        if (rows[i].uuid == selectedUuid)
            reselect = (int) i;
    if (reselect >= 0)
    {
        // Selects without changing the scroll position here and deselects others first; the scroll
        // call then brings the row into view.
        listBox.selectRow (reselect, false, true);
        listBox.scrollToEnsureRowIsOnscreen (reselect);
    }
    else
        listBox.deselectAllRows();
    listBox.repaint();
    // Called explicitly so the panel re-checks its buttons and any open rename against the new
    // rows, even when the selected index itself did not change.
    panel.channelSelectionChanged();
}

int LogicalChannelsPanel::ChannelTable::getNumRows() { return (int) rows.size(); }

// Selected beats hovered, and hovered beats the alternating stripe of odd and even rows.
void LogicalChannelsPanel::ChannelTable::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    if (selected)
        g.fillAll (juce::Colour (0xff24516b));
    else if (row == hoveredRow)
        g.fillAll (juce::Colour (0xff2b3037));
    else
        g.fillAll (row % 2 != 0 ? juce::Colour (0xff202328) : juce::Colour (0xff25282d));
}

// Left empty because every column is drawn by a component from refreshComponentForCell.
void LogicalChannelsPanel::ChannelTable::paintCell (juce::Graphics&, int, int, int, int, bool) {}

juce::Component* LogicalChannelsPanel::ChannelTable::refreshComponentForCell (
    int rowNumber, int columnId, bool, juce::Component* existing)
{
    // A row outside the current rows gets no component. A reused one is deleted here, since the
    // table expects the model to dispose of components it does not return.
    if (rowNumber < 0 || (size_t) rowNumber >= rows.size())
    {
        delete existing;
        return nullptr;
    }
    const auto& row = rows[(size_t) rowNumber];

    if (columnId == 3)
    {
        // A reused component of another type (the table may recycle across columns) is deleted and
        // replaced, so each column always gets its own cell type.
        auto* toggle = dynamic_cast<juce::ToggleButton*> (existing);
        if (toggle == nullptr)
        {
            delete existing;
            toggle = new juce::ToggleButton ("Enabled");
            toggle->setWantsKeyboardFocus (true);
            toggle->setDescription ("Disabling this Audio Link removes it from the active Input Device and Plug-in "
                                    "signal flow without deleting its connections.");
        }
        // dontSendNotification keeps the refresh from firing onClick; only a user click reaches
        // requestEnabled.
        toggle->setToggleState (row.enabled, juce::dontSendNotification);
        toggle->setTitle ("Enable Audio Link " + row.name);
        toggle->setTooltip (row.tooltip);
        const auto uuid = row.uuid;
        // The lambda is reassigned on every refresh, so it always holds the current row's UUID and
        // never a stale index.
        toggle->onClick = [this, uuid, toggle] {
            // Selecting the row refreshes its cells, which replaces this very function: work
            // from copies.
            auto& table = *this;
            const auto target = uuid;
            const auto enabled = toggle->getToggleState();
            // Selects the row first so that the click on a toggle also moves the selection to the
            // link being changed.
            table.selectRowOf (target);
            table.panel.requestEnabled (target, enabled);
        };
        return toggle;
    }

    if (columnId == 4)
    {
        auto* cell = dynamic_cast<ActivityCell*> (existing);
        if (cell == nullptr)
        {
            delete existing;
            cell = new ActivityCell (*this, panel);
        }
        // The title is refreshed on every call, because a reused cell may have belonged to another
        // link before.
        cell->setTitle (row.name + " routed activity");
        cell->update (row.uuid, row.tooltip, row.enabled);
        return cell;
    }

    auto* cell = dynamic_cast<TextCell*> (existing);
    if (cell == nullptr)
    {
        delete existing;
        cell = new TextCell();
    }
    cell->setTooltip (row.tooltip);
    // Reset to white on each refresh because a reused cell may still carry the status column's
    // attention colour.
    cell->setColour (juce::Label::textColourId, juce::Colours::white);
    switch (columnId)
    {
        case 1:
            // Shows the 1-based position, so row 0 displays 1, matching the top-to-bottom signal
            // order.
            cell->setText (juce::String (rowNumber + 1), juce::dontSendNotification);
            cell->setJustificationType (juce::Justification::centred);
            cell->setTitle (row.name + " order " + juce::String (rowNumber + 1));
            break;
        case 2:
            cell->setText (row.name, juce::dontSendNotification);
            cell->setTitle ("Audio Link " + row.name);
            break;
        default:
            // Column 5 and any unknown id show the status, coloured for attention when the row
            // asks for it.
            cell->setText (row.statusText, juce::dontSendNotification);
            cell->setTitle (row.name + " status " + row.statusText);
            cell->setColour (
                juce::Label::textColourId, row.needsAttention ? palette::attentionColour : juce::Colours::white);
            break;
    }
    return cell;
}

void LogicalChannelsPanel::ChannelTable::selectRowOf (const juce::Uuid& uuid)
{
    // Selects with notification, so selectedRowsChanged tells the panel. If a UUID appeared twice,
    // the last match would stay selected.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].uuid == uuid)
            listBox.selectRow ((int) i);
}

void LogicalChannelsPanel::ChannelTable::selectedRowsChanged (int) { panel.channelSelectionChanged(); }

void LogicalChannelsPanel::ChannelTable::cellDoubleClicked (int row, int columnId, const juce::MouseEvent&)
{
    // Only a double-click on the name column opens rename, and only for an existing row.
    if (columnId != 2 || row < 0 || (size_t) row >= rows.size())
        return;
    // Selecting first makes requestRename target the double-clicked row rather than the old
    // selection.
    listBox.selectRow (row);
    panel.requestRename();
}

void LogicalChannelsPanel::ChannelTable::mouseMove (const juce::MouseEvent& e)
{
    const auto position = e.getEventRelativeTo (&listBox).getPosition();
    auto row = listBox.getRowContainingPosition (position.x, position.y);
    // Positions below the last row, or outside the list, count as no hover.
    if (row < 0 || (size_t) row >= rows.size())
        row = -1;
    setHoveredRow (row);
}

void LogicalChannelsPanel::ChannelTable::mouseExit (const juce::MouseEvent&)
{
    // isMouseOver with children included keeps the hover when the pointer only moves onto a cell
    // component inside the list.
    if (! listBox.isMouseOver (true))
        setHoveredRow (-1);
}

void LogicalChannelsPanel::ChannelTable::setHoveredRow (int row)
{
    if (row == hoveredRow)
        return;
    const auto old = hoveredRow;
    hoveredRow = row;
    // Repaints both the old and the new row so the previous highlight disappears; -1 entries are
    // skipped.
    for (const auto r : { old, row })
        if (r >= 0)
            listBox.repaintRow (r);
}

// ---------------------------------------------------------------------------------------------

LogicalChannelsPanel::LogicalChannelsPanel()
{
    table = std::make_unique<ChannelTable> (*this);

    titleLabel.setText ("Audio Links  |  top to bottom signal order", juce::dontSendNotification);
    titleLabel.setFont (UiTypography::font (18.0f, Weight::SemiBold));
    feedbackLabel.setTitle ("Audio Link edit status");
    feedbackLabel.setJustificationType (juce::Justification::centredLeft);
    feedbackLabel.setMinimumHorizontalScale (0.7f);
    feedbackLabel.setColour (juce::Label::textColourId, colourFor (LogicalChannelFeedbackKind::none));
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (feedbackLabel);
    addAndMakeVisible (*table);

    struct ButtonSetup
    {
        juce::TextButton& button;
        const char* title;
        const char* tooltip;
    };
    // Focus order runs table (1), these buttons (2 to 6), then name editor (7), apply (8) and
    // cancel (9), so Tab follows the panel from top to bottom.
    const ButtonSetup buttons[] = {
        { addButton, "Add Audio Link", "Create a new enabled mono Audio Link." },
        { renameButton, "Rename selected Audio Link", "Rename the selected Audio Link." },
        { earlierButton, "Move selected Audio Link earlier", "Move the selected Audio Link one position earlier." },
        { laterButton, "Move selected Audio Link later", "Move the selected Audio Link one position later." },
        { removeButton, "Remove selected Audio Link", "Referenced routes require a separate cascade confirmation." },
    };
    int focusOrder = 2;
    for (const auto& b : buttons)
    {
        b.button.setTitle (b.title);
        b.button.setTooltip (b.tooltip);
        b.button.setWantsKeyboardFocus (true);
        b.button.setExplicitFocusOrder (focusOrder++);
        addAndMakeVisible (b.button);
    }
    table->setExplicitFocusOrder (1);

    // The editor controls are added hidden. openEditor shows them and closeEditor hides them
    // again.
    addChildComponent (editorLabel);
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.setFont (UiTypography::restyle (nameEditor.getFont(), Weight::Medium));
    nameEditor.setExplicitFocusOrder (7);
    nameEditor.onReturnKey = [this] { submitEditor(); };
    nameEditor.onEscapeKey = [this] { closeEditor(); };
    addChildComponent (nameEditor);
    applyButton.setTitle ("Submit Audio Link edit");
    cancelButton.setTitle ("Cancel Audio Link edit");
    applyButton.setWantsKeyboardFocus (true);
    cancelButton.setWantsKeyboardFocus (true);
    applyButton.setExplicitFocusOrder (8);
    cancelButton.setExplicitFocusOrder (9);
    addChildComponent (applyButton);
    addChildComponent (cancelButton);

    addButton.onClick = [this] { openEditor (EditorMode::add); };
    renameButton.onClick = [this] { requestRename(); };
    earlierButton.onClick = [this] { requestMove (-1); };
    laterButton.onClick = [this] { requestMove (1); };
    removeButton.onClick = [this] { requestRemove(); };
    applyButton.onClick = [this] { submitEditor(); };
    cancelButton.onClick = [this] { closeEditor(); };
    updateActionState();
}

// Drops the meters first, so any late paint reads a default reading, then destroys the table,
// whose cells hold a reference to this panel, while the rest of the panel still exists.
LogicalChannelsPanel::~LogicalChannelsPanel()
{
    meterState.reset();
    table.reset();
}

void LogicalChannelsPanel::setSnapshot (LogicalChannelsPresentationSnapshot newSnapshot)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    snapshot = std::move (newSnapshot);
    // Feedback survives snapshots that keep the same Audio Links. The first snapshot after new
    // feedback becomes the baseline, and a later snapshot whose links differ clears the message.
    if (feedbackLabel.getText().isNotEmpty())
    {
        if (! feedbackAudioLinks.has_value())
            feedbackAudioLinks = snapshot;
        else if (! feedbackAudioLinks->hasSameAudioLinksAs (snapshot))
            setFeedback ({});
    }
    table->setRows (snapshot.rows);
    // A rename whose target disappeared is closed. A pending removal whose link is gone is
    // forgotten, so a late confirmation for it is ignored.
    if (editorMode == EditorMode::rename && snapshot.findRow (editTargetUuid) == nullptr)
        closeEditor();
    if (! pendingRemovalUuid.isNull() && snapshot.findRow (pendingRemovalUuid) == nullptr)
        pendingRemovalUuid = juce::Uuid::null();
    // Runs again after setRows because the row count may have changed even though setRows already
    // updated the buttons.
    updateActionState();
}

void LogicalChannelsPanel::setRoutedActivityMeters (std::shared_ptr<const RoutedActivityMeterState> meters)
{
    meterState = std::move (meters);
    table->repaint();
}

// Repainting the list lets every activity cell read the current meter values in paint.
void LogicalChannelsPanel::refreshMeters() { table->listBox.repaint(); }

void LogicalChannelsPanel::setFeedback (LogicalChannelFeedback feedback)
{
    feedbackLabel.setText (feedback.text, juce::dontSendNotification);
    feedbackLabel.setColour (juce::Label::textColourId, colourFor (feedback.kind));
    // Cleared so the next snapshot is taken as the new baseline for keeping this message.
    feedbackAudioLinks.reset();
    // Relayout is needed because the feedback label shows only when its text is not empty.
    resized();
    repaint();
}

int LogicalChannelsPanel::getChannelCount() const { return (int) snapshot.rows.size(); }

int LogicalChannelsPanel::selectedIndex() const
{
    const auto row = table->listBox.getSelectedRow();
    // Guards against the list box reporting a row the snapshot does not hold; -1 means no
    // selection.
    return row >= 0 && (size_t) row < snapshot.rows.size() ? row : -1;
}

juce::Uuid LogicalChannelsPanel::getSelectedChannelUuid() const
{
    const auto i = selectedIndex();
    return i < 0 ? juce::Uuid::null() : snapshot.rows[(size_t) i].uuid;
}

juce::String LogicalChannelsPanel::getFeedbackText() const { return feedbackLabel.getText(); }

bool LogicalChannelsPanel::selectChannel (const juce::Uuid& uuid)
{
    // Returns false, leaving the selection as it was, when the UUID is not in the current
    // snapshot.
    const auto index = snapshot.indexOf (uuid);
    if (index < 0)
        return false;
    table->listBox.selectRow (index);
    table->listBox.scrollToEnsureRowIsOnscreen (index);
    return true;
}

MeterReading LogicalChannelsPanel::getMeterReading (const juce::Uuid& uuid) const
{
    // Without meters, every cell reads a default reading.
    return meterState != nullptr ? meterState->readLogicalChannel (uuid) : MeterReading {};
}

void LogicalChannelsPanel::channelSelectionChanged()
{
    // Moving the selection away from the link being renamed abandons the rename, so the editor
    // never renames a row other than the selected one.
    if (editorMode == EditorMode::rename && getSelectedChannelUuid() != editTargetUuid)
        closeEditor();
    updateActionState();
}

void LogicalChannelsPanel::updateActionState()
{
    const auto i = selectedIndex();
    const auto n = (int) snapshot.rows.size();
    // For three rows, selecting index 0 disables Earlier and selecting index 2 disables Later.
    // With no selection, all four are disabled and only Add stays available.
    const std::pair<juce::TextButton*, bool> states[] = { { &renameButton, i >= 0 }, { &removeButton, i >= 0 },
        { &earlierButton, i > 0 }, { &laterButton, i >= 0 && i + 1 < n } };
    for (const auto& [button, enabled] : states)
    {
        button->setEnabled (enabled);
        // Focus follows the enabled state, so Tab skips buttons that cannot act.
        button->setWantsKeyboardFocus (enabled);
    }
}

void LogicalChannelsPanel::openEditor (EditorMode mode)
{
    editorMode = mode;
    editorLabel.setText ("Name", juce::dontSendNotification);
    if (mode == EditorMode::add)
    {
        nameEditor.setTitle ("New Audio Link name");
        nameEditor.setText ({}, false);
        applyButton.setButtonText ("Create");
    }
    else
    {
        // In rename mode editTargetUuid must already be set, as requestRename does. If that row
        // vanished, the editor opens empty.
        const auto* row = snapshot.findRow (editTargetUuid);
        nameEditor.setTitle ("Audio Link name");
        nameEditor.setText (row != nullptr ? row->name : juce::String(), false);
        applyButton.setButtonText ("Rename");
    }
    for (auto* c : { (juce::Component*) &editorLabel, (juce::Component*) &nameEditor, (juce::Component*) &applyButton,
             (juce::Component*) &cancelButton })
        c->setVisible (true);
    resized();
    // Focus can only be taken while the editor is on screen; selectAll still runs, so typing
    // replaces the text.
    if (nameEditor.isShowing())
        nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void LogicalChannelsPanel::closeEditor()
{
    editorMode = EditorMode::closed;
    editTargetUuid = juce::Uuid::null();
    pendingEditUuid = juce::Uuid::null();
    addPending = false;
    for (auto* c : { (juce::Component*) &editorLabel, (juce::Component*) &nameEditor, (juce::Component*) &applyButton,
             (juce::Component*) &cancelButton })
        c->setVisible (false);
    resized();
}

void LogicalChannelsPanel::submitEditor()
{
    if (editorMode == EditorMode::closed)
        return;
    const auto name = nameEditor.getText();
    // A name that fails the check never leaves the panel; the editor stays open with an error.
    if (! isSafeRoutingName (name))
    {
        setFeedback ({ LogicalChannelFeedbackKind::error,
            "Enter a non-empty name without leading, trailing, or control characters." });
        return;
    }
    if (editorMode == EditorMode::add)
    {
        // The editor stays open until handleRoutingChange reports that the add was applied or
        // changed nothing. A rejection leaves it open so the name can be corrected.
        addPending = true;
        if (onAdd)
            onAdd (name, true, std::nullopt);
        return;
    }
    const auto* row = snapshot.findRow (editTargetUuid);
    if (row == nullptr)
    {
        setFeedback ({ LogicalChannelFeedbackKind::error, goneLinkText });
        closeEditor();
        return;
    }
    // Records which link the rename is for, so only its outcome closes the editor.
    pendingEditUuid = editTargetUuid;
    if (onEdit)
        onEdit (LogicalChannelsPresentationModel::makeRenameEdit (*row, name));
}

void LogicalChannelsPanel::requestRename()
{
    const auto i = selectedIndex();
    if (i < 0)
    {
        setFeedback ({ LogicalChannelFeedbackKind::error, selectFirstText });
        return;
    }
    editTargetUuid = snapshot.rows[(size_t) i].uuid;
    openEditor (EditorMode::rename);
}

void LogicalChannelsPanel::requestMove (int step)
{
    // No edit comes back when the link cannot move that way; this is reported as unchanged rather
    // than as an error.
    const auto edit = LogicalChannelsPresentationModel::makeMoveEdit (snapshot, getSelectedChannelUuid(), step);
    if (! edit.has_value())
    {
        setFeedback ({ LogicalChannelFeedbackKind::unchanged, "The selected Audio Link is already at that boundary." });
        return;
    }
    if (onEdit)
        onEdit (*edit);
}

void LogicalChannelsPanel::requestRemove()
{
    const auto i = selectedIndex();
    if (i < 0)
    {
        setFeedback ({ LogicalChannelFeedbackKind::error, selectFirstText });
        return;
    }
    const auto& row = snapshot.rows[(size_t) i];
    // The first removal always uses rejectIfReferenced. Remembering the UUID lets a rejection for
    // references turn into the cascade confirmation in handleRoutingChange.
    pendingRemovalUuid = row.uuid;
    if (onEdit)
        onEdit (
            LogicalChannelsPresentationModel::makeRemoveEdit (row, LogicalChannelRemovalPolicy::rejectIfReferenced));
}

void LogicalChannelsPanel::requestEnabled (const juce::Uuid& uuid, bool enabled)
{
    const auto* row = snapshot.findRow (uuid);
    if (row == nullptr)
    {
        setFeedback ({ LogicalChannelFeedbackKind::error, goneLinkText });
        return;
    }
    if (onEdit)
        onEdit (LogicalChannelsPresentationModel::makeEnabledEdit (*row, enabled));
}

void LogicalChannelsPanel::presentCascadeConfirmation (const juce::Uuid& uuid, std::size_t routes, std::size_t groups)
{
    auto message =
        "Removing this Audio Link will also remove " + plural (routes, " referenced route.", " referenced routes.");
    if (groups > 0)
        message << "\nIt will also be removed from " << plural (groups, " channel group.", " channel groups.");
    message << "\n\nThis cannot be undone.";

    // The dialog can outlive the panel; the SafePointer makes a late answer do nothing once the
    // panel is deleted.
    juce::Component::SafePointer<LogicalChannelsPanel> weak (this);
    auto completion = [weak, uuid] (bool confirmed) {
        if (weak != nullptr)
            weak->resolveCascadeConfirmation (uuid, confirmed);
    };
    // A host-supplied onConfirm replaces the built-in dialog and must call completion with the
    // user's answer.
    if (onConfirm)
    {
        onConfirm ("Remove Audio Link", message, completion);
        return;
    }
    auto* window = new juce::AlertWindow ("Remove Audio Link", message, juce::MessageBoxIconType::WarningIcon, this);
    window->setLookAndFeel (&UiTypography::sharedLookAndFeel());
    window->addButton ("Remove Routes and Channel", 1);
    window->addButton ("Cancel", 0);
    // The window deletes itself when dismissed. Only the button returning 1 counts as
    // confirmation, so closing it any other way cancels.
    window->enterModalState (
        true, juce::ModalCallbackFunction::create ([completion] (int result) { completion (result == 1); }), true);
}

void LogicalChannelsPanel::resolveCascadeConfirmation (const juce::Uuid& uuid, bool confirmed)
{
    // Answers for a removal no longer pending, because it was cleared by a snapshot or superseded,
    // are ignored.
    if (uuid != pendingRemovalUuid || uuid.isNull())
        return;
    if (! confirmed)
    {
        pendingRemovalUuid = juce::Uuid::null();
        setFeedback ({ LogicalChannelFeedbackKind::cancelled, "Audio Link removal cancelled." });
        return;
    }
    const auto* row = snapshot.findRow (uuid);
    if (row == nullptr)
    {
        pendingRemovalUuid = juce::Uuid::null();
        setFeedback ({ LogicalChannelFeedbackKind::error, goneLinkText });
        return;
    }
    // Only after confirmation is the removal sent again with the cascade policy.
    if (onEdit)
        onEdit (LogicalChannelsPresentationModel::makeRemoveEdit (*row, LogicalChannelRemovalPolicy::cascade));
}

void LogicalChannelsPanel::handleRoutingChange (const RoutingChangeNotification& n)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto uuid = n.impact.logicalChannelUuid;
    // Notifications that do not concern an Audio Link leave the panel untouched.
    if (uuid.isNull())
        return;
    setFeedback (LogicalChannelsPresentationModel::feedbackFor (n));

    const bool referenced = n.errorCode == RoutingEditErrorCode::logicalChannelReferenced;
    // A referenced rejection of the removal this panel asked for leads to the confirmation.
    // pendingRemovalUuid is kept so that resolveCascadeConfirmation accepts the answer.
    if (n.outcome == RoutingChangeOutcome::rejected && referenced && uuid == pendingRemovalUuid)
    {
        presentCascadeConfirmation (uuid, n.impact.affectedConnectionUuids.size(), n.impact.affectedGroupUuids.size());
        return;
    }
    const bool answered = n.outcome == RoutingChangeOutcome::applied || n.outcome == RoutingChangeOutcome::noChange;
    // The editor closes only on a settled outcome for this panel's own add or rename; an error
    // keeps it open with the feedback shown.
    if (answered && (addPending || uuid == pendingEditUuid))
        closeEditor();
    if (uuid == pendingEditUuid)
        pendingEditUuid = juce::Uuid::null();
    if (uuid == pendingRemovalUuid && ! referenced)
        pendingRemovalUuid = juce::Uuid::null();
    // Any outcome ends a waiting add, so a later notification about another link cannot close the
    // editor.
    addPending = false;
}

void LogicalChannelsPanel::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff252a30));
    // Fills the background inset by 1 pixel on every side, never with negative size.
    g.fillRoundedRectangle (
        { b.getX() + 1, b.getY() + 1, juce::jmax (0.0f, b.getWidth() - 2), juce::jmax (0.0f, b.getHeight() - 2) },
        6.0f);
}

void LogicalChannelsPanel::resized()
{
    auto area = getLocalBounds();
    area = { area.getX() + 12, area.getY() + 8, juce::jmax (0, area.getWidth() - 24),
        juce::jmax (0, area.getHeight() - 16) };

    // Below 170 pixels of height the title is dropped to leave room for the table.
    titleLabel.setVisible (getHeight() >= 170);
    titleLabel.setBounds (titleLabel.isVisible() ? area.removeFromTop (26) : juce::Rectangle<int>());

    feedbackLabel.setVisible (feedbackLabel.getText().isNotEmpty());
    if (feedbackLabel.isVisible())
    {
        feedbackLabel.setBounds (area.removeFromTop (22));
        area.removeFromTop (4);
    }
    else
    {
        feedbackLabel.setBounds ({});
        area.removeFromTop (2);
    }

    // The button row takes 30 pixels at the bottom: widths 48 + 64 + 64 + 54 + 64 plus five
    // 4-pixel gaps, 314 pixels in all, laid out from the left.
    auto buttons = area.removeFromBottom (30);
    const std::pair<juce::TextButton*, int> row[] = { { &addButton, 48 }, { &renameButton, 64 }, { &earlierButton, 64 },
        { &laterButton, 54 }, { &removeButton, 64 } };
    for (const auto& [button, width] : row)
    {
        button->setBounds (buttons.removeFromLeft (width));
        buttons.removeFromLeft (4);
    }

    // While editing, a 30-pixel row above the buttons holds label (58), name editor (the remaining
    // width), apply (86) and cancel (70). The table shrinks by the same amount.
    if (editorMode != EditorMode::closed)
    {
        area.removeFromBottom (4);
        auto editorRow = area.removeFromBottom (30);
        cancelButton.setBounds (editorRow.removeFromRight (70));
        editorRow.removeFromRight (4);
        applyButton.setBounds (editorRow.removeFromRight (86));
        editorRow.removeFromRight (6);
        editorLabel.setBounds (editorRow.removeFromLeft (58));
        nameEditor.setBounds (editorRow);
    }
    area.removeFromBottom (4);
    // The table gets whatever height is left between the header and the bottom rows.
    table->setBounds (area);
}

} // namespace audio_quorvelin
