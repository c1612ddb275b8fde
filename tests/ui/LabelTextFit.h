#pragma once

#include "ui/FittingLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::test
{

/** The glyphs a label really draws, laid out the way its look-and-feel draws them: JUCE's
    drawLabel fits the text into the label's bounds less its border, in at most as many lines
    as whole font heights fit there. */
inline juce::GlyphArrangement drawnLabelGlyphs (juce::Label& label)
{
    auto& lookAndFeel = label.getLookAndFeel();
    const auto font = lookAndFeel.getLabelFont (label);
    const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
        (float) area.getHeight(), label.getJustificationType(),
        juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    return glyphs;
}

/** What a label really draws, checked against its text. Returns an empty string when every
    word of the text is drawn whole (a line may end only between words or after a hyphen), at
    the label's own font height and inside its bounds; otherwise what was lost or where. */
inline juce::String labelTextCut (juce::Label& label)
{
    const auto font = label.getLookAndFeel().getLabelFont (label);
    return describeTextCut (
        drawnLabelGlyphs (label), label.getText(), label.getLocalBounds().toFloat(), font.getHeight());
}

/** How far a label squeezes its text sideways: the narrowest horizontal scale of the glyphs it
    draws against the same glyphs set on one line at the label's font (1 for none). Meaningful
    for a text labelTextCut() finds whole. */
inline float labelTextSqueeze (juce::Label& label)
{
    const auto font = label.getLookAndFeel().getLabelFont (label);
    juce::GlyphArrangement natural;
    natural.addLineOfText (font, label.getText().trim(), 0.0f, 0.0f);
    const auto drawn = drawnLabelGlyphs (label);

    float narrowest = 1.0f;
    int next = 0;
    for (const auto& glyph : drawn)
    {
        if (glyph.isWhitespace())
            continue;
        while (next < natural.getNumGlyphs() && natural.getGlyph (next).isWhitespace())
            ++next;
        if (next >= natural.getNumGlyphs())
            break;
        const auto naturalWidth = natural.getGlyph (next++).getBounds().getWidth();
        if (naturalWidth > 0.01f)
            narrowest = juce::jmin (narrowest, glyph.getBounds().getWidth() / naturalWidth);
    }
    return narrowest;
}

} // namespace audio_quorvelin::test
