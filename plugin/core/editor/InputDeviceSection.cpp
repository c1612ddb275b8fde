/*
 * Builds and refreshes the editor's input-device panel. The constructor creates the children and
 * wires each control to its on... callback through call. update rewrites the mode toggles, device
 * row texts, colours and enablement from a runtime snapshot, a presentation and a Context, without
 * sending notifications. resized places the frame, header, lamps and mode segments, then
 * layOutDeviceRowOrLabelGrid chooses between the device row and an eight-channel label grid
 * according to labelsExpanded. The device, buffer and sample-rate combo boxes stay invisible with
 * empty bounds, and the Select and Settings buttons call onShowDeviceMenu and onShowFormatMenu
 * instead.
 */
#include "core/editor/InputDeviceSection.h"
#include "ui/PluralText.h"

#include "core/ProductionPluginReadiness.h"
#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorSectionLayout.h"
#include "state/UserInterfacePreferences.h"
#include "ui/EditorPalette.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{
using namespace editor_style;

namespace
{
// Radio group id shared by directButton and reampButton, so JUCE switches one off whenever the
// other is switched on.
constexpr int sourceModeRadioGroup = 0x5a51;

/** Calls `function` when it is set. */
template <typename Function, typename... Args>
void call (const Function& function, Args... args)
{
    // An empty std::function is skipped, so a callback the editor has not connected turns a click
    // or change into nothing instead of throwing std::bad_function_call.
    if (function)
        function (args...);
}
} // namespace

InputDeviceSection::InputDeviceSection()
    : frame ({}, "INPUT DEVICE")
    , header (0, "Input Device")
    , directButton ("Direct")
    , reampButton ("Re-amp / Re-synth")
    , selectDeviceButton (juce::CharPointer_UTF8 ("Select\xe2\x80\xa6"))
    , settingsButton ("Settings")
{
    // Clicks between the controls reach the editor, as they did before the section had a component.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (frame);
    header.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (header);
    addAndMakeVisible (activityIndicators);
    activityLabelsButton.setEnabled (false);
    activityLabelsButton.onClick = [this] { call (onToggleLabels); };
    addAndMakeVisible (activityLabelsButton);
    // These run after the frame and header are added, so their children come later in the child
    // order and are drawn above the frame.
    configureChannelLabels();
    configureModeButtons();

    setAccessibility (deviceList, "Input device", "Input device selection",
        "Choose an input device, or choose No Device to release hardware while preserving saved routing.");
    deviceList.setTextWhenNothingSelected ("No Device");
    deviceList.onChange = [this] { call (onDeviceChoiceChanged); };
    // addChildComponent keeps the list invisible; it only holds the choices and reports a pick
    // through onDeviceChoiceChanged.
    addChildComponent (deviceList);

    setLabelFont (deviceNameLabel, 18.0f, UiTypography::Weight::SemiBold, palette::purpleColour);
    setAccessibility (deviceNameLabel, {}, "Selected Input Device", "Name of the selected Input Device.");
    deviceNameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (deviceNameLabel);

    setAccessibility (selectDeviceButton, "Select input device", "Select input device",
        "Choose an input device, or No Device to release hardware while preserving routing.");
    setStyle (selectDeviceButton, "secondary", true);
    selectDeviceButton.onClick = [this] { call (onShowDeviceMenu); };
    addAndMakeVisible (selectDeviceButton);

    setStatusLabelFont (channelsLabel, 15.0f, UiTypography::Weight::Medium, juce::Colours::lightgrey);
    addAndMakeVisible (channelsLabel);

    setAccessibility (bufferList, "Input Device buffer request", "Input Device buffer size",
        "Select the buffer used by the Input Device. This is independent of the DAW buffer.");
    bufferList.onChange = [this] { call (onBufferChoiceChanged); };
    addChildComponent (bufferList);
    setAccessibility (sampleRateList, "Input Device sample-rate request", "Input Device sample rate",
        "Choose the sample rate used by the Input Device. This is independent of the DAW rate.");
    sampleRateList.onChange = [this] { call (onSampleRateChoiceChanged); };
    addChildComponent (sampleRateList);

    setAccessibility (settingsButton, "Select Input Device format", "Select Input Device sample rate and buffer size",
        "Choose the sample rate and buffer used by the Input Device. These are independent of the DAW settings.");
    setStyle (settingsButton, "secondary", true);
    settingsButton.onClick = [this] { call (onShowFormatMenu); };
    addAndMakeVisible (settingsButton);
}

