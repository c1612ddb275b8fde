/*
 * Chooses the font height of a FittingLabel by laying its text out as JUCE's label drawing would
 * and reading the glyphs back. fit() tries heights from the preferred size down in heightStep
 * steps through largestWholeHeight. That method sets each trial font only to get the
 * look-and-feel's version of it, then restores the label's font. showsWhole lays out the glyphs at
 * one height, and describeTextCut compares them word for word with the text. A change of text,
 * bounds, look-and-feel or sizes runs fit() again.
 */
#include "ui/FittingLabel.h"

namespace audio_quorvelin
{
namespace
{
/** The words of a text, single-spaced. */
juce::String wordsOf (const juce::String& text)
{
    // Splits on blanks, tabs and line breaks and drops empty tokens, so whitespace runs collapse:
    // "a  b\n c" gives "a b c", the form the glyph read-back rebuilds.
    juce::StringArray words;
    words.addTokens (text, " \t\r\n", {});
    words.removeEmptyStrings();
    return words.joinIntoString (" ");
}
} // namespace

juce::String describeTextCut (
    const juce::GlyphArrangement& glyphs, const juce::String& text, juce::Rectangle<float> bounds, float fontHeight)
{
    // Read back what is drawn: a word ends at a blank or where a line ends, unless the line
    // ends in the word's own hyphen.
    const auto inside = bounds.expanded (0.5f);
    juce::String drawn;
    bool wordEnded = true;
    float baseline = 0.0f;
    for (const auto& glyph : glyphs)
    {
        if (glyph.isWhitespace())
        {
            wordEnded = true;
            continue;
        }
        const auto character = juce::String::charToString (glyph.getCharacter());
        if (! inside.contains (glyph.getBounds()))
            return "drawn outside the label from \"" + character + "\" on";
        // A glyph whose height differs from fontHeight means the layout shrank the font to make
        // the text fit, which counts as a cut.
        if (std::abs (glyph.getBounds().getHeight() - fontHeight) > 0.01f)
            return "drawn shrunk to " + juce::String (glyph.getBounds().getHeight()) + " px";
        // A change of baseline is a new line; it separates words unless the line ended in '-', so
        // "well-" then "known" reads back as "well-known".
        const bool newLine = drawn.isNotEmpty() && glyph.getBaselineY() != baseline;
        if (drawn.isNotEmpty() && (wordEnded || (newLine && ! drawn.endsWithChar ('-'))))
            drawn << ' ';
        drawn << character;
        baseline = glyph.getBaselineY();
        wordEnded = false;
    }
    const auto expected = wordsOf (text);
    return drawn == expected ? juce::String() : "drawn \"" + drawn + "\" of \"" + expected + "\"";
}

void FittingLabel::setSizes (Sizes newSizes)
{
    // The smallest height is clamped to the preferred one: sizes of 18 and 15 become 15 and 15, so
    // only 15 is tried.
    newSizes.smallestHeight = juce::jmin (newSizes.smallestHeight, newSizes.preferredHeight);
    sizes = newSizes;
    fit();
}

bool FittingLabel::showsWhole (const juce::String& text, const juce::Font& font, juce::Point<int> size)
{
    const juce::Rectangle<int> bounds (size.x, size.y);
    const auto area = getLookAndFeel().getLabelBorderSize (*this).subtractedFrom (bounds).toFloat();
    // As many lines as whole font heights fit, and at least one: a 40 px area at a 15 px font
    // gives 2.
    const int lines = juce::jmax (1, (int) (area.getHeight() / font.getHeight()));
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
        getJustificationType(), lines, getMinimumHorizontalScale());
    // The glyphs are checked against the whole label, border included, not just the text area.
    return describeTextCut (glyphs, text, bounds.toFloat(), font.getHeight()).isEmpty();
}

juce::Font FittingLabel::fontAt (float height)
{
    setFont (UiTypography::font (height, sizes.weight));
    return getLookAndFeel().getLabelFont (*this);
}

std::optional<float> FittingLabel::largestWholeHeight (juce::Point<int> size, float from, float to)
{
    const auto text = getText();
    const auto drawn = getFont();
    std::optional<float> found;
    // Stops at the first height that shows whole, so the largest wins; from 15 down to 11 it tries
    // at most nine heights, 15, 14.5 and so on down to 11.
    for (auto height = from; height >= to && ! found; height -= heightStep)
        if (showsWhole (text, fontAt (height), size))
            found = height;
    // fontAt replaced the label's font for each trial, so the drawn font is put back.
    setFont (drawn);
    return found;
}

void FittingLabel::fit()
{
    auto height = sizes.preferredHeight;
    // With no size or no text there is nothing to measure, so the preferred height is kept; when
    // no height shows whole, the smallest is used.
    if (! getLocalBounds().isEmpty() && getText().isNotEmpty())
        height = largestWholeHeight ({ getWidth(), getHeight() }, sizes.preferredHeight, sizes.smallestHeight)
                     .value_or (sizes.smallestHeight);
    setFont (UiTypography::font (height, sizes.weight));
}

void FittingLabel::textWasChanged() { fit(); }

void FittingLabel::resized()
{
    // Label's own layout runs first; the fit is then chosen for the new size.
    juce::Label::resized();
    fit();
}

void FittingLabel::lookAndFeelChanged() { fit(); }

} // namespace audio_quorvelin
