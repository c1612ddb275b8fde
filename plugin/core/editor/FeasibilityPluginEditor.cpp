// The editor's shell: how it is built and torn down, its views, painting and keys.
#include "core/editor/FeasibilityPluginEditor.h"

#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorIcon.h"
#include "ui/EditorPalette.h"
#include "ui/LogicalChannelsPanel.h"
#include "ui/UiTypography.h"

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;

using namespace editor_style;
} // namespace

// Builds every control before anything is laid out. The look and feel is set first, so children
// draw with it, and each section's callbacks are wired to editor methods. The detail panels and
// overlays are added hidden. showDetail (Main) settles visibility and size before the choice lists
// and status are filled, and the 10 Hz timer starts last.
FeasibilityPluginEditor::FeasibilityPluginEditor (
    FeasibilityPluginProcessor& processorToUse, UserInterfacePreferences* preferencesToUse)
    : juce::AudioProcessorEditor (processorToUse)
    , processor (processorToUse)
    , preferences (preferencesToUse != nullptr ? preferencesToUse : &UserInterfacePreferences::instance())
    , popupMenus (*this, lookAndFeel)
    , titleLabel ({}, "Zyk Quorvelin")
    , supportButton ("Support")
    , startButton ("Start")
    , autoToggle ("Auto")
    , backButton ("Back")
    , copyButton ("Copy")
    , exportButton (juce::CharPointer_UTF8 ("Export\xe2\x80\xa6"))
    , repairRoutingButton ("Repair Routing")
    , rebuildDefaultRoutingButton ("Rebuild Default Routing...")
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    // Decoded once here; paint skips the icon when the image is invalid.
    productIcon = decodeEditorIcon();

    configureHeaderAndStatusControls();
    connectInputDeviceSection();
    hostedSection.onBrowse = [this] { browseHostedProcessors(); };
    hostedSection.onToggleEditor = [this] { toggleHostedEditor(); };
    hostedSection.onReload = [this] { retryHostedProcessor(); };
    hostedSection.onOutputChoiceChanged = [this] (int side) { hostedOutputChoiceChanged (side); };
    addAndMakeVisible (hostedSection);
    midiSection.onChoiceChanged = [this] { midiChoiceChanged(); };
    midiSection.onShowMenu = [this] { showMidiMenu(); };
    addAndMakeVisible (midiSection);
    routingSection.signalFlow.onOpenTarget = [this] (RoutingSignalFlow::Target target) { openRoutingTarget (target); };
    routingSection.onCompleteRouting = [this] { repairRouting(); };
    routingSection.onShowPresets = [this] { showRoutingPresetMenu(); };
    routingSection.onRemoveStaleDevices = [this] (std::vector<juce::String> uids) {
        removeStaleDevicesWithConfirmation (std::move (uids));
    };
    routingSection.onRebuildDefault = [this] { rebuildDefaultRoutingWithConfirmation(); };
    addAndMakeVisible (routingSection);
    // Must run before installPanelCallbacks, which copies backButton.onClick into the browser's
    // onDismiss; copied any earlier, the browser would get an empty function.
    configureDetailControls();

    // These stay hidden until showDetail shows one of them.
    addChildComponent (pluginBrowser);
    addChildComponent (routingWorkspace);
    addChildComponent (diagnosticsView);
    installPanelCallbacks();
    // The overlays are added after the panels, so they sit above them.
    addChildComponent (presetMenuOverlay);
    addChildComponent (confirmationOverlay);

    setResizable (false, false);
    // Width and height are both pinned; applyEditorHeight later moves the height limits.
    setResizeLimits (editorWidth, editorHeight, editorWidth, editorHeight);
    showDetail (DetailView::Main);

    rebuildDeviceChoices();
    rebuildSampleRateChoices();
    rebuildBufferChoices();
    rebuildHostedProcessorChoices();
    rebuildMidiOutputChoices();
    // The presets folder may still be opening: its presets are listed as soon as it is open.
    processor.addRoutingPresetListListener (this);
    refreshRoutingPresetButton();
    refreshRoutingPresentation();
    refreshStatus();

    startTimerHz (10);
}

