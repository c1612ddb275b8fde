#include "uninstaller/WrappingLabel.h"

namespace audio_quorvelin
{

WrappingLabel::WrappingLabel (const juce::String& initialText, juce::Font textFont, juce::Colour textColour)
    : text (initialText)
    , font (textFont)
    , colour (textColour)
{
    setInterceptsMouseClicks (false, false);
}

void WrappingLabel::setText (const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    if (onTextChange)
        onTextChange();
    repaint();
}

juce::AttributedString WrappingLabel::attributed() const
{
    juce::AttributedString s;
    s.setWordWrap (wordWrap());
    s.setJustification (juce::Justification::topLeft);
    s.append (text, font, colour);
    return s;
}

WrappingLabel::Extent WrappingLabel::measure (float width) const
{
    juce::TextLayout layout;
    layout.createLayout (attributed(), width);
    Extent extent { 0.0f, layout.getHeight() };
    for (int i = 0; i < layout.getNumLines(); ++i)
        extent.width = juce::jmax (extent.width, layout.getLine (i).getLineBoundsX().getLength());
    return extent;
}

int WrappingLabel::heightForWidth (int width) const
{
    return static_cast<int> (std::ceil (measure (static_cast<float> (width)).height));
}

void WrappingLabel::paint (juce::Graphics& g) { attributed().draw (g, getLocalBounds().toFloat()); }

} // namespace audio_quorvelin
