/*
 * Checks ProductionLookAndFeel drawing by rendering into off-screen images filled with black and
 * sampling single pixels. The checks cover the fill of button backgrounds chosen by the "aqStyle"
 * and main-tone properties together with toggle, enabled, hover and press states; the inset of a
 * selected segment; toggle button width derived from text; and tooltip placement in a real desktop
 * window. A second namespace block checks the sort arrow of UiTypography::LookAndFeel by counting
 * dark pixels in the two halves of the arrow's strip. Expected colours go through over() so that
 * translucent fills compare with the opaque pixels read back.
 */
#include "ui/ProductionLookAndFeel.h"
#include "DesktopWindow.h"
#include "ui/EditorPalette.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace palette;

// One button state with the colour its background should produce. The colour may be translucent
// and is composited over black before comparison.
struct ButtonCase
{
    const char* name;
    const char* style;
    bool mainTone;
    bool toggled;
    bool enabled;
    bool highlighted;
    bool down;
    juce::Colour expectedFill; // drawn over opaque black

    friend void PrintTo (const ButtonCase& c, std::ostream* os) { *os << c.name; }
};

// Composites a colour onto opaque black, as drawing onto the black-filled image does. For example,
// red at 0.22 alpha becomes a dark opaque red.
juce::Colour over (juce::Colour c) { return juce::Colours::black.overlaidWith (c); }

class ButtonBackgrounds : public ::testing::TestWithParam<ButtonCase>
{};

