#include "ui/HeadlineLayout.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
/** A control without space gets the empty rectangle, so that it cannot be seen. */
juce::Rectangle<int> orEmpty (juce::Rectangle<int> bounds)
{
    return bounds.isEmpty() ? juce::Rectangle<int>() : bounds;
}

/** The headline's box when drawn at `height`: its row when it is whole there, else the fewest
    whole lines' height (with the label's `border`) at which it is whole within `area`;
    nothing when it is whole in none. */
std::optional<juce::Rectangle<int>> headlineBox (
    FittingLabel& headline, float height, juce::Rectangle<int> area, int rowHeight, int border)
{
    const auto wholeIn = [&] (int boxHeight) {
        return headline.largestWholeHeight ({ area.getWidth(), boxHeight }, height, height).has_value();
    };
    if (wholeIn (rowHeight))
        return area.withHeight (rowHeight);
    for (int lines = 2;; ++lines)
    {
        const int boxHeight = (int) std::ceil ((float) lines * height) + border;
        if (boxHeight > area.getHeight())
            return std::nullopt;
        if (wholeIn (boxHeight))
            return area.withHeight (boxHeight);
    }
}

HeadlineLayout smallestInRows (
    juce::Rectangle<int> column, juce::Rectangle<int> headlineArea, int rowHeight, const HeadlineLayout::Design& design)
{
    HeadlineLayout layout;
    layout.headline = headlineArea.withHeight (rowHeight);
    layout.guidance = column.withTrimmedTop (rowHeight);
    layout.headlineHeight = design.headline.smallestHeight;
    layout.guidanceHeight = juce::jmin (design.guidance.smallestHeight, design.headline.smallestHeight);
    return layout;
}
} // namespace

HeadlineLayout layOutHeadline (
    FittingLabel& headline, FittingLabel& guidance, juce::Rectangle<int> column, const HeadlineLayout::Design& design)
{
    const int rowHeight = juce::jmin (design.rowHeight, column.getHeight());
    const auto border = headline.getLookAndFeel().getLabelBorderSize (headline);
    const auto headlineArea = column.withTrimmedLeft (juce::jmin (design.indent, column.getWidth()));

    std::optional<HeadlineLayout> best;
    for (auto height = design.headline.preferredHeight; height >= design.headline.smallestHeight;
         height -= FittingLabel::heightStep)
    {
        // The guidance is never drawn above the headline's size: once that bound is no larger
        // than the guidance's best so far, a smaller headline cannot do better.
        const auto guidanceCeiling = juce::jmin (design.guidance.preferredHeight, height);
        if (best.has_value() && best->guidanceHeight >= guidanceCeiling)
            break;
        const auto box = headlineBox (headline, height, headlineArea, rowHeight, border.getTopAndBottom());
        if (! box.has_value())
            continue;
        const auto rest = column.withTrimmedTop (box->getHeight());
        const auto guidanceHeight = guidance.largestWholeHeight (
            { rest.getWidth(), rest.getHeight() }, guidanceCeiling, design.guidance.smallestHeight);
        if (! guidanceHeight.has_value() || (best.has_value() && *guidanceHeight <= best->guidanceHeight))
            continue;
        best = HeadlineLayout { *box, rest, height, *guidanceHeight, {} };
    }
    auto layout = best.value_or (smallestInRows (column, headlineArea, rowHeight, design));
    layout.firstLine = layout.headline.getHeight() == rowHeight
        ? layout.headline.withX (column.getX()).withWidth (column.getWidth())
        : juce::Rectangle<int> (column.getX(), layout.headline.getY() + border.getTop(), column.getWidth(),
              (int) std::ceil (layout.headlineHeight));

    headline.setSizes ({ layout.headlineHeight, layout.headlineHeight, design.headline.weight });
    headline.setBounds (orEmpty (layout.headline));
    guidance.setSizes ({ layout.guidanceHeight, layout.guidanceHeight, design.guidance.weight });
    guidance.setBounds (orEmpty (layout.guidance));
    return layout;
}

} // namespace audio_quorvelin
