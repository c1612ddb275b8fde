/*
 * Holds the editor's modal panels and its pop-up menu watch. ConfirmationOverlay is one panel
 * reused in three modes: prepare sets its texts and buttons, open shows and lays it out, and
 * resolve hides it before calling the stored callback once. PresetMenuOverlay builds a PresetRow
 * per preset; row clicks go through queueRowAction, which runs the callback later from the message
 * loop, one at a time. EditorPopupMenus tags each menu it shows with a generation number, and its
 * Watcher dismisses all open menus when the editor moves, changes peer or hides.
 */
#include "ui/EditorOverlays.h"

#include "foundation/ThreadRoles.h"
#include "ui/EditorPalette.h"
#include "ui/UiTypography.h"

namespace audio_quorvelin
{
namespace
{
using namespace palette;
using Weight = UiTypography::Weight;

// Only stores the style word in the button's properties under aqStyle, for a look-and-feel to
// read.
void setStyle (juce::Button& button, const char* style) { button.getProperties().set ("aqStyle", style); }

// Both overlays catch every click, so nothing beneath them reacts, keep keyboard focus traversal
// inside themselves, and start hidden.
void setUpOverlay (juce::Component& overlay, const char* name, const char* title, const char* description)
{
    overlay.setName (name);
    overlay.setTitle (title);
    overlay.setDescription (description);
    overlay.setInterceptsMouseClicks (true, true);
    overlay.setWantsKeyboardFocus (true);
    overlay.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    overlay.setVisible (false);
}

void setUpLabel (
    juce::Label& label, juce::Font font, juce::Colour colour, juce::Justification justification, float scale)
{
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setMinimumHorizontalScale (scale);
    label.setInterceptsMouseClicks (false, false);
}

void paintPanel (juce::Graphics& g, juce::Rectangle<int> panel, juce::Colour line, int lineY, int inset)
{
    // Dims the whole overlay, then draws the panel on a rectangle moved in half a pixel and made
    // one pixel smaller, so the 1-pixel border falls on pixel centres inside the panel; jmax stops
    // a zero-size panel from giving a negative size.
    g.fillAll (juce::Colours::black.withAlpha (0.68f));
    const juce::Rectangle<float> r ((float) panel.getX() + 0.5f, (float) panel.getY() + 0.5f,
        (float) juce::jmax (0, panel.getWidth() - 1), (float) juce::jmax (0, panel.getHeight() - 1));
    g.setColour (panelColour);
    g.fillRoundedRectangle (r, 7.0f);
    g.setColour (borderColour);
    g.drawRoundedRectangle (r, 7.0f, 1.0f);
    g.setColour (line);
    g.drawHorizontalLine (lineY, (float) (panel.getX() + inset), (float) (panel.getRight() - inset));
}

/** Cuts `amount` (at most what is left) off the top of `area`. */
juce::Rectangle<int> cutTop (juce::Rectangle<int>& area, int amount)
{
    // With 10 left, cutTop (area, 24) returns a 10-high slice and leaves area empty, so later cuts
    // return empty slices.
    return area.removeFromTop (juce::jmin (amount, area.getHeight()));
}

} // namespace

// Controls are built once; each show call only retitles and restyles them. The name field is a
// hidden child, shown only in text-prompt mode.
ConfirmationOverlay::ConfirmationOverlay()
    : accent (purpleColour)
{
    setUpOverlay (*this, "Zyk Quorvelin confirmation", "Confirmation",
        "A confirmation dialog that blocks the editor until an action is chosen.");
    setUpLabel (
        titleLabel, UiTypography::font (18.0f, Weight::SemiBold), accent, juce::Justification::centredLeft, 0.7f);
    setUpLabel (messageLabel, UiTypography::font (13.5f, Weight::Regular), juce::Colours::lightgrey.withAlpha (0.92f),
        juce::Justification::topLeft, 1.0f);
    // The panel is sized to the message laid out at the label's full width and height: JUCE's
    // default border would draw it narrower and a line short, losing the message's end.
    messageLabel.setBorderSize ({});

    nameEditor.setName ("Zyk preset name");
    nameEditor.setTitle ("Zyk preset name");
    nameEditor.setDescription ("Enter a unique name for the complete Zyk setup preset.");
    nameEditor.setFont (UiTypography::restyle (nameEditor.getFont(), Weight::Medium));
    nameEditor.setTextToShowWhenEmpty ("Preset name", juce::Colours::lightgrey.withAlpha (0.5f));
    nameEditor.setSelectAllWhenFocused (false);
    nameEditor.onReturnKey = [this] { resolve (true); };
    nameEditor.onEscapeKey = [this] { resolve (false); };

    setStyle (cancelButton, "secondary");
    confirmButton.onClick = [this] { resolve (true); };
    cancelButton.onClick = [this] { resolve (false); };

    addAndMakeVisible (titleLabel);
    addAndMakeVisible (messageLabel);
    addChildComponent (nameEditor);
    addAndMakeVisible (confirmButton);
    addAndMakeVisible (cancelButton);
}

ConfirmationOverlay::~ConfirmationOverlay() = default;

void ConfirmationOverlay::open()
{
    // The title colour is reapplied because prepare may have changed the accent. resized is called
    // here because the panel height depends on the mode and the message, and showing at an
    // unchanged size does not lay it out again.
    titleLabel.setColour (juce::Label::textColourId, accent);
    setVisible (true);
    toFront (false);
    resized();
}

void ConfirmationOverlay::prepare (Mode newMode, juce::Colour newAccent, const juce::String& title,
    const juce::String& message, const juce::String& confirmText, const char* confirmStyle, bool withCancel)
{
    mode = newMode;
    accent = newAccent;
    titleLabel.setText (title, juce::dontSendNotification);
    messageLabel.setText (message, juce::dontSendNotification);
    confirmButton.setButtonText (confirmText);
    setStyle (confirmButton, confirmStyle);
    cancelButton.setVisible (withCancel);
    nameEditor.setVisible (newMode == Mode::textPrompt);
}

void ConfirmationOverlay::show (juce::String title, juce::String message, juce::String confirmText,
    std::function<void (bool)> onDone, bool destructive)
{
    // One dialog at a time: a second confirmation answers its own callback with false at once
    // instead of leaving its caller waiting, and the open dialog is untouched.
    if (isVisible())
    {
        if (onDone)
            onDone (false);
        return;
    }
    prepare (Mode::confirmation, destructive ? redColour : purpleColour, title, message, confirmText,
        destructive ? "destructive" : "primary", true);
    onConfirm = std::move (onDone);
    onText = nullptr;
    open();
    // Focus is taken only when the overlay is really on screen, not while the editor is hidden.
    if (isShowing())
        confirmButton.grabKeyboardFocus();
    repaint();
}

void ConfirmationOverlay::showMessage (juce::String title, juce::String message, juce::String buttonText, bool warning)
{
    if (isVisible())
        return;
    // Amber for a warning; there is no cancel and no callback, so the button only closes it.
    prepare (Mode::message, warning ? amberColour : purpleColour, title, message, buttonText, "primary", false);
    onConfirm = nullptr;
    onText = nullptr;
    open();
    if (isShowing())
        confirmButton.grabKeyboardFocus();
    repaint();
}

void ConfirmationOverlay::showTextPrompt (juce::String title, juce::String message, juce::String initialText,
    juce::String buttonText, std::function<void (juce::String)> onTextEntered)
{
    if (isVisible())
        return;
    prepare (Mode::textPrompt, purpleColour, title, message, buttonText, "primary", true);
    nameEditor.setText (initialText, false);
    onConfirm = nullptr;
    onText = std::move (onTextEntered);
    open();
    if (isShowing())
        nameEditor.grabKeyboardFocus();
    // The initial text is selected once here; select-all on focus is off, so returning to the
    // field later keeps the caret.
    nameEditor.selectAll();
    repaint();
}

void ConfirmationOverlay::resolve (bool confirmed)
{
    // Both callbacks are taken out and the overlay is hidden before either runs. A callback can
    // therefore open another dialog on this same overlay, and a second resolve, such as Return
    // followed by a click, stops at the visibility check.
    if (! isVisible())
        return;
    auto confirmCallback = std::move (onConfirm);
    auto textCallback = std::move (onText);
    onConfirm = nullptr;
    onText = nullptr;
    // Read before hiding and trimmed: '  Live rig ' arrives as 'Live rig'. Only a confirmed prompt
    // passes its text; a cancelled one calls nothing.
    const auto text = nameEditor.getText().trim();
    setVisible (false);
    if (confirmCallback)
        confirmCallback (confirmed);
    if (confirmed && textCallback)
        textCallback (text);
}

bool ConfirmationOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    resolve (false);
    return true;
}

