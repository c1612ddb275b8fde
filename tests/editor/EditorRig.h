#pragma once

#include "core/FeasibilityPluginEditor.h"
#include "core/ProcessorTestSupport.h"
#include "ui/DesktopWindow.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{

/** The editor of a processor on the stand-in hardware, with user-interface preferences of its
    own in memory. The editor's timer runs whenever the message loop is pumped; `tick` calls
    its refresh directly for tests that count. */
struct EditorRig : ProcessorRig
{
    EditorRig() = default;
    ~EditorRig() { closeEditor(); }

    FeasibilityPluginEditor& openEditor()
    {
        editor = std::make_unique<FeasibilityPluginEditor> (*processor, &preferences);
        return *editor;
    }

    void closeEditor()
    {
        window.reset();
        editor.reset();
    }

    /** The editor as a top-level window on the virtual display. */
    DesktopWindow& showOnDesktop()
    {
        if (editor == nullptr)
            openEditor();
        window = std::make_unique<DesktopWindow> (*editor);
        return *window;
    }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    /** Lets the processor's and the editor's timers run for a while. */
    static void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    UserInterfacePreferences preferences { std::filesystem::path() };
    std::unique_ptr<FeasibilityPluginEditor> editor;
    std::unique_ptr<DesktopWindow> window;
};

} // namespace audio_quorvelin::test
