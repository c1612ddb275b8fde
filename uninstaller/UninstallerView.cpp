/*
 * Lays out the uninstaller's window content as one column and sizes it to the status text. The
 * constructor styles and adds the children, setMaximumHeight caps the height from the screen, and
 * each status change calls fitToStatus, which keeps the view between 440 and that cap. resized
 * stacks the children with a fixed gap, puts the status in a viewport that scrolls only when room
 * runs out, and records the separator rectangles that paint fills.
 */
#include "uninstaller/UninstallerView.h"

#include "uninstaller/UninstallerPalette.h"

namespace audio_quorvelin
{
namespace
{
namespace palette = uninstaller_palette;

void styleCheckbox (juce::ToggleButton& box)
{
    box.setColour (juce::ToggleButton::textColourId, palette::label);
    box.setColour (juce::ToggleButton::tickDisabledColourId, palette::separator);
    box.setColour (juce::ToggleButton::tickColourId, palette::label);
}
} // namespace

UninstallerView::UninstallerView()
    : introduction ("Select installed software to remove. Saved settings, presets, preferences and DAW projects are "
                    "preserved unless you explicitly choose the destructive option below.",
          juce::Font (13.0f), palette::secondaryLabel)
    , status (juce::String::fromUTF8 ("Checking installed components\xe2\x80\xa6"), juce::Font (13.0f), palette::label)
{
    title.setText ("Uninstall Zyk Quorvelin", juce::dontSendNotification);
    title.setFont (juce::Font (22.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, palette::label);
    title.setBorderSize ({});

    for (auto* box : { &au, &vst3, &hal, &data })
        styleCheckbox (*box);
    data.setToggleState (false, juce::dontSendNotification);
    // The tick of the saved-data option takes the destructive colour.
    data.setColour (juce::ToggleButton::tickColourId, palette::destructive);

    remove.setEnabled (false);
    // Every status change can change the status's height, so the view refits at once.
    status.onTextChange = [this] { fitToStatus(); };
    // false: the status is a member of the view, so the viewport does not own it.
    statusFrame.setViewedComponent (&status, false);
    statusFrame.setScrollBarsShown (true, false);

    for (auto* c : std::initializer_list<juce::Component*> {
             &title, &introduction, &au, &vst3, &hal, &data, &statusFrame, &remove })
        addAndMakeVisible (c);
    setSize (contentWidth, contentHeight);
}

void UninstallerView::setMaximumHeight (int height)
{
    // Never below 440, so a small screen cannot squeeze the design's own layout.
    maximumHeight = juce::jmax (contentHeight, height);
    fitToStatus();
}

int UninstallerView::heightForWholeStatus() const
{
    // Everything above the status, the status, the button and the bottom inset; the button sits
    // where a one-line status puts it in the design, lower when the status is longer.
    const int above = statusFrame.getY() > 0 ? statusFrame.getY() : contentHeight;
    return juce::jmax (contentHeight, above + status.heightForWidth (columnWidth) + spacing + 28 + insetBottom);
}

void UninstallerView::fitToStatus()
{
    const int wanted = juce::jmin (heightForWholeStatus(), maximumHeight);
    // setSize lays the view out itself. At an unchanged height the status may still have new text,
    // so the view is laid out anyway.
    if (wanted != getHeight())
        setSize (contentWidth, wanted);
    else
        resized();
}

void UninstallerView::resized()
{
    auto area = getLocalBounds().withTrimmedTop (insetTop).withTrimmedLeft (insetLeft);
    int y = area.getY();
    const int x = area.getX();
    auto place = [&] (juce::Rectangle<int> bounds) {
        // Each placement moves y below the child it placed, one spacing further down.
        y = bounds.getBottom() + spacing;
        return bounds;
    };

    title.setBounds (place ({ x, y, columnWidth, 27 }));
    introduction.setBounds (place ({ x, y, columnWidth, introduction.heightForWidth (columnWidth) }));
    firstSeparator = place ({ x, y, columnWidth, 1 });
    for (auto* box : { &au, &vst3, &hal })
        box->setBounds (place ({ x, y, columnWidth, 20 }));
    secondSeparator = place ({ x, y, columnWidth, 1 });
    data.setBounds (place ({ x, y, columnWidth, 20 }));

    // The whole status when it fits above the button; otherwise as much as fits, scrolling.
    const int room = getHeight() - insetBottom - 28 - spacing - y;
    int statusHeight = status.heightForWidth (columnWidth);
    int statusWidth = columnWidth;
    if (statusHeight > room)
    {
        // A status too tall to fit is wrapped around the scroll bar and measured again at the
        // narrower width.
        statusWidth = columnWidth - statusFrame.getScrollBarThickness();
        statusHeight = status.heightForWidth (statusWidth);
    }
    status.setSize (statusWidth, statusHeight);
    statusFrame.setBounds (place ({ x, y, columnWidth, juce::jmin (statusHeight, juce::jmax (room, 0)) }));
    // The 28 here matches the button height used in heightForWholeStatus and in room above.
    remove.setBounds (place ({ x, y, 160, 28 }));
}

void UninstallerView::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
    g.setColour (palette::separator);
    g.fillRect (firstSeparator);
    g.fillRect (secondSeparator);
}

} // namespace audio_quorvelin
