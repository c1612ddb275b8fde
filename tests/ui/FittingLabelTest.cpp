/*
 * Tests `describeTextCut`, which returns an empty string only when a glyph arrangement shows the
 * whole text on word boundaries, inside the given area and at the given font height. It also tests
 * `FittingLabel`, which draws text at its largest size and first squeezes it horizontally, then
 * shrinks it toward its smallest size. A `Headline` fixture sets up the label, and `show` reports
 * the font height chosen for each text.
 */
#include "ui/FittingLabel.h"
#include "LabelTextFit.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;

juce::Font statusFont() { return UiTypography::font (15.0f, Weight::Medium); }

/** The glyphs of `lines` set one under the other, 20 pixels apart, as a layout would. */
juce::GlyphArrangement linesOf (const juce::StringArray& lines, float x = 0.0f)
{
    const auto font = statusFont();
    juce::GlyphArrangement glyphs;
    for (int i = 0; i < lines.size(); ++i)
        glyphs.addLineOfText (font, lines[i], x, 15.0f + 20.0f * (float) i);
    return glyphs;
}

TEST (DescribeTextCut, AWordMayEndALineOnlyWhereItEndsOrAfterItsHyphen)
{
    const auto font = statusFont();
    const juce::String text = "Open Select Plug-in and choose Rescan Plug-ins.";
    const juce::Rectangle<float> room { 0.0f, 0.0f, 400.0f, 60.0f };
    struct Case
    {
        const char* what;
        juce::GlyphArrangement glyphs;
        bool whole;
    };
    juce::GlyphArrangement ellipsis;
    // Curtailed at half the text's width with an ellipsis, so part of the text is replaced rather
    // than shown.
    ellipsis.addCurtailedLineOfText (font, text, 0.0f, 15.0f, font.getStringWidthFloat (text) / 2.0f, true);
    juce::GlyphArrangement smaller;
    // Matching words drawn at 12 instead of 15 still count as cut, because the height must match.
    smaller.addLineOfText (UiTypography::font (12.0f, Weight::Medium), text, 0.0f, 15.0f);
    const std::vector<Case> cases {
        { "one line", linesOf ({ text }), true },
        { "broken between words", linesOf ({ "Open Select Plug-in and", "choose Rescan Plug-ins." }), true },
        { "broken after a hyphen", linesOf ({ "Open Select Plug-in and choose Rescan Plug-", "ins." }), true },
        { "broken inside a word", linesOf ({ "Open Select Plug-in and cho", "ose Rescan Plug-ins." }), false },
        { "a word missing", linesOf ({ "Open Select Plug-in and choose Rescan" }), false },
        { "an ellipsis for the rest", ellipsis, false },
        { "a line past the right edge", linesOf ({ text }, 200.0f), false },
        { "a line below the bottom", linesOf ({ "Open Select", "Plug-in and", "choose Rescan", "Plug-ins." }), false },
        { "drawn at another height", smaller, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeTextCut (c.glyphs, text, room, font.getHeight()).isEmpty(), c.whole) << c.what;
}

/** A label of the status panel's headline size, in the editor's fonts. */
struct Headline
{
    Headline()
    {
        label.setBounds (0, 0, 260, 24);
        label.setJustificationType (juce::Justification::centredLeft);
        label.setMinimumHorizontalScale (0.9f);
        // The largest size, the smallest size and the weight. Together with the 0.9 minimum
        // horizontal scale, the label may squeeze a text by up to 10 % before shrinking it.
        label.setSizes ({ 18.0f, 11.0f, Weight::SemiBold });
    }

    float show (const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        // Setting the text refits at once, so the font height is already chosen when `setText`
        // returns.
        return label.getFont().getHeight();
    }

    FittingLabel label;
};

TEST (FittingLabel, DrawsATextAtItsOwnSizeUntilItNeedsASmallerOne)
{
    Headline headline;
    // 250 pixels inside the border: at 18 SemiBold the first fits, the second fits squeezed by
    // under 10 %, the third only smaller.
    EXPECT_EQ (headline.show ("Audio input is stopped"), 18.0f);
    EXPECT_EQ (headline.show ("Project settings could not be restored"), 18.0f);
    // The second text still draws at 18 but narrower than 99 % of its natural width.
    EXPECT_LT (test::labelTextSqueeze (headline.label), 0.99f) << "squeezed before it is made smaller";
    const auto height = headline.show ("Audio Input stopped because Zyk Quorvelin is bypassed");
    EXPECT_LT (height, 18.0f);
    EXPECT_GE (height, 11.0f);
    // An empty cut means the shrunken text still shows in full.
    EXPECT_EQ (test::labelTextCut (headline.label), "");

    EXPECT_EQ (headline.show ("Audio input is stopped"), 18.0f) << "a short text again takes the full size";
    // Resizing the label refits its current text without a new `setText`.
    headline.label.setSize (120, 24);
    EXPECT_LT (headline.label.getFont().getHeight(), 18.0f) << "a narrower label fits the text again";
}

TEST (FittingLabel, ATextThatFitsNowhereIsDrawnAtTheSmallestSize)
{
    Headline headline;
    // When the text does not fit even at 11, the label stays at the smallest size and reports the
    // part it cuts.
    EXPECT_EQ (headline.show (juce::String::repeatedString ("Unreadably long ", 20)), 11.0f);
    EXPECT_NE (test::labelTextCut (headline.label), "");
}

} // namespace
} // namespace audio_quorvelin