void ConfirmationOverlay::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Panel width is the overlay's width less 56, at most 408 and at least 1: an overlay 300 wide
    // gives 244.
    const auto pw = juce::jmin (w < 58 ? 1 : w - 56, 408);
    int limit = 200;
    // Height cap: 200 for a message and 270 for a prompt. For a confirmation it is the message's
    // height at the label's width, clamped to 36 to 110, plus 120 for the title, gaps and buttons.
    if (mode == Mode::textPrompt)
        limit = 270;
    else if (mode == Mode::confirmation)
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::topLeft);
        s.append (messageLabel.getText(), messageLabel.getFont(), messageLabel.findColour (juce::Label::textColourId));
        juce::TextLayout layout;
        layout.createLayout (s, (float) (pw < 46 ? 1 : pw - 44));
        // For example, a message laid out 50 high gives a cap of 170; one 18 high is raised to 36,
        // giving 156.
        limit = juce::jlimit (36, 110, (int) std::ceil (layout.getHeight())) + 120;
    }
    const auto ph = juce::jmin (h < 58 ? 1 : h - 56, limit);
    panelBounds = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    // Inside the panel there are 22-pixel side margins, 18 at top and bottom, a title up to 28
    // high and a 12 gap. left_height is the height still free, and every cut is limited to it, so
    // a tiny window gives zero-height rows instead of negative ones.
    const auto left = panelBounds.getX() + 22;
    const auto iw = juce::jmax (0, pw - 44);
    auto left_height = juce::jmax (0, ph - 36);
    const auto titleHeight = juce::jmin (left_height, 28);
    titleLabel.setBounds (left, panelBounds.getY() + 18, iw, titleHeight);
    left_height -= titleHeight;
    const auto titleGap = juce::jmin (12, left_height);
    left_height -= titleGap;
    const auto top = panelBounds.getY() + 18 + titleHeight + titleGap;

    const auto rowHeight = juce::jmin (32, left_height);
    const auto rowY = top + (left_height - rowHeight);
    auto widthLeft = iw;
    if (cancelButton.isVisible())
    {
        const auto cancelWidth = juce::jmin (iw, 92);
        cancelButton.setBounds (left + iw - cancelWidth, rowY, cancelWidth, rowHeight);
        // Cancel is up to 92 wide at the right edge, followed by a gap of up to 8.
        widthLeft -= cancelWidth + juce::jmin (8, widthLeft - cancelWidth);
    }
    auto confirmWidth = juce::jmin (widthLeft, 198);
    if (cancelButton.isVisible())
        confirmWidth = juce::jmin (confirmWidth, iw - 100);
    confirmWidth = juce::jmax (0, confirmWidth);
    confirmButton.setBounds (left + widthLeft - confirmWidth, rowY, confirmWidth, rowHeight);
    left_height -= rowHeight;
    left_height -= juce::jmin (12, left_height);

    // A prompt's field, up to 34 high, sits just above the buttons with a 10 gap; the message
    // takes all the height left above it.
    if (mode == Mode::textPrompt)
    {
        const auto editorHeight = juce::jmin (34, left_height);
        nameEditor.setBounds (left, top + left_height - editorHeight, iw, editorHeight);
        left_height -= editorHeight;
        left_height -= juce::jmin (10, left_height);
    }
    else
        nameEditor.setBounds ({});
    messageLabel.setBounds (left, top, iw, left_height);
}

