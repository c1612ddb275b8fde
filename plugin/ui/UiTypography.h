#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin
{

/** The one source of fonts for the routing panels, the plug-in browser and the editor: three
    weights of the Inter typeface compiled into the plug-in, parsed once per process. When they
    cannot be used, every weight falls back to the default sans-serif face and one line goes to
    JUCE's logger. Nothing else in the user interface names a typeface.

    Message thread, apart from the first use, which may come from any thread. */
class UiTypography
{
public:
    enum class Weight
    {
        Regular = 0,
        Medium = 1,
        SemiBold = 2
    };

    /** A font of the weight's face at JUCE's font height `height`. */
    static juce::Font font (float height, Weight weight);

    /** The same as font(), the face chosen from JUCE style flags: SemiBold when `styleFlags` holds
        juce::Font::bold, Regular otherwise; no other flag has an effect. */
    static juce::Font options (float height, int styleFlags);

    /** `font` at its own height and horizontal scale in the given weight; style flags dropped. */
    static juce::Font restyle (const juce::Font& font, Weight weight);

    static juce::Typeface::Ptr typeface (Weight weight);

    /** True when the three embedded faces are in use, false after the fallback. */
    static bool embeddedFontsAvailable();

    /** The family of the Regular face: "Inter", or the default sans-serif family after the fallback. */
    static juce::String resolvedFamily();

    class LookAndFeel;

    /** One look-and-feel for components that live outside the editor's own. */
    static LookAndFeel& sharedLookAndFeel();

    /** The weight a font is drawn in: SemiBold for the SemiBold face or a bold font, Medium for
        the Medium face, Regular otherwise. */
    static Weight weightOf (const juce::Font& font);

    /** The face table, built from the given font data; used by tests to check the fallback.
        Returns whether the data gave three Inter faces. */
    struct FaceData
    {
        const void* data = nullptr;
        size_t size = 0;
    };
    static bool facesAreUsable (const FaceData (&faces)[3], juce::Typeface::Ptr (&out)[3]);
};

/** JUCE's dark look with every stock font request and a few stock drawings (toggle buttons,
    table headers, tooltips, text editors) routed to the typography's faces. */
class UiTypography::LookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~LookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void changeToggleButtonWidthToFitText (juce::ToggleButton&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (
        const juce::String& text, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    juce::Font getTabButtonFont (juce::TabBarButton&, float height) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
        int columnId, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags) override;
};

} // namespace audio_quorvelin
