/*
 * Builds and refreshes the editor's MIDI output panel. The constructor adds the name, status and
 * Send button and keeps the choice list invisible. setChoices rebuilds that list and the parallel
 * choices vector from the saved configuration and the known destinations, and update words and
 * colours the name and status from the snapshot. Item id n stands for choices[n - 1], so a
 * selected item maps back to a configuration through getChoices. resized leaves the frame, header
 * and name row to layOutFrameHeaderAndNameRow and gives the rest to the status line.
 */
#include "core/editor/MidiOutputSection.h"

#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorSectionLayout.h"
#include "ui/EditorPalette.h"

#include <algorithm>

namespace audio_quorvelin
{
using namespace editor_style;

MidiOutputSection::MidiOutputSection()
    : frame ({}, "MIDI OUTPUT")
    , header (2, "MIDI Output")
    , sendButton (juce::CharPointer_UTF8 ("Send to\xe2\x80\xa6"))
{
    // Clicks between the controls reach the editor, as they did before the section had a component.
    setInterceptsMouseClicks (false, true);
    addAndMakeVisible (frame);
    addAndMakeVisible (header);

    setAccessibility (list, "MIDI Output", "MIDI Output selection",
        "Choose Off, the built-in Zyk Quorvelin MIDI source, or an available MIDI Output.");
    list.onChange = [this] {
        if (onChoiceChanged)
            onChoiceChanged();
    };
    addChildComponent (list);

    setLabelFont (nameLabel, 18.0f, UiTypography::Weight::SemiBold, palette::purpleColour);
    // A long destination name may be squeezed to 72 percent of its natural width before JUCE cuts
    // it.
    nameLabel.setMinimumHorizontalScale (0.72f);
    setAccessibility (nameLabel, "Selected MIDI Output", "Selected MIDI Output",
        "Read-only name of this plug-in instance's MIDI destination.");
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    setStatusLabelFont (statusLabel, 15.0f, UiTypography::Weight::Medium, juce::Colours::lightgrey, 1.0f);
    addAndMakeVisible (statusLabel);

    setAccessibility (sendButton, "Select MIDI Output", "Select MIDI Output",
        "Choose the per-instance destination for hosted MIDI output.");
    setStyle (sendButton, "secondary", true);
    sendButton.onClick = [this] {
        if (onShowMenu)
            onShowMenu();
    };
    addAndMakeVisible (sendButton);
}

std::unique_ptr<juce::AccessibilityHandler> MidiOutputSection::createAccessibilityHandler()
{
    // The controls speak for themselves, as direct members of the editor's tree.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

void MidiOutputSection::setChoices (
    const PluginMidiConfiguration& saved, const std::vector<MidiEndpointDescriptor>& destinations)
{
    // list and choices are cleared together, so item ids and vector positions stay in step.
    list.clear (juce::dontSendNotification);
    choices.clear();
    const auto add = [this] (PluginMidiConfiguration choice, const juce::String& text) {
        choices.push_back (std::move (choice));
        // The item id is the new size of choices, one more than the entry's index, so ids start at
        // 1 as a ComboBox needs.
        list.addItem (text, (int) choices.size());
    };
    add ({ PluginMidiConfiguration::off, {}, {} }, "Off");
    add ({ PluginMidiConfiguration::builtInVirtual, {}, {} }, "Zyk Quorvelin MIDI");

    // Only physical outputs with a non-empty identifier become choices; other endpoints are
    // skipped.
    const auto isPhysical = [] (const MidiEndpointDescriptor& d) {
        return d.kind == MidiEndpointKind::physicalOutput && d.identifier.isNotEmpty();
    };
    bool savedListed = false;
    for (const auto& descriptor : destinations)
    {
        if (! isPhysical (descriptor))
            continue;
        // A name shared by more than one physical output gets the identifier appended after a
        // separator, so two outputs with the same name stay distinguishable; a unique name is
        // shown as it is.
        const auto sameName = std::count_if (destinations.begin(), destinations.end(), [&] (const auto& other) {
            return other.kind == MidiEndpointKind::physicalOutput && other.displayName == descriptor.displayName;
        });
        const auto text = sameName > 1
            ? descriptor.displayName + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + descriptor.identifier
            : descriptor.displayName;
        add ({ PluginMidiConfiguration::externalDestination, descriptor.identifier, descriptor.displayName }, text);
        // Records whether the saved external destination is among the listed ones.
        savedListed = savedListed ||
            (saved.kind == PluginMidiConfiguration::externalDestination &&
                saved.persistentIdentifier == descriptor.identifier);
    }
    // A saved external destination that is absent now is still listed, under its last known name
    // marked unavailable, so the selection can still point at it.
    if (saved.kind == PluginMidiConfiguration::externalDestination && ! savedListed)
        add ({ PluginMidiConfiguration::externalDestination, saved.persistentIdentifier, saved.lastKnownDisplayName },
            saved.lastKnownDisplayName + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Unavailable")));

    // The first choice of the saved kind is selected, for an external destination only with a
    // matching identifier; with no match index 0, Off, is selected. No notification is sent, so
    // onChoiceChanged does not run.
    int selectedIndex = 0;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].kind == saved.kind &&
            (saved.kind != PluginMidiConfiguration::externalDestination ||
                choices[i].persistentIdentifier == saved.persistentIdentifier))
        {
            selectedIndex = (int) i;
            break;
        }
    list.setSelectedItemIndex (selectedIndex, juce::dontSendNotification);
}

void MidiOutputSection::update (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& midi = snapshot.project.midiOutput;
    const auto amber = palette::amberColour;
    const juce::String shared = "Selected MIDI destination can be shared by multiple Zyk Quorvelin instances.";
    // The built-in source turns amber and reads unavailable when its lifecycle reports failure.
    if (midi.kind == PluginMidiConfiguration::builtInVirtual)
    {
        nameLabel.setText ("Zyk Quorvelin MIDI", juce::dontSendNotification);
        const bool failed = snapshot.midiOutput.virtualSource.lifecycle == MidiVirtualSourceLifecycle::failed;
        statusLabel.setText (failed ? "Unavailable. Only one Zyk Quorvelin instance can use it at a time."
                                    : juce::String (juce::CharPointer_UTF8 (
                                          "Built-in virtual MIDI source \xc2\xb7 One instance at a time")),
            juce::dontSendNotification);
        nameLabel.setColour (juce::Label::textColourId, failed ? amber : palette::purpleColour);
    }
    else if (midi.kind == PluginMidiConfiguration::externalDestination)
    {
        nameLabel.setText (midi.lastKnownDisplayName, juce::dontSendNotification);
        const auto& destinations = snapshot.midiOutput.physicalDestinations;
        const auto destination = std::find_if (destinations.begin(), destinations.end(),
            [&midi] (const auto& candidate) { return candidate.persistentIdentifier == midi.persistentIdentifier; });
        const bool listed = destination != destinations.end();
        const bool open = listed && destination->lifecycle == MidiPhysicalDestinationLifecycle::open;
        // Unavailable is reported only while dispatch runs and the saved destination is missing or
        // not open, using the destination's own message when it has one; otherwise the
        // shared-destination note shows in purple, also while dispatch is stopped.
        if (! open && snapshot.midiOutput.dispatch == MidiDispatchLifecycle::running)
        {
            statusLabel.setText ("Unavailable. " +
                    (listed && destination->message.isNotEmpty()
                            ? destination->message
                            : juce::String ("the saved MIDI Output is not connected")),
                juce::dontSendNotification);
            nameLabel.setColour (juce::Label::textColourId, amber);
        }
        else
        {
            statusLabel.setText (shared, juce::dontSendNotification);
            nameLabel.setColour (juce::Label::textColourId, palette::purpleColour);
        }
    }
    else
    {
        nameLabel.setText ("Off", juce::dontSendNotification);
        statusLabel.setText ("Hosted MIDI output is off.", juce::dontSendNotification);
        nameLabel.setColour (juce::Label::textColourId, dimmedLightgrey());
    }
    // Send stays enabled in every state, so the choice can always be changed.
    sendButton.setEnabled (true);
}

void MidiOutputSection::resized()
{
    using namespace editor_layout;
    // The status line fills from below Send to the bottom of the inner area across the full inner
    // width; the hidden list gets empty bounds.
    const auto row = layOutFrameHeaderAndNameRow (getLocalBounds(), frame, header, sendButton, nameLabel);
    const auto send = row.button;
    statusLabel.setBounds (
        box (row.columns.innerX, send.getBottom(), row.columns.innerWidth, row.innerBottom - send.getBottom()));
    list.setBounds ({});
}

} // namespace audio_quorvelin
