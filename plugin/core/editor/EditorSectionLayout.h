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

/** What a section with a name row lays out first: its frame over the band, its header, and the
    name row (the button in the right column, the name label beside it, both centred). */
struct NameRow
{
    Columns columns;
    int innerBottom; // where the section's rows end
    int rowY; // where the name row starts
    juce::Rectangle<int> button; // empty when there is no room
};

inline NameRow layOutFrameHeaderAndNameRow (juce::Rectangle<int> band, juce::Component& frame, juce::Component& header,
    juce::Component& button, juce::Component& nameLabel)
{
    NameRow row { columnsOf (band), band.getBottom() - 10, 0, {} };
    frame.setBounds (band);
    const auto headerBox = box (band.getX() + 14, band.getY() + 10, 250, juce::jmin (band.getHeight() - 20, 25));
    header.setBounds (headerBox);

    row.rowY = headerBox.getBottom() + 4;
    row.button = box (row.columns.rightX, row.rowY, rightColumnWidth, juce::jmin (row.innerBottom - row.rowY, 30));
    button.setBounds (row.button);
    nameLabel.setBounds (
        box (row.columns.innerX, row.button.getY() + (row.button.getHeight() - 25) / 2, row.columns.leftWidth, 25));
    return row;
}

} // namespace audio_quorvelin::editor_layout
