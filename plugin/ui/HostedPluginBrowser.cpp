/*
 * Shows the model's plug-in rows in a list with search, compatibility and format filters,
 * favourites, loading and scan status. Each change to the rows goes through changeRows: it reads
 * the selection first, lets the model change, then showRows refreshes the list and selects the
 * same plug-in, or the No Plug-in row, again. Loading has two steps: loadSelected calls onLoad and
 * holds pendingLoad, and completePendingLoad reports the outcome for that same identity and
 * records compatibility evidence. While a load is pending, Load stays disabled. Keys from the
 * browser, its list and its search editor all go to handleKeyPress.
 */
#include "ui/HostedPluginBrowser.h"

#include "formats/HostedPluginFormatNames.h"
#include "ui/UiTypography.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;
// Radio-group ids for the two filter rows; turning one button of a group on turns the others in
// that group off.
constexpr int compatibilityGroup = 7301;
constexpr int formatGroup = 7302;

// Text colours: green for the current or just loaded plug-in, amber for unavailable ones, purple
// for rows without an entry.
const juce::Colour loadedGreen (0xff63d77d);
const juce::Colour unavailableAmber (0xffffcf83);
const juce::Colour headerPurple (0xffa86cff);

} // namespace

// ---- construction -----------------------------------------------------------------------------

HostedPluginBrowser::HostedPluginBrowser()
    : HostedPluginBrowser (&UserInterfacePreferences::instance())
{}

// The preferences pointer is handed to the model; the default constructor passes the shared
// instance.
HostedPluginBrowser::HostedPluginBrowser (UserInterfacePreferences* preferences)
    : model (preferences)
{
    titleLabel.setFont (UiTypography::font (18.0f, Weight::SemiBold));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    searchEditor.setMultiLine (false);
    searchEditor.setTextToShowWhenEmpty ("Search plug-ins or manufacturers...", juce::Colours::grey);
    searchEditor.setFont (UiTypography::restyle (searchEditor.getFont(), Weight::Medium));
    searchEditor.addListener (this);
    searchEditor.addKeyListener (this);
    addAndMakeVisible (searchEditor);

    // Each filter button gets an accessible name, toggles on click, joins its radio group and
    // carries the aqStyle property.
    const std::tuple<juce::TextButton*, const char*, int> filters[] = {
        { &allButton, "Show all hosted plug-in compatibility states", compatibilityGroup },
        { &compatibleButton, "Show confirmed compatible hosted plug-ins", compatibilityGroup },
        { &anyFormatButton, "Show all hosted plug-in formats", formatGroup },
        { &auButton, "Show Audio Unit hosted plug-ins", formatGroup },
        { &vst3Button, "Show VST3 hosted plug-ins", formatGroup },
    };
    for (const auto& [button, name, group] : filters)
    {
        button->setName (name);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (group, juce::dontSendNotification);
        button->getProperties().set ("aqStyle", "sourceModeSegment");
        addAndMakeVisible (*button);
    }
    // These starting toggles are set without notification, so no filter is applied here;
    // syncFilterButtons runs only after the model accepts a filter change.
    compatibleButton.setToggleState (true, juce::dontSendNotification);
    anyFormatButton.setToggleState (true, juce::dontSendNotification);
    // A filter is applied only when its button is on after the click, so a click that leaves a
    // button off changes nothing.
    const auto onFilter = [this] (juce::TextButton& button, auto apply) {
        button.onClick = [this, &button, apply] {
            if (button.getToggleState())
                apply();
        };
    };
    onFilter (allButton, [this] { setCompatibilityFilter (CompatibilityFilter::All); });
    onFilter (compatibleButton, [this] { setCompatibilityFilter (CompatibilityFilter::CompatibleOnly); });
    onFilter (anyFormatButton, [this] { setFormatFilter (FormatFilter::AnyFormat); });
    onFilter (auButton, [this] { setFormatFilter (FormatFilter::AudioUnit); });
    onFilter (vst3Button, [this] { setFormatFilter (FormatFilter::Vst3); });

    list.setRowHeight (20);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff11151a));
    list.addKeyListener (this);
    addAndMakeVisible (list);

    favouriteButton.onClick = [this] { toggleSelectedFavourite(); };
    loadButton.onClick = [this] { loadSelected(); };
    // Rescan and reset are optional callbacks; while one is unset its button does nothing.
    rescanButton.onClick = [this] {
        if (onRescan)
            onRescan();
    };
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    for (auto* b : { &favouriteButton, &loadButton, &rescanButton, &resetButton })
        addAndMakeVisible (b);
    for (auto* label : { &scanStatusLabel, &loadStatusLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::textColourId, juce::Colours::lightgrey);
        addAndMakeVisible (label);
    }

    // Fills the list from the model before it is first shown.
    rebuildRows();
}