void InputDeviceSection::configureChannelLabels()
{
    // Each of the eight combos lists every default semantic label, with item id equal to the
    // label's index plus one; channel n starts on id n+1, so channel 1 selects the first default
    // label and channel 8 the eighth.
    const auto defaults = defaultInputActivitySemanticLabels();
    for (int channel = 0; channel < 8; ++channel)
    {
        auto& label = channelLabelLabels[(size_t) channel];
        label.setText ("Ch " + juce::String (channel + 1), juce::dontSendNotification);
        setLabelFont (label, 10.0f, UiTypography::Weight::Regular, juce::Colours::lightgrey.withAlpha (0.82f));
        // Added invisible; layOutDeviceRowOrLabelGrid gives the labels and combos bounds only in
        // the expanded grid.
        addChildComponent (label);

        auto& combo = channelLabelCombos[(size_t) channel];
        const auto comboName = "Input channel " + juce::String (channel + 1) + " display label";
        setAccessibility (combo, comboName, comboName, "Choose the display label for this physical input channel.");
        for (int item = 0; item < (int) defaults.size(); ++item)
            combo.addItem (juce::String (defaults[(size_t) item]), item + 1);
        combo.setSelectedId (channel + 1, juce::dontSendNotification);
        // channel is captured by value, so each combo reports its own 0-based index.
        combo.onChange = [this, channel] { call (onAssignChannelLabel, channel); };
        addChildComponent (combo);
    }
}

void InputDeviceSection::configureModeButtons()
{
    setAccessibility (sourceModeFrame, "Input source mode selector", "Input source mode",
        "Choose Live or Re-amp / Re-synth input mode.");
    sourceModeFrame.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (sourceModeFrame);
    for (auto* button : { &directButton, &reampButton })
    {
        button->setClickingTogglesState (true);
        button->setRadioGroupId (sourceModeRadioGroup, juce::dontSendNotification);
        setStyle (*button, "sourceModeSegment");
        addAndMakeVisible (*button);
    }
    setAccessibility (directButton, "Live input source mode", "Direct",
        "Select compatible Core Audio hardware with at least six input channels.");
    directButton.onClick = [this] {
        // The radio group switches the other button off with a notification, which also runs that
        // button's onClick; checking the toggle state lets only the button that is now on report
        // its mode.
        if (directButton.getToggleState())
            call (onModeChosen, InputSourceMode::live);
    };
    setAccessibility (reampButton, "Reamp or Resynth input source mode", "Re-amp / Re-synth",
        "Select a Core Audio input device with at least eight usable input channels.");
    reampButton.onClick = [this] {
        if (reampButton.getToggleState())
            call (onModeChosen, InputSourceMode::reampResynth);
    };
}

