// The editor's fixed layout: a sequence of cuts from the editor's bounds, each clamped to what
// is left, so that a short editor degrades without overlap.
#include "core/FeasibilityPluginEditor.h"

#include "core/EditorSectionLayout.h"

#include "ui/UiTypography.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
using namespace editor_layout;
// The space takeBand leaves under each band; the routing band is cut last without it, so no gap is
// left at the bottom.
constexpr int sectionGap = 8;

/** Places a section on its band and lays it out even when the band is unchanged: which of its
    optional controls show may have changed since. */
void layOutSection (juce::Component& section, juce::Rectangle<int> band)
{
    if (section.getBounds() == band)
        section.resized();
    else
        section.setBounds (band);
}

/** A band taken from the top of an area, then the gap under it. */
juce::Rectangle<int> takeBand (juce::Rectangle<int>& area, int height)
{
    auto band = area.removeFromTop (height);
    area.removeFromTop (sectionGap);
    return band;
}
} // namespace

// The steps cut from one content rectangle in turn: frame, status panel, then either the four main
// bands or the detail view. The main view needs 28 of margin, 60 of header, 38 of footer, 80 for
// the status panel, 124 for each of three bands plus gaps and 170 for routing, 748 pixels in all,
// or 764 with the 132 hosted band. A shorter editor leaves the later bands short, down to zero,
// because juce's removeFromTop never takes more than remains.
void FeasibilityPluginEditor::resized()
{
    auto content = getLocalBounds();
    layoutFrame (content);
    layoutStatusPanel (content);

    if (detailView == DetailView::Main)
    {
        // This reads the output list's visibility before the band is cut, so that visibility must
        // already be set when resized runs; the hosted band is 16 pixels taller while the list
        // shows.
        const bool outputLists = hostedSection.leftOutputList.isVisible();
        layoutInputDeviceSection (takeBand (content, 116));
        layOutSection (hostedSection, takeBand (content, outputLists ? 132 : 116));
        layOutSection (midiSection, takeBand (content, 116));
        layOutSection (routingSection, content.removeFromTop (170));
        // Runs after the input band has been placed, so it sees the layout for the current
        // expanded or collapsed label mode.
        updateInputActivityLabelConfigurationVisibility();
    }
    else
        layoutDetailView (content);

    // Sized last, to the whole editor rather than the cut content, so both overlays sit over every
    // section and the frame.
    presetMenuOverlay.setBounds (getLocalBounds());
    confirmationOverlay.setBounds (getLocalBounds());
}

void FeasibilityPluginEditor::layoutFrame (juce::Rectangle<int>& area)
{
    // Callers get the content area back through the reference: a 14-pixel margin all round, a
    // 52-pixel header and 8-pixel gap from the top, and a 30-pixel footer and 8-pixel gap from the
    // bottom.
    area = area.reduced (14);
    const int width = area.getWidth();
    const int left = area.getX();
    const auto header = area.removeFromTop (52);
    // The title starts 48 in from the left and is centred vertically in the header: (52 - 30) / 2
    // puts it 11 below the header's top.
    titleLabel.setBounds (box (left + 48, header.getY() + (header.getHeight() - 30) / 2, width - 48, 30));
    area.removeFromTop (8);

    auto strip = area.removeFromBottom (30);
    // The footer strip loses a pixel at top and bottom, so the support button is 28 high and 68
    // wide on the right; jmin keeps the top trim within a strip that has already shrunk to
    // nothing.
    strip = strip.withTrimmedTop (juce::jmin (1, strip.getHeight())).withTrimmedBottom (1);
    supportButton.setBounds (strip.removeFromRight (68));
    area.removeFromBottom (8);
}

