#include "ui/FittingLabel.h"

namespace audio_quorvelin
{
namespace
{
/** How finely the height is tried, from the preferred size down. */
constexpr float heightStep = 0.5f;

/** The words of a text, single-spaced. */
juce::String wordsOf (const juce::String& text)
{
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
        if (std::abs (glyph.getBounds().getHeight() - fontHeight) > 0.01f)
            return "drawn shrunk to " + juce::String (glyph.getBounds().getHeight()) + " px";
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
    newSizes.smallestHeight = juce::jmin (newSizes.smallestHeight, newSizes.preferredHeight);
    sizes = newSizes;
    fit();
}

bool FittingLabel::showsWhole (const juce::String& text, const juce::Font& font)
{
    const auto area = getLookAndFeel().getLabelBorderSize (*this).subtractedFrom (getLocalBounds()).toFloat();
    const int lines = juce::jmax (1, (int) (area.getHeight() / font.getHeight()));
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
        getJustificationType(), lines, getMinimumHorizontalScale());
    return describeTextCut (glyphs, text, getLocalBounds().toFloat(), font.getHeight()).isEmpty();
}

void FittingLabel::fit()
{
    const auto text = getText();
    auto height = sizes.preferredHeight;
    if (! getLocalBounds().isEmpty() && text.isNotEmpty())
    {
        auto& lookAndFeel = getLookAndFeel();
        for (; height > sizes.smallestHeight; height -= heightStep)
        {
            setFont (UiTypography::font (height, sizes.weight));
            if (showsWhole (text, lookAndFeel.getLabelFont (*this)))
                return;
        }
        height = sizes.smallestHeight;
    }
    setFont (UiTypography::font (height, sizes.weight));
}

void FittingLabel::textWasChanged() { fit(); }

void FittingLabel::resized()
{
    juce::Label::resized();
    fit();
}

void FittingLabel::lookAndFeelChanged() { fit(); }

} // namespace audio_quorvelin