void ConfirmationOverlay::paint (juce::Graphics& g)
{
    paintPanel (g, panelBounds, accent.withAlpha (0.7f), titleLabel.getBottom() + 5, 22);
}

// ---------------------------------------------------------------------------------------------

PresetMenuOverlay::PresetRow::PresetRow()
{
    setUpLabel (nameLabel, UiTypography::font (13.0f, Weight::SemiBold), juce::Colours::white.withAlpha (0.92f),
        juce::Justification::centredLeft, 0.82f);
    setUpLabel (statusLabel, UiTypography::font (10.5f, Weight::Regular), juce::Colours::lightgrey.withAlpha (0.72f),
        juce::Justification::centredLeft, 0.82f);
    setStyle (openButton, "primary");
    setStyle (renameButton, "neutralOutline");
    setStyle (deleteButton, "destructive");
    // Each button reports its action with the uuid that setEntry stored; with no callback set, a
    // click does nothing.
    openButton.onClick = [this] {
        if (onAction)
            onAction (Action::Open, uuid);
    };
    renameButton.onClick = [this] {
        if (onAction)
            onAction (Action::Rename, uuid);
    };
    deleteButton.onClick = [this] {
        if (onAction)
            onAction (Action::Delete, uuid);
    };
    for (auto* c : { (juce::Component*) &nameLabel, (juce::Component*) &statusLabel, (juce::Component*) &openButton,
             (juce::Component*) &renameButton, (juce::Component*) &deleteButton })
        addAndMakeVisible (c);
}

