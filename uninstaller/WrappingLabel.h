#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin
{

/** A label whose text wraps at word boundaries onto as many lines as it needs, laid out for
    the label's own width. A word wider than that width (a long path is one word) is broken
    between characters onto lines of its own, so that no line is ever cut at the label's edge.
    The owner sizes it with heightForWidth. */
class WrappingLabel : public juce::Component
{
public:
    WrappingLabel (const juce::String& text, juce::Font font, juce::Colour colour);

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    /** The text's layout for a given width: its height and the width of its longest line. */
    struct Extent
    {
        float width = 0.0f;
        float height = 0.0f;
    };
    Extent measure (float width) const;

    int heightForWidth (int width) const;

    juce::AttributedString::WordWrap wordWrap() const noexcept { return juce::AttributedString::byWord; }
    int maximumLines() const noexcept { return 0; } // no limit

    void paint (juce::Graphics& g) override;

    std::function<void()> onTextChange; // the owner lays out again

private:
    juce::AttributedString attributed (float width) const;

    juce::String text;
    juce::Font font;
    juce::Colour colour;
};

} // namespace audio_quorvelin
