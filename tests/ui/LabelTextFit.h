#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::test
{

/** What a label really draws, checked the way its look-and-feel draws it: JUCE's drawLabel fits
    the text into the label's bounds less its border, in at most as many lines as whole font
    heights fit there. Returns an empty string when every character of the text is drawn, at the
    label's own font height and inside its bounds; otherwise what was lost or where. */
inline juce::String labelTextCut (juce::Label& label)
{
    auto& lookAndFeel = label.getLookAndFeel();
    const auto font = lookAndFeel.getLabelFont (label);
    const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto text = label.getText();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
        (float) area.getHeight(), label.getJustificationType(),
        juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());

    juce::String drawn;
    const auto bounds = label.getLocalBounds().toFloat().expanded (0.5f);
    for (const auto& glyph : glyphs)
    {
        if (glyph.isWhitespace())
            continue;
        drawn << juce::String::charToString (glyph.getCharacter());
        if (! bounds.contains (glyph.getBounds()))
            return "drawn outside the label from \"" + juce::String::charToString (glyph.getCharacter()) + "\" on";
        if (std::abs (glyph.getBounds().getHeight() - font.getHeight()) > 0.01f)
            return "drawn shrunk to " + juce::String (glyph.getBounds().getHeight()) + " px";
    }
    const auto expected = text.removeCharacters (" \t\r\n");
    if (drawn == expected)
        return {};
    return "drawn \"" + drawn + "\" of \"" + expected + "\"";
}

} // namespace audio_quorvelin::test
