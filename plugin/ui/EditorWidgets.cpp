/*
 * Paints the editor's small custom widgets and handles their light behaviour: section headers with
 * hand-drawn icons, a glowing status dot, the source-mode selector frame, eight input-activity
 * lamps with a short hold time, a gear-shaped configuration button, the three-card routing signal
 * flow with its status strip, and a scrollable diagnostics text view. The file-local drawing
 * helpers take a box and stroke with whatever colour the caller set, and insetNonNegative keeps
 * every derived rectangle at zero size or more. RoutingSignalFlow computes the same card geometry
 * twice, in resized for the cards and in paint for the arrows, so the two must change together.
 * DiagnosticsView re-measures its wrapped text in resized, and setText calls resized only while
 * the view is active.
 */
#include "ui/EditorWidgets.h"

#include "ui/EditorPalette.h"
#include "ui/UiTypography.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
using namespace palette;
using Weight = UiTypography::Weight;

// Moves the origin by left/top but shrinks the size by separate amounts, clamped at zero, so tiny
// components never produce negative sizes; e.g. width 10 with shrinkW 8 gives 2, while width 6
// gives 0.
juce::Rectangle<float> insetNonNegative (juce::Rectangle<float> r, float left, float top, float shrinkW, float shrinkH)
{
    return { r.getX() + left, r.getY() + top, juce::jmax (0.0f, r.getWidth() - shrinkW),
        juce::jmax (0.0f, r.getHeight() - shrinkH) };
}

void strokeLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness)
{
    g.drawLine (x1, y1, x2, y2, thickness);
}

// Draws a zigzag at fixed pixel offsets from the left edge, 7 px above and below the vertical
// centre, then a flat line to the right edge; the shape only reads well when the box is wider than
// 15 px.
void paintWaveform (juce::Graphics& g, juce::Rectangle<float> box)
{
    const auto ix = box.getX(), iw = box.getWidth();
    const auto cy = box.getY() + box.getHeight() / 2.0f;
    juce::Path p;
    p.startNewSubPath (ix, cy);
    p.lineTo (ix + 4, cy);
    p.lineTo (ix + 7, cy - 7);
    p.lineTo (ix + 11, cy + 7);
    p.lineTo (ix + 15, cy - 3);
    p.lineTo (ix + iw, cy);
    g.strokePath (p, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintPlug (juce::Graphics& g, juce::Rectangle<float> box)
{
    // Insets the body 4 px on the left and 2 px at the top and shrinks it by 8 and 4 px, leaving
    // room for the prongs (3 px above the body) and the cable (4 px below it).
    const auto b = insetNonNegative (box, 4, 2, 8, 4);
    g.drawRoundedRectangle (b, 2.5f, 1.6f);
    strokeLine (g, b.getX() + 4, b.getY() - 3, b.getX() + 4, b.getY() + 1, 1.6f);
    strokeLine (g, b.getRight() - 4, b.getY() - 3, b.getRight() - 4, b.getY() + 1, 1.6f);
    strokeLine (g, b.getCentreX(), b.getBottom(), b.getCentreX(), b.getBottom() + 4, 1.6f);
}

void paintMidiSocket (juce::Graphics& g, juce::Rectangle<float> box)
{
    // The circle's diameter comes from the shorter side and is centred in the box; the 0.8 px
    // offset and 1.6 px reduction keep the 1.5 px stroke inside. With d = 19, r = 17.4 and each
    // pin dot is 2.66 px; dots never get smaller than 1.8 px.
    const auto d = juce::jmin (box.getWidth(), box.getHeight());
    const auto r = juce::jmax (0.0f, d - 1.6f);
    const auto ox = box.getX() + (box.getWidth() - d) / 2 + 0.8f;
    const auto oy = box.getY() + (box.getHeight() - d) / 2 + 0.8f;
    g.drawEllipse (ox, oy, r, r, 1.5f);
    const auto s = juce::jmax (0.14f * d, 1.8f);
    // The five pins sit at fractions of r inside the circle, so they scale with the icon's size.
    for (const auto& [fx, fy] :
        { std::pair { 0.28f, 0.4f }, { 0.5f, 0.28f }, { 0.72f, 0.4f }, { 0.34f, 0.66f }, { 0.66f, 0.66f } })
        g.fillEllipse (ox + fx * r - s / 2, oy + fy * r - s / 2, s, s);
    strokeLine (g, ox + 0.5f * r, oy + r - 2.7f, ox + 0.5f * r, oy + r - 0.2f, 1.4f);
}

void paintFork (juce::Graphics& g, juce::Rectangle<float> box)
{
    // Joins a dot at the left middle, 3 px in, to dots near the top-right and bottom-right
    // corners, 3 px in from the right and 4 px in vertically.
    const juce::Point<float> p (box.getX() + 3, box.getY() + box.getHeight() / 2);
    const auto xr = box.getRight() - 3;
    const juce::Point<float> top (xr, box.getY() + 4), bottom (xr, box.getBottom() - 4);
    strokeLine (g, p.x, p.y, top.x, top.y, 1.4f);
    strokeLine (g, p.x, p.y, bottom.x, bottom.y, 1.4f);
    for (const auto& dot : { p, top, bottom })
        g.fillEllipse (dot.x - 2.5f, dot.y - 2.5f, 5.0f, 5.0f);
}

} // namespace

SectionHeader::SectionHeader (int iconToUse, juce::String titleToUse)
    : icon (iconToUse)
    , title (std::move (titleToUse))
{
    // The header only draws, so clicks pass through to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
}

void SectionHeader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The icon box starts at (4, 5), and its width is capped at 28 - 8 = 20 so the icon stays left
    // of the title at x = 32; e.g. a 200x30 header gives a box of (4, 5, 20, 20).
    const juce::Rectangle<float> box (4, 5, juce::jmax (0.0f, juce::jmin (w, 28.0f) - 8), juce::jmax (0.0f, h - 10));
    g.setColour (purpleColour);
    // Values 0 to 2 pick an icon; any other value, including negatives, draws the fork.
    switch (icon)
    {
        case 0: paintWaveform (g, box); break;
        case 1: paintPlug (g, box); break;
        case 2: paintMidiSocket (g, box); break;
        default: paintFork (g, box); break;
    }
    g.setFont (UiTypography::font (13.5f, Weight::SemiBold));
    g.drawText (title, juce::Rectangle<int> (32, 0, juce::jmax (0, getWidth() - 32), getHeight()),
        juce::Justification::centredLeft, true);
}

