#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace audio_quorvelin::test
{

/** Runs the JUCE message loop on the calling (message) thread until `done` returns
    true or the timeout passes; returns the last value of `done`. Only for
    executables built with the JUCE test main. */
inline bool pumpMessagesUntil (
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds (5000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

} // namespace audio_quorvelin::test
