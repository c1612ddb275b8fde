#pragma once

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

inline juce::Colour dimmedLightgrey() { return juce::Colours::lightgrey.withAlpha (0.72f); }

} // namespace audio_quorvelin::editor_style