void StatusIndicator::paint (juce::Graphics& g)
{
    // The inner dot is inset 4 px on each side, and the halo is 3 px larger all round at 20%
    // alpha; a 20x20 indicator gives an inner dot of (4, 4, 12, 12) and a halo of (1, 1, 18, 18).
    const auto inner = insetNonNegative (getLocalBounds().toFloat(), 4, 4, 8, 8);
    g.setColour (colour.withAlpha (0.2f));
    g.fillEllipse (inner.getX() - 3, inner.getY() - 3, juce::jmax (0.0f, inner.getWidth() + 6),
        juce::jmax (0.0f, inner.getHeight() + 6));
    g.setColour (colour);
    g.fillEllipse (inner);
}

void SourceModeSelectorFrame::paint (juce::Graphics& g)
{
    // The half-pixel inset puts the 1 px border on pixel centres so it stays sharp.
    const auto r = insetNonNegative (getLocalBounds().toFloat(), 0.5f, 0.5f, 1, 1);
    g.setColour (sourceModeGutterColour);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (borderColour.brighter (0.28f).withAlpha (0.96f));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
    // The divider is drawn only when strictly inside the frame; zero, the full width or anything
    // beyond hides it.
    if (dividerX > 0 && dividerX < getWidth())
    {
        g.setColour (borderColour.withAlpha (0.68f));
        g.drawVerticalLine (dividerX, 4.0f, (float) getHeight() - 4.0f);
    }
}

InputActivityIndicators::InputActivityIndicators()
{
    setName ("Input channel activity");
    setTitle ("Input channel activity");
    setDescription ("Activity for the eight selected input channels.");
    setInterceptsMouseClicks (false, false);
}