void FeasibilityPluginEditor::layoutStatusPanel (juce::Rectangle<int>& content)
{
    // In a detail view these controls get empty bounds instead of being hidden, and no content is
    // taken, so the detail view starts right under the frame's header.
    if (detailView != DetailView::Main)
    {
        for (juce::Component* component : std::initializer_list<juce::Component*> {
                 &statusFrame, &statusIndicator, &headlineLabel, &guidanceLabel, &startButton, &autoToggle })
            component->setBounds ({});
        return;
    }

    const auto frame = content.removeFromTop (72);
    statusFrame.setBounds (frame);
    const int innerX = frame.getX() + 12, innerY = frame.getY() + 6;
    // The frame is 72 high, so u comes from 60. That leaves room for the start button of at most
    // 30 and, 2 below it, the auto toggle of at most 24.
    const int u = clamped (frame.getHeight() - 12);
    const int r = clamped (content.getWidth() - 24 - 2);
    // The button column is rightColumnWidth wide unless the panel's inner width r is narrower. The
    // auto toggle sits 10 further right and is 10 narrower, so it lines up indented under the
    // button.
    const int t = juce::jmin (r, rightColumnWidth);
    startButton.setBounds (box (innerX + r - t, innerY, t, juce::jmin (u, 30)));
    const int indent = juce::jmin (r, 10);
    autoToggle.setBounds (box (innerX + r + indent - t, innerY + 30 + 2, t - indent, juce::jmin (u - 30 - 2, 24)));

    // k is the width left of the button column after a 12-pixel gap. The dot takes a cell of up to
    // 18, with a 14 by 14 indicator centred in it, and the headline fills the rest of that first
    // 24-pixel row.
    const int k = clamped (r - t - 12);
    const int dotCell = juce::jmin (k, 18);
    const int headlineHeight = juce::jmin (u, 24);
    statusIndicator.setBounds (
        juce::Rectangle<int> (innerX, innerY, dotCell, headlineHeight).withSizeKeepingCentre (14, 14));
    headlineLabel.setBounds (box (innerX + dotCell, innerY, k - dotCell, headlineHeight));
    guidanceLabel.setBounds (box (innerX, innerY + headlineHeight, k, u - headlineHeight));
    content.removeFromTop (8);
}

