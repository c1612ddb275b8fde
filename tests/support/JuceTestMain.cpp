// main() for test programs that need JUCE's message manager: it is created on the
// test thread before any test runs, so that thread is the message thread.
//
// Where JUCE's assertions are compiled in (JUCE_LOG_ASSERTIONS), each one that
// fails reaches juce::Logger, and this logger makes it a failure of the test that
// was running, on whichever thread it fired; one that fires outside any test
// fails the program.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/X11Atoms.h"

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<bool> testsAreRunning { false };
std::atomic<int> assertionsOutsideTests { 0 };

class FailingAssertionLogger final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (! message.startsWith ("JUCE Assertion failure"))
        {
            juce::Logger::outputDebugString (message);
            return;
        }
        if (testsAreRunning.load())
        {
            ADD_FAILURE() << message;
            return;
        }
        ++assertionsOutsideTests;
        std::fprintf (stderr, "%s (outside any test)\n", message.toRawUTF8());
    }
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    audio_quorvelin::test::internWindowManagerAtoms();
    FailingAssertionLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testsAreRunning = true;
        result = RUN_ALL_TESTS();
        testsAreRunning = false;
    }
    juce::Logger::setCurrentLogger (nullptr);
    return assertionsOutsideTests.load() == 0 ? result : 1;
}