// nowMs is the caller's clock in milliseconds, and a lamp stays lit for 300 ms after the last peak
// of at least 0.001; a peak seen at 1000 sets the deadline to 1300, so the lamp is lit at 1299 and
// off at 1300.
void InputActivityIndicators::update (const FeasibilityAcquisitionSnapshot& snapshot, double nowMs)
{
    // Outside the active phase all deadlines and lamps are cleared, and a repaint happens only if
    // something was lit before.
    if (snapshot.phase != FeasibilityAcquisitionPhase::active)
    {
        const bool anyLit = std::find (lit.begin(), lit.end(), true) != lit.end();
        litUntilMs.fill (0.0);
        lit.fill (false);
        if (anyLit)
            repaint();
        return;
    }
    // Only the first eight meters count, and invalid meters never extend a deadline; channels
    // without a meter just run out their hold time.
    for (size_t i = 0; i < 8 && i < snapshot.meters.size(); ++i)
        if (snapshot.meters[i].valid && snapshot.meters[i].peak >= 0.001f)
            litUntilMs[i] = nowMs + 300.0;

    // Lamps are re-evaluated against the clock on every call, but a repaint happens only when at
    // least one lamp flipped.
    bool changed = false;
    for (size_t i = 0; i < 8; ++i)
    {
        const bool now = nowMs < litUntilMs[i];
        changed = changed || now != lit[i];
        lit[i] = now;
    }
    if (changed)
        repaint();
}

void InputActivityIndicators::setSemanticLabels (const std::array<juce::String, 8>& newLabels)
{
    // Identical labels skip rebuilding the accessible description and the repaint.
    if (newLabels == labels)
        return;
    labels = newLabels;
    juce::StringArray entries;
    for (size_t i = 0; i < 8; ++i)
        entries.add ("channel " + juce::String ((int) i + 1) + " " + labels[i]);
    setDescription ("Input activity: " + entries.joinIntoString (", "));
    repaint();
}

void InputActivityIndicators::paint (juce::Graphics& g)
{
    // Eight columns on an 11 px pitch with 9 px labels span 7 * 11 + 9 = 86 px, centred
    // horizontally; labels fill the top 11 px and the 6 px lamps sit 8 px above the bottom.
    const auto x0 = ((float) getWidth() - 86.0f) * 0.5f;
    g.setFont (UiTypography::font (8.5f, Weight::Medium));
    for (size_t i = 0; i < 8; ++i)
    {
        const auto x = x0 + 11.0f * (float) i;
        g.setColour (juce::Colours::lightgrey.withAlpha (0.78f));
        g.drawText (labels[i], juce::Rectangle<float> (x, 0, 9, 11), juce::Justification::centred, false);
        g.setColour (lit[i] ? greenColour : sourceModeUnselectedBorderColour.withAlpha (0.72f));
        g.fillEllipse (x + 1.5f, (float) getHeight() - 8.0f, 6.0f, 6.0f);
    }
}

InputActivityConfigurationButton::InputActivityConfigurationButton()
    : juce::Button ("Configure input activity labels")
{
    setButtonText ("Configure input activity labels");
    setTitle ("Configure input activity labels");
    setTooltip ("Assign display labels to input channels 1 through 8.");
}

void InputActivityConfigurationButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto ring = insetNonNegative (getLocalBounds().toFloat(), 1, 1, 2, 2);
    // A background disc shows while hovered or expanded; when expanded it is purple, whatever the
    // hover state.
    if (highlighted || expanded)
    {
        g.setColour (expanded ? purpleColour.withAlpha (0.16f) : juce::Colours::lightgrey.withAlpha (0.08f));
        g.fillEllipse (ring);
    }

    // The gear occupies a 14x14 square centred in the button. It is a 10 px disc plus eight teeth,
    // each 2.7 px wide and centred on x = 7 (5.65 + 1.35), rotated in 45 degree steps around the
    // centre c.
    const juce::Point<float> o (((float) getWidth() - 14.0f) / 2.0f, ((float) getHeight() - 14.0f) / 2.0f);
    const auto c = o + juce::Point<float> (7.0f, 7.0f);
    juce::Path gear;
    gear.addEllipse (o.x + 2, o.y + 2, 10, 10);
    for (int k = 0; k < 8; ++k)
    {
        juce::Path tooth;
        tooth.addRectangle (o.x + 5.65f, o.y, 2.7f, 3.3f);
        tooth.applyTransform (
            juce::AffineTransform::rotation ((float) k * juce::MathConstants<float>::pi / 4.0f, c.x, c.y));
        gear.addPath (tooth);
    }
    auto colour = expanded ? purpleColour : juce::Colours::lightgrey.withAlpha (0.76f);
    if (down && isEnabled())
        colour = colour.darker (0.12f);
    g.setColour (colour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.38f));
    g.fillPath (gear);
    // The hole is painted in the panel colour rather than cut out of the path, so it only looks
    // right on a panel-coloured background.
    g.setColour (panelColour);
    g.fillEllipse (o.x + 4.5f, o.y + 4.5f, 5, 5);

    // Passing true means the ring also shows when a child component holds the focus.
    if (hasKeyboardFocus (true))
    {
        g.setColour (juce::Colours::white.withAlpha (0.82f));
        g.drawEllipse (ring, 1.0f);
    }
}

