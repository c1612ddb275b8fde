// A JUCE call that breaks its contract fails the test that made it, on whichever
// thread it was made, wherever JUCE's assertions are compiled in.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <thread>

#if JUCE_LOG_ASSERTIONS
namespace
{
// The lower limit is above the upper one: JUCE asserts, then returns the lower limit.
void misuseJuce() { EXPECT_EQ (juce::jlimit (5, 1, 3), 5); }
} // namespace
#endif

TEST (JuceAssertions, AMisusedJuceCallFailsTheTestOnAnyThread)
{
#if JUCE_LOG_ASSERTIONS
    EXPECT_NONFATAL_FAILURE (misuseJuce(), "JUCE Assertion failure in juce_MathsFunctions.h");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (std::thread (misuseJuce).join(), "JUCE Assertion failure");
#else
    GTEST_SKIP() << "JUCE's assertions are compiled out of this configuration";
#endif
}
