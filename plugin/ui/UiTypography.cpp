/*
 * Supplies every font from one process-wide table of three typefaces indexed by Weight, which
 * faces() builds on first use. The table holds either the three embedded Inter faces or one
 * default sans-serif face repeated in all three slots. font(), options(), restyle() and typeface()
 * read the table by weight, and weightOf() maps a font back to a weight by comparing its typeface
 * name and style with the table's faces. The LookAndFeel overrides take JUCE's stock fonts and
 * pass them through fontLike(), which keeps height and horizontal scale but swaps in the table
 * face. It also draws toggle buttons, tooltips and table headers with those faces directly.
 */
#include "ui/UiTypography.h"

#include "ui/EmbeddedFonts.h"

#include <array>
#include <mutex>

namespace audio_quorvelin
{
namespace
{
using Weight = UiTypography::Weight;

// The built table, where slots is indexed by Weight's value and embedded says whether the slots
// hold the three embedded faces or three references to the fallback face.
struct Faces
{
    std::array<juce::Typeface::Ptr, 3> slots;
    bool embedded = false;

    ~Faces()
    {
        // Releases the slots from SemiBold down to Regular; `i-- > 0` tests before decrementing,
        // so the body sees 2, 1 and 0, and the loop ends without using the wrapped value.
        for (auto i = slots.size(); i-- > 0;)
            slots[i] = nullptr;
    }
};

// The face that fills all three slots when the embedded data is refused.
juce::Typeface::Ptr defaultSansSerifFace()
{
    return juce::Typeface::createSystemTypefaceFor (
        juce::Font (juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain));
}

// Built on first use, safely even when two threads get here at once, and kept until exit.
// A build that throws leaves nothing behind, and the next call tries again.
const Faces& faces()
{
    static std::mutex buildMutex;
    static std::unique_ptr<Faces> built;
    static std::atomic<Faces*> ready { nullptr };
    // Once ready is published, callers take the table without locking; this acquire load pairs
    // with the release store below, so the fully built Faces is visible to them.
    if (auto* f = ready.load (std::memory_order_acquire))
        return *f;

    // A thread that missed ready waits here, then finds built already set and returns it without
    // building a second table.
    const std::scoped_lock lock (buildMutex);
    if (built == nullptr)
    {
        // Built in a local first, so an exception from facesAreUsable or from the fallback leaves
        // built null and a later call can try again.
        auto candidate = std::make_unique<Faces>();
        const UiTypography::FaceData data[3] = {
            { ZykQuorvelinFonts::InterRegular_otf, (size_t) ZykQuorvelinFonts::InterRegular_otfSize },
            { ZykQuorvelinFonts::InterMedium_otf, (size_t) ZykQuorvelinFonts::InterMedium_otfSize },
            { ZykQuorvelinFonts::InterSemiBold_otf, (size_t) ZykQuorvelinFonts::InterSemiBold_otfSize },
        };
        juce::Typeface::Ptr made[3];
        candidate->embedded = UiTypography::facesAreUsable (data, made);
        if (candidate->embedded)
        {
            for (size_t i = 0; i < 3; ++i)
                candidate->slots[i] = made[i];
        }
        else
        {
            // One face object shared by all three weights, so fonts of different weights cannot be
            // told apart by name; weightOf therefore checks embedded before matching Medium or
            // SemiBold.
            auto fallback = defaultSansSerifFace();
            candidate->slots = { fallback, fallback, fallback };
            juce::Logger::writeToLog ("Inter unavailable; Zyk Quorvelin UI is using the default sans-serif fallback.");
        }
        // built owns the table before ready points at it, and ready only ever holds that pointer,
        // which stays valid until static destruction.
        built = std::move (candidate);
        ready.store (built.get(), std::memory_order_release);
    }
    return *built;
}

// JUCE's FreeType loader crashes on data that is not a font, so only data that starts like an
// OpenType or TrueType file is handed to it.
bool looksLikeFontData (const UiTypography::FaceData& face)
{
    // A null buffer, or one shorter than twelve bytes, is refused before its first four bytes are
    // read as a big-endian tag.
    if (face.data == nullptr || face.size < 12)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (face.data);
    const auto tag =
        (juce::uint32) bytes[0] << 24 | (juce::uint32) bytes[1] << 16 | (juce::uint32) bytes[2] << 8 | bytes[3];
    // Only these three leading tags pass; any other data leaves its slot null in facesAreUsable,
    // which sends the whole table to the fallback.
    return tag == 0x4f54544fu /* OTTO */ || tag == 0x00010000u || tag == 0x74727565u /* true */;
}

// Rebuilds base in the weight's face at base's height and horizontal scale; base's style flags
// such as bold or italic are not carried over, so the weight alone decides how heavy the text
// looks.
juce::Font fontLike (const juce::Font& base, Weight weight)
{
    return UiTypography::font (base.getHeight(), weight).withHorizontalScale (base.getHorizontalScale());
}

} // namespace

bool UiTypography::facesAreUsable (const FaceData (&data)[3], juce::Typeface::Ptr (&out)[3])
{
    // Every slot of out is filled before any check, so a false result still hands back each face
    // that parsed; a slot is null when its data was refused or JUCE made no typeface from it.
    for (int i = 0; i < 3; ++i)
        out[i] = looksLikeFontData (data[i]) ? juce::Typeface::createSystemTypefaceFor (data[i].data, data[i].size)
                                             : nullptr;
    // One null face, or any face whose family is not Inter, rejects the whole set, so the table
    // never mixes embedded and fallback faces.
    for (int i = 0; i < 3; ++i)
        if (out[i] == nullptr || out[i]->getName() != "Inter")
            return false;
    return true;
}

juce::Typeface::Ptr UiTypography::typeface (Weight weight)
{
    // Clamped so that a Weight made by casting an out-of-range int still indexes the table: 7
    // reads SemiBold's slot and -1 reads Regular's.
    const auto index = juce::jlimit (0, 2, static_cast<int> (weight));
    return faces().slots[(size_t) index];
}

juce::Font UiTypography::font (float height, Weight weight)
{
    return juce::Font (typeface (weight)).withHeight (height);
}

juce::Font UiTypography::options (float height, int styleFlags)
{
    return font (height, (styleFlags & juce::Font::bold) != 0 ? Weight::SemiBold : Weight::Regular);
}

juce::Font UiTypography::restyle (const juce::Font& base, Weight weight) { return fontLike (base, weight); }

// The first call from any of these accessors builds the table.
bool UiTypography::embeddedFontsAvailable() { return faces().embedded; }

juce::String UiTypography::resolvedFamily()
{
    const auto regular = typeface (Weight::Regular);
    return regular != nullptr ? regular->getName() : juce::String();
}

UiTypography::LookAndFeel& UiTypography::sharedLookAndFeel()
{
    static LookAndFeel shared;
    return shared;
}

UiTypography::Weight UiTypography::weightOf (const juce::Font& f)
{
    // Compared through the face's name and style, which a font made from one of the table's faces
    // carries, so that asking never resolves the font's typeface (which could come back here).
    const auto& table = faces().slots;
    // A font counts as a table face only when both its typeface name and its style equal that
    // face's.
    const auto isFace = [&] (Weight w) {
        const auto& face = table[(size_t) w];
        return face != nullptr && f.getTypefaceName() == face->getName() && f.getTypefaceStyle() == face->getStyle();
    };
    // A bold flag wins over everything, so a bold font of any face maps to SemiBold. Under the
    // fallback, the embedded checks stop every non-bold font from matching the shared face as
    // SemiBold or Medium, so it comes back Regular.
    if (f.isBold() || (faces().embedded && isFace (Weight::SemiBold)))
        return Weight::SemiBold;
    if (faces().embedded && isFace (Weight::Medium))
        return Weight::Medium;
    return Weight::Regular;
}

// ---------------------------------------------------------------------------------------------

UiTypography::LookAndFeel::~LookAndFeel() = default;

juce::Typeface::Ptr UiTypography::LookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    // JUCE asks this for the fonts it draws through this look-and-feel; a bold default font, for
    // example, resolves to the SemiBold face.
    return typeface (weightOf (f));
}