RoutingSignalFlow::RoutingSignalFlow()
{
    // Each of the three cards gets the same style property, can take keyboard focus and carries
    // its own accessible title.
    const std::pair<juce::TextButton*, const char*> cards[] = { { &inputCard, "Open Input Device routing" },
        { &audioLinksCard, "Open Audio Link routing" }, { &pluginInputsCard, "Open Plug-in Input routing" } };
    for (const auto& [card, title] : cards)
    {
        card->getProperties().set ("aqStyle", "routingCard");
        card->setWantsKeyboardFocus (true);
        card->setTitle (title);
        addAndMakeVisible (*card);
    }
    // Each card reports its own target, and a click does nothing while onOpenTarget is empty.
    inputCard.onClick = [this] {
        if (onOpenTarget)
            onOpenTarget (Target::InputDevice);
    };
    audioLinksCard.onClick = [this] {
        if (onOpenTarget)
            onOpenTarget (Target::AudioLinks);
    };
    pluginInputsCard.onClick = [this] {
        if (onOpenTarget)
            onOpenTarget (Target::PluginInputs);
    };
    // The initial state has zero counts, so every card starts out disabled.
    setState (0, 0, 0, 0, State::Disconnected, {}, "Hosted Plug-in");
}

void RoutingSignalFlow::setState (int inputs, int links, int pluginInputs, int complete, State newState,
    juce::String newDeviceName, juce::String newTargetName, Destination destination)
{
    inputChannelCount = inputs;
    audioLinkCount = links;
    pluginInputCount = pluginInputs;
    completePathCount = complete;
    state = newState;
    deviceName = std::move (newDeviceName);
    targetName = std::move (newTargetName);
    isStereoOutput = destination == Destination::StereoOutput;
    isSilent = state == State::OutputSilent;

    inputCard.getProperties().set ("aqAccent", (juce::int64) greenColour.getARGB());
    audioLinksCard.getProperties().set ("aqAccent", (juce::int64) purpleColour.getARGB());
    pluginInputsCard.getProperties().set ("aqAccent", (juce::int64) hostedRoutingColour.getARGB());

    // Zero or negative counts read "Not configured" instead of a number.
    const auto channels = [] (int n) {
        return n < 1 ? juce::String ("Not configured") : juce::String (n) + " channels";
    };
    // While the input device is unavailable its card names the device, or says "Input device" when
    // no name is known, instead of showing a channel count.
    inputCard.setButtonText ("INPUT DEVICE\n" +
        (state == State::InputDeviceUnavailable
                ? (deviceName.isEmpty() ? juce::String ("Input device") : deviceName) + " unavailable"
                : channels (inputChannelCount)));
    audioLinksCard.setButtonText ("AUDIO LINKS\n" + channels (audioLinkCount));
    // The button text and the title below use the same priority: silent output first, then stereo
    // output, then the plug-in input count.
    if (isSilent)
        pluginInputsCard.setButtonText ("NO HOSTED PROCESSING\nOutput is silent");
    else if (isStereoOutput)
        pluginInputsCard.setButtonText ("STEREO OUTPUT\n2 DAW channels");
    else
        pluginInputsCard.setButtonText ("PLUG-IN INPUTS\n" +
            (pluginInputCount < 1 ? juce::String ("Not available") : juce::String (pluginInputCount) + " available"));

    if (isSilent)
        pluginInputsCard.setTitle ("Output is silent");
    else if (isStereoOutput)
        pluginInputsCard.setTitle ("Open direct output routing");
    else
        pluginInputsCard.setTitle (
            "Open Plug-in Input routing" + (targetName.isNotEmpty() ? " for " + targetName : juce::String()));

    // Cards are enabled only for positive counts; the plug-in card is disabled whenever output is
    // silent, and even in stereo output mode it still needs a positive pluginInputCount.
    inputCard.setEnabled (inputChannelCount > 0);
    audioLinksCard.setEnabled (audioLinkCount > 0);
    pluginInputsCard.setEnabled (! isSilent && pluginInputCount > 0);
    resized();
    repaint();
}

