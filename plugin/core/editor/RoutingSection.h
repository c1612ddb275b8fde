#pragma once

#include "core/ProductionPluginPresentation.h"
#include "core/ProductionPluginRuntimeSnapshot.h"
#include "ui/EditorWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace audio_quorvelin
{

class RoutingPanel;

/** The editor's ROUTING section: the signal flow from input through Audio Links to the output,
    the current preset and the Presets button, Rebuild Default, and the buttons offered only
    when needed (Complete or Repair Routing, Remove Device). It shows what a snapshot and the
    routing view say; the buttons call the `on...` functions. Message thread only. */
class RoutingSection : public juce::Component
{
public:
    RoutingSection();

    /** What the section decided for the routing actions of the detail view as well. */
    struct Verdict
    {
        bool editable = false; // a device, a saved plug-in, and audio input stopped
        bool repairAvailable = false; // some Audio Link does not yet reach the plug-in
    };

    /** Brings the signal flow and the buttons up to date from the snapshot and the counts of
        the routing view; lays the section out again when an optional button came or went. */
    Verdict update (const ProductionPluginRuntimeSnapshot& snapshot, const ProductionPluginPresentation& presentation,
        const RoutingPanel& routingView, int hostedInputs, bool mainView);

    /** Back on the main view: the optional buttons show again where they apply. */
    void showOptionalButtons();

    /** The current preset's name, shortened with an ellipsis to fit; empty: none loaded. */
    void setPresetName (const juce::String& name);
    void setPresetCount (bool anyPresets);

    const std::vector<juce::String>& getStaleDeviceUids() const noexcept { return staleDeviceUids; }

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onCompleteRouting, onShowPresets, onRebuildDefault;
    std::function<void (std::vector<juce::String> deviceUids)> onRemoveStaleDevices;

    juce::GroupComponent frame;
    SectionHeader header;
    RoutingSignalFlow signalFlow;
    juce::TextButton completeRoutingButton, presetsButton;
    juce::Label presetNameLabel;
    juce::TextButton removeStaleButton, rebuildDefaultButton;

private:
    void showPresetName();

    juce::String presetName;
    std::vector<juce::String> staleDeviceUids;
};

} // namespace audio_quorvelin
