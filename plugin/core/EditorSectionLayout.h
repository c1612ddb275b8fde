#pragma once

#include <juce_graphics/juce_graphics.h>

namespace audio_quorvelin::editor_layout
{

/** The editor's right-hand column of buttons. */
inline constexpr int rightColumnWidth = 136;

inline int clamped (int value) { return juce::jmax (0, value); }

/** A control without space gets the empty rectangle, so that it cannot be seen. */
inline juce::Rectangle<int> box (int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    return { x, y, width, height };
}

/** The columns of a section's band: the inner area, the right column of buttons and the
    text column left of it. */
struct Columns
{
    int innerX, innerWidth, rightX, leftWidth;
};

inline Columns columnsOf (juce::Rectangle<int> band)
{
    const int inner = clamped (band.getWidth() - 28);
    return { band.getX() + 14, inner, band.getX() + 14 + inner - rightColumnWidth, clamped (inner - 144) };
}

} // namespace audio_quorvelin::editor_layout
