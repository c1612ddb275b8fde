// The editor's fixed layout: a sequence of cuts from the editor's bounds, each clamped to what
// is left, so that a short editor degrades without overlap.
#include "core/editor/FeasibilityPluginEditor.h"

#include "core/editor/EditorControlStyle.h"
#include "core/editor/EditorSectionLayout.h"

#include "ui/HeadlineLayout.h"
#include "ui/UiTypography.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
using namespace editor_layout;
// Vertical gap left under each main-view band that takeBand cuts. The routing band is cut last and
// directly, so no gap follows it.
constexpr int sectionGap = 8;

/** Places a section on its band and lays it out even when the band is unchanged: which of its
    optional controls show may have changed since. */
void layOutSection (juce::Component& section, juce::Rectangle<int> band)
{
    // JUCE only calls resized from setBounds when the size actually changes. That is why an equal
    // band needs the explicit call.
    if (section.getBounds() == band)
        section.resized();
    else
        section.setBounds (band);
}

/** A band taken from the top of an area, then the gap under it. */
juce::Rectangle<int> takeBand (juce::Rectangle<int>& area, int height)
{
    // removeFromTop never takes more than the area holds. On a short editor the band comes back
    // shorter or empty, and the area ends up empty rather than negative.
    auto band = area.removeFromTop (height);
    area.removeFromTop (sectionGap);
    return band;
}
} // namespace

void FeasibilityPluginEditor::resized()
{
    // The frame and then the status panel shrink content in place by reference, so the sections
    // below only see what is left.
    auto content = getLocalBounds();
    // The frame must come first: it removes the outer margin, header and footer strip before the
    // status panel takes its rows from the top.
    layoutFrame (content);
    layoutStatusPanel (content);

    if (detailView == DetailView::Main)
    {
        // Read before cutting: rebuildHostedOutputChoices decides this visibility, and the hosted
        // band grows from 116 to 132 pixels so the two output lists fit.
        const bool outputLists = hostedSection.leftOutputList.isVisible();
        layOutSection (inputSection, takeBand (content, 116));
        layOutSection (hostedSection, takeBand (content, outputLists ? 132 : 116));
        layOutSection (midiSection, takeBand (content, 116));
        // The main view asks for 116+8+116+8+116+8+170 = 542 pixels below the status panel, or 558
        // with output lists. Anything shorter squeezes the later bands first.
        layOutSection (routingSection, content.removeFromTop (170));
        // Re-applies which input controls show, device controls or the label rows, to match the
        // expanded state now that the main view is laid out.
        updateInputActivityLabelConfigurationVisibility();
    }
    else
        layoutDetailView (content);

    // Both overlays cover the whole editor, margin included, not just the remaining content area.
    presetMenuOverlay.setBounds (getLocalBounds());
    confirmationOverlay.setBounds (getLocalBounds());
}

void FeasibilityPluginEditor::layoutFrame (juce::Rectangle<int>& area)
{
    area = area.reduced (14);
    const int width = area.getWidth();
    const int left = area.getX();
    const auto header = area.removeFromTop (52);
    // The title's 30-pixel row is centred in the 52-pixel header, (52 - 30) / 2 = 11 pixels down,
    // and starts 48 pixels in from the left.
    titleLabel.setBounds (box (left + 48, header.getY() + (header.getHeight() - 30) / 2, width - 48, 30));
    area.removeFromTop (8);

    // A 30-pixel footer strip trimmed by one pixel top and bottom, so 28 high, with the support
    // button on its right 68 pixels.
    auto strip = area.removeFromBottom (30);
    strip = strip.withTrimmedTop (juce::jmin (1, strip.getHeight())).withTrimmedBottom (1);
    supportButton.setBounds (strip.removeFromRight (68));
    area.removeFromBottom (8);
}

