#pragma once

#include "hosting/HostedPluginEditorWindow.h"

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

/** The hosted editor window on the desktop; null when none is open. */
inline HostedPluginEditorWindow* openHostedEditorWindow()
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* found = dynamic_cast<HostedPluginEditorWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return found;
    return nullptr;
}

/** Runs the message loop for `turns` turns of 5 ms, so that posted closes and repaints happen. */
inline void settleMessageLoop (int turns)
{
    for (int i = 0; i < turns; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

} // namespace audio_quorvelin::test
