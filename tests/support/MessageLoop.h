#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace audio_quorvelin::test
{

/** Runs the JUCE message loop on the calling (message) thread until `done` returns
    true or the timeout passes; returns the last value of `done`. The default timeout is a
    bound for what must come, minutes for a machine many times slower than a developer's; a
    wait for what must not come gives its own. Only for executables built with the JUCE test
    main. */
inline bool pumpMessagesUntil (
    const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::milliseconds (120000))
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
