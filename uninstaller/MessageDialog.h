#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace audio_quorvelin
{

/** The content of the uninstaller's alerts: a heading, the text, and a row of buttons. The text
    is in a read-only box that wraps every line at the box's width, breaking a word wider than
    the box (a long path is one) between characters, and that scrolls when the text is taller
    than the box: every line of a removal plan or report can be read whole, whatever its paths'
    length. The text can be selected and copied. */
class MessageDialog : public juce::Component
{
public:
    static constexpr int width = 680;
    static constexpr int mostTextHeight = 440; // the text box's height at most: it scrolls beyond

    /** The first of `buttonNames` confirms; showing `critical` marks it as destructive. */
    MessageDialog (const juce::String& heading, const juce::String& text, const juce::StringArray& buttonNames,
        bool critical = false);

    /** Called with the index of the button clicked. */
    std::function<void (int)> onChoice;

    const juce::TextEditor& getTextBox() const noexcept { return textBox; }
    juce::TextEditor& getTextBox() noexcept { return textBox; }
    juce::TextButton& getButton (int index) { return *buttons[index]; }

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** Shows `dialog` in a modal window titled `title` and waits: the index of the button clicked,
        or -1 when the window was closed otherwise (its close button, the escape key). */
    static int runModal (MessageDialog& dialog, const juce::String& title);

private:
    juce::Label heading;
    juce::TextEditor textBox;
    juce::OwnedArray<juce::TextButton> buttons;
};

} // namespace audio_quorvelin