HostedPluginBrowser::~HostedPluginBrowser()
{
    // Nothing is saved here: every change was merged into the preferences when it was made, and
    // saving this browser's whole lists now would erase what other browsers changed since.
    list.removeKeyListener (this);
    // The browser registered itself as key listener on the list and the search editor and as the
    // editor's text listener; each registration is removed here.
    searchEditor.removeKeyListener (this);
    searchEditor.removeListener (this);
}

// ---- the model's rows in the list ------------------------------------------------------------

HostedPluginBrowser::Selection HostedPluginBrowser::currentSelection() const
{
    // Records whether the No Plug-in row is selected, or which plug-in identity, so the same
    // choice can be found again after the rows change; empty when nothing is selected.
    const auto* row = selectedRow();
    if (row == nullptr)
        return {};
    return { row->noPlugin, row->entry.has_value() ? std::optional (row->entry->identity()) : std::nullopt };
}

void HostedPluginBrowser::showRows (const Selection& before)
{
    // When the earlier selection was a header row or nothing, the last remembered plug-in is
    // looked for instead.
    if (before.identity.has_value())
        selectedIdentity = before.identity;
    list.updateContent();
    int reselect = -1;
    // No Plug-in is reselected at row 0, otherwise the first row showing the remembered plug-in; a
    // negative row clears both the list selection and the memory.
    if (before.noPlugin)
        reselect = 0;
    else if (selectedIdentity.has_value())
        reselect = model.firstRowOf (*selectedIdentity);
    if (reselect >= 0)
    {
        // Selects the single row and scrolls it into view.
        list.selectRow (reselect, false, true);
        list.scrollToEnsureRowIsOnscreen (reselect);
    }
    else
    {
        list.deselectAllRows();
        selectedIdentity.reset();
    }
    // Called directly so the buttons follow the new rows even when the selected index did not
    // change.
    selectedRowsChanged (list.getSelectedRow());
}

// Runs `change`; only when it reports a change are the rows shown again with the earlier
// selection. The result tells callers whether to do follow-up work, such as resyncing buttons.
template <typename Change>
bool HostedPluginBrowser::changeRows (Change change)
{
    // The selection is read while the list still shows the rows it was made in.
    const auto before = currentSelection();
    if (! change())
        return false;
    showRows (before);
    return true;
}

void HostedPluginBrowser::rebuildRows()
{
    changeRows ([this] {
        // A rebuild always counts as a change.
        model.rebuildRows();
        return true;
    });
}

void HostedPluginBrowser::setInventory (std::vector<HostedPluginInventoryEntry> entries)
{
    changeRows ([&] { return model.setInventory (std::move (entries)); });
}

void HostedPluginBrowser::toggleSelectedFavourite()
{
    const auto* row = selectedRow();
    if (row == nullptr || ! row->entry.has_value())
        return;
    // The identity is copied out first because `row` points into the model's rows, which the
    // change may rebuild.
    const HostedPluginIdentity identity = row->entry->identity();
    changeRows ([&] {
        model.toggleFavourite (identity);
        return true;
    });
}

void HostedPluginBrowser::recordCompatibilityEvidence (const HostedPluginIdentity& identity, CompatibilityState state)
{
    changeRows ([&] { return model.recordCompatibilityEvidence (identity, state); });
}

void HostedPluginBrowser::clearCompatibilityEvidence()
{
    changeRows ([this] { return model.clearCompatibilityEvidence(); });
}