juce::String RoutingSignalFlow::getStateTextForTesting() const
{
    // Shows complete paths over audio links, e.g. "3/4 paths"; only the Complete and Incomplete
    // states include the counts.
    const auto counts = juce::String (completePathCount) + "/" + juce::String (audioLinkCount) + " paths";
    switch (state)
    {
        case State::Complete: return "Complete  |  " + counts;
        case State::Incomplete: return "Incomplete  |  " + counts;
        case State::RoutingIncomplete: return "Routing is incomplete";
        case State::InputDeviceUnavailable: return "Input device unavailable";
        case State::NoHostedRouting: return "No hosted routing";
        case State::OutputSilent: return "Output is silent";
        default: return "Disconnected";
    }
}

juce::Colour RoutingSignalFlow::getStateColour() const
{
    switch (state)
    {
        case State::Complete: return greenColour;
        case State::Incomplete:
        case State::RoutingIncomplete: return amberColour;
        case State::InputDeviceUnavailable: return redColour;
        default: return juce::Colour (0xff7f8996);
    }
}

void RoutingSignalFlow::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Three cards at most 126 px wide with two 23 px gaps (46 px in total) form a block centred in
    // the width. At w = 500, cardW = 126, total = 424 and the cards start at x = 38, 187 and 336.
    const auto cardW = juce::jmin ((w - 46) / 3, 126);
    const auto total = 3 * cardW + 46;
    auto x = (w - total) / 2;
    // The bottom 18 px is kept for the status strip, then 3 px of gap and 2 px more are taken off,
    // and the cards start at y = 1; at h = 80 this gives rest = 62 and cardH = 57.
    const auto rest = h - juce::jmin (h, 18);
    const auto cardH = juce::jmax (0, rest - juce::jmin (rest, 3) - 2);
    auto remaining = total;
    // remaining never lets cards and gaps add up to more than total, so when w is below 46
    // (negative cardW) every card gets zero width.
    for (auto* card : { &inputCard, &audioLinksCard, &pluginInputsCard })
    {
        const auto width = juce::jmax (0, juce::jmin (remaining, cardW));
        card->setBounds (x, 1, width, cardH);
        x += width;
        remaining -= width;
        const auto gap = juce::jmax (0, juce::jmin (remaining, 23));
        x += gap;
        remaining -= gap;
    }
}

void RoutingSignalFlow::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // Repeats the geometry from resized in floating point so each arrow lands in the 23 px gap
    // after the first and the second card; the two calculations must be kept in step.
    const auto cardW = juce::jmin ((w - 46.0f) / 3.0f, 126.0f);
    const auto total = 3.0f * cardW + 46.0f;
    const auto s = juce::jmin (h, 18.0f);
    const auto g1 = juce::jmin (total - cardW, 23.0f);
    const auto vgap = juce::jmin (h - s, 3.0f);
    const auto arrowH = h - s - vgap;
    const auto left = (w - total) / 2.0f;

    g.setColour (juce::Colours::white.withAlpha (0.74f));
    g.setFont (juce::Font (19.0f));
    // 0x2192 is the Unicode rightwards arrow.
    const auto arrow = juce::String::charToString ((juce::juce_wchar) 0x2192);
    g.drawText (arrow, juce::Rectangle<float> (left + cardW, 0, 23, arrowH), juce::Justification::centred, true);
    g.drawText (arrow,
        juce::Rectangle<float> (left + cardW + g1 + juce::jmin (total - cardW - g1, cardW), 0, 23, arrowH),
        juce::Justification::centred, true);

    const auto textArea = getStatusTextArea();
    const auto strip = textArea.withLeft (0);
    const auto colour = getStateColour();
    g.setColour (colour);
    // The state dot is centred, at 7 px, in the strip's left part before the text; paint and
    // getStatusTextArea share the same text area.
    const auto dotArea = juce::Rectangle<int> (
        strip.getX() + 3, strip.getY() + 3, juce::jmax (0, textArea.getX() - 6), juce::jmax (0, strip.getHeight() - 6));
    g.fillEllipse (dotArea.toFloat().withSizeKeepingCentre (7.0f, 7.0f));
    g.setFont (statusTextFont());
    g.drawText (getStateTextForTesting(), textArea, juce::Justification::centredLeft, true);
}

