// The editor's status display: one runtime snapshot and the presentation made from it, shown by
// the status panel (under the editor's own short-lived messages) and handed to each section.
#include "core/editor/FeasibilityPluginEditor.h"

#include "core/ProductionPluginReadiness.h"
#include "core/ProductionPluginStatus.h"
#include "core/editor/BrowserLoadOutcome.h"
#include "ui/EditorPalette.h"
#include "ui/LogicalChannelsPanel.h"

#include <cmath>
#include <set>

namespace audio_quorvelin
{
namespace
{
int busModelChannelCount (const std::vector<HostedPluginBusDescription>& buses)
{
    int total = 0;
    for (const auto& bus : buses)
        total += bus.channelCount();
    return total;
}

int enabledChannelCount (const std::vector<HostedPluginBusTopology>& buses)
{
    int total = 0;
    for (const auto& bus : buses)
        if (bus.enabled)
            total += bus.channelCount;
    return total;
}

/** The status panel's colour for a tone; a receiving panel pulses with the clock. */
juce::Colour toneColour (StatusTone tone, double nowMilliseconds)
{
    switch (tone)
    {
        case StatusTone::attention: return palette::redColour;
        case StatusTone::caution: return palette::amberColour;
        case StatusTone::receiving:
        {
            // The receiving pulse has a 1000 ms period, since sin(now · 0.002 · π) repeats every
            // 1000 ms, so alpha swings between 0.82 and 1.0 once a second. At now = 250 the sine
            // is 1 and alpha is 1.0; at now = 750 it is −1 and alpha is 0.82.
            const auto pulse =
                (float) (0.91 + 0.09 * std::sin (nowMilliseconds * 0.002 * juce::MathConstants<double>::pi));
            return palette::greenColour.withAlpha (pulse);
        }
        case StatusTone::working: return juce::Colours::lightgrey.withAlpha (0.82f);
        // Stopped breaks out of the switch and takes the dimmed red below, as does any value the
        // switch does not return for.
        case StatusTone::stopped: break;
    }
    return palette::redColour.withAlpha (0.78f);
}

// The text, guidance and colour the status panel ends up showing. refreshStatusPanel starts from
// the presentation's values and lets a pending mode change, then the transient feedback, override
// them in turn.
struct Headline
{
    juce::String text, guidance;
    juce::Colour colour;
};
} // namespace

// Stores the presentation's status and guidance as they are at the moment of the action.
// refreshStatusPanel drops the feedback as soon as that pair differs, so the message lasts only
// while the state it reacted to persists, and for at most 6000 ms.
void FeasibilityPluginEditor::setTransientActionFeedback (TransientActionFeedbackKind kind)
{
    const auto presentation = makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false));
    transientFeedbackKind = kind;
    transientFeedbackText = presentation.status + "\n" + presentation.guidance;
    transientFeedbackUntilMilliseconds = juce::Time::getMillisecondCounterHiRes() + 6000.0;
}

void FeasibilityPluginEditor::clearTransientActionFeedback()
{
    // Kind None is what refreshStatusPanel tests; the text and deadline matter only while a kind
    // is set.
    transientFeedbackKind = TransientActionFeedbackKind::None;
    transientFeedbackText = {};
    transientFeedbackUntilMilliseconds = 0.0;
}

juce::String FeasibilityPluginEditor::selectedDeviceDisplayName (const ProductionPluginRuntimeSnapshot& snapshot) const
{
    // Order of choice: first an explicit user choice of no device, then a live inventory match by
    // uid, then an empty uid. Only after these comes the current mode's last-known name marked
    // disconnected, or else a mode-specific unavailable message. A Live device saved as "Mic" but
    // absent from the inventory shows "Mic (disconnected)".
    if (snapshot.noAcquisitionDeviceSelectedByUser)
        return "No Device";
    const auto& project = snapshot.project;
    for (const auto& device : snapshot.acquisition.inventory)
        if (device.uid == project.selectedDeviceUid)
            return device.name;
    if (project.selectedDeviceUid.isEmpty())
        return "No Device";
    if (project.inputSourceMode == InputSourceMode::reampResynth)
        return project.reampSelectedDeviceLastKnownDisplayName.isNotEmpty()
            ? project.reampSelectedDeviceLastKnownDisplayName + " (disconnected)"
            : juce::String ("Selected Re-amp / Re-synth input is unavailable");
    return project.liveSelectedDeviceLastKnownDisplayName.isNotEmpty()
        ? project.liveSelectedDeviceLastKnownDisplayName + " (disconnected)"
        : juce::String ("Saved Input Device is unavailable for Live");
}

