#pragma once

#include "ui/FittingLabel.h"

namespace audio_quorvelin
{

/** Where a headline and the guidance under it are drawn, and how large. They share one column:
    the headline at the top, after an indent (a status dot's cell), the guidance below it across
    the column's width.

    The headline is never drawn smaller than the guidance. A headline that is whole on one line
    takes its row; one that is not takes as many lines as it needs, and the guidance moves down
    and takes what is left. Of the ways to share the column, the one that draws the guidance
    largest (never above the headline's size) is chosen, and of those the one that draws the
    headline largest. Both texts keep their labels' squeeze, border and justification. */
struct HeadlineLayout
{
    /** The sizes each text is drawn at when it fits and the smallest it may shrink to; the
        headline's row when it takes one line and the indent before it. */
    struct Design
    {
        FittingLabel::Sizes headline, guidance;
        int rowHeight = 24;
        int indent = 18;
    };

    juce::Rectangle<int> headline, guidance; // in the column's parent
    float headlineHeight = 0.0f, guidanceHeight = 0.0f; // font heights
    /** The band of the headline's first line, on which a status dot is centred: the row, or the
        first line of a headline on more lines. */
    juce::Rectangle<int> firstLine;
};

/** Chooses the layout of `headline` and `guidance` in `column` and applies it: their bounds,
    and their sizes fixed at the chosen font heights. When no sharing of the column draws both
    texts whole, both are drawn at their smallest sizes, the headline in its row. Their texts
    must be set first; the layout must be chosen again whenever either text or the column
    changes. Message thread. */
HeadlineLayout layOutHeadline (
    FittingLabel& headline, FittingLabel& guidance, juce::Rectangle<int> column, const HeadlineLayout::Design& design);

} // namespace audio_quorvelin
