#pragma once

#include "ui/FittingLabel.h"
#include "ui/UiTypography.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::editor_style
{

/** Marks a button with a style of the editor's look and feel; `tone` gives it the main-action tone. */
inline void setStyle (juce::Button& button, const char* style, bool tone = false)
{
    button.getProperties().set ("aqStyle", style);
    if (tone)
        button.getProperties().set ("zykMainActionTone", true);
}

/** Name, title and description for assistive technology; empty texts are left as they are. */
inline void setAccessibility (
    juce::Component& component, const juce::String& name, const juce::String& title, const juce::String& description)
{
    if (name.isNotEmpty())
        component.setName (name);
    if (title.isNotEmpty())
        component.setTitle (title);
    if (description.isNotEmpty())
        component.setDescription (description);
}

inline void setLabelFont (juce::Label& label, float height, UiTypography::Weight weight, juce::Colour colour)
{
    label.setFont (UiTypography::font (height, weight));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, colour);
}

/** The sideways squeeze a status text may take before its label draws it smaller. */
inline constexpr float statusTextSqueeze = 0.9f;

/** A status label: its own size while the text fits, squeezed sideways no further than
    `squeeze`, then smaller (down to a legible 11, on more lines where the label has room). */
inline void setStatusLabelFont (FittingLabel& label, float height, UiTypography::Weight weight, juce::Colour colour,
    float squeeze = statusTextSqueeze)
{
    setLabelFont (label, height, weight, colour);
    label.setMinimumHorizontalScale (squeeze);
    label.setSizes ({ height, 11.0f, weight });
}

/** The status panel's headline and the guidance under it, at the sizes they are drawn when
    they fit. */
inline constexpr FittingLabel::Sizes statusHeadlineSizes { 18.0f, 11.0f, UiTypography::Weight::SemiBold };
inline constexpr FittingLabel::Sizes statusGuidanceSizes { 15.0f, 11.0f, UiTypography::Weight::Medium };

inline juce::Colour dimmedLightgrey() { return juce::Colours::lightgrey.withAlpha (0.72f); }

} // namespace audio_quorvelin::editor_style