void FeasibilityPluginEditor::refreshStatus()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // One snapshot feeds every section in this pass, so the status panel, the input, hosted, MIDI
    // and routing sections, and the browser all show the same moment. The presentation is given
    // the routing workspace's complete path count.
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    refreshInputActivitySemanticLabels (snapshot.project.selectedDeviceUid);
    inputSection.activityIndicators.update (snapshot.acquisition, now);
    const auto presentation =
        makeProductionPluginPresentation (snapshot, { routingWorkspace.routing().getCompletePathCount() });

    refreshStatusPanel (snapshot, presentation, now);
    inputSection.update (snapshot, presentation,
        { selectedDeviceDisplayName (snapshot), deviceChoiceUids, ! bufferChoices.empty(), ! sampleRateChoices.empty(),
            processor.getDevelopmentPhysicalBufferRequest() });
    // The signal flow counts the loaded plug-in's inputs.
    const auto& saved = snapshot.project.hosted.identity;
    // Counts are computed only when a plug-in identity is saved; without one both are 0.
    const auto [ins, outs] = saved.has_value() ? hostedChannelCounts (snapshot) : std::pair<int, int> {};
    const bool hostedLoaded = snapshot.hostedStatus.instanceStatus == HostedPluginInstanceStatus::loaded;
    // Routing is offered the inputs only while the plug-in is loaded. A saved but unloaded plug-in
    // with a stored topology still shows its counts in the hosted section, but gives routing 0
    // inputs.
    const int hostedInputs = saved.has_value() && hostedLoaded ? ins : 0;
    const bool mainView = detailView == DetailView::Main;
    // update returns true when Reload's offer changed; the editor lays out again only in the main
    // view, where that row is shown.
    if (hostedSection.update (snapshot, { hostedInventory, ins, outs, mainView }) && mainView)
        resized();
    rebuildHostedOutputChoices (snapshot);
    midiSection.update (snapshot);
    completeBrowserLoadIfSettled (snapshot);
    const auto routing =
        routingSection.update (snapshot, presentation, routingWorkspace.routing(), hostedInputs, mainView);
    repairRoutingButton.setEnabled (routing.repairAvailable);
    rebuildDefaultRoutingButton.setEnabled (routing.editable);

    // Compared first so that an unchanged report is not set again on every refresh.
    if (diagnosticsView.content.text != presentation.diagnosticsReport)
        diagnosticsView.setText (presentation.diagnosticsReport);
    pluginBrowser.setScanSnapshot (snapshot.scan);
    pluginBrowser.setCurrentIdentity (snapshot.project.hosted.identity);
}