void PresetMenuOverlay::PresetRow::setEntry (const RoutingPresetListEntry& entry, ActionCallback onRowAction)
{
    // Button names and the presetUuid property carry the uuid text, so each row's controls have
    // distinct names.
    const auto u = entry.profileUuid.toString();
    openButton.setName ("Open Zyk preset " + u);
    renameButton.setName ("Rename Zyk preset " + u);
    deleteButton.setName ("Delete Zyk preset " + u);
    uuid = entry.profileUuid;
    onAction = std::move (onRowAction);
    isCurrent = entry.isCurrent;
    getProperties().set ("presetUuid", u);
    nameLabel.setText (entry.name, juce::dontSendNotification);
    nameLabel.setTooltip (entry.name);
    juce::String status;
    // A ready preset gets no status text, which resized reads to give the name the full row
    // height.
    switch (entry.availability)
    {
        case RoutingPresetAvailability::inputDeviceNotListed: status = "Input device unavailable"; break;
        case RoutingPresetAvailability::hostedPluginUnavailable: status = "Hosted plug-in unavailable"; break;
        case RoutingPresetAvailability::hostedTopologyIncompatible: status = "Hosted topology incompatible"; break;
        case RoutingPresetAvailability::savedByLaterVersion: status = "Saved by a later version"; break;
        case RoutingPresetAvailability::fileNotReadable: status = "File cannot be read"; break;
        case RoutingPresetAvailability::ready: break;
    }
    // Its file is kept as it is: nothing here can open, rename or delete it.
    for (auto* button : { &openButton, &renameButton, &deleteButton })
        button->setEnabled (canBeActedOn (entry.availability));
    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setTooltip (entry.detail.isNotEmpty() ? entry.detail : status);
    repaint();
}

void PresetMenuOverlay::PresetRow::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The current preset gets a purple fill and outline; other rows get only a divider 8 pixels in
    // from each side.
    if (isCurrent)
    {
        const juce::Rectangle<float> r (1.0f, 0.5f, juce::jmax (0.0f, w - 2), juce::jmax (0.0f, h - 1));
        g.setColour (purpleColour.withAlpha (0.085f));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (purpleColour.withAlpha (0.42f));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
        return;
    }
    g.setColour (borderColour.withAlpha (0.42f));
    g.drawHorizontalLine (getHeight() - 1, 8.0f, w - 8.0f);
}