const HostedPluginBrowser::Row* HostedPluginBrowser::selectedRow() const
{
    const auto& rows = model.getRows();
    const auto index = list.getSelectedRow();
    // Index -1 (no selection) or a stale index past the end gives null.
    return index >= 0 && (size_t) index < rows.size() ? &rows[(size_t) index] : nullptr;
}

// ---- filters ----------------------------------------------------------------------------------

void HostedPluginBrowser::syncFilterButtons()
{
    // The toggles follow the model's filters, set without notification so no onClick runs.
    const auto compatibilityFilter = model.getCompatibilityFilter();
    const auto formatFilter = model.getFormatFilter();
    allButton.setToggleState (compatibilityFilter == CompatibilityFilter::All, juce::dontSendNotification);
    compatibleButton.setToggleState (
        compatibilityFilter == CompatibilityFilter::CompatibleOnly, juce::dontSendNotification);
    anyFormatButton.setToggleState (formatFilter == FormatFilter::AnyFormat, juce::dontSendNotification);
    auButton.setToggleState (formatFilter == FormatFilter::AudioUnit, juce::dontSendNotification);
    vst3Button.setToggleState (formatFilter == FormatFilter::Vst3, juce::dontSendNotification);
}

void HostedPluginBrowser::setFormatFilter (FormatFilter filter)
{
    // The buttons are resynced only when the model accepted the filter.
    if (changeRows ([&] { return model.setFormatFilter (filter); }))
        syncFilterButtons();
}

void HostedPluginBrowser::setCompatibilityFilter (CompatibilityFilter filter)
{
    if (changeRows ([&] { return model.setCompatibilityFilter (filter); }))
        syncFilterButtons();
}

void HostedPluginBrowser::textEditorTextChanged (juce::TextEditor&)
{
    // Each edit of the search text refreshes the rows.
    changeRows ([this] {
        model.setSearchText (searchEditor.getText());
        return true;
    });
}

// ---- selection and loading --------------------------------------------------------------------

void HostedPluginBrowser::selectedRowsChanged (int)
{
    const auto* row = selectedRow();
    // Header and No Plug-in rows leave the remembered plug-in unchanged.
    if (row != nullptr && row->entry.has_value())
        selectedIdentity = row->entry->identity();
    updateButtons();
}

void HostedPluginBrowser::updateButtons()
{
    const auto* row = selectedRow();
    // Load stays disabled during a pending load; favourites apply only to plug-in rows; an
    // unavailable plug-in cannot be loaded.
    const bool pending = pendingLoad.has_value();
    if (row != nullptr && row->noPlugin)
    {
        loadButton.setButtonText ("Select No Plug-in");
        loadButton.setEnabled (! pending);
        favouriteButton.setEnabled (false);
        favouriteButton.setButtonText ("Add Favourite");
    }
    else if (row != nullptr && row->entry.has_value())
    {
        loadButton.setButtonText ("Load Plug-in");
        loadButton.setEnabled (row->available && ! pending);
        favouriteButton.setEnabled (true);
        favouriteButton.setButtonText (isFavourite (*row->entry) ? "Remove Favourite" : "Add Favourite");
    }
    else
    {
        loadButton.setButtonText ("Load Plug-in");
        loadButton.setEnabled (false);
        favouriteButton.setEnabled (false);
        favouriteButton.setButtonText ("Add Favourite");
    }
}

void HostedPluginBrowser::showLoadStatus (const juce::String& text, juce::Colour colour)
{
    loadStatusLabel.setText (text, juce::dontSendNotification);
    loadStatusLabel.setColour (juce::Label::textColourId, colour);
}

void HostedPluginBrowser::loadSelected()
{
    const auto* row = selectedRow();
    if (row == nullptr)
        return;
    if (row->noPlugin)
    {
        // Clearing needs onClear and no pending load; if it fails, the current and remembered
        // identities stay as they were.
        if (! onClear || pendingLoad.has_value())
            return;
        if (onClear().failed())
            return showLoadStatus ("The plug-in selection could not be changed.", juce::Colours::salmon);
        currentIdentity.reset();
        selectedIdentity.reset();
        showLoadStatus ("No hosted plug-in selected.", loadedGreen);
        // Repaints so the No Plug-in row turns green and the former current plug-in is no longer
        // marked.
        list.repaint();
        if (onDismiss)
            onDismiss();
        return;
    }
    // Loading needs an available plug-in row, an onLoad callback and no pending load.
    if (! row->entry.has_value() || ! row->available || pendingLoad.has_value() || ! onLoad)
        return;
    const HostedPluginIdentity identity = row->entry->identity();
    // onLoad's result only says whether the load began; on success the outcome arrives later
    // through completePendingLoad.
    if (onLoad (identity).failed())
        showLoadStatus ("The selected plug-in could not be loaded.", juce::Colours::salmon);
    else
    {
        pendingLoad = identity;
        showLoadStatus ("Loading " + identity.name + "...", juce::Colours::lightgrey);
    }
    updateButtons();
}

