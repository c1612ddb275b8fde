#include "uninstaller/UninstallerView.h"

namespace audio_quorvelin
{
namespace
{
const juce::Colour background (0xffececec);
const juce::Colour labelColour (0xff1d1d1f);
const juce::Colour secondaryLabelColour (0xff6e6e73);
const juce::Colour separatorColour (0xffc8c8cc);
const juce::Colour systemRed (0xffff3b30);

void styleCheckbox (juce::ToggleButton& box)
{
    box.setColour (juce::ToggleButton::textColourId, labelColour);
    box.setColour (juce::ToggleButton::tickDisabledColourId, separatorColour);
    box.setColour (juce::ToggleButton::tickColourId, labelColour);
}
} // namespace

UninstallerView::UninstallerView()
    : introduction ("Select installed software to remove. Saved settings, presets, preferences and DAW projects are "
                    "preserved unless you explicitly choose the destructive option below.",
          juce::Font (13.0f), secondaryLabelColour)
    , status (juce::String::fromUTF8 ("Checking installed components\xe2\x80\xa6"), juce::Font (13.0f), labelColour)
{
    title.setText ("Uninstall Zyk Quorvelin", juce::dontSendNotification);
    title.setFont (juce::Font (22.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, labelColour);
    title.setBorderSize ({});

    for (auto* box : { &au, &vst3, &hal, &data })
        styleCheckbox (*box);
    data.setToggleState (false, juce::dontSendNotification);
    data.setColour (juce::ToggleButton::tickColourId, systemRed);

    remove.setEnabled (false);
    status.onTextChange = [this] { resized(); };

    for (auto* c :
        std::initializer_list<juce::Component*> { &title, &introduction, &au, &vst3, &hal, &data, &status, &remove })
        addAndMakeVisible (c);
    setSize (contentWidth, contentHeight);
}

void UninstallerView::resized()
{
    auto area = getLocalBounds().withTrimmedTop (insetTop).withTrimmedLeft (insetLeft);
    int y = area.getY();
    const int x = area.getX();
    auto place = [&] (juce::Rectangle<int> bounds) {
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
    status.setBounds (place ({ x, y, columnWidth, status.heightForWidth (columnWidth) }));
    remove.setBounds (place ({ x, y, 160, 28 }));
}

void UninstallerView::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (separatorColour);
    g.fillRect (firstSeparator);
    g.fillRect (secondSeparator);
}

} // namespace audio_quorvelin
