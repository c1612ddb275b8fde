#pragma once

#include "ui/UiTypography.h"

namespace audio_quorvelin
{

/** The editor's dark look. A button picks its style through the component property `aqStyle`
    ("primary", "secondary", "accentOutline", "neutralOutline", "link", "disclosure",
    "routingCard", "destructive", "sourceModeSegment"; anything else draws the default), refined
    by `zykMainActionTone` (bool, "secondary" only) and `aqAccent` (ARGB, "routingCard" only). */
class ProductionLookAndFeel : public UiTypography::LookAndFeel
{
public:
    ProductionLookAndFeel();
    ~ProductionLookAndFeel() override;

    void drawButtonBackground (
        juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
        int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawGroupComponentOutline (juce::Graphics&, int width, int height, const juce::String& text,
        const juce::Justification&, juce::GroupComponent&) override;

    /** The fill and border a button of that style draws before hover, press and enablement. */
    struct ButtonColours
    {
        juce::Colour fill;
        juce::Colour border;
    };
    static ButtonColours restingColours (const juce::Button&);
};

} // namespace audio_quorvelin