// Stops the timer first, so no tick runs during teardown. Then unregisters from the preset list,
// so the processor never calls a destroyed editor.
FeasibilityPluginEditor::~FeasibilityPluginEditor()
{
    stopTimer();
    processor.removeRoutingPresetListListener (this);
    // An open menu would outlive the look-and-feel it draws with: close it first.
    popupMenus.dismiss();
    processor.closeHostedProcessorEditorFromUser();
    // Cleared last, so no child still points at the look-and-feel member when it is destroyed.
    setLookAndFeel (nullptr);
}

void FeasibilityPluginEditor::configureHeaderAndStatusControls()
{
    setLabelFont (titleLabel, 21.0f, Weight::SemiBold, palette::purpleColour);
    addAndMakeVisible (titleLabel);
    setStyle (supportButton, "secondary", true);
    supportButton.onClick = [this] { showSupportMenu(); };
    addAndMakeVisible (supportButton);

    statusFrame.setText ({});
    // The status frame and labels let clicks pass through to the editor, whose mouseDown takes
    // keyboard focus.
    statusFrame.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusFrame);
    statusIndicator.setName ("Input status indicator");
    statusIndicator.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (statusIndicator);
    // The headline and guidance take their preferred size and weight from the shared status sizes.
    setStatusLabelFont (
        headlineLabel, statusHeadlineSizes.preferredHeight, statusHeadlineSizes.weight, juce::Colours::white);
    headlineLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (headlineLabel);
    setStatusLabelFont (
        guidanceLabel, statusGuidanceSizes.preferredHeight, statusGuidanceSizes.weight, juce::Colours::lightgrey);
    guidanceLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (guidanceLabel);
    const juce::String startDescription = "Start the selected input for the current Live or Re-amp / Re-synth mode.";
    setAccessibility (startButton, "Input activation action", "Start Audio Input", startDescription);
    startButton.setTooltip (startDescription);
    setStyle (startButton, "secondary", true);
    startButton.onClick = [this] { startOrStopAudioInput(); };
    addAndMakeVisible (startButton);
    setAccessibility (autoToggle, "Automatic audio input acquisition", "Auto",
        "Automatically start the selected input for the current Live or Re-amp / Re-synth mode when the project is "
        "ready.");
    autoToggle.onClick = [this] { autoAcquisitionToggled(); };
    addAndMakeVisible (autoToggle);
}

void FeasibilityPluginEditor::connectInputDeviceSection()
{
    inputSection.onToggleLabels = [this] { toggleInputActivityLabels(); };
    inputSection.onAssignChannelLabel = [this] (int channel) { assignInputChannelLabel (channel); };
    inputSection.onModeChosen = [this] (InputSourceMode mode) { selectInputSourceModeFromUser (mode); };
    inputSection.onDeviceChoiceChanged = [this] { deviceChoiceChanged(); };
    inputSection.onShowDeviceMenu = [this] { showDeviceMenu(); };
    inputSection.onBufferChoiceChanged = [this] { bufferChoiceChanged(); };
    inputSection.onSampleRateChoiceChanged = [this] { sampleRateChoiceChanged(); };
    inputSection.onShowFormatMenu = [this] { showFormatMenu(); };
    addAndMakeVisible (inputSection);
}

void FeasibilityPluginEditor::configureDetailControls()
{
    backButton.onClick = [this] { returnToMainView(); };
    addChildComponent (backButton);

    detailTitleLabel.setFont (UiTypography::font (18.0f, Weight::SemiBold));
    detailTitleLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (detailTitleLabel);

    const juce::String copyDescription = "Copy the support-safe diagnostics report to the clipboard.";
    setAccessibility (copyButton, "Copy diagnostics", "Copy", copyDescription);
    copyButton.setTooltip (copyDescription);
    setStyle (copyButton, "secondary");
    copyButton.onClick = [this] { copyDiagnostics(); };
    addChildComponent (copyButton);

    const juce::String exportDescription = "Save the support-safe diagnostics report as a plain-text file.";
    setAccessibility (
        exportButton, "Export diagnostics", juce::CharPointer_UTF8 ("Export\xe2\x80\xa6"), exportDescription);
    exportButton.setTooltip (exportDescription);
    setStyle (exportButton, "secondary");
    exportButton.onClick = [this] { beginDiagnosticsExport(); };
    addChildComponent (exportButton);

    setStyle (repairRoutingButton, "primary");
    repairRoutingButton.setTooltip (
        "Add compatible missing Audio Link to Plug-in Input connections without replacing existing valid Routing.");
    repairRoutingButton.onClick = [this] { repairRouting(); };
    addChildComponent (repairRoutingButton);

    setStyle (rebuildDefaultRoutingButton, "secondary");
    rebuildDefaultRoutingButton.setTooltip ("Replace custom Routing with the default connections.");
    rebuildDefaultRoutingButton.onClick = [this] { rebuildDefaultRoutingWithConfirmation(); };
    addChildComponent (rebuildDefaultRoutingButton);
}

