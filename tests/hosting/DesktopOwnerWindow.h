#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::test
{

/** Whether an X display is there to open real windows on. */
inline bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() &&
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** The plug-in editor standing in for ours: a plain window on the desktop. */
struct DesktopOwnerWindow final : juce::Component
{
    explicit DesktopOwnerWindow (juce::Rectangle<int> bounds = { 60, 80, 400, 300 })
    {
        setOpaque (true);
        setBounds (bounds);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

} // namespace audio_quorvelin::test