std::unique_ptr<juce::AccessibilityHandler> InputDeviceSection::createAccessibilityHandler()
{
    // The controls speak for themselves, as direct members of the editor's tree.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

void InputDeviceSection::update (const ProductionPluginRuntimeSnapshot& snapshot,
    const ProductionPluginPresentation& presentation, const Context& context)
{
    const auto& acquisition = snapshot.acquisition;
    const auto chosen = chosenDeviceFacts (snapshot);
    const bool live = snapshot.project.inputSourceMode == InputSourceMode::live;
    // Set without notification, so refreshing from the snapshot never runs onClick and so never
    // calls onModeChosen back.
    directButton.setToggleState (live, juce::dontSendNotification);
    reampButton.setToggleState (! live, juce::dontSendNotification);

    // Device row
    deviceNameLabel.setText (context.deviceDisplayName, juce::dontSendNotification);
    // Purple when the chosen device is found, red when it is known but unavailable, dimmed grey in
    // any other case.
    deviceNameLabel.setColour (juce::Label::textColourId,
        chosen.found()           ? palette::purpleColour
            : chosen.unavailable ? palette::redColour
                                 : dimmedLightgrey());
    if (chosen.found())
    {
        const auto& format = acquisition.activeFormat;
        // The running format's rate wins; without one the device's own current rate is used. For
        // 48000 the text gains 48.0 kHz, one decimal after dividing by 1000; a rate of 0 or less
        // adds nothing.
        const double rate = format.has_value() ? format->sampleRate : chosen.device->currentSampleRate;
        auto text = plural ((std::size_t) activeInputChannelCount (snapshot), " input", " inputs");
        const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
        if (rate > 0.0)
            text << dot << juce::String (rate / 1000.0, 1) << " kHz";
        // A buffer size from the active format wins only when positive; otherwise the requested
        // size from Context is shown, and nothing is shown when that is 0 too.
        const int buffer =
            format.has_value() && format->bufferSize > 0 ? format->bufferSize : context.requestedBufferSize;
        if (buffer > 0)
            text << dot << juce::String (buffer) << " frames";
        channelsLabel.setText (text, juce::dontSendNotification);
    }
    else if (chosen.unavailable)
        channelsLabel.setText (
            live ? "Reconnect the device to use Live input." : "Reconnect the selected input device.",
            juce::dontSendNotification);
    else
        channelsLabel.setText (
            live ? "No compatible Live input selected" : "No compatible Re-amp / Re-synth input selected",
            juce::dontSendNotification);
    settingsButton.setButtonText ("Settings");

    // What may be changed
    const bool running = presentation.acquisitionRunning;
    const auto& uids = context.deviceChoiceUids;
    // The first uid is No Device, so an empty list disables both the list and Select; Select is
    // also disabled while acquisition runs.
    deviceList.setEnabled (! uids.empty());
    selectDeviceButton.setEnabled (! uids.empty() && ! running);
    selectDeviceButton.setWantsKeyboardFocus (true);
    // The mode cannot be changed while the acquisition phase is transitional.
    directButton.setEnabled (! isTransitional (acquisition.phase));
    reampButton.setEnabled (! isTransitional (acquisition.phase));
    // Only when the presentation says acquisition can start: from index 1, skipping No Device,
    // each choice whose uid appears in the acquisition inventory has its item enabled, item ids
    // being taken as index plus one.
    if (presentation.canStart)
        for (size_t index = 1; index < uids.size(); ++index)
        {
            const auto& uid = uids[index];
            const bool listed = std::any_of (acquisition.inventory.begin(), acquisition.inventory.end(),
                [&uid] (const FeasibilityInputDevice& candidate) { return candidate.uid == uid; });
            if (listed)
                deviceList.setItemEnabled ((int) index + 1, true);
        }
    // Formats may change only while acquisition is stopped, the user has not picked No Device and
    // the chosen device is found; each list also needs choices, and Settings is enabled when
    // either list is.
    const bool formatEditable = ! running && ! snapshot.noAcquisitionDeviceSelectedByUser && chosen.found();
    bufferList.setEnabled (formatEditable && context.hasBufferChoices);
    sampleRateList.setEnabled (formatEditable && context.hasSampleRateChoices);
    settingsButton.setEnabled (bufferList.isEnabled() || sampleRateList.isEnabled());
}

void InputDeviceSection::resized()
{
    using namespace editor_layout;
    const auto band = getLocalBounds();
    const auto columns = columnsOf (band);
    frame.setBounds (band);
    const auto headerBox = box (band.getX() + 14, band.getY() + 10, 230, juce::jmin (band.getHeight() - 20, 25));
    header.setBounds (headerBox);

    // The lamps start 40 px after the title's drawn width, measured with the 13.5 pt semi-bold
    // header font, so they follow the title whatever its length; the lamp-label button sits 2 px
    // to their right.
    const int titleWidth =
        (int) std::ceil (UiTypography::font (13.5f, UiTypography::Weight::SemiBold).getStringWidthFloat (header.title));
    const auto lamps = box (headerBox.getX() + titleWidth + 40, headerBox.getY(), 86, headerBox.getHeight());
    activityIndicators.setBounds (lamps);
    activityLabelsButton.setBounds (lamps.getRight() + 2, headerBox.getY() + 1, 22, 22);

    const int innerRight = columns.innerX + columns.innerWidth;
    const auto modeFrame = box (headerBox.getRight(), band.getY() + 6, innerRight - headerBox.getRight(), 30);
    sourceModeFrame.setBounds (modeFrame);
    // u is the usable width inside the frame's 3 px borders; Direct takes up to 64 px, a gap of up
    // to 5 px follows and Re-amp takes the rest. With u at 194, Direct gets 64, the gap is 5 and
    // Re-amp gets 125.
    const int u = clamped (modeFrame.getWidth() - 6);
    const int v = juce::jmin (u, 64);
    directButton.setBounds (box (modeFrame.getX() + 3, band.getY() + 8, v, 26));
    // The frame draws its divider between the segments at v + 5; it is repainted only when that
    // position changes, not on every layout.
    if (sourceModeFrame.dividerX != v + 5)
    {
        sourceModeFrame.dividerX = v + 5;
        sourceModeFrame.repaint();
    }
    const int gap = juce::jmin (u - v, 5);
    reampButton.setBounds (box (modeFrame.getX() + 3 + v + gap, band.getY() + 8, u - v - gap, 26));

    // The three combo boxes get empty bounds after the row or grid is placed, since they are never
    // shown.
    layOutDeviceRowOrLabelGrid (band, headerBox);
    deviceList.setBounds ({});
    bufferList.setBounds ({});
    sampleRateList.setBounds ({});
}

void InputDeviceSection::layOutDeviceRowOrLabelGrid (juce::Rectangle<int> band, juce::Rectangle<int> headerBox)
{
    using namespace editor_layout;
    const auto columns = columnsOf (band);
    // Rows start 4 px below the header; rowHeight is what remains after the frame margins, the
    // header and that gap.
    const int rowY = headerBox.getBottom() + 4;
    const int rowHeight = clamped (band.getHeight() - 20 - 25 - 4);
    // Collapsed: Select sits in the right column, at most 30 px tall, with Settings 2 px beneath
    // it, and the channels line runs under it in the left column; the grid cells get empty bounds.
    if (! labelsExpanded)
    {
        const auto select = box (columns.rightX, rowY, rightColumnWidth, juce::jmin (rowHeight, 30));
        selectDeviceButton.setBounds (select);
        // The name is centred on Select's row and stops 144 px short of the inner right edge.
        deviceNameLabel.setBounds (
            box (columns.innerX, select.getY() + (select.getHeight() - 25) / 2, columns.innerWidth - 136 - 8, 25));
        channelsLabel.setBounds (
            box (columns.innerX, select.getBottom(), columns.leftWidth, juce::jmin (rowHeight - 30, 21)));
        settingsButton.setBounds (select.translated (0, select.getHeight() + 2));
        for (int channel = 0; channel < 8; ++channel)
        {
            channelLabelLabels[(size_t) channel].setBounds ({});
            channelLabelCombos[(size_t) channel].setBounds ({});
        }
        return;
    }
    // Expanded: the device row gets empty bounds and the eight channel cells fill a grid of four
    // columns by two rows.
    for (juce::Component* component : std::initializer_list<juce::Component*> {
             &deviceNameLabel, &selectDeviceButton, &channelsLabel, &settingsButton })
        component->setBounds ({});
    // Example: a columnWidth of 100 gives a 28 px label, a 3 px gap and a 69 px combo; channel 5
    // lands in column 1, row 1, at innerX + 106 and one rowPitch + 3 below rowY.
    const int columnWidth = clamped (band.getWidth() - 46) / 4;
    const int rowPitch = clamped (rowHeight - 3) / 2;
    const int labelWidth = juce::jmin (columnWidth, 28);
    const int comboGap = juce::jmin (columnWidth - labelWidth, 3);
    for (int channel = 0; channel < 8; ++channel)
    {
        const int x = columns.innerX + (channel % 4) * (columnWidth + 6);
        const int y = rowY + (channel / 4) * (rowPitch + 3);
        channelLabelLabels[(size_t) channel].setBounds (box (x, y, labelWidth, rowPitch));
        // Combos are 24 px tall and centred vertically within their row pitch.
        channelLabelCombos[(size_t) channel].setBounds (
            box (x + labelWidth + comboGap, y + (rowPitch - 24) / 2, columnWidth - labelWidth - comboGap, 24));
    }
}

} // namespace audio_quorvelin