void HostedPluginBrowser::completePendingLoad (
    const HostedPluginIdentity& identity, bool succeeded, juce::String, bool incompatible)
{
    // A report for another plug-in, or with no load pending, is ignored so a stale completion
    // cannot change state.
    if (! pendingLoad.has_value() || *pendingLoad != identity)
        return;
    pendingLoad.reset();
    if (succeeded)
    {
        // A successful load is recorded as compatibility evidence, added to recents and becomes
        // the current plug-in.
        recordCompatibilityEvidence (identity, CompatibilityState::Compatible);
        rememberRecent (identity);
        currentIdentity = identity;
        showLoadStatus ("Loaded " + identity.name + ".", loadedGreen);
        if (onDismiss)
            onDismiss();
    }
    else if (incompatible)
    {
        recordCompatibilityEvidence (identity, CompatibilityState::Incompatible);
        showLoadStatus ("The selected plug-in is not compatible with the current Routing.", juce::Colours::salmon);
    }
    else
        showLoadStatus ("The selected plug-in could not be loaded.", juce::Colours::salmon);
    // Load is enabled again now that nothing is pending, and the list repaints for the new current
    // plug-in or compatibility state.
    updateButtons();
    list.repaint();
}

void HostedPluginBrowser::setCurrentIdentity (std::optional<HostedPluginIdentity> identity)
{
    currentIdentity = std::move (identity);
    list.repaint();
}

void HostedPluginBrowser::activateRow (int row)
{
    const auto& rows = model.getRows();
    // Only the No Plug-in row and rows with an entry can be activated; other rows and out-of-range
    // indices do nothing.
    if (row < 0 || (size_t) row >= rows.size() ||
        (! rows[(size_t) row].noPlugin && ! rows[(size_t) row].entry.has_value()))
        return;
    // The row is selected and revealed first because loadSelected acts on the selected row.
    list.selectRow (row);
    list.scrollToEnsureRowIsOnscreen (row);
    loadSelected();
}

void HostedPluginBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent&) { activateRow (row); }

bool HostedPluginBrowser::handleKeyPress (const juce::KeyPress& key)
{
    // Escape dismisses and Return loads the selection; both are consumed even with no callback or
    // selection, and other keys pass on.
    if (key == juce::KeyPress::escapeKey)
    {
        if (onDismiss)
            onDismiss();
        return true;
    }
    if (key == juce::KeyPress::returnKey)
    {
        loadSelected();
        return true;
    }
    return false;
}

bool HostedPluginBrowser::keyPressed (const juce::KeyPress& key) { return handleKeyPress (key); }

// Keys from the list and the search editor arrive through this KeyListener overload.
bool HostedPluginBrowser::keyPressed (const juce::KeyPress& key, juce::Component*) { return handleKeyPress (key); }

// ---- scan status ------------------------------------------------------------------------------