// Audio Link and Routing panel edits share the applyRoutingEditFromPanel path. Every stale-device
// removal, single or several, goes through the confirmation.
void FeasibilityPluginEditor::installPanelCallbacks()
{
    pluginBrowser.onLoad = [this] (const HostedPluginIdentity& identity) {
        return loadHostedProcessorFromBrowser (identity);
    };
    pluginBrowser.onClear = [this] { return clearHostedProcessorFromUser(); };
    pluginBrowser.onRescan = [this] { rescanHostedProcessors(); };
    pluginBrowser.onReset = [this] { resetHostedProcessorListWithConfirmation(); };
    pluginBrowser.onDismiss = backButton.onClick;

    auto& audioLinks = routingWorkspace.logicalChannels();
    audioLinks.onAdd = [this] (juce::String name, bool enabled, std::optional<juce::String> role) {
        addLogicalChannelFromPanel (std::move (name), enabled, std::move (role));
    };
    audioLinks.onEdit = [this] (const RoutingEditVariant& edit) { applyRoutingEditFromPanel (edit); };
    audioLinks.onConfirm = [this] (juce::String title, juce::String message, std::function<void (bool)> completion) {
        confirmAudioLinkRemoval (std::move (title), std::move (message), std::move (completion));
    };

    auto& routing = routingWorkspace.routing();
    routing.onEdit = [this] (const RoutingEditVariant& edit) { applyRoutingEditFromPanel (edit); };
    routing.onRemoveStaleDevice = [this] (const juce::String& uid) { removeStaleDevicesWithConfirmation ({ uid }); };
    routing.onRemoveStaleDevices = [this] (const std::vector<juce::String>& uids) {
        removeStaleDevicesWithConfirmation (uids);
    };
    routing.onClearUnresolved = [this] { clearUnresolvedRoutingWithConfirmation(); };
}

