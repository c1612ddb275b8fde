/*
 * Draws the editor's buttons, combo boxes and group outlines in one dark style, chosen per
 * component from its properties. styleOf reads the style name and restingColours turns it into a
 * fill and a border. drawButtonBackground then adjusts that fill and border for hover, press,
 * disabled state and keyboard focus, while drawButtonText uses the same style name to choose text
 * colour and layout. The constructor sets colour ids for the parts drawn by the inherited code.
 */
#include "ui/ProductionLookAndFeel.h"

#include "ui/EditorPalette.h"

namespace audio_quorvelin
{
namespace
{
using namespace palette;
using Weight = UiTypography::Weight;

// An absent property reads as an empty string, which matches no style, so the button gets the
// default colours.
juce::String styleOf (const juce::Component& c) { return c.getProperties()["aqStyle"].toString(); }

juce::Colour accentOf (const juce::Component& c)
{
    // Going through int64 before narrowing keeps the low 32 bits, so a value stored as a negative
    // integer still yields its ARGB bits.
    return juce::Colour ((juce::uint32) (juce::int64) c.getProperties()["aqAccent"]);
}

// Insets every side by the given amount and clamps the size at zero: a 10 by 4 rectangle trimmed
// by 3 becomes 4 by 0 at offset 3.
juce::Rectangle<float> trimmed (juce::Rectangle<float> r, float by)
{
    return { r.getX() + by, r.getY() + by, juce::jmax (0.0f, r.getWidth() - 2.0f * by),
        juce::jmax (0.0f, r.getHeight() - 2.0f * by) };
}

// True when the component or any of its children has keyboard focus.
bool focusedWithin (const juce::Component& c) { return c.hasKeyboardFocus (true); }

} // namespace

ProductionLookAndFeel::ProductionLookAndFeel()
{
    // Starts from the stock dark scheme, so every colour id not overridden below keeps a dark
    // value.
    setColourScheme (LookAndFeel_V4::getDarkColourScheme());
    setColour (juce::TextButton::buttonColourId, ordinaryButtonColour);
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff55307c));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff10151a));
    setColour (juce::ComboBox::outlineColourId, borderColour);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff10151a));
    setColour (juce::TextEditor::outlineColourId, borderColour);
    setColour (juce::TextEditor::focusedOutlineColourId, purpleColour);
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff5f6875));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff151a20));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff352248));
}

ProductionLookAndFeel::~ProductionLookAndFeel() = default;

ProductionLookAndFeel::ButtonColours ProductionLookAndFeel::restingColours (const juce::Button& button)
{
    const auto style = styleOf (button);
    // Secondary buttons take the main-action fill only when zykMainActionTone is set; otherwise
    // they look like the default style.
    if (style == "secondary")
        return { (bool) button.getProperties().getWithDefault ("zykMainActionTone", false) ? mainActionButtonColour
                                                                                           : ordinaryButtonColour,
            borderColour };
    if (style == "primary")
        return { purpleColour, purpleColour.brighter (0.18f) };
    if (style == "accentOutline")
        return { juce::Colour (0xff14191f), purpleColour.withAlpha (0.88f) };
    if (style == "neutralOutline")
        return { juce::Colours::transparentBlack, juce::Colours::lightgrey.withAlpha (0.58f) };
    if (style == "link")
        return { juce::Colours::transparentBlack, juce::Colours::transparentBlack };
    if (style == "disclosure")
        return { juce::Colour (0xff12171d), borderColour.withAlpha (0.78f) };
    if (style == "routingCard")
        return { accentOf (button).withAlpha (0.075f), accentOf (button).withAlpha (0.58f) };
    if (style == "destructive")
        return { redColour.withAlpha (0.22f), redColour.withAlpha (0.88f) };
    // A selected segment has a translucent purple fill and no border; an unselected one uses the
    // dedicated unselected colours.
    if (style == "sourceModeSegment")
        return button.getToggleState()
            ? ButtonColours { purpleColour.withAlpha (0.55f), juce::Colours::transparentBlack }
            : ButtonColours { sourceModeUnselectedColour, sourceModeUnselectedBorderColour };
    return { ordinaryButtonColour, borderColour };
}

void ProductionLookAndFeel::drawButtonBackground (
    juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    // The colour argument is ignored; colours come only from the style.
    const auto style = styleOf (button);
    auto r = trimmed (button.getLocalBounds().toFloat(), 0.5f);
    // Disabled buttons draw their fill and border at 38 percent of their alpha.
    const auto alpha = button.isEnabled() ? 1.0f : 0.38f;
    auto [fill, border] = restingColours (button);

    const bool segment = style == "sourceModeSegment";
    // Segments are inset a further pixel, 1.5 pixels in all on each side.
    if (segment)
        r = trimmed (r, 1.0f);
    // Hover and press only change enabled buttons; an unselected segment hovers to a fixed lighter
    // unselected colour instead of brightening its own fill.
    if (highlighted && button.isEnabled())
        fill =
            segment && ! button.getToggleState() ? sourceModeUnselectedColour.brighter (0.1f) : fill.brighter (0.07f);
    if (down && button.isEnabled())
        fill = fill.darker (0.1f);

    // Transparent fills and borders, as in the link style, are skipped entirely.
    if (! fill.isTransparent())
    {
        g.setColour (fill.withMultipliedAlpha (alpha));
        g.fillRoundedRectangle (r, 6.0f);
    }
    if (! border.isTransparent())
    {
        g.setColour (border.withMultipliedAlpha (alpha));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }
    // The focus ring sits 2 pixels inside the border with a smaller radius, and it is drawn
    // whether or not the button is enabled.
    if (focusedWithin (button))
    {
        g.setColour (juce::Colours::white.withAlpha (0.88f));
        g.drawRoundedRectangle (trimmed (r, 2.0f), 4.5f, 1.5f);
    }
}

void ProductionLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto style = styleOf (button);
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const bool enabled = button.isEnabled();

    // Routing cards draw two lines of the button text: the first in the accent colour and the
    // second in grey below it. A missing second line draws an empty string.
    if (style == "routingCard")
    {
        const auto lines = juce::StringArray::fromLines (button.getButtonText());
        // The two lines span 27 pixels (12 tall, a 4-pixel gap, 11 tall) and are centred
        // vertically, so a 44-pixel card starts at 8; below 44 pixels the smaller compact fonts
        // are used.
        const auto top = (juce::jmax (0, h) - 27) / 2;
        const bool compact = h < 44;
        g.setColour (accentOf (button).withMultipliedAlpha (enabled ? 1.0f : 0.4f));
        g.setFont (UiTypography::font (compact ? 11.5f : 12.5f, Weight::SemiBold));
        g.drawFittedText (lines[0], { 8, top, juce::jmax (0, w - 16), 12 }, juce::Justification::centred, 1);
        g.setColour (juce::Colours::lightgrey.withAlpha (enabled ? 0.86f : 0.38f));
        g.setFont (UiTypography::font (compact ? 10.25f : 11.5f, Weight::Medium));
        g.drawFittedText (lines.size() > 1 ? lines[1] : juce::String(), { 8, top + 16, juce::jmax (0, w - 16), 11 },
            juce::Justification::centred, 1);
        return;
    }

    auto colour = juce::Colours::white.withAlpha (0.92f);
    if (style == "link" || style == "accentOutline")
        colour = purpleColour;
    else if (style == "disclosure")
        colour = juce::Colours::lightgrey;
    else if (style == "sourceModeSegment" && button.getToggleState())
        colour = juce::Colours::white;

    g.setColour (colour.withMultipliedAlpha (enabled ? 1.0f : 0.42f));
    g.setFont (UiTypography::font (style == "link" ? 13.0f : 14.0f, Weight::Medium));
    // The text is inset 10 pixels left and right and 2 pixels top and bottom, and fitted on one
    // line.
    g.drawFittedText (button.getButtonText(), { 10, 2, juce::jmax (0, w - 20), juce::jmax (0, h - 4) },
        juce::Justification::centred, 1);
}

void ProductionLookAndFeel::drawComboBox (
    juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    // The ComboBox colour ids set in the constructor are not read here; the fill and border are
    // fixed.
    auto fill = juce::Colour (0xff0f1419);
    if (isButtonDown && enabled)
        fill = fill.brighter (0.07f);
    // Inset by half a pixel so the 1-pixel stroke stays within the bounds.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (fill.withMultipliedAlpha (enabled ? 1.0f : 0.62f));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour ((focusedWithin (box) ? purpleColour : borderColour).withMultipliedAlpha (enabled ? 1.0f : 0.55f));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);

    // The chevron is 10 pixels wide and 5 tall, centred 19 pixels from the right edge; the button
    // bounds passed in are ignored.
    const auto cx = (float) width - 19.0f;
    const auto cy = (float) height * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 5.0f, cy - 2.5f);
    chevron.lineTo (cx, cy + 2.5f);
    chevron.lineTo (cx + 5.0f, cy - 2.5f);
    g.setColour (juce::Colours::lightgrey.withAlpha (enabled ? 0.86f : 0.38f));
    g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void ProductionLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label leaves 12 pixels on the left and 30 on the right, clear of the chevron, which
    // spans from 24 to 14 pixels before the right edge.
    label.setBounds (12, 1, box.getWidth() - 42, box.getHeight() - 2);
    label.setFont (UiTypography::font (14.0f, Weight::Medium));
    label.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (box.isEnabled() ? 0.92f : 0.5f));
}

void ProductionLookAndFeel::drawGroupComponentOutline (
    juce::Graphics& g, int width, int height, const juce::String&, const juce::Justification&, juce::GroupComponent&)
{
    // The title text and justification are ignored; only a filled rounded panel with a border is
    // drawn.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (panelColour);
    g.fillRoundedRectangle (r, 7.0f);
    g.setColour (borderColour);
    g.drawRoundedRectangle (r, 7.0f, 1.0f);
}

} // namespace audio_quorvelin