void FeasibilityPluginEditor::layoutInputDeviceSection (juce::Rectangle<int> band)
{
    const auto columns = columnsOf (band);
    inputFrame.setBounds (band);
    // The header box is 230 wide at 14, 10 inside the band. For a 116 band its height is jmin(96,
    // 25) = 25.
    const auto header = box (band.getX() + 14, band.getY() + 10, 230, juce::jmin (band.getHeight() - 20, 25));
    inputHeader.setBounds (header);

    // The title is measured in the same font and weight the header draws it with, so the activity
    // lamps start 40 pixels after the title text itself; a change to that font must be made here
    // too.
    const int titleWidth = (int) std::ceil (
        UiTypography::font (13.5f, UiTypography::Weight::SemiBold).getStringWidthFloat (inputHeader.title));
    const auto lamps = box (header.getX() + titleWidth + 40, header.getY(), 86, header.getHeight());
    inputActivityIndicators.setBounds (lamps);
    inputActivityLabelsButton.setBounds (lamps.getRight() + 2, header.getY() + 1, 22, 22);

    const int innerRight = columns.innerX + columns.innerWidth;
    // The source mode frame runs from the header's right edge to the inner right edge. Inside it
    // the direct button is at most 64 wide, and the re-amp button takes what is left after a gap
    // of at most 5.
    const auto modeFrame = box (header.getRight(), band.getY() + 6, innerRight - header.getRight(), 30);
    sourceModeFrame.setBounds (modeFrame);
    const int u = clamped (modeFrame.getWidth() - 6);
    const int v = juce::jmin (u, 64);
    directButton.setBounds (box (modeFrame.getX() + 3, band.getY() + 8, v, 26));
    // The divider is drawn between the two mode buttons; the frame is repainted only when its
    // position moves, not on every layout.
    if (sourceModeFrame.dividerX != v + 5)
    {
        sourceModeFrame.dividerX = v + 5;
        sourceModeFrame.repaint();
    }
    const int gap = juce::jmin (u - v, 5);
    reampButton.setBounds (box (modeFrame.getX() + 3 + v + gap, band.getY() + 8, u - v - gap, 26));

    const int rowY = header.getBottom() + 4;
    // A 116 band gives rowHeight from 116 - 49 = 67. In the collapsed mode that allows a 30-pixel
    // select button, 21 for the channels text under it, and the settings button 2 below the select
    // button.
    const int rowHeight = clamped (band.getHeight() - 20 - 25 - 4);
    if (! inputActivityLabelsExpanded)
    {
        const auto select = box (columns.rightX, rowY, rightColumnWidth, juce::jmin (rowHeight, 30));
        selectDeviceButton.setBounds (select);
        deviceNameLabel.setBounds (
            box (columns.innerX, select.getY() + (select.getHeight() - 25) / 2, columns.innerWidth - 136 - 8, 25));
        channelsLabel.setBounds (
            box (columns.innerX, select.getBottom(), columns.leftWidth, juce::jmin (rowHeight - 30, 21)));
        settingsButton.setBounds (select.translated (0, select.getHeight() + 2));
        for (int channel = 0; channel < 8; ++channel)
        {
            // The eight channel label editors take no space while collapsed; the grid below places
            // all eight when expanded.
            channelLabelLabels[(size_t) channel].setBounds ({});
            channelLabelCombos[(size_t) channel].setBounds ({});
        }
    }
    else
    {
        for (juce::Component* component : std::initializer_list<juce::Component*> {
                 &deviceNameLabel, &selectDeviceButton, &channelsLabel, &settingsButton })
            component->setBounds ({});
        // The expanded mode lays out eight label and combo pairs in a 4 by 2 grid. Columns are a
        // quarter of the band width less 46, with 6 between them. Each row is half of rowHeight -
        // 3, which is 32 for a 116 band. Channel 5 goes to column 1, row 1. Each 24-high combo is
        // centred in its row, (32 - 24) / 2 = 4 down.
        const int columnWidth = clamped (band.getWidth() - 46) / 4;
        const int rowPitch = clamped (rowHeight - 3) / 2;
        const int labelWidth = juce::jmin (columnWidth, 28);
        const int comboGap = juce::jmin (columnWidth - labelWidth, 3);
        for (int channel = 0; channel < 8; ++channel)
        {
            const int x = columns.innerX + (channel % 4) * (columnWidth + 6);
            const int y = rowY + (channel / 4) * (rowPitch + 3);
            channelLabelLabels[(size_t) channel].setBounds (box (x, y, labelWidth, rowPitch));
            channelLabelCombos[(size_t) channel].setBounds (
                box (x + labelWidth + comboGap, y + (rowPitch - 24) / 2, columnWidth - labelWidth - comboGap, 24));
        }
    }
    // These lists never get space in this layout, although refreshStatus still sets whether they
    // are enabled.
    deviceList.setBounds ({});
    bufferList.setBounds ({});
    sampleRateList.setBounds ({});
}

void FeasibilityPluginEditor::layoutDetailView (juce::Rectangle<int> content)
{
    // The routing workspace gets a 72-pixel bar made of a 36-pixel first row, a 4-pixel gap and a
    // 32-pixel row for the repair and rebuild buttons. The other detail views use only the first
    // row, and both sizes shrink to fit the content.
    const int barHeight = juce::jmin (detailView == DetailView::RoutingWorkspace ? 72 : 36, content.getHeight());
    auto bar = content.removeFromTop (barHeight);
    auto firstRow = bar.removeFromTop (juce::jmin (barHeight, 36));
    backButton.setBounds (firstRow.removeFromLeft (76));
    firstRow.removeFromLeft (10);

    if (detailView == DetailView::Diagnostics)
    {
        // Export and copy are placed from the right edge inward, so the title label keeps whatever
        // width the back button and these two leave in the first row.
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
    // All three detail components get the same area; diagnostics is inset by 2. Which one shows is
    // not decided here.
    pluginBrowser.setBounds (content);
    routingWorkspace.setBounds (content);
    diagnosticsView.setBounds (content.reduced (2));
}

} // namespace audio_quorvelin
