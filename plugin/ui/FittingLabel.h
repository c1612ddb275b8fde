#pragma once

#include "ui/UiTypography.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace audio_quorvelin
{

/** What of `text` the glyphs JUCE laid out for it fail to show: empty when every word is drawn
    whole (a line may end between words or after a hyphen), at `fontHeight` and inside
    `bounds`; otherwise what was lost or where. A word broken across two lines counts as lost,
    and so does an ellipsis in place of characters. */
juce::String describeTextCut (
    const juce::GlyphArrangement& glyphs, const juce::String& text, juce::Rectangle<float> bounds, float fontHeight);

/** A label that keeps its text whole where it can: a status sentence that does not fit at the
    label's own size is drawn smaller, on as many lines as whole font heights fit in the label,
    down to a smallest size that stays legible. The label's minimum horizontal scale still
    applies first, so a text a little too wide is squeezed (no further than that scale) before
    it is made smaller. JUCE's label drawing decides the lines; this label only chooses the
    font height, the largest at which that drawing keeps every word whole and inside the
    label, and the smallest height when none does.

    The fit is chosen again whenever the text, the bounds or the sizes change, never while
    painting. Message thread. */
class FittingLabel : public juce::Label
{
public:
    /** The size the label draws a text that fits and the smallest it may shrink to. */
    struct Sizes
    {
        float preferredHeight = 15.0f;
        float smallestHeight = 11.0f;
        UiTypography::Weight weight = UiTypography::Weight::Medium;
    };

    /** How finely font heights are tried, from the preferred size down. */
    static constexpr float heightStep = 0.5f;

    /** Heights are JUCE font heights; the smallest is never above the preferred. */
    void setSizes (Sizes sizes);

    /** The largest font height from `from` down to `to`, in the steps the label tries, at
        which its text would be drawn whole were the label `size` big; nothing when it would at
        none. The label is left as it was. */
    std::optional<float> largestWholeHeight (juce::Point<int> size, float from, float to);

protected:
    void textWasChanged() override;
    void resized() override;
    void lookAndFeelChanged() override;

private:
    /** Whether JUCE's label drawing shows every word of `text` whole, at `font`'s full height
        and inside a label of `size`, with the label's border, justification and minimum
        horizontal scale. A line may end between words or after a hyphen. */
    bool showsWhole (const juce::String& text, const juce::Font& font, juce::Point<int> size);
    /** The font the label draws at `height` in its weight, as its look-and-feel gives it. */
    juce::Font fontAt (float height);
    void fit();

    Sizes sizes;
};

} // namespace audio_quorvelin