void PresetMenuOverlay::PresetRow::resized()
{
    const juce::Rectangle<int> inner (8, 2, juce::jmax (0, getWidth() - 16), juce::jmax (0, getHeight() - 4));
    // Actions take the rightmost 150 pixels at most, filled right to left: delete 46, rename 52
    // and open 42, with 5-pixel gaps. Since 46 + 5 + 52 + 5 + 42 = 150, the last gap gets nothing.
    // Buttons are 22 high and centred.
    auto actions = inner.withLeft (inner.getRight() - juce::jmin (inner.getWidth(), 150));
    const auto y = inner.getY() + (inner.getHeight() - 22) / 2;
    const std::pair<juce::TextButton*, int> slots[] = { { &deleteButton, 46 }, { &renameButton, 52 },
        { &openButton, 42 } };
    for (const auto& [button, width] : slots)
    {
        const auto slot = actions.removeFromRight (juce::jmin (width, actions.getWidth()));
        button->setBounds (slot.withSizeKeepingCentre (slot.getWidth(), 22).withY (y));
        actions.removeFromRight (juce::jmin (5, actions.getWidth()));
    }
    const auto actionWidth = juce::jmin (inner.getWidth(), 150);
    // The labels get what the actions leave, less a 6 gap: a row 400 wide has an inner width of
    // 384 and labels 228 wide.
    auto tw = inner.getWidth() - actionWidth;
    tw -= juce::jmin (6, tw);
    const auto nameHeight = juce::jmin (inner.getHeight(), 15);
    if (statusLabel.getText().isNotEmpty())
    {
        nameLabel.setBounds (inner.getX(), inner.getY(), tw, nameHeight);
        statusLabel.setBounds (inner.getX(), inner.getY() + nameHeight, tw, inner.getHeight() - nameHeight);
    }
    else
    {
        nameLabel.setBounds (inner.getX(), inner.getY(), tw, inner.getHeight());
        statusLabel.setBounds ({});
    }
}

