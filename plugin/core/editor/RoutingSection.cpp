/*
 * Builds and refreshes the editor's routing panel: a signal-flow diagram, the preset button and
 * name, and the Complete/Repair, Remove Device and Rebuild Default buttons. update derives the
 * flow verdict through flowStateOf from the snapshot's routing facts and the RoutingPanel's path
 * counts, and feeds it to the diagram. It also decides which buttons are enabled and visible and
 * returns a Verdict saying whether routing may be edited or repaired. resized lays out around
 * whichever optional buttons are visible, and update calls it again only when their visibility
 * changed in the main view. presetName keeps the full preset name, which is refitted whenever it
 * or the layout changes.
 */
#include "core/editor/RoutingSection.h"

#include "core/ProductionPluginReadiness.h"
#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorSectionLayout.h"
#include "ui/EditorPalette.h"
#include "ui/RoutingPanel.h"

namespace audio_quorvelin
{
using namespace editor_style;

namespace
{
/** The signal flow's verdict, from the input's side to the output's. */
RoutingSignalFlow::State flowStateOf (bool inputMissing, bool hasOutputPath, int unresolved, bool hostedSaved,
    const RoutingFacts& facts, int totalPaths, int flowComplete, bool directComplete)
{
    using FlowState = RoutingSignalFlow::State;
    // Checks run in priority order: a missing input device masks everything else, then a missing
    // output path, then unresolved routes.
    if (inputMissing)
        return FlowState::InputDeviceUnavailable;
    if (! hasOutputPath)
        return FlowState::OutputSilent;
    if (unresolved > 0)
        return FlowState::RoutingIncomplete;
    // Without a saved hosted plug-in the flow is either complete direct routing or no hosted
    // routing.
    if (! hostedSaved)
        return directComplete ? FlowState::Complete : FlowState::NoHostedRouting;
    // With a hosted plug-in the checks are: no hosted routes, then no physical routes or no paths,
    // then whether every path is complete. Example: 3 hosted routes, 2 physical routes and 6 of 8
    // paths complete give Incomplete; 8 of 8 give Complete.
    return facts.hostedRoutes == 0                     ? FlowState::NoHostedRouting
        : facts.physicalRoutes == 0 || totalPaths == 0 ? FlowState::Disconnected
        : flowComplete == totalPaths                   ? FlowState::Complete
                                                       : FlowState::Incomplete;
}
} // namespace

RoutingSection::RoutingSection()
    : frame ({}, "ROUTING")
    , header (3, "Routing")
    , completeRoutingButton ("Complete Routing")
    , presetsButton (juce::CharPointer_UTF8 ("Presets\xe2\x80\xa6"))
    , removeStaleButton ("Remove Stale Device...")
    , rebuildDefaultButton ("Rebuild Default")
{
    // Clicks between the controls reach the editor, as they did before the section had a component.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (frame);
    addAndMakeVisible (header);
    addAndMakeVisible (signalFlow);

    setStyle (completeRoutingButton, "primary");
    completeRoutingButton.onClick = [this] {
        if (onCompleteRouting)
            onCompleteRouting();
    };
    addAndMakeVisible (completeRoutingButton);

    setAccessibility (presetsButton, "Open Zyk presets", "Zyk Presets",
        "Select, save, overwrite, rename, or delete complete user-level Zyk setup presets.");
    setStyle (presetsButton, "secondary", true);
    presetsButton.onClick = [this] {
        if (onShowPresets)
            onShowPresets();
    };
    addAndMakeVisible (presetsButton);

    setLabelFont (presetNameLabel, 18.0f, UiTypography::Weight::SemiBold, dimmedLightgrey());
    presetNameLabel.setMinimumHorizontalScale (1.0f);
    setAccessibility (
        presetNameLabel, "Current Zyk preset", "Current Zyk preset", "The active user-level Zyk setup preset.");
    presetNameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (presetNameLabel);

    setAccessibility (
        removeStaleButton, {}, "Remove Device", "Remove unavailable devices and their associated Routing connections.");
    setStyle (removeStaleButton, "secondary", true);
    // Passes the stale uids captured by the last update.
    removeStaleButton.onClick = [this] {
        if (onRemoveStaleDevices)
            onRemoveStaleDevices (staleDeviceUids);
    };
    addAndMakeVisible (removeStaleButton);

    setAccessibility (rebuildDefaultButton, "Rebuild default routing", "Rebuild Default Routing",
        "Replace custom Routing with the default connections.");
    setStyle (rebuildDefaultButton, "secondary", true);
    rebuildDefaultButton.onClick = [this] {
        if (onRebuildDefault)
            onRebuildDefault();
    };
    addAndMakeVisible (rebuildDefaultButton);
}

std::unique_ptr<juce::AccessibilityHandler> RoutingSection::createAccessibilityHandler()
{
    // The controls speak for themselves, as direct members of the editor's tree.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

RoutingSection::Verdict RoutingSection::update (const ProductionPluginRuntimeSnapshot& snapshot,
    const ProductionPluginPresentation& presentation, const RoutingPanel& routingView, int hostedInputs, bool mainView)
{
    const auto& project = snapshot.project;
    const auto& saved = project.hosted.identity;
    const auto chosen = chosenDeviceFacts (snapshot);
    const auto facts = countRoutingFacts (project, chosen.device);
    // Direct routing can count as complete only when no hosted plug-in is saved.
    const bool directComplete = ! saved.has_value() && isDirectRoutingComplete (facts);

    // An output path exists when the pipeline's flow mode is not inactive or a hosted plug-in is
    // saved.
    const bool hasOutputPath = snapshot.pipeline.flowMode != FeasibilityAudioFlowMode::inactive || saved.has_value();
    const int totalPaths = routingView.getLogicalPathCount();
    // With no output path nothing is complete, and complete direct routing counts every path as
    // complete; otherwise the panel's count is used. Complete direct routing also zeroes the
    // unresolved count, so flowStateOf cannot report RoutingIncomplete for it.
    const int flowComplete = ! hasOutputPath ? 0 : directComplete ? totalPaths : routingView.getCompletePathCount();
    const int unresolved = directComplete ? 0 : routingView.getUnresolvedRouteCount();
    const auto flowState = flowStateOf (
        chosen.missing, hasOutputPath, unresolved, saved.has_value(), facts, totalPaths, flowComplete, directComplete);

    // The diagram's target count is the hosted plug-in's inputs, 2 for the stereo output, or 0
    // with neither.
    const int targetCount = saved.has_value() ? hostedInputs : hasOutputPath ? 2 : 0;
    const auto liveName = project.liveSelectedDeviceLastKnownDisplayName.trim();
    // The input label is set only while the chosen device is missing: its last known name, or
    // Input device when that name is blank after trimming.
    const juce::String inputLabel = ! chosen.missing ? juce::String()
        : liveName.isNotEmpty()                      ? liveName
                                                     : juce::String ("Input device");
    using Destination = RoutingSignalFlow::Destination;
    const auto destination = saved.has_value() ? Destination::HostedPlugin
        : hasOutputPath                        ? Destination::StereoOutput
                                               : Destination::None;
    const juce::String outputLabel = destination == Destination::HostedPlugin ? saved->name
        : destination == Destination::StereoOutput                            ? juce::String ("Stereo Output")
                                                                              : juce::String ("No hosted processing");
    // When the user picked No Device, zero inputs are shown whatever the active channel count.
    const int inputCount = snapshot.noAcquisitionDeviceSelectedByUser ? 0 : activeInputChannelCount (snapshot);
    signalFlow.setState (
        inputCount, totalPaths, targetCount, flowComplete, flowState, inputLabel, outputLabel, destination);

    Verdict verdict;
    const bool running = presentation.acquisitionRunning;
    // Editing needs a found device, a saved hosted plug-in and stopped acquisition; repair also
    // needs fewer hosted-connected paths than logical paths. Example: 8 paths with 6 connected are
    // repairable while editable.
    verdict.editable = chosen.found() && saved.has_value() && ! running;
    verdict.repairAvailable = totalPaths > routingView.getHostedConnectedLogicalCount() && verdict.editable;
    // Reads Complete Routing until any hosted route exists, then Repair Routing.
    completeRoutingButton.setButtonText (facts.hostedRoutes == 0 ? "Complete Routing" : "Repair Routing");
    // Offered only when the flow is not Complete and repair is available; it is shown only in the
    // main view but enabled in either.
    const bool offered = flowState != RoutingSignalFlow::State::Complete && verdict.repairAvailable;
    completeRoutingButton.setEnabled (offered);
    const bool completeWasVisible = completeRoutingButton.isVisible();
    completeRoutingButton.setVisible (offered && mainView);
    rebuildDefaultButton.setEnabled (verdict.editable);

    // Stale uids are kept for the Remove Device click; that button shows in the main view when any
    // exist and is disabled while acquisition runs.
    staleDeviceUids = routingView.getStaleDeviceUids();
    const bool staleWasVisible = removeStaleButton.isVisible();
    removeStaleButton.setVisible (mainView && ! staleDeviceUids.empty());
    if (! staleDeviceUids.empty())
        removeStaleButton.setButtonText (juce::CharPointer_UTF8 ("Remove Device\xe2\x80\xa6"));
    removeStaleButton.setEnabled (! running);
    // Layout is redone only when an optional button appeared or disappeared in the main view,
    // because resized sizes the header and places Complete/Repair by their visibility.
    if (mainView &&
        (staleWasVisible != removeStaleButton.isVisible() || completeWasVisible != completeRoutingButton.isVisible()))
        resized();
    return verdict;
}

void RoutingSection::showOptionalButtons()
{
    // Shows each optional button by its own state, without the mainView check, then lays out again
    // so they get bounds.
    completeRoutingButton.setVisible (completeRoutingButton.isEnabled());
    removeStaleButton.setVisible (! staleDeviceUids.empty());
    resized();
}

void RoutingSection::setPresetCount (bool anyPresets)
{
    // The preset button is enabled in every case; only its tooltip depends on whether presets
    // exist.
    presetsButton.setEnabled (true);
    presetsButton.setButtonText (juce::CharPointer_UTF8 ("Presets\xe2\x80\xa6"));
    presetsButton.setTooltip (anyPresets ? "Save, open, rename, or delete complete Zyk setup presets."
                                         : "Save the complete current Zyk setup as a named user preset.");
}

void RoutingSection::setPresetName (const juce::String& name)
{
    presetName = name;
    showPresetName();
}

void RoutingSection::showPresetName()
{
    // An empty name shows a dimmed placeholder with its own tooltip.
    if (presetName.isEmpty())
    {
        presetNameLabel.setColour (juce::Label::textColourId, dimmedLightgrey());
        presetNameLabel.setText ("No Preset Loaded", juce::dontSendNotification);
        presetNameLabel.setTooltip ("No user-level Zyk preset is currently active.");
        return;
    }
    presetNameLabel.setColour (juce::Label::textColourId, palette::purpleColour);
    const auto font = UiTypography::font (18.0f, UiTypography::Weight::SemiBold);
    const float width = (float) presetNameLabel.getWidth();
    auto shown = presetName;
    // Before layout the label's width is 0 and the full name is set. Otherwise characters are
    // dropped from the end until the name plus ellipsis fits; if none fits, only the ellipsis
    // remains. The tooltip keeps the full name.
    if (width > 0.0f && font.getStringWidthFloat (presetName) > width)
    {
        const juce::String ellipsis = juce::CharPointer_UTF8 ("\xe2\x80\xa6");
        auto name = presetName;
        while (name.isNotEmpty() && font.getStringWidthFloat (name + ellipsis) > width)
            name = name.dropLastCharacters (1);
        shown = name + ellipsis;
    }
    presetNameLabel.setText (shown, juce::dontSendNotification);
    presetNameLabel.setTooltip (presetName);
}

void RoutingSection::resized()
{
    using namespace editor_layout;
    const auto band = getLocalBounds();
    const auto columns = columnsOf (band);
    frame.setBounds (band);
    // k is the height inside the frame's vertical margins; the header takes up to 27 px of it, all
    // 27 when k is 152.
    const int k = clamped (band.getHeight() - 18);
    const int headerHeight = juce::jmin (k, 27);
    const int top = band.getY() + 9;

    const bool staleShown = removeStaleButton.isVisible();
    // While Remove Device shows, it is centred on the header's row in the right column and the
    // header narrows to the left column.
    if (staleShown)
        removeStaleButton.setBounds (columns.rightX, top - (30 - headerHeight) / 2, rightColumnWidth, 30);
    else
        removeStaleButton.setBounds ({});
    header.setBounds (box (columns.innerX, top, staleShown ? columns.leftWidth : columns.innerWidth, headerHeight));

    const int presetsY = top + headerHeight + 3;
    const int presetsHeight = juce::jmin (k - headerHeight - 3, 30);
    presetsButton.setBounds (box (columns.rightX, presetsY, rightColumnWidth, presetsHeight));
    presetNameLabel.setBounds (box (columns.innerX, presetsY + (presetsHeight - 25) / 2, columns.leftWidth, 25));

    // The bottom row takes up to 26 px at the foot of k; Rebuild Default is 30 px tall and centred
    // on it, and Complete/Repair is right-aligned in the left column, at most 142 px wide.
    const int bottomHeight = juce::jmin (clamped (k - headerHeight - 3 - presetsHeight - 3), 26);
    const int bottomY = top + k - bottomHeight;
    rebuildDefaultButton.setBounds (columns.rightX, bottomY + (bottomHeight - 30) / 2, rightColumnWidth, 30);
    if (completeRoutingButton.isVisible())
    {
        const int width = juce::jmin (142, columns.leftWidth);
        completeRoutingButton.setBounds (
            box (columns.innerX + columns.leftWidth - width, bottomY, width, bottomHeight));
    }
    else
        completeRoutingButton.setBounds ({});

    // Refitted here because the label's width may have changed.
    showPresetName();

    const int presetsBottom = presetsY + presetsHeight;
    const int flowLimit = bottomY - 3;
    // The signal flow starts up to 6 px below the 3 px gap under the preset row and ends 3 px
    // above the bottom row.
    const int flowY = presetsBottom + 3 + juce::jmin (clamped (flowLimit - presetsBottom - 3), 6);
    signalFlow.setBounds (box (columns.innerX, flowY, columns.innerWidth, flowLimit - flowY));
}

} // namespace audio_quorvelin
