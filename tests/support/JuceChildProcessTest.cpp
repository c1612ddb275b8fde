// JUCE's child processes gather their arguments before fork(): a child of a process with
// other threads that allocated before it execs could wait for good on an allocator lock
// another thread held at the fork (JUCE's module is mended for it, cmake/patches).
#include "support/RealtimeGuard.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
TEST (JuceChildProcess, TheChildAllocatesNothingBetweenTheForkAndTheExec)
{
    if (! test::RealtimeGuard::catchesMalloc())
        GTEST_SKIP() << "a sanitizer owns malloc here";
    const test::RealtimeGuard::ForkedChildAllocationTrap trap;
    for (const auto* executable : { "true", "/bin/true" })
    {
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { executable, "an argument" })) << executable;
        ASSERT_TRUE (child.waitForProcessToFinish (120000)) << executable; // a bound for a hang
        EXPECT_EQ (child.getExitCode(), 0u)
            << executable << ": exit status " << test::RealtimeGuard::ForkedChildAllocationTrap::exitStatus
            << " is an allocation in the child";
    }
}
} // namespace
} // namespace audio_quorvelin
