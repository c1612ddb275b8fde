/*
 * A section component shows the hosted plug-in in rows: a name row with Browse, a status line with
 * Open/Close beside it, and an optional third row holding Reload and the left and right output
 * lists. The constructor wires each button and list to an optional callback that the owner
 * assigns. The owner calls update with a snapshot and a Context of inventory, channel counts and
 * view. update sets texts and enabled states, and reports whether Reload's offer changed. resized
 * lays out the third row from that offer and from whether the left output list is visible, so
 * update must run before layout reflects a new state.
 */
#include "core/editor/HostedPluginSection.h"
#include "ui/PluralText.h"

#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorSectionLayout.h"
#include "formats/HostedPluginFormatNames.h"
#include "ui/EditorPalette.h"

#include <algorithm>

namespace audio_quorvelin
{
using namespace editor_style;
namespace
{
/** The status line's size, below which the plug-in's name over it is never drawn. */
constexpr float statusTextHeight = 15.0f;
} // namespace

HostedPluginSection::HostedPluginSection()
    : frame ({}, "HOSTED PLUG-IN")
    , header (1, "Hosted Plug-in")
    , openEditorButton ("Open")
    , browseButton (juce::CharPointer_UTF8 ("Browse\xe2\x80\xa6"))
    , reloadButton ("Reload")
{
    // Clicks between the controls reach the editor, as they did before the section had a component.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (frame);
    addAndMakeVisible (header);

    setLabelFont (nameLabel, 18.0f, UiTypography::Weight::SemiBold, palette::purpleColour);
    // A long name may be squeezed to 72% of its width before the label shortens it.
    nameLabel.setMinimumHorizontalScale (0.72f);
    nameLabel.setSizes ({ 18.0f, statusTextHeight, UiTypography::Weight::SemiBold });
    setAccessibility (
        nameLabel, "Loaded Hosted Plug-in", "Loaded hosted plug-in", "Name of the selected Hosted Plug-in.");
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    setAccessibility (openEditorButton, "Hosted plug-in editor action", "Open hosted plug-in editor",
        "Open or close the selected Hosted Plug-in editor.");
    setStyle (openEditorButton, "secondary", true);
    // Each callback is tested before the call, so clicks do nothing until the owner assigns one.
    openEditorButton.onClick = [this] {
        if (onToggleEditor)
            onToggleEditor();
    };
    addAndMakeVisible (openEditorButton);

    setAccessibility (
        browseButton, "Browse hosted plug-ins", "Browse hosted plug-ins", "Open the Hosted Plug-in Browser.");
    setStyle (browseButton, "secondary", true);
    browseButton.onClick = [this] {
        if (onBrowse)
            onBrowse();
    };
    addAndMakeVisible (browseButton);

    setStyle (reloadButton, "secondary", true);
    reloadButton.onClick = [this] {
        if (onReload)
            onReload();
    };
    addAndMakeVisible (reloadButton);

    setStatusLabelFont (statusLabel, statusTextHeight, UiTypography::Weight::Medium, juce::Colours::lightgrey);
    // Set from the top, so that one line sits where it sits centred in the 21-pixel row, and a
    // second line, where the row below is free (see resized), goes under it.
    statusLabel.setJustificationType (juce::Justification::topLeft);
    // The 3-pixel top border sets where the first line sits, as the comment above describes.
    statusLabel.setBorderSize ({ 3, 5, 1, 5 });
    addAndMakeVisible (statusLabel);

    // The side index given here, 0 for left and 1 for right, is the one onOutputChoiceChanged
    // receives.
    configureOutputList (leftOutputList, 0);
    configureOutputList (rightOutputList, 1);
    // Reload and the status label stay above the output lists.
    reloadButton.toFront (false);
    statusLabel.toFront (false);
}

void HostedPluginSection::configureOutputList (juce::ComboBox& list, int side)
{
    const juce::String sideName = side == 0 ? "left" : "right";
    list.setName ("Plug-in output to DAW " + sideName);
    list.setTooltip ("Choose one Plug-in output bus and channel for the " + sideName +
        " DAW output. No summing or downmixing is applied.");
    list.onChange = [this, side] {
        if (onOutputChoiceChanged)
            onOutputChoiceChanged (side);
    };
    // Added hidden. Something outside this section shows the lists, and resized gives them bounds
    // only when the left one is visible.
    addChildComponent (list);
}

std::unique_ptr<juce::AccessibilityHandler> HostedPluginSection::createAccessibilityHandler()
{
    // The controls speak for themselves, as direct members of the editor's tree.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

bool HostedPluginSection::update (const ProductionPluginRuntimeSnapshot& snapshot, const Context& context)
{
    const auto& saved = snapshot.project.hosted.identity;
    const auto& hosted = snapshot.hostedStatus;
    const auto instanceStatus = hosted.instanceStatus;
    const bool loaded = instanceStatus == HostedPluginInstanceStatus::loaded;

    const auto scanStatus = snapshot.scan.status.scanStatus;
    const bool scanBusy =
        scanStatus == HostedPluginScanStatus::scanning || scanStatus == HostedPluginScanStatus::cancelling;
    // Browse is disabled while the input device is held, or while an instance is being created or
    // unloaded.
    const bool browseEnabled = ! holdsInputDevice (snapshot.acquisition.phase) &&
        instanceStatus != HostedPluginInstanceStatus::instantiating &&
        instanceStatus != HostedPluginInstanceStatus::unloading;
    browseButton.setEnabled (browseEnabled);
    // Reload is offered only for a saved identity whose instance is unavailable or failed. It is
    // enabled only if Browse would also be enabled and no scan is running or cancelling.
    const bool offered = saved.has_value() &&
        (instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
            instanceStatus == HostedPluginInstanceStatus::failed);
    const bool reloadChanged = offered != reloadOffered;
    reloadOffered = offered;
    reloadButton.setVisible (context.mainView && reloadOffered);
    // A change in the offer changes the third row, so the section lays itself out here and also
    // returns true so the owner can do the same.
    if (reloadChanged)
        resized();
    reloadButton.setEnabled (browseEnabled && ! scanBusy && reloadOffered);

    const bool editorOpen = hosted.editorStatus == HostedPluginEditorStatus::open;
    openEditorButton.setButtonText (editorOpen ? "Close" : "Open");
    openEditorButton.setTitle (editorOpen ? "Close hosted plug-in editor" : "Open hosted plug-in editor");
    // Open needs a loaded instance and an editor status that hasUsableEditor accepts. The button
    // reads Close whenever the editor is open.
    openEditorButton.setEnabled (loaded && hasUsableEditor (hosted.editorStatus));

    // Without a saved identity the status depends only on whether audio input is active, and the
    // function returns before any channel or inventory text.
    if (! saved.has_value())
    {
        nameLabel.setText ("No hosted plug-in selected", juce::dontSendNotification);
        nameLabel.setColour (juce::Label::textColourId, dimmedLightgrey());
        statusLabel.setText (snapshot.acquisition.phase == FeasibilityAcquisitionPhase::active
                ? "Audio input is active. Load a hosted plug-in for processed stereo output."
                : "Select a plug-in to enable DAW output.",
            juce::dontSendNotification);
        return reloadChanged;
    }

    const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
    // The name row reads name · manufacturer · short format name, with a fallback when the
    // manufacturer is empty.
    const auto manufacturer = saved->manufacturer.isNotEmpty() ? saved->manufacturer : "Unknown manufacturer";
    nameLabel.setText (
        saved->name + dot + manufacturer + dot + shortFormatName (saved->formatName), juce::dontSendNotification);
    nameLabel.setColour (juce::Label::textColourId, palette::purpleColour);

    const int ins = context.inputChannels, outs = context.outputChannels;
    juce::String text;
    // Counts are shown only when at least one side is above 0.
    if (ins > 0 || outs > 0)
        text =
            plural ((std::size_t) ins, " input", " inputs") + dot + plural ((std::size_t) outs, " output", " outputs");
    // The plug-in counts as missing unless some inventory entry has the same identity and is
    // available, so an empty inventory makes it missing. In that case "Unavailable" takes
    // precedence over "Saved".
    const bool savedMissing = std::none_of (context.inventory.begin(), context.inventory.end(),
        [&saved] (const HostedPluginInventoryEntry& entry) { return entry.identity() == *saved && entry.available; });
    if (savedMissing || instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable)
        text << dot << "Unavailable";
    else if (! loaded)
        text << dot << "Saved";
    statusLabel.setText (text, juce::dontSendNotification);
    return reloadChanged;
}

void HostedPluginSection::resized()
{
    using namespace editor_layout;
    const auto row = layOutFrameHeaderAndNameRow (getLocalBounds(), frame, header, browseButton, nameLabel);
    const auto& columns = row.columns;
    const int innerBottom = row.innerBottom;
    const auto browse = row.button;
    const int rowY = row.rowY;
    // Without Reload and the output lists the row under the status is empty, and a long status
    // takes a second line there.
    const bool thirdRowEmpty = ! reloadOffered && ! leftOutputList.isVisible();
    // With the third row empty, the status label extends to the inner bottom so a long status can
    // wrap. Otherwise it is capped at 21 pixels, or less if the frame leaves less room below the
    // 30-pixel name row.
    statusLabel.setBounds (box (columns.innerX, browse.getBottom(), columns.leftWidth,
        thirdRowEmpty ? innerBottom - browse.getBottom() : juce::jmin (innerBottom - rowY - 30, 21)));
    openEditorButton.setBounds (browse.translated (0, browse.getHeight() + 2));

    // The third row starts after the 30-pixel name row, the 21-pixel status row and a 2-pixel gap.
    const int thirdY = rowY + 30 + 21 + 2;
    auto third = box (columns.innerX, thirdY, columns.innerWidth, juce::jmin (innerBottom - thirdY, 30));
    if (reloadOffered)
    {
        reloadButton.setBounds (third.removeFromLeft (76));
        third.removeFromLeft (8);
    }
    else
        reloadButton.setBounds ({});

    if (leftOutputList.isVisible())
    {
        const int available = third.getWidth();
        // Each list is 132 wide when half the row is at least 136. Otherwise it is half the row
        // less 4, passed through clamped. A 300-pixel row gives 132 each; a 200-pixel row gives
        // clamped(96).
        const int listWidth = available / 2 < 136 ? clamped (available / 2 - 4) : 132;
        leftOutputList.setBounds (third.removeFromLeft (juce::jmin (available, listWidth)));
        third.removeFromLeft (8);
        // The right list takes whatever remains after the left list and the 8-pixel gap, if that
        // is less than listWidth.
        rightOutputList.setBounds (third.removeFromLeft (juce::jmin (third.getWidth(), listWidth)));
    }
    else
    {
        leftOutputList.setBounds ({});
        rightOutputList.setBounds ({});
    }
}

} // namespace audio_quorvelin