juce::Font UiTypography::LookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    return fontLike (LookAndFeel_V4::getTextButtonFont (button, buttonHeight), Weight::Medium);
}

void UiTypography::LookAndFeel::drawToggleButton (
    juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The text is 75% of the button's height, capped at 15, and the tick box is 10% wider than the
    // text: a 24-pixel button gives 15 and 16.5, a 16-pixel button gives 12 and 13.2.
    const auto h = (float) button.getHeight();
    const auto fontSize = juce::jmin (15.0f, h * 0.75f);
    const auto tickWidth = fontSize * 1.1f;

    // The square box sits 4 pixels from the left edge and is centred vertically.
    drawTickBox (g, button, 4.0f, (h - tickWidth) * 0.5f, tickWidth, tickWidth, button.getToggleState(),
        button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (font (fontSize, Weight::Medium));
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The text starts 10 pixels past the rounded tick width and stops 2 short of the right edge;
    // the jmax keeps a very narrow button from producing a negative width.
    auto area = button.getLocalBounds().withTrimmedLeft (juce::roundToInt (tickWidth) + 10).withTrimmedRight (2);
    g.drawFittedText (
        button.getButtonText(), area.withWidth (juce::jmax (0, area.getWidth())), juce::Justification::centredLeft, 10);
}

void UiTypography::LookAndFeel::changeToggleButtonWidthToFitText (juce::ToggleButton& button)
{
    // Uses the same size and tick formulas as drawToggleButton, so both must change together. A
    // 16-pixel button whose text measures 50.3 becomes 51 + 13 + 14 = 78 wide.
    const auto fontSize = juce::jmin (15.0f, (float) button.getHeight() * 0.75f);
    const auto tickWidth = fontSize * 1.1f;
    const auto textWidth = font (fontSize, Weight::Medium).getStringWidthFloat (button.getButtonText());
    button.setSize ((int) std::ceil (textWidth) + juce::roundToInt (tickWidth) + 14, button.getHeight());
}

juce::Font UiTypography::LookAndFeel::getAlertWindowTitleFont()
{
    return fontLike (LookAndFeel_V4::getAlertWindowTitleFont(), Weight::SemiBold);
}

juce::Font UiTypography::LookAndFeel::getAlertWindowMessageFont()
{
    return fontLike (LookAndFeel_V4::getAlertWindowMessageFont(), Weight::Regular);
}

juce::Font UiTypography::LookAndFeel::getAlertWindowFont()
{
    return fontLike (LookAndFeel_V4::getAlertWindowFont(), Weight::Regular);
}

void UiTypography::LookAndFeel::fillTextEditorBackground (
    juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // An editor whose font is not one of the table's faces is moved to Regular once, here.
    const auto current = editor.getFont();
    const auto& table = faces().slots;
    // This runs on every background paint. An editor already drawn in a table face is left alone.
    const bool usesTableFace = std::any_of (table.begin(), table.end(), [&] (const juce::Typeface::Ptr& face) {
        return face != nullptr && current.getTypefaceName() == face->getName() &&
            current.getTypefaceStyle() == face->getStyle();
    });
    if (! usesTableFace)
        editor.applyFontToAllText (fontLike (current, Weight::Regular), true);
    LookAndFeel_V4::fillTextEditorBackground (g, width, height, editor);
}

juce::Font UiTypography::LookAndFeel::getPopupMenuFont()
{
    return fontLike (LookAndFeel_V2::getPopupMenuFont(), Weight::Regular);
}

juce::Font UiTypography::LookAndFeel::getMenuBarFont (
    juce::MenuBarComponent& bar, int itemIndex, const juce::String& itemText)
{
    return fontLike (LookAndFeel_V2::getMenuBarFont (bar, itemIndex, itemText), Weight::Medium);
}

juce::Font UiTypography::LookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return fontLike (LookAndFeel_V4::getComboBoxFont (box), Weight::Medium);
}