PresetMenuOverlay::PresetMenuOverlay()
{
    setUpOverlay (
        *this, "Zyk Presets menu", "Zyk Presets", "Save, open, rename, or delete complete Zyk setup presets.");
    setUpLabel (
        titleLabel, UiTypography::font (18.0f, Weight::SemiBold), purpleColour, juce::Justification::centredLeft, 0.7f);
    setUpLabel (subtitleLabel, UiTypography::font (11.5f, Weight::Regular), juce::Colours::lightgrey.withAlpha (0.78f),
        juce::Justification::centredLeft, 0.82f);
    setStyle (saveAsButton, "primary");
    setStyle (overwriteButton, "secondary");
    setStyle (noPresetButton, "secondary");
    setStyle (closeButton, "secondary");
    // These buttons concern no row, so they pass the null uuid; Close bypasses resolve.
    saveAsButton.onClick = [this] { resolve (Action::SaveAs, juce::Uuid::null()); };
    overwriteButton.onClick = [this] { resolve (Action::OverwriteCurrent, juce::Uuid::null()); };
    noPresetButton.onClick = [this] { resolve (Action::NoPreset, juce::Uuid::null()); };
    closeButton.onClick = [this] { close(); };

    viewport.setViewedComponent (&rowsContainer, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    for (auto* c : { (juce::Component*) &titleLabel, (juce::Component*) &subtitleLabel,
             (juce::Component*) &saveAsButton, (juce::Component*) &overwriteButton, (juce::Component*) &noPresetButton,
             (juce::Component*) &viewport, (juce::Component*) &closeButton })
        addAndMakeVisible (c);
}

// The rows container is a member the viewport does not own; it is detached here so the viewport is
// not left pointing at it.
PresetMenuOverlay::~PresetMenuOverlay() { viewport.setViewedComponent (nullptr, false); }

void PresetMenuOverlay::show (std::vector<RoutingPresetListEntry> entries, ActionCallback callback)
{
    // Every row is rebuilt from the list. Each row's callback holds a SafePointer, so a click
    // reaching a row after the overlay is gone does nothing.
    rowsContainer.removeAllChildren();
    rows.clear();
    bool anyCurrent = false;
    for (const auto& entry : entries)
    {
        auto row = std::make_unique<PresetRow>();
        juce::Component::SafePointer<PresetMenuOverlay> weak (this);
        row->setEntry (entry, [weak] (Action action, juce::Uuid uuid) {
            if (weak != nullptr)
                weak->queueRowAction (action, uuid);
        });
        rowsContainer.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
        anyCurrent = anyCurrent || entry.isCurrent;
    }
    // Overwrite and No preset need a current preset; with none in the list, both are disabled.
    overwriteButton.setEnabled (anyCurrent);
    noPresetButton.setEnabled (anyCurrent);
    onAction = std::move (callback);
    setVisible (true);
    toFront (false);
    resized();
    if (isShowing())
        saveAsButton.grabKeyboardFocus();
    repaint();
}

void PresetMenuOverlay::resolve (Action action, juce::Uuid uuid)
{
    if (! isVisible())
        return;
    if (action == Action::Close)
        return close();
    // A copy is called so that the callback may call close or show, which replace onAction, while
    // it runs; the menu stays open.
    auto callback = onAction;
    if (callback)
        callback (action, uuid);
}

void PresetMenuOverlay::close()
{
    if (! isVisible())
        return;
    onAction = nullptr;
    setVisible (false);
}

void PresetMenuOverlay::queueRowAction (Action action, juce::Uuid uuid)
{
    // Row actions run later from the message loop, so a callback that calls show, which destroys
    // every row, does not destroy the clicked row while its click is still being handled. Only one
    // action may wait: later clicks are ignored until it runs. Open takes the callback out, so
    // nothing else can act while it waits, and it hides the menu after it runs; Rename and Delete
    // leave the menu and callback in place.
    if (! isVisible() || rowActionPending)
        return;
    rowActionPending = true;
    ActionCallback callback;
    if (action == Action::Open)
    {
        callback = std::move (onAction);
        onAction = nullptr;
    }
    else
        callback = onAction;

    juce::Component::SafePointer<PresetMenuOverlay> weak (this);
    juce::MessageManager::callAsync ([weak, callback, action, uuid] {
        if (weak != nullptr)
            weak->rowActionPending = false;
        if (callback)
            callback (action, uuid);
        if (weak != nullptr && action == Action::Open)
            weak->setVisible (false);
    });
}

bool PresetMenuOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    close();
    return true;
}

void PresetMenuOverlay::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto n = (int) rows.size();
    // Height is 212 plus 31 per row, capped at 460 from eight rows on, where the list starts to
    // scroll; 3 rows give 305. The overlay's height less 88 limits it further.
    const auto ph = juce::jmin (h < 90 ? 1 : h - 88, n * 31 < 248 ? n * 31 + 212 : 460);
    const auto pw = juce::jmin (w < 34 ? 1 : w - 32, 440);
    panelBounds = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    // There are 20-pixel side margins. From the bottom come a 16 margin, the close row 28 high and
    // an 18 gap; from the top come the title, the subtitle and three 24-high buttons. The list
    // gets the rest.
    auto area = juce::Rectangle<int> (panelBounds.getX() + 20, panelBounds.getY(), juce::jmax (0, pw - 40), ph);
    area.removeFromBottom (juce::jmin (16, area.getHeight()));
    auto closeRow = area.removeFromBottom (juce::jmin (28, area.getHeight()));
    area.removeFromBottom (juce::jmin (18, area.getHeight()));
    closeButton.setBounds (closeRow.removeFromRight (juce::jmin (closeRow.getWidth(), 92)));

    cutTop (area, 12);
    titleLabel.setBounds (cutTop (area, 24));
    cutTop (area, 10);
    subtitleLabel.setBounds (cutTop (area, 20));
    cutTop (area, 2);
    saveAsButton.setBounds (cutTop (area, 24));
    cutTop (area, 2);
    overwriteButton.setBounds (cutTop (area, 24));
    cutTop (area, 2);
    noPresetButton.setBounds (cutTop (area, 24));
    cutTop (area, 6);
    viewport.setBounds (area);

    // The container is as wide as the viewport minus its scrollbar and at least as tall as the
    // viewport, or n times 31 when that is taller, so the list scrolls only when the rows
    // overflow.
    rowsContainer.setSize (
        juce::jmax (1, viewport.getMaximumVisibleWidth()), juce::jmax (n * 31, viewport.getHeight()));
    auto rowArea = rowsContainer.getLocalBounds();
    for (auto& row : rows)
        row->setBounds (cutTop (rowArea, 31));
}

