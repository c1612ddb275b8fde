/*
 * Lays out and draws a label's text wrapped to a given width. attributed builds the one styled
 * string behind measuring and painting, from text that breakLongWords has pre-split, so a word too
 * wide for the width is broken by character with newlines. measure lays that string out for height
 * and widest line, heightForWidth rounds the height up for the owner, and paint draws it at the
 * component's current width.
 */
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
    // Unchanged text returns early, so the owner is not asked to lay out again for nothing.
    if (newText == text)
        return;
    text = newText;
    if (onTextChange)
        onTextChange();
    repaint();
}

namespace
{
/** `text` with each word wider than `width` broken into pieces that fit, each ending its line:
    the layout wraps only between words. */
juce::String breakLongWords (const juce::String& text, const juce::Font& font, float width)
{
    // A little room for the layout's own rounding of glyph positions.
    const float fits = width - 2.0f;
    juce::String broken, word;
    const auto addWord = [&] {
        if (font.getStringWidthFloat (word) <= fits)
        {
            broken << word;
            word.clear();
            return;
        }
        juce::String piece;
        for (auto c = word.getCharPointer(); ! c.isEmpty(); ++c)
        {
            // The isNotEmpty check puts at least one character on each line, even one wider than
            // fits. With fits 50, "abcd" at 48 plus "e" at 55 gives "abcd\n", and "e" starts the
            // next piece.
            if (piece.isNotEmpty() && font.getStringWidthFloat (piece + juce::String::charToString (*c)) > fits)
            {
                broken << piece << "\n";
                piece.clear();
            }
            piece << juce::String::charToString (*c);
        }
        broken << piece;
        word.clear();
    };
    for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
    {
        if (juce::CharacterFunctions::isWhitespace (*c))
        {
            addWord();
            // Whitespace is kept as it stands, newlines included, so the layout still wraps there.
            broken << juce::String::charToString (*c);
        }
        else
            word << juce::String::charToString (*c);
    }
    // Flushes the last word, which has no whitespace after it.
    addWord();
    return broken;
}
} // namespace

juce::AttributedString WrappingLabel::attributed (float width) const
{
    juce::AttributedString s;
    s.setWordWrap (wordWrap());
    s.setJustification (juce::Justification::topLeft);
    s.append (breakLongWords (text, font, width), font, colour);
    return s;
}

WrappingLabel::Extent WrappingLabel::measure (float width) const
{
    juce::TextLayout layout;
    layout.createLayout (attributed (width), width);
    Extent extent { 0.0f, layout.getHeight() };
    for (int i = 0; i < layout.getNumLines(); ++i)
        extent.width = juce::jmax (extent.width, layout.getLine (i).getLineBoundsX().getLength());
    return extent;
}

int WrappingLabel::heightForWidth (int width) const
{
    // Rounds up, so a height of 40.2 gives 41 and the last line is not cut.
    return static_cast<int> (std::ceil (measure (static_cast<float> (width)).height));
}

void WrappingLabel::paint (juce::Graphics& g) { attributed ((float) getWidth()).draw (g, getLocalBounds().toFloat()); }

} // namespace audio_quorvelin
