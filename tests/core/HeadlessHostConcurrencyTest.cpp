// The headless host scenario as its own process (under ThreadSanitizer in that build): the
// host's audio thread, the plug-in's device and message threads, and a host thread saving state.
// JUCE's VST3 client deletes the plug-in at the end on the host's thread, holding the plug-in's
// message manager lock: with assertions on, every thread role stated on the way must hold.

#include "support/ChildProcessAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace audio_quorvelin::test
{
namespace
{

TEST (HeadlessHostConcurrency, PlaysWhileAnotherThreadSavesState)
{
    juce::TemporaryFile home { juce::String(), juce::File::tempDirectory };
    home.getFile().getChildFile (".vst3").createDirectory();
    juce::File (ZQ_FIXTURE_GAIN_VST3)
        .createSymbolicLink (home.getFile().getChildFile (".vst3/ZQ Gain Fixture.vst3"), true);
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
        "--configure=gain", "--seconds=3", "--block=128", "--vary-blocks", "--state-calls-every=0.05" }));
    const auto output = child.readAllProcessOutput();
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Played 144000 samples")) << output;
    EXPECT_EQ (assertionsFromOurCode (output).joinIntoString ("\n"), juce::String());
    home.getFile().deleteRecursively();
}

} // namespace
} // namespace audio_quorvelin::test
