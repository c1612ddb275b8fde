#pragma once

#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace audio_quorvelin::test
{

/** True when an X display is there (the suite runs under xvfb-run in scripts/test.sh). */
inline bool desktopAvailable() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

#define ZQ_REQUIRE_DESKTOP()                                                                                           \
    if (! ::audio_quorvelin::test::desktopAvailable())                                                                 \
    GTEST_SKIP() << "needs an X display: run under xvfb-run -a"

/** Puts a component on the desktop as a real top-level window for the length of a test, and
    drives it with mouse and key events that enter through the window's peer exactly as the
    windowing system's do, so hit testing, focus and modal state all take part. */
class DesktopWindow
{
public:
    explicit DesktopWindow (juce::Component& c)
        : component (c)
    {
        component.setOpaque (true);
        component.addToDesktop (juce::ComponentPeer::windowHasDropShadow);
        component.setTopLeftPosition (40, 40);
        component.setVisible (true);
        pumpMessagesUntil ([&] { return component.isShowing(); }, std::chrono::milliseconds (3000));
        bringToForeground();
        settle();
    }

    ~DesktopWindow()
    {
        if (component.isOnDesktop())
            component.removeFromDesktop();
        settle();
    }

    juce::ComponentPeer& peer() const { return *component.getPeer(); }

    /** Makes this the foreground application, as clicking its window would under a window
        manager: JUCE shows tooltips and keeps popup menus open only for the foreground process. */
    void bringToForeground()
    {
        peer().grabFocus();
        pumpMessagesUntil ([] { return juce::Process::isForegroundProcess(); }, std::chrono::milliseconds (2000));
    }

    /** Position of a point of `target`, in the window's coordinates. */
    juce::Point<float> at (const juce::Component& target, juce::Point<int> local) const
    {
        return component.getLocalPoint (&target, local).toFloat();
    }

    juce::Point<float> centreOf (const juce::Component& target) const
    {
        return at (target, target.getLocalBounds().getCentre());
    }

    void move (juce::Point<float> p, juce::ModifierKeys mods = {}) { send (p, mods); }

    void press (juce::Point<float> p) { send (p, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)); }

    void release (juce::Point<float> p) { send (p, juce::ModifierKeys()); }

    void click (juce::Point<float> p)
    {
        move (p);
        press (p);
        release (p);
        settle();
    }

    void doubleClick (juce::Point<float> p)
    {
        click (p);
        click (p);
    }

    /** Press at `from`, move in steps to `to`, release there. */
    void drag (juce::Point<float> from, juce::Point<float> to, int steps = 6)
    {
        move (from);
        press (from);
        for (int i = 1; i <= steps; ++i)
            send (from + (to - from) * ((float) i / (float) steps),
                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        release (to);
        settle();
    }

    bool key (const juce::KeyPress& k)
    {
        const auto handled = peer().handleKeyPress (k);
        settle();
        return handled;
    }

    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (15); }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::Time::currentTimeMillis());
    }

    juce::Component& component;
};

} // namespace audio_quorvelin::test
