#include "uninstaller/MessageDialog.h"

#include "uninstaller/UninstallerPalette.h"

namespace audio_quorvelin
{
namespace
{
namespace palette = uninstaller_palette;

constexpr int inset = 20;
constexpr int spacing = 12;
constexpr int headingHeight = 24;
constexpr int buttonHeight = 28;
constexpr int textMargin = 6;
constexpr int leastLines = 3;
} // namespace

MessageDialog::MessageDialog (
    const juce::String& headingText, const juce::String& text, const juce::StringArray& buttonNames, bool critical)
{
    heading.setText (headingText, juce::dontSendNotification);
    heading.setFont (juce::Font (16.0f, juce::Font::bold));
    heading.setColour (juce::Label::textColourId, palette::label);
    heading.setBorderSize ({});
    addAndMakeVisible (heading);

    // Sized before anything else: a box of no size scrolls itself somewhere as it is set up.
    const int boxWidth = width - 2 * inset;
    textBox.setSize (boxWidth, mostTextHeight);
    textBox.setMultiLine (true, true);
    textBox.setReadOnly (true);
    textBox.setCaretVisible (false);
    textBox.setScrollbarsShown (true);
    textBox.setPopupMenuEnabled (true);
    textBox.setFont (juce::Font (13.0f));
    textBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
    textBox.setColour (juce::TextEditor::textColourId, palette::label);
    textBox.setColour (juce::TextEditor::outlineColourId, palette::separator);
    textBox.setColour (juce::TextEditor::focusedOutlineColourId, palette::separator);
    // The margin is the box's border, not an indent of its text, and the box shows a whole
    // number of lines: at its start and scrolled to its end, no line is cut at an edge. Only
    // the reader scrolls it (the box's own scrolling to its caret is off by the border's width).
    textBox.setScrollToShowCursor (false);
    textBox.setIndents (0, 0);
    textBox.setBorder (juce::BorderSize<int> (textMargin));
    textBox.setText (text, false);
    addAndMakeVisible (textBox);

    for (int i = 0; i < buttonNames.size(); ++i)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (buttonNames[i]));
        button->onClick = [this, i] {
            if (onChoice)
                onChoice (i);
        };
        addAndMakeVisible (button);
    }
    if (critical && ! buttons.isEmpty())
        buttons[0]->setColour (juce::TextButton::textColourOffId, palette::destructive);

    // The box as tall as its text, within bounds.
    const int lineHeight = juce::roundToInt (textBox.getFont().getHeight());
    const int mostLines = (mostTextHeight - 2 * textMargin) / lineHeight;
    const int lines = juce::jlimit (leastLines, mostLines, (textBox.getTextHeight() + lineHeight - 1) / lineHeight);
    setSize (
        width, inset + headingHeight + spacing + lines * lineHeight + 2 * textMargin + spacing + buttonHeight + inset);
}

void MessageDialog::resized()
{
    auto area = getLocalBounds().reduced (inset);
    heading.setBounds (area.removeFromTop (headingHeight));
    area.removeFromTop (spacing);
    auto row = area.removeFromBottom (buttonHeight);
    area.removeFromBottom (spacing);
    textBox.setBounds (area);

    // Buttons from the right, the confirming one rightmost, as the desktop's dialogs place them.
    for (auto* button : buttons)
    {
        const int buttonWidth = juce::jmax (90, button->getBestWidthForHeight (buttonHeight) + 16);
        button->setBounds (row.removeFromRight (buttonWidth));
        row.removeFromRight (8);
    }
}

void MessageDialog::paint (juce::Graphics& g) { g.fillAll (palette::background); }

int MessageDialog::runModal (MessageDialog& dialog, const juce::String& title)
{
    dialog.onChoice = [&dialog] (int index) {
        if (auto* window = dialog.findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState (index + 1);
    };
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = title;
    options.dialogBackgroundColour = palette::background;
    options.content.setNonOwned (&dialog);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    return options.runModal() - 1;
}

} // namespace audio_quorvelin
