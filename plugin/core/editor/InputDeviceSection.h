#pragma once

#include "core/ProductionPluginPresentation.h"
#include "core/ProductionPluginRuntimeSnapshot.h"
#include "ui/EditorWidgets.h"
#include "ui/FittingLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace audio_quorvelin
{

/** The editor's INPUT DEVICE section: the input mode (Direct or Re-amp / Re-synth), the chosen
    device with its channels, rate and buffer, the activity lamps with their channel labels,
    and the buttons that offer devices and formats. It shows what a snapshot says; the controls
    call the `on...` functions, which the editor connects. Message thread only. */
class InputDeviceSection : public juce::Component
{
public:
    InputDeviceSection();

    /** What the section shows beside the snapshot. */
    struct Context
    {
        juce::String deviceDisplayName; // the chosen device's name, or why there is none
        const std::vector<juce::String>& deviceChoiceUids; // the device list's entries; the first is No Device
        bool hasBufferChoices = false;
        bool hasSampleRateChoices = false;
        int requestedBufferSize = 0; // frames, shown until the device reports its own
    };

    /** Brings the mode, the device row and what may be changed up to date. */
    void update (const ProductionPluginRuntimeSnapshot& snapshot, const ProductionPluginPresentation& presentation,
        const Context& context);

    /** Whether the channel-label grid replaces the device row; the owner lays the section out. */
    bool labelsExpanded = false;

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onToggleLabels, onDeviceChoiceChanged, onShowDeviceMenu, onBufferChoiceChanged,
        onSampleRateChoiceChanged, onShowFormatMenu;
    std::function<void (int channel)> onAssignChannelLabel;
    std::function<void (InputSourceMode)> onModeChosen;

    juce::GroupComponent frame;
    SectionHeader header;
    InputActivityIndicators activityIndicators;
    InputActivityConfigurationButton activityLabelsButton;
    std::array<juce::Label, 8> channelLabelLabels;
    std::array<juce::ComboBox, 8> channelLabelCombos;
    SourceModeSelectorFrame sourceModeFrame;
    juce::TextButton directButton, reampButton;
    juce::ComboBox deviceList; // never shown: the menu of selectDeviceButton offers its items
    juce::Label deviceNameLabel;
    juce::TextButton selectDeviceButton;
    FittingLabel channelsLabel;
    juce::ComboBox bufferList, sampleRateList; // never shown: the menu of settingsButton offers them
    juce::TextButton settingsButton;

private:
    void configureChannelLabels();
    void configureModeButtons();
    void layOutDeviceRowOrLabelGrid (juce::Rectangle<int> band, juce::Rectangle<int> headerBox);
};

} // namespace audio_quorvelin
