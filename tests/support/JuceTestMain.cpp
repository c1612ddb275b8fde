// main() for test programs that need JUCE's message manager: it is created on the
// test thread before any test runs, so that thread is the message thread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/X11Atoms.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    audio_quorvelin::test::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