juce::Font UiTypography::LookAndFeel::getLabelFont (juce::Label& label)
{
    // Keeps the label's own weight, so a bold label stays SemiBold, and swaps in only the table
    // face at the label's height and scale.
    const auto own = label.getFont();
    return fontLike (own, weightOf (own));
}

juce::Font UiTypography::LookAndFeel::getSliderPopupFont (juce::Slider& slider)
{
    return fontLike (LookAndFeel_V2::getSliderPopupFont (slider), Weight::Medium);
}

namespace
{
// Used by both getTooltipBounds and drawTooltip, so the window is sized from the same layout it
// draws: centred Regular text 13 high, with lines balanced within 400 pixels.
juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, UiTypography::font (13.0f, Weight::Regular), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}
} // namespace

juce::Rectangle<int> UiTypography::LookAndFeel::getTooltipBounds (
    const juce::String& text, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (text, findColour (juce::TooltipWindow::textColourId));
    // The layout's size is truncated to whole pixels, with 14 pixels of padding added across and 6
    // down.
    const auto w = (int) layout.getWidth() + 14;
    const auto h = (int) layout.getHeight() + 6;
    // The tip goes on the side away from the parent's centre. With the pointer at x 900, a centre
    // at 640 and a width of 200, it starts at 688; left of centre it starts 24 to the right of the
    // pointer. constrainedWithin then pulls the whole tip inside parentArea.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void UiTypography::LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // The outline is inset by half a pixel, so the 1-pixel stroke stays inside the window; the
    // sizes are clamped at zero for a window under a pixel wide or high.
    g.drawRoundedRectangle (bounds.reduced (0.5f)
                                .withWidth (juce::jmax (0.0f, bounds.getWidth() - 1.0f))
                                .withHeight (juce::jmax (0.0f, bounds.getHeight() - 1.0f)),
        5.0f, 1.0f);
    tooltipLayout (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}

juce::Font UiTypography::LookAndFeel::getTabButtonFont (juce::TabBarButton& button, float height)
{
    return fontLike (LookAndFeel_V2::getTabButtonFont (button, height), Weight::SemiBold);
}

void UiTypography::LookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
    const juce::String& columnName, int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    // A pressed column gets the full highlight, and a hovered one gets the highlight at 62.5% of
    // its alpha.
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // The text area is the column less 4 pixels on each side, clamped at zero width.
    juce::Rectangle<int> area (4, 0, juce::jmax (0, width - 8), height);
    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (forwards || backwards)
    {
        juce::Path triangle;
        // A unit triangle whose apex points up for forwards and down for backwards. It is scaled
        // into a square strip taken from the right of the text area, up to half the header's
        // height, so the strip no longer overlaps the column name.
        triangle.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const auto strip = area.removeFromRight (juce::jmin (height / 2, area.getWidth()));
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (triangle, triangle.getTransformToScaleToFit (strip.reduced (2).toFloat(), true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    // Column names are drawn at half the header's height in SemiBold, on a single line.
    g.setFont (font ((float) height * 0.5f, Weight::SemiBold));
    g.drawFittedText (columnName, area, juce::Justification::centredLeft, 1);
}

} // namespace audio_quorvelin
