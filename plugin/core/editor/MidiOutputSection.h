#pragma once

#include "core/ProductionPluginRuntimeSnapshot.h"
#include "ui/EditorWidgets.h"
#include "ui/FittingLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace audio_quorvelin
{

/** The editor's MIDI OUTPUT section: the instance's MIDI destination, how it stands, and the
    button that offers the choices. It shows what a snapshot says and owns the list of choices;
    what the user picks goes to `onChoiceChanged`, and the button calls `onShowMenu`.
    Message thread only. */
class MidiOutputSection : public juce::Component
{
public:
    MidiOutputSection();

    /** Lists Off, the built-in source and every physical destination, and the saved choice
        (marked unavailable) when it is not among them; selects the saved choice. */
    void setChoices (const PluginMidiConfiguration& saved, const std::vector<MidiEndpointDescriptor>& destinations);
    const std::vector<PluginMidiConfiguration>& getChoices() const noexcept { return choices; }

    /** Brings the name and state texts and their colours up to date. */
    void update (const ProductionPluginRuntimeSnapshot& snapshot);

    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::function<void()> onChoiceChanged;
    std::function<void()> onShowMenu;

    juce::GroupComponent frame;
    SectionHeader header;
    juce::ComboBox list; // never shown: the menu of sendButton offers its items
    juce::Label nameLabel;
    FittingLabel statusLabel;
    juce::TextButton sendButton;

private:
    std::vector<PluginMidiConfiguration> choices;
};

} // namespace audio_quorvelin