juce::Rectangle<int> RoutingSignalFlow::getStatusTextArea() const
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto s = juce::jmin (h, 18.0f);
    // The strip is the bottom 18 px (less if the component is shorter), and the text starts 14 px
    // in from the left, leaving that space for the dot.
    const auto strip = juce::Rectangle<float> (0, h - s, w, s).toNearestInt();
    return strip.withTrimmedLeft (juce::jmin (strip.getWidth(), 14));
}

juce::Font RoutingSignalFlow::statusTextFont() { return UiTypography::font (10.75f, Weight::Medium); }

DiagnosticsView::Content::Content() { setInterceptsMouseClicks (false, false); }

juce::TextLayout DiagnosticsView::Content::makeLayout (int width) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, UiTypography::font (12.5f, Weight::Regular), juce::Colours::lightgrey.withAlpha (0.92f));
    juce::TextLayout layout;
    // Text wraps at the width minus 20 px, matching the 10 px padding that paint applies on each
    // side; widths below 22 fall back to 1 instead of going negative.
    layout.createLayout (s, (float) (width < 22 ? 1 : width - 20));
    return layout;
}

void DiagnosticsView::Content::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff10151a));
    makeLayout (getWidth())
        .draw (g,
            juce::Rectangle<float> (
                10, 10, (float) juce::jmax (0, getWidth() - 20), (float) juce::jmax (0, getHeight() - 20)));
}

DiagnosticsView::DiagnosticsView()
{
    setName ("Scrollable runtime diagnostics");
    setWantsKeyboardFocus (true);
    // The viewport does not own the content, which is a member here; the destructor detaches it
    // before the members are destroyed.
    viewport.setViewedComponent (&content, false);
    // Only the vertical scrollbar can appear; the content width is chosen in resized, so
    // horizontal scrolling is never needed.
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (11);
    // Keyboard focus stays on this view so its keyPressed handles Home, End and the page keys.
    viewport.setWantsKeyboardFocus (false);
    viewport.setInterceptsMouseClicks (true, true);
    addAndMakeVisible (viewport);
}

DiagnosticsView::~DiagnosticsView() { viewport.setViewedComponent (nullptr, false); }

void DiagnosticsView::setText (juce::String newText)
{
    // Repaints only when the text really changed, but while active it always re-runs the sizing.
    if (content.text != newText)
    {
        content.text = std::move (newText);
        content.repaint();
    }
    if (active)
        resized();
}

void DiagnosticsView::resized()
{
    viewport.setBounds (getLocalBounds());
    if (! active)
        return;
    // Measures the text at the width left beside the scrollbar first; if the text fits in the
    // viewport's height, the content takes the full width instead. E.g. with vh = 200 and
    // need(narrow) = 150, the full width is used and the height is max(need(full), 200).
    const auto vw = viewport.getWidth(), vh = viewport.getHeight(), t = viewport.getScrollBarThickness();
    // Widths below 4 fall back to 3, then 2 px is taken off, so the layout width is always at
    // least 1.
    const auto narrow = (vw - t < 4 ? 3 : vw - t) - 2;
    const auto full = (vw < 4 ? 3 : vw) - 2;
    const auto need = [this] (
                          int u) { return juce::jmax (1, (int) std::ceil (content.makeLayout (u).getHeight()) + 20); };
    const auto width = need (narrow) <= vh ? full : narrow;
    const auto height = juce::jmax (need (width), vh);
    // Keeps the previous scroll offset, clamped into the new range, so new text does not jump the
    // view back to the top.
    const auto y = viewport.getViewPositionY();
    content.setSize (width, height);
    viewport.setViewPosition (0, juce::jlimit (0, juce::jmax (0, height - vh), juce::jmax (0, y)));
}

// Handles Home, End and Page Up/Down; other keys return false so parent components can use them. A
// page step is one viewport height, and the target is always clamped between 0 and maxY.
bool DiagnosticsView::keyPressed (const juce::KeyPress& key)
{
    const auto maxY = juce::jmax (0, content.getHeight() - viewport.getHeight());
    const auto y = viewport.getViewPositionY();
    int target;
    if (key == juce::KeyPress::homeKey)
        target = 0;
    else if (key == juce::KeyPress::endKey)
        target = maxY;
    else if (key == juce::KeyPress::pageUpKey)
        target = y - viewport.getHeight();
    else if (key == juce::KeyPress::pageDownKey)
        target = y + viewport.getHeight();
    else
        return false;
    viewport.setViewPosition (0, juce::jlimit (0, maxY, target));
    return true;
}

} // namespace audio_quorvelin