void FeasibilityPluginEditor::refreshStatusPanel (
    const ProductionPluginRuntimeSnapshot& snapshot, const ProductionPluginPresentation& presentation, double now)
{
    const auto phase = snapshot.acquisition.phase;
    // The pending mode-change headline stays eligible only while the acquisition phase is
    // transitional.
    if (! isTransitional (phase))
        pendingModeChangeActive = false;

    // Start button and Auto
    const juce::String description = presentation.acquisitionRunning
        ? "Stop receiving audio from the selected input device. The device and routing configuration will be "
          "retained."
        : "Start the selected input for the current Live or Re-amp / Re-synth mode.";
    startButton.setButtonText (presentation.acquisitionRunning ? "Stop" : "Start");
    startButton.setTitle (presentation.acquisitionRunning ? "Stop Audio Input" : "Start Audio Input");
    startButton.setDescription (description);
    startButton.setTooltip (description);
    // The toggle tracks only the active phase, while the text follows acquisitionRunning.
    // dontSendNotification keeps these display updates from notifying listeners.
    startButton.setToggleState (phase == FeasibilityAcquisitionPhase::active, juce::dontSendNotification);
    startButton.setEnabled (presentation.panel.startEnabled);
    autoToggle.setToggleState (snapshot.project.autoAcquisitionEnabled, juce::dontSendNotification);

    // Headline, guidance and colour, under the editor's own short-lived messages
    const auto& panel = presentation.panel;
    Headline headline { panel.headline, panel.guidance, toneColour (panel.tone, now) };
    // A pending mode change replaces the panel's headline only when the panel says it yields to
    // one.
    if (panel.yieldsToModeChange && pendingModeChangeActive)
        headline = { pendingModeChangeHeadline, pendingModeChangeGuidance, pendingModeChangeColour };

    const auto current = presentation.status + "\n" + presentation.guidance;
    // Feedback ends at its deadline, or earlier when the status and guidance no longer match the
    // pair stored by setTransientActionFeedback.
    if (transientFeedbackKind != TransientActionFeedbackKind::None &&
        (now >= transientFeedbackUntilMilliseconds || transientFeedbackText != current))
        clearTransientActionFeedback();
    // StopAudioInputFirst always wins. The other kinds give way when the presentation's severity
    // is needsAttention, so a real fault is never hidden behind them.
    if (transientFeedbackKind == TransientActionFeedbackKind::StopAudioInputFirst)
        headline = { "Stop Audio Input first", "Stop Audio Input before resetting Audio Health Counters.",
            palette::amberColour };
    else if (transientFeedbackKind != TransientActionFeedbackKind::None &&
        presentation.severity != StatusSeverity::needsAttention)
        headline = transientFeedbackKind == TransientActionFeedbackKind::RoutingUpdateFailed
            ? Headline { "Routing could not be updated", "Stop Audio Input and try again.", palette::redColour }
            : Headline { "Action could not be completed", "Try again. If the problem continues, open Diagnostics.",
                  palette::redColour };

    showStatusTexts (headline.text, headline.guidance);
    headlineLabel.setColour (juce::Label::textColourId, headline.colour);
    // Repaints only on a colour change. For the receiving tone the pulse changes the colour almost
    // every pass, so it repaints then.
    if (statusIndicator.colour != headline.colour)
    {
        statusIndicator.colour = headline.colour;
        statusIndicator.repaint();
    }
    guidanceLabel.setVisible (detailView == DetailView::Main);
    startButton.repaint();
}

std::pair<int, int> FeasibilityPluginEditor::hostedChannelCounts (const ProductionPluginRuntimeSnapshot& snapshot) const
{
    // A stored topology wins even when no instance is loaded, and counts only enabled buses. With
    // no topology, counts need a loaded instance. Each side then falls back on its own to the bus
    // model when the pipeline reports 0 or less. For example, pipeline 0 in and 2 out, with a bus
    // model of one 2-channel input bus, gives {2, 2}.
    const auto& topology = snapshot.project.hosted.topology;
    if (! topology.isEmpty())
        return { enabledChannelCount (topology.inputBuses), enabledChannelCount (topology.outputBuses) };
    if (snapshot.hostedStatus.instanceStatus != HostedPluginInstanceStatus::loaded)
        return { 0, 0 };
    const auto busModel = processor.getHostedBusModel();
    int ins = snapshot.pipeline.inputChannels;
    int outs = snapshot.pipeline.outputChannels;
    if (ins <= 0 && busModel != nullptr)
        ins = busModelChannelCount (busModel->inputBuses);
    if (outs <= 0 && busModel != nullptr)
        outs = busModelChannelCount (busModel->outputBuses);
    return { ins, outs };
}

void FeasibilityPluginEditor::completeBrowserLoadIfSettled (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // The browser's own pending identity says which load it waits for: the editor's record of the
    // saved identity is reset by every scan change and cannot tell.
    const auto& pending = pluginBrowser.getPendingLoad();
    // With no load pending there is nothing to settle.
    if (! pending.has_value())
        return;
    const auto identity = *pending;
    // Pending leaves the browser waiting for a later pass. Each other outcome completes the load
    // once, and only the incompatible outcome passes true as the last argument.
    switch (browserLoadOutcome (snapshot, identity))
    {
        case BrowserLoadOutcome::pending: break;
        case BrowserLoadOutcome::loaded: pluginBrowser.completePendingLoad (identity, true, {}, false); break;
        case BrowserLoadOutcome::failed:
            pluginBrowser.completePendingLoad (identity, false, "The selected plug-in could not be loaded.", false);
            break;
        case BrowserLoadOutcome::incompatible:
            pluginBrowser.completePendingLoad (
                identity, false, "The selected plug-in is not compatible with the current Routing.", true);
            break;
    }
}

} // namespace audio_quorvelin