TEST_P (ButtonBackgrounds, FillFollowsStyleStateAndEnablement)
{
    const auto& c = GetParam();
    ProductionLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setSize (100, 30);
    // The style and tone are read from the component's property set. An empty style string takes
    // the default path.
    button.getProperties().set ("aqStyle", c.style);
    button.getProperties().set ("zykMainActionTone", c.mainTone);
    button.setToggleState (c.toggled, juce::dontSendNotification);
    button.setEnabled (c.enabled);

    juce::Image image (juce::Image::ARGB, 100, 30, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        // Passes hotpink as the background colour. No expected fill is hotpink, so the cases show
        // every style choosing its own fill.
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::hotpink, c.highlighted, c.down);
    }
    // Samples near the left edge at mid-height, inside the fill but clear of the first columns.
    const auto pixel = image.getPixelAt (8, 15);
    const auto expected = over (c.expectedFill);
    // A tolerance of 2 per channel absorbs rounding in alpha blending and anti-aliasing.
    EXPECT_NEAR (pixel.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (pixel.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (pixel.getBlue(), expected.getBlue(), 2);
}

// The primary style ignores the main-action tone. A disabled primary fades to 0.38 alpha even
// while highlighted and down. A pressed, hovered accentOutline is brightened and then darkened.
// The link style paints nothing. A segment that is toggled on uses purple at 0.55 alpha, and one
// that is off but hovered is brightened by 0.1.
INSTANTIATE_TEST_SUITE_P (Styles, ButtonBackgrounds,
    ::testing::Values (ButtonCase { "defaultStyle", "", false, false, true, false, false, ordinaryButtonColour },
        ButtonCase { "secondaryMainTone", "secondary", true, false, true, false, false, mainActionButtonColour },
        ButtonCase { "primaryIgnoresTone", "primary", true, false, true, false, false, purpleColour },
        ButtonCase {
            "disabledPrimary", "primary", false, false, false, true, true, purpleColour.withMultipliedAlpha (0.38f) },
        ButtonCase { "pressedHoveredAccentOutline", "accentOutline", false, false, true, true, true,
            juce::Colour (0xff14191f).brighter (0.07f).darker (0.1f) },
        ButtonCase { "linkDrawsNothing", "link", false, false, true, true, false, juce::Colours::transparentBlack },
        ButtonCase { "destructive", "destructive", false, false, true, false, false, redColour.withAlpha (0.22f) },
        ButtonCase {
            "segmentOn", "sourceModeSegment", false, true, true, false, false, purpleColour.withAlpha (0.55f) },
        ButtonCase { "segmentOffHovered", "sourceModeSegment", false, false, true, true, false,
            sourceModeUnselectedColour.brighter (0.1f) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Compares column 0 of a selected segment with a plain button. The segment leaves that column
// black, while the plain button paints there.
TEST (ProductionLookAndFeel, ASelectedSegmentSitsOnePixelFurtherInWithoutABorder)
{
    ProductionLookAndFeel lookAndFeel;
    juce::TextButton segment, plain;
    for (auto* b : { &segment, &plain })
        b->setSize (100, 30);
    segment.getProperties().set ("aqStyle", "sourceModeSegment");
    segment.setToggleState (true, juce::dontSendNotification);
    const auto edge = [&] (juce::TextButton& b) {
        juce::Image image (juce::Image::ARGB, 100, 30, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        // The background colour is default-constructed, since only the edge pixel is checked.
        lookAndFeel.drawButtonBackground (g, b, {}, false, false);
        return image.getPixelAt (0, 15);
    };
    EXPECT_EQ (edge (segment), juce::Colours::black);
    EXPECT_NE (edge (plain), juce::Colours::black);
}

TEST (ProductionLookAndFeel, ToggleButtonsSizeTheirTextFromTheirHeight)
{
    ProductionLookAndFeel lookAndFeel;
    juce::ToggleButton toggle ("Enabled");
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setSize (10, 16);
    lookAndFeel.changeToggleButtonWidthToFitText (toggle);
    // The width is the ceiling of the text width at 12 pt medium, plus roundToInt(13.2), which is
    // 13, plus 14. That makes it the text width plus 27 pixels, while the height stays at 16.
    const auto expected =
        (int) std::ceil (UiTypography::font (12.0f, UiTypography::Weight::Medium).getStringWidthFloat ("Enabled")) +
        juce::roundToInt (13.2f) + 14;
    EXPECT_EQ (toggle.getWidth(), expected);
    EXPECT_EQ (toggle.getHeight(), 16);
    // Detaches the look-and-feel before the local lookAndFeel goes out of scope.
    toggle.setLookAndFeel (nullptr);
}

// A real tooltip window over a patchbay-like component: it opens near the pointer, above and
// to the left when the pointer is in the far corner, inside the screen.
TEST (ProductionLookAndFeel, TooltipsOpenInRealWindowsInTheirOwnLayout)
{
    // Needs a real desktop, because the tooltip window is shown on screen.
    ZQ_REQUIRE_DESKTOP();
    ProductionLookAndFeel lookAndFeel;
    struct Tipped : juce::Component, juce::SettableTooltipClient
    {
    } tipped;
    tipped.setLookAndFeel (&lookAndFeel);
    tipped.setSize (300, 200);
    tipped.setTooltip ("Input Device channel 3");
    test::DesktopWindow window (tipped);
    // Uses a TooltipWindow with no parent component and a 30 ms delay before a tip appears.
    juce::TooltipWindow tips (nullptr, 30);
    tips.setLookAndFeel (&lookAndFeel);

    // Two moves, one pixel apart, leave the pointer moving over the component at (150, 100) in its
    // local coordinates.
    window.move ({ 150.0f, 100.0f });
    window.move ({ 151.0f, 100.0f });
    // Pumps the message loop for up to 3 seconds until the tip becomes visible.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return tips.isVisible(); }, std::chrono::milliseconds (3000)));
    EXPECT_EQ (tips.getTipFor (tipped), "Input Device channel 3");
    const auto bounds = tips.getScreenBounds();
    const auto pointer = tipped.localPointToGlobal (juce::Point<int> (150, 100));
    EXPECT_GT (bounds.getWidth(), 14);
    // The tip's screen bounds must lie wholly to the right or to the left of the pointer's x.
    EXPECT_TRUE (bounds.getX() > pointer.x || bounds.getRight() < pointer.x) << "beside the pointer, never under it";
    tips.setLookAndFeel (nullptr);
    tipped.setLookAndFeel (nullptr);
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
// The sort arrow of a table header points up when sorted forwards and down when backwards:
// the triangle's wide base is at the bottom of the arrow's strip, or at its top.
TEST (UiTypographyLookAndFeel, SortedHeaderColumnsDrawTheirArrowTheRightWayUp)
{
    UiTypography::LookAndFeel lookAndFeel;
    juce::TableHeaderComponent header;
    // A transparent highlight keeps the header background light, so only the arrow can produce
    // dark pixels.
    header.setColour (juce::TableHeaderComponent::highlightColourId, juce::Colours::transparentBlack);
    const auto darkRows = [&] (int flags) {
        juce::Image image (juce::Image::ARGB, 100, 24, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            // Draws column 1, 100 by 24 pixels, with no hover and no press, using only the given
            // sort flags.
            lookAndFeel.drawTableHeaderColumn (g, header, {}, 1, 100, 24, false, false, flags);
        }
        int upper = 0, lower = 0;
        // Scans columns 84 to 95 on the right, where the arrow is drawn. Pixels below 0.8
        // brightness count as upper when y is below 12 and as lower otherwise.
        for (int y = 0; y < 24; ++y)
            for (int x = 84; x < 96; ++x)
                if (image.getPixelAt (x, y).getBrightness() < 0.8f)
                    (y < 12 ? upper : lower) += 1;
        return std::pair { upper, lower };
    };
    const auto [forwardsUpper, forwardsLower] = darkRows (juce::TableHeaderComponent::sortedForwards);
    const auto [backwardsUpper, backwardsLower] = darkRows (juce::TableHeaderComponent::sortedBackwards);
    EXPECT_GT (forwardsLower, forwardsUpper);
    EXPECT_GT (backwardsUpper, backwardsLower);
    // With no sort flag, the scanned strip has no dark pixels at all.
    EXPECT_EQ (darkRows (0), std::make_pair (0, 0));
}
} // namespace
} // namespace audio_quorvelin