void HostedPluginBrowser::setScanSnapshot (const PluginScanSnapshot& snapshot)
{
    auto text = "Plug-ins: " + toString (snapshot.status.scanStatus);
    // With 10 candidates and 3 done, " 3/10" follows the status text.
    if (snapshot.totalCandidates > 0)
        text << " " << snapshot.completedCandidates << "/" << snapshot.totalCandidates;
    if (snapshot.currentCandidate.isNotEmpty())
    {
        const auto& candidate = snapshot.currentCandidate;
        juce::String description;
        // The candidate is named from the inventory when an entry matches its file or identifier.
        for (const auto& entry : model.getInventory())
            if (entry.fileOrIdentifier == candidate || entry.identifierString == candidate)
            {
                description = shortFormatName (entry.formatName) + ": " + entry.name;
                break;
            }
        if (description.isEmpty())
        {
            // Otherwise the text after the last '/' or '\' is used (the whole text when there is
            // neither), with a .vst3 or .component extension dropped and the format name as
            // prefix. "/Lib/Reverb.vst3" gives the VST3 name, then ": Reverb".
            auto rest = candidate.trim();
            rest = rest.substring (juce::jmax (rest.lastIndexOfChar ('/'), rest.lastIndexOfChar ('\\')) + 1);
            juce::String prefix;
            if (rest.endsWithIgnoreCase (".vst3"))
            {
                prefix = vst3FormatName;
                // Five characters is the length of ".vst3", and ten that of ".component" below.
                rest = rest.dropLastCharacters (5);
            }
            else if (rest.endsWithIgnoreCase (".component"))
            {
                prefix = shortFormatName (audioUnitFormatName);
                rest = rest.dropLastCharacters (10);
            }
            else if (candidate.startsWithIgnoreCase (juce::String (audioUnitFormatName) + ":"))
                prefix = shortFormatName (audioUnitFormatName);
            description = prefix.isEmpty() ? rest : prefix + ": " + rest;
        }
        // The description follows the status after a separator character.
        text << " " << juce::String::charToString ((juce::juce_wchar) 0x2014) << " " << description;
    }
    scanStatusText = text;
    updateScanStatusText();
    // Rescan and reset stay disabled while a scan runs or is being cancelled.
    const bool busy = snapshot.status.scanStatus == HostedPluginScanStatus::scanning ||
        snapshot.status.scanStatus == HostedPluginScanStatus::cancelling;
    rescanButton.setEnabled (! busy);
    resetButton.setEnabled (! busy);
}

void HostedPluginBrowser::updateScanStatusText()
{
    // The tooltip always holds the full text, even when the label shows a shortened one.
    scanStatusLabel.setTooltip (scanStatusText);
    const auto font = getLookAndFeel().getLabelFont (scanStatusLabel);
    const auto width = (float) scanStatusLabel.getWidth();
    // Before the label has a width, or when the text fits, the whole text is shown; resized()
    // calls this again once the width is known.
    if (width < 1.0f || font.getStringWidthFloat (scanStatusText) <= width)
        return scanStatusLabel.setText (scanStatusText, juce::dontSendNotification);
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    auto text = scanStatusText;
    // Characters are dropped from the end until the text plus the ellipsis fits; if none fit, only
    // the ellipsis is shown.
    while (text.isNotEmpty() && font.getStringWidthFloat (text + ellipsis) > width)
        text = text.dropLastCharacters (1);
    scanStatusLabel.setText (text + ellipsis, juce::dontSendNotification);
}

// ---- painting and layout ----------------------------------------------------------------------

int HostedPluginBrowser::getNumRows() { return (int) model.getRows().size(); }