void FeasibilityPluginEditor::layoutStatusPanel (juce::Rectangle<int>& content)
{
    // Detail views give every status control empty bounds. Clearing the column makes any later
    // layoutStatusTexts, such as one from showStatusTexts, keep the texts hidden too.
    if (detailView != DetailView::Main)
    {
        for (juce::Component* component : std::initializer_list<juce::Component*> {
                 &statusFrame, &statusIndicator, &headlineLabel, &guidanceLabel, &startButton, &autoToggle })
            component->setBounds ({});
        statusTextColumn = {};
        return;
    }

    const auto frame = content.removeFromTop (72);
    statusFrame.setBounds (frame);
    const int innerX = frame.getX() + 12, innerY = frame.getY() + 6;
    // u is the inner height: 72 - 12 = 60 for a full frame, with the inner origin 12 pixels in and
    // 6 down.
    const int u = clamped (frame.getHeight() - 12);
    // r is the inner width, 26 less than the content. t is the button column, never wider than r,
    // placed at the right end of that row.
    const int r = clamped (content.getWidth() - 24 - 2);
    const int t = juce::jmin (r, rightColumnWidth);
    startButton.setBounds (box (innerX + r - t, innerY, t, juce::jmin (u, 30)));
    const int indent = juce::jmin (r, 10);
    // The toggle sits 32 pixels under the start button's top and is indented 10 pixels (or r, if
    // narrower). Its height is whatever is left of u after those 32 pixels, up to 24.
    autoToggle.setBounds (box (innerX + r + indent - t, innerY + 30 + 2, t - indent, juce::jmin (u - 30 - 2, 24)));

    // The text column fills the row left of the button column, with a 12-pixel gap between them.
    statusTextColumn = box (innerX, innerY, clamped (r - t - 12), u);
    layoutStatusTexts();
    content.removeFromTop (8);
}

void FeasibilityPluginEditor::layoutStatusTexts()
{
    // An empty column, from a detail view or a very narrow editor, hides the dot and both texts
    // rather than laying them out at zero width.
    if (statusTextColumn.isEmpty())
    {
        for (juce::Component* component :
            std::initializer_list<juce::Component*> { &statusIndicator, &headlineLabel, &guidanceLabel })
            component->setBounds ({});
        return;
    }
    // The headline's row is 24 high and starts after the status dot's 18-pixel cell.
    const auto layout = layOutHeadline (headlineLabel, guidanceLabel, statusTextColumn,
        { editor_style::statusHeadlineSizes, editor_style::statusGuidanceSizes, 24, 18 });
    // The dot's cell is 18 pixels or the column width if smaller. The 14x14 indicator is centred
    // in that cell on the headline's first line.
    const int dotCell = juce::jmin (statusTextColumn.getWidth(), 18);
    statusIndicator.setBounds (layout.firstLine.withWidth (dotCell).withSizeKeepingCentre (14, 14));
}

void FeasibilityPluginEditor::showStatusTexts (const juce::String& headline, const juce::String& guidance)
{
    // Unchanged texts return early, skipping the headline layout and its re-measuring.
    if (headline == headlineLabel.getText() && guidance == guidanceLabel.getText())
        return;
    headlineLabel.setText (headline, juce::dontSendNotification);
    guidanceLabel.setText (guidance, juce::dontSendNotification);
    layoutStatusTexts();
}

void FeasibilityPluginEditor::layoutDetailView (juce::Rectangle<int> content)
{
    // The routing workspace bar holds two rows (72 pixels) and the other views one (36), never
    // taller than the content that remains.
    const int barHeight = juce::jmin (detailView == DetailView::RoutingWorkspace ? 72 : 36, content.getHeight());
    auto bar = content.removeFromTop (barHeight);
    auto firstRow = bar.removeFromTop (juce::jmin (barHeight, 36));
    backButton.setBounds (firstRow.removeFromLeft (76));
    firstRow.removeFromLeft (10);

    if (detailView == DetailView::Diagnostics)
    {
        // Diagnostics buttons are cut from the right: export 88, gap 8, copy 76, gap 10. The title
        // gets whatever is left between them and the back button.
        exportButton.setBounds (firstRow.removeFromRight (88));
        firstRow.removeFromRight (8);
        copyButton.setBounds (firstRow.removeFromRight (76));
        firstRow.removeFromRight (10);
    }
    else
    {
        copyButton.setBounds ({});
        exportButton.setBounds ({});
    }
    detailTitleLabel.setBounds (firstRow);

    if (detailView == DetailView::RoutingWorkspace)
    {
        // The second row starts 4 pixels down and is at most 32 high. The rebuild button is capped
        // at 210 pixels or the remaining width.
        bar.removeFromTop (4);
        auto secondRow = bar.removeFromTop (juce::jmin (bar.getHeight(), 32));
        repairRoutingButton.setBounds (secondRow.removeFromLeft (126));
        secondRow.removeFromLeft (8);
        rebuildDefaultRoutingButton.setBounds (secondRow.removeFromLeft (juce::jmin (secondRow.getWidth(), 210)));
    }
    else
    {
        repairRoutingButton.setBounds ({});
        rebuildDefaultRoutingButton.setBounds ({});
    }

    content.removeFromTop (8);
    // All three detail components get the same area, with the diagnostics view inset by 2 pixels.
    pluginBrowser.setBounds (content);
    routingWorkspace.setBounds (content);
    diagnosticsView.setBounds (content.reduced (2));
}

} // namespace audio_quorvelin
