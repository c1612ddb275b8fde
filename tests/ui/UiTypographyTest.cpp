/*
 * Checks UiTypography, which serves three embedded Inter weights as fonts and typefaces and maps
 * other fonts onto them. Requested fonts keep their height and horizontal scale but lose italic,
 * and bold maps to SemiBold. Its LookAndFeel applies the same mapping to labels and text editors,
 * and keeps tooltips inside the given area.
 */
#include "ui/UiTypography.h"
#include "ui/EmbeddedFonts.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;

TEST (UiTypography, TheThreeEmbeddedInterFacesAreInUse)
{
    EXPECT_TRUE (UiTypography::embeddedFontsAvailable());
    EXPECT_EQ (UiTypography::resolvedFamily(), "Inter");

    const auto regular = UiTypography::font (14.0f, Weight::Regular).getTypefacePtr();
    const auto medium = UiTypography::font (14.0f, Weight::Medium).getTypefacePtr();
    const auto semiBold = UiTypography::font (14.0f, Weight::SemiBold).getTypefacePtr();
    // font() and typeface() must hand back the same typeface object for each weight, not just
    // equal-looking copies.
    EXPECT_EQ (regular, UiTypography::typeface (Weight::Regular));
    EXPECT_EQ (medium, UiTypography::typeface (Weight::Medium));
    EXPECT_EQ (semiBold, UiTypography::typeface (Weight::SemiBold));
    EXPECT_NE (regular, medium);
    EXPECT_NE (medium, semiBold);
    // The faces really differ: the same text is wider in the heavier weights.
    const juce::String text ("Audio Links 0123456789");
    // The SemiBold face must measure wider than the Regular face for the same text, so the faces
    // are not all the same font.
    EXPECT_LT (UiTypography::font (14.0f, Weight::Regular).getStringWidthFloat (text),
        UiTypography::font (14.0f, Weight::SemiBold).getStringWidthFloat (text));
}

TEST (UiTypography, AFaceThatIsNotInterIsRefused)
{
    const auto regular = UiTypography::FaceData { ZykQuorvelinFonts::InterRegular_otf,
        (size_t) ZykQuorvelinFonts::InterRegular_otfSize };
    const auto medium =
        UiTypography::FaceData { ZykQuorvelinFonts::InterMedium_otf, (size_t) ZykQuorvelinFonts::InterMedium_otfSize };
    const auto licence =
        UiTypography::FaceData { ZykQuorvelinFonts::LICENSE_txt, (size_t) ZykQuorvelinFonts::LICENSE_txtSize };
    juce::Typeface::Ptr out[3];

    // Medium given twice is still accepted, so the three slots need not hold different faces; only
    // non-font data and an empty slot are refused.
    const UiTypography::FaceData good[3] = { regular, medium, medium };
    EXPECT_TRUE (UiTypography::facesAreUsable (good, out));
    const UiTypography::FaceData notAFont[3] = { regular, licence, medium };
    EXPECT_FALSE (UiTypography::facesAreUsable (notAFont, out));
    const UiTypography::FaceData missing[3] = { regular, medium, {} };
    EXPECT_FALSE (UiTypography::facesAreUsable (missing, out));
}

TEST (UiTypography, FontsKeepHeightAndScaleAndDropStyleFlags)
{
    const auto f = UiTypography::font (12.5f, Weight::Medium);
    EXPECT_FLOAT_EQ (f.getHeight(), 12.5f);
    EXPECT_EQ (UiTypography::weightOf (f), Weight::Medium);

    // Bold maps to SemiBold and italic is dropped, because no italic face is embedded.
    EXPECT_EQ (UiTypography::options (10.0f, juce::Font::bold | juce::Font::italic).getTypefacePtr(),
        UiTypography::typeface (Weight::SemiBold));
    EXPECT_FALSE (UiTypography::options (10.0f, juce::Font::bold | juce::Font::italic).isItalic());
    EXPECT_EQ (
        UiTypography::options (10.0f, juce::Font::italic).getTypefacePtr(), UiTypography::typeface (Weight::Regular));

    const auto squeezed =
        UiTypography::restyle (juce::Font (20.0f, juce::Font::italic).withHorizontalScale (0.9f), Weight::SemiBold);
    EXPECT_FLOAT_EQ (squeezed.getHorizontalScale(), 0.9f);
    EXPECT_FLOAT_EQ (squeezed.getHeight(), 20.0f);
    EXPECT_FALSE (squeezed.isItalic());
}

TEST (UiTypography, ALabelIsDrawnInTheWeightOfItsFont)
{
    UiTypography::LookAndFeel lookAndFeel;
    juce::Label label;
    // A boldened Regular font is drawn with the SemiBold face; a plain juce::Font falls back to
    // Regular.
    label.setFont (UiTypography::font (13.0f, Weight::Regular).boldened());
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), UiTypography::typeface (Weight::SemiBold));
    label.setFont (UiTypography::font (13.0f, Weight::Medium));
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), UiTypography::typeface (Weight::Medium));
    label.setFont (juce::Font (13.0f));
    EXPECT_EQ (lookAndFeel.getLabelFont (label).getTypefacePtr(), UiTypography::typeface (Weight::Regular));
}

TEST (UiTypography, TooltipsNearTheFarCornerOpenAboveAndLeftInsideTheArea)
{
    UiTypography::LookAndFeel lookAndFeel;
    const juce::Rectangle<int> area (0, 0, 800, 600);
    const auto nearCorner = lookAndFeel.getTooltipBounds ("Peak -12.0 dBFS", { 790, 590 }, area);
    EXPECT_LT (nearCorner.getRight(), 790);
    EXPECT_LT (nearCorner.getBottom(), 590);
    EXPECT_TRUE (area.contains (nearCorner));
    const auto nearOrigin = lookAndFeel.getTooltipBounds ("Peak -12.0 dBFS", { 10, 10 }, area);
    // Near the origin the tooltip opens below and to the right, at 34,16, which is 24 and 6 from
    // the mouse point.
    EXPECT_EQ (nearOrigin.getPosition(), juce::Point<int> (34, 16));
}

TEST (UiTypography, AnEditorWithAForeignFontMovesToRegularOnceAndAMediumOneStays)
{
    UiTypography::LookAndFeel lookAndFeel;
    juce::TextEditor foreign, medium;
    foreign.setFont (juce::Font (15.0f));
    medium.setFont (UiTypography::font (15.0f, Weight::Medium));
    juce::Image image (juce::Image::ARGB, 10, 10, true);
    juce::Graphics g (image);
    // Painting the background is what restyles the editor: the foreign font becomes Regular Inter,
    // and the Medium one keeps its weight.
    lookAndFeel.fillTextEditorBackground (g, 10, 10, foreign);
    lookAndFeel.fillTextEditorBackground (g, 10, 10, medium);
    EXPECT_EQ (UiTypography::weightOf (foreign.getFont()), Weight::Regular);
    EXPECT_EQ (foreign.getFont().getTypefaceName(), "Inter");
    EXPECT_EQ (UiTypography::weightOf (medium.getFont()), Weight::Medium);
}

} // namespace
} // namespace audio_quorvelin
