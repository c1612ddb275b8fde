#pragma once

#include "input/FeasibilityAcquisition.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace audio_quorvelin
{

/** The icon and title of one of the editor's four sections. */
class SectionHeader : public juce::Component
{
public:
    SectionHeader (int icon, juce::String title);
    void paint (juce::Graphics&) override;

    const int icon; // 0 input device, 1 hosted plug-in, 2 MIDI output, other: routing
    const juce::String title;
};

/** The coloured lamp of the status display; the owner writes `colour` and repaints. */
class StatusIndicator : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    juce::Colour colour = juce::Colours::transparentBlack;
};

/** The gutter behind the two input-mode buttons. */
class SourceModeSelectorFrame : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    int dividerX = 0; // the line between the segments; none at 0 or beyond the width
};

/** Eight activity lamps with their channel labels. */
class InputActivityIndicators : public juce::Component
{
public:
    InputActivityIndicators();

    /** Lights the lamps from the snapshot's input meters; repaints only when a lamp changes. */
    void update (const FeasibilityAcquisitionSnapshot& snapshot, double nowMs);
    void setSemanticLabels (const std::array<juce::String, 8>& newLabels);
    void paint (juce::Graphics&) override;

    const std::array<bool, 8>& getLit() const noexcept { return lit; }
    const std::array<juce::String, 8>& getLabels() const noexcept { return labels; }

private:
    std::array<juce::String, 8> labels { "L", "R", "1", "2", "3", "4", "5", "6" };
    std::array<double, 8> litUntilMs {};
    std::array<bool, 8> lit {};
};

/** The gear button that opens the channel-label editor. */
class InputActivityConfigurationButton : public juce::Button
{
public:
    InputActivityConfigurationButton();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    bool expanded = false; // the label editor is open
};

/** The three routing cards with their arrows and a routing status line. */
class RoutingSignalFlow : public juce::Component
{
public:
    enum class Target
    {
        InputDevice = 0,
        AudioLinks = 1,
        PluginInputs = 2
    };

    enum class State
    {
        Complete = 0,
        Incomplete = 1,
        RoutingIncomplete = 2,
        InputDeviceUnavailable = 3,
        Disconnected = 4,
        NoHostedRouting = 5,
        OutputSilent = 6
    };

    /** Where the routed audio goes: into the hosted plug-in, straight to the stereo output (no
        plug-in chosen), or nowhere. */
    enum class Destination
    {
        HostedPlugin = 0,
        StereoOutput = 1,
        None = 2
    };

    RoutingSignalFlow();

    /** `targetName` names the destination in the third card's title. */
    void setState (int inputChannelCount, int audioLinkCount, int pluginInputCount, int completePathCount, State state,
        juce::String deviceName, juce::String targetName, Destination destination = Destination::HostedPlugin);
    juce::String getStateTextForTesting() const;
    juce::Colour getStateColour() const;

    /** Where paint() draws the status text, on one line: the bottom strip after its dot. */
    juce::Rectangle<int> getStatusTextArea() const;
    static juce::Font statusTextFont();

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (Target)> onOpenTarget;
    juce::TextButton inputCard, audioLinksCard, pluginInputsCard;

private:
    int inputChannelCount = 0, audioLinkCount = 0, pluginInputCount = 0, completePathCount = 0;
    State state = State::Disconnected;
    juce::String deviceName, targetName { "Hosted Plug-in" };
    bool isStereoOutput = false, isSilent = false;
};

/** The scrollable diagnostics report. */
class DiagnosticsView : public juce::Component
{
public:
    class Content : public juce::Component
    {
    public:
        Content();
        juce::TextLayout makeLayout (int width) const;
        void paint (juce::Graphics&) override;

        juce::String text;
    };

    DiagnosticsView();
    ~DiagnosticsView() override;

    void setText (juce::String text);
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    bool active = false; // set while the diagnostics view is shown
    Content content;
    juce::Viewport viewport;
};

} // namespace audio_quorvelin