void HostedPluginBrowser::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& rows = model.getRows();
    if (rowNumber < 0 || (size_t) rowNumber >= rows.size())
        return;
    const auto& row = rows[(size_t) rowNumber];
    // Row content is inset 8 px at each side and 2 px at top and bottom, clamped at zero for tiny
    // rows.
    const juce::Rectangle<int> box (8, 2, juce::jmax (0, width - 16), juce::jmax (0, height - 4));
    // Only No Plug-in and plug-in rows get the selection highlight.
    if (selected && (row.noPlugin || row.entry.has_value()))
    {
        g.setColour (juce::Colour (0xff33204c));
        g.fillRoundedRectangle (box.toFloat(), 5.0f);
    }

    if (row.noPlugin)
    {
        // No Plug-in is green when no plug-in is current, marking it as the current choice.
        g.setColour (currentIdentity.has_value() ? juce::Colours::white : loadedGreen);
        g.setFont (UiTypography::font (14.0f, Weight::Medium));
        g.drawFittedText ("No Plug-in", box, juce::Justification::centredLeft, 1);
        return;
    }
    if (row.placeholder)
    {
        g.setColour (juce::Colours::lightgrey.withAlpha (0.72f));
        g.setFont (UiTypography::font (13.5f, Weight::Regular));
        g.drawFittedText (row.text, box, juce::Justification::centred, 1);
        return;
    }
    if (! row.entry.has_value())
    {
        g.setColour (headerPurple);
        g.setFont (UiTypography::font (12.5f, Weight::SemiBold));
        g.drawFittedText (row.text, box, juce::Justification::centredLeft, 1);
        return;
    }

    const auto& entry = *row.entry;
    // The name column takes all but 230 px in rows wider than 410, else 180, never past the box:
    // width 600 gives 370, width 300 gives 180.
    const auto nameWidth = juce::jmin (width > 410 ? width - 230 : 180, box.getWidth());
    auto left = (isFavourite (entry) ? juce::String ("*  ") : juce::String()) + entry.name;
    if (! row.available)
        left << "  [Unavailable]";
    const bool isCurrent = currentIdentity.has_value() && *currentIdentity == entry.identity();
    g.setColour (! row.available ? unavailableAmber : isCurrent ? loadedGreen : juce::Colours::white);
    g.setFont (UiTypography::font (14.0f, Weight::Medium));
    g.drawFittedText (left, box.withWidth (nameWidth), juce::Justification::centredLeft, 1);

    // The right side shows the manufacturer, the short format name and Compatible, Incompatible or
    // Untested.
    const auto state = compatibilityStateFor (entry);
    const auto right = entry.manufacturer + "  -  " + shortFormatName (entry.formatName) +
        (state == CompatibilityState::Compatible            ? "  -  Compatible"
                : state == CompatibilityState::Incompatible ? "  -  Incompatible"
                                                            : "  -  Untested");
    g.setColour (row.available ? juce::Colours::lightgrey : unavailableAmber);
    g.setFont (UiTypography::font (12.0f, Weight::Regular));
    g.drawFittedText (right, box.withTrimmedLeft (nameWidth), juce::Justification::centredRight, 1);
}

void HostedPluginBrowser::resized()
{
    // A 12 px margin; sizes left negative for a very small browser are clamped to zero.
    auto area = getLocalBounds().reduced (12);
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));
    const auto w = area.getWidth();

    titleLabel.setBounds (area.removeFromTop (32));
    area.removeFromTop (8);
    searchEditor.setBounds (area.removeFromTop (32));
    area.removeFromTop (8);
    auto compatibilityRow = area.removeFromTop (30);
    // The compatibility row is split in halves; the format row in thirds, with AU capped at what
    // remains and VST3 taking the rest: w 300 gives 100, 100 and 100.
    allButton.setBounds (compatibilityRow.removeFromLeft (w / 2));
    compatibleButton.setBounds (compatibilityRow);
    area.removeFromTop (8);
    auto formatRow = area.removeFromTop (30);
    anyFormatButton.setBounds (formatRow.removeFromLeft (w / 3));
    auButton.setBounds (formatRow.removeFromLeft (juce::jmin (w / 3, w - w / 3)));
    vst3Button.setBounds (formatRow);
    area.removeFromTop (8);

    // The bottom block is 130 px: load status 22, scan status 28, then two 36 px button rows with
    // 8 px between them.
    auto block = area.removeFromBottom (130);
    loadStatusLabel.setBounds (block.removeFromTop (22));
    scanStatusLabel.setBounds (block.removeFromTop (28));
    // Left buttons take half the width less 4 px, capped at w, and the gap is 8 px capped at what
    // remains: w 300 gives 146, a gap of 8, then 146.
    const auto f = juce::jmin (w, w / 2 - 4);
    const auto gap = juce::jmin (8, w - f);
    auto scanRow = block.removeFromTop (36);
    rescanButton.setBounds (scanRow.removeFromLeft (f));
    scanRow.removeFromLeft (gap);
    resetButton.setBounds (scanRow);
    block.removeFromTop (8);
    auto loadRow = block.removeFromTop (36);
    favouriteButton.setBounds (loadRow.removeFromLeft (f));
    loadRow.removeFromLeft (gap);
    loadButton.setBounds (loadRow);

    // The list gets the space between the filter rows and the bottom block.
    list.setBounds (area);
    // The scan text is shortened again for the label's new width.
    updateScanStatusText();
}

} // namespace audio_quorvelin