// Switches between the main view and one detail view, remembering the focused control on leaving
// Main and handing focus back on return.
void FeasibilityPluginEditor::showDetail (DetailView view)
{
    // Focus is recorded only when leaving Main, so moving between detail views keeps the first
    // remembered control; a control outside this editor is not kept.
    if (detailView == DetailView::Main && view != DetailView::Main)
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focusToRestore = (focused != nullptr && (focused == this || isParentOf (focused))) ? focused : nullptr;
    }
    const bool wasDetail = detailView != DetailView::Main;
    detailView = view;
    const bool main = view == DetailView::Main;

    for (juce::Component* component : std::initializer_list<juce::Component*> { &inputSection.frame,
             &inputSection.header, &inputSection.activityIndicators, &inputSection.activityLabelsButton,
             &inputSection.sourceModeFrame, &inputSection.directButton, &inputSection.reampButton,
             &inputSection.deviceNameLabel, &inputSection.selectDeviceButton, &startButton, &inputSection.channelsLabel,
             &inputSection.settingsButton, &hostedSection, &midiSection, &routingSection, &statusFrame,
             &statusIndicator, &headlineLabel, &guidanceLabel })
        component->setVisible (main);
    // The eight channel label rows show on Main only while the labels are expanded.
    for (int channel = 0; channel < 8; ++channel)
    {
        inputSection.channelLabelLabels[(size_t) channel].setVisible (main && inputSection.labelsExpanded);
        inputSection.channelLabelCombos[(size_t) channel].setVisible (main && inputSection.labelsExpanded);
    }
    // Any open drop-down list closes on every switch.
    inputSection.deviceList.setVisible (false);
    midiSection.list.setVisible (false);

    if (main)
    {
        // Rebuilt before the height is chosen, since the height follows the left output list's
        // visibility.
        rebuildHostedOutputChoices (processor.getProductionRuntimeSnapshot (false));
        updateInputActivityLabelConfigurationVisibility();
        routingSection.showOptionalButtons();
        hostedSection.reloadButton.setVisible (hostedSection.isReloadOffered());
    }
    else
    {
        hostedSection.leftOutputList.setVisible (false);
        hostedSection.rightOutputList.setVisible (false);
    }

    backButton.setVisible (! main);
    detailTitleLabel.setVisible (! main);
    copyButton.setVisible (view == DetailView::Diagnostics);
    exportButton.setVisible (view == DetailView::Diagnostics);
    repairRoutingButton.setVisible (view == DetailView::RoutingWorkspace);
    rebuildDefaultRoutingButton.setVisible (view == DetailView::RoutingWorkspace);
    pluginBrowser.setVisible (view == DetailView::PluginBrowser);
    routingWorkspace.setVisible (view == DetailView::RoutingWorkspace);
    diagnosticsView.setVisible (view == DetailView::Diagnostics);
    // `active` is cleared on leaving Diagnostics, so the next visit lays the view out again.
    if (view != DetailView::Diagnostics)
        diagnosticsView.active = false;
    detailTitleLabel.setText (view == DetailView::Diagnostics ? "Diagnostics"
            : view == DetailView::PluginBrowser               ? "Hosted Plug-in Browser"
            : view == DetailView::RoutingWorkspace            ? "Routing Editor"
                                                              : juce::String(),
        juce::dontSendNotification);

    // The taller height applies only while the left output list shows; detail views always hide
    // it.
    applyEditorHeight (hostedSection.leftOutputList.isVisible() ? editorHeightWithOutputLists : editorHeight);

    if (view == DetailView::Diagnostics)
    {
        if (! diagnosticsView.active)
        {
            diagnosticsView.active = true;
            diagnosticsView.resized();
        }
        // Focus moves only while the editor is on screen.
        if (isShowing())
            diagnosticsView.grabKeyboardFocus();
    }
    else if (main && wasDetail && isShowing())
    {
        // Falls back to the editor itself when the remembered control has gone, is hidden or is
        // disabled; the pointer is cleared either way.
        auto* restore = focusToRestore.get();
        if (restore != nullptr && restore->isShowing() && restore->isEnabled())
            restore->grabKeyboardFocus();
        else
            grabKeyboardFocus();
        focusToRestore = nullptr;
    }
    repaint();
}

// Pins the limits to exactly this height. When the size already matches, setSize would not lay out
// again, so resized runs directly to apply changed visibility.
void FeasibilityPluginEditor::applyEditorHeight (int height)
{
    setResizeLimits (editorWidth, height, editorWidth, height);
    if (getWidth() == editorWidth && getHeight() == height)
        resized();
    else
        setSize (editorWidth, height);
}

// Escape closes only the topmost item, in order: confirmation (as declined), preset menu, popup
// menu, then a detail view. Every Escape is consumed, even with nothing to close; other keys pass
// on.
bool FeasibilityPluginEditor::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    if (confirmationOverlay.isVisible())
        confirmationOverlay.resolve (false);
    else if (presetMenuOverlay.isVisible())
        presetMenuOverlay.resolve (PresetMenuOverlay::Action::Close, {});
    else if (popupMenus.isMenuOpen())
        popupMenus.dismiss();
    else if (detailView != DetailView::Main)
        showDetail (DetailView::Main);
    return true;
}

// Taking focus on a click lets the editor receive Escape.
void FeasibilityPluginEditor::mouseDown (const juce::MouseEvent&) { grabKeyboardFocus(); }

void FeasibilityPluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette::backgroundColour);
    // The icon box sits at (15, 15) and is 44 by 52 less 2, shrunk for a smaller editor: an editor
    // 60 wide gives a width of min (32, 44) - 2 = 30.
    const int width = juce::jmin (getWidth() - 28, 44) - 2;
    const int height = juce::jmin (getHeight() - 28, 52) - 2;
    // onlyReduceInSize keeps a small image at its own size instead of scaling it up; a box of zero
    // or less draws nothing.
    if (productIcon.isValid() && width > 0 && height > 0)
        g.drawImage (productIcon, juce::Rectangle<int> (15, 15, width, height).toFloat(),
            juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

// Every editor menu goes through popupMenus, which the destructor and Escape can dismiss.
void FeasibilityPluginEditor::showEditorPopupMenu (
    juce::PopupMenu& menu, juce::Component& target, std::function<void (int)> onResult)
{
    popupMenus.show (menu, target, std::move (onResult));
}

} // namespace audio_quorvelin
