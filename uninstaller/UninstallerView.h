#pragma once

#include "uninstaller/WrappingLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin
{

/** The uninstaller's one window content: title, introduction, the three component checkboxes,
    the saved-data checkbox, the status line and the review button, stacked top to bottom. It is
    570 x 440 and grows taller when the status needs more lines (a command with long paths),
    up to the height it is allowed; beyond that the status scrolls. */
class UninstallerView : public juce::Component
{
public:
    static constexpr int contentWidth = 570;
    static constexpr int contentHeight = 440;
    static constexpr int columnWidth = 514; // the introduction, the separators and the status
    static constexpr int spacing = 13;
    static constexpr int insetTop = 24, insetLeft = 28, insetBottom = 24, insetRight = 28;

    UninstallerView();

    juce::Label title;
    WrappingLabel introduction;
    juce::ToggleButton au { "Audio Unit (AUv2)" };
    juce::ToggleButton vst3 { "VST3" };
    juce::ToggleButton hal { "Zyk Quorvelin 8ch Driver" };
    juce::ToggleButton data { "Also remove saved settings, presets and preferences" };
    WrappingLabel status;
    juce::TextButton remove { juce::String::fromUTF8 ("Review Removal\xe2\x80\xa6") };

    /** The tallest the view may grow (the screen's room for it); 440 at least. */
    void setMaximumHeight (int height);

    /** The status in its scrolling frame: it scrolls only when the view could not grow enough. */
    juce::Viewport statusFrame;

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    /** The view's height with the whole status shown, 440 at least. */
    int heightForWholeStatus() const;
    void fitToStatus();

    juce::Rectangle<int> firstSeparator, secondSeparator;
    int maximumHeight = 1 << 20;
};

} // namespace audio_quorvelin