void PresetMenuOverlay::paint (juce::Graphics& g)
{
    paintPanel (g, panelBounds, purpleColour.withAlpha (0.7f), titleLabel.getBottom() + 5, 20);
}

// ---------------------------------------------------------------------------------------------

class EditorPopupMenus::Watcher : public juce::ComponentMovementWatcher, public juce::Timer
{
public:
    // The timer runs from show until that menu's result or a dismiss, so each handler checks it
    // first. It also polls the screen position 60 times a second, catching moves that no callback
    // reported.
    explicit Watcher (EditorPopupMenus& ownerToUse)
        : juce::ComponentMovementWatcher (&ownerToUse.editor)
        , owner (ownerToUse)
    {}

    void remember() { position = owner.editor.getScreenPosition(); }

    void componentMovedOrResized (bool wasMoved, bool) override
    {
        if (wasMoved && isTimerRunning() && owner.editor.getScreenPosition() != position)
            owner.dismiss();
    }

    void componentPeerChanged() override
    {
        if (isTimerRunning())
            owner.dismiss();
    }

    void componentVisibilityChanged() override
    {
        if (isTimerRunning() && ! owner.editor.isShowing())
            owner.dismiss();
    }

    void timerCallback() override
    {
        if (owner.editor.getScreenPosition() != position)
            owner.dismiss();
    }

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    EditorPopupMenus& owner;
    juce::Point<int> position;
};

EditorPopupMenus::EditorPopupMenus (juce::Component& editorToWatch, juce::LookAndFeel& lookAndFeelToUse)
    : editor (editorToWatch)
    , lookAndFeel (lookAndFeelToUse)
    , watcher (std::make_unique<Watcher> (*this))
{}

EditorPopupMenus::~EditorPopupMenus()
{
    // Stops the timer so that no poll reaches this object while it is destroyed.
    popupMenuOpen = false;
    watcher->stopTimer();
}

bool EditorPopupMenus::isWatching() const { return watcher->isTimerRunning(); }

void EditorPopupMenus::show (juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    menu.setLookAndFeel (&lookAndFeel);
    // Each show gets a new token. If menu A (token 1) is replaced by menu B (token 2), A's late
    // result finds 2 and leaves B's open state and timer alone.
    const auto token = ++popupMenuGeneration;
    popupMenuOpen = true;
    watcher->remember();
    watcher->startTimerHz (60);

    juce::Component::SafePointer<juce::Component> safeEditor (&editor);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
        [safeEditor, weakSelf = std::weak_ptr<EditorPopupMenus*> (alive), token, callback = std::move (onResult)] (
            int result) {
            // Nothing runs once the editor or this object is gone; otherwise the caller's callback
            // gets the result, even from an older menu.
            const auto owner = weakSelf.lock();
            if (safeEditor == nullptr || owner == nullptr)
                return;
            auto* self = *owner;
            if (self->popupMenuGeneration == token)
            {
                self->popupMenuOpen = false;
                self->watcher->stopTimer();
            }
            if (callback)
                callback (result);
        });
}

void EditorPopupMenus::dismiss()
{
    // Clearing the flag first makes a repeated dismiss, such as one from the timer and one from a
    // move, do nothing. dismissAllActiveMenus closes every open JUCE pop-up menu, not only this
    // one's.
    if (! popupMenuOpen)
        return;
    popupMenuOpen = false;
    watcher->stopTimer();
    juce::PopupMenu::dismissAllActiveMenus();
}

} // namespace audio_quorvelin
