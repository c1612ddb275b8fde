// A project restored while another host process of the same user scans the plug-in it hosts, as
// a second DAW does that opens while the first rescans: the other scan, held with the gain
// fixture's line in the dead-man's pedal, is under way and no crash, so the project plays.

#include "support/ScopedHome.h"
#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

/** Runs the headless host to its end; its output. */
juce::String runHost (const juce::StringArray& arguments, unsigned& exitCode)
{
    juce::ChildProcess host;
    juce::StringArray command { ZQ_HEADLESS_HOST, "--no-realtime" };
    command.addArray (arguments);
    if (! host.start (command))
        return "could not start the host";
    const auto output = host.readAllProcessOutput();
    host.waitForProcessToFinish (60000);
    exitCode = host.getExitCode();
    return output;
}

/** Reads `process`'s output until it holds `text` or ends; what it read. A byte at a time: JUCE
    reads its pipe with fread, which waits for as many bytes as it is asked for. */
juce::String readUntil (juce::ChildProcess& process, const juce::String& text)
{
    juce::MemoryOutputStream output;
    char byte = 0;
    while (! output.toString().endsWith (text) && process.readProcessOutput (&byte, 1) == 1)
        output.writeByte (byte);
    return output.toString();
}

TEST (HeadlessHostRestoreBesideScan, AProjectRestoredWhileAnotherProcessScansItsPlugInPlays)
{
    const TemporaryFolder home;
    const auto vst3 = home.getFile().getChildFile (".vst3");
    ASSERT_TRUE (vst3.createDirectory());
    ASSERT_TRUE (
        juce::File (ZQ_FIXTURE_GAIN_VST3).createSymbolicLink (vst3.getChildFile ("ZQ Gain Fixture.vst3"), true));
    const ScopedHome scopedHome (home.getFile().getFullPathName().toStdString());
    const juce::String plugin = "--plugin=" + juce::String (ZQ_PLUGIN_VST3);

    // A first session scans and saves a project that hosts the gain fixture.
    const auto state = home.getFile().getChildFile ("gain.state");
    unsigned exitCode = 1;
    const auto saved =
        runHost ({ plugin, "--configure=gain", "--seconds=0.5", "--state-out=" + state.getFullPathName() }, exitCode);
    ASSERT_EQ (exitCode, 0u) << saved;

    // Another host rescans, and holds with the fixture's scan under way.
    const auto go = home.getFile().getChildFile ("go");
    juce::ChildProcess scanning;
    struct LetGoAtTheEnd
    {
        juce::File go;
        ~LetGoAtTheEnd() { go.create(); } // whatever failed, the held host ends
    } const letGo { go };
    ASSERT_TRUE (scanning.start (juce::StringArray { ZQ_HEADLESS_HOST, "--in-process", "--no-realtime",
        "--configure=gain", "--seconds=0.5", "--hold-scan-until=" + go.getFullPathName() }));
    const auto held = readUntil (scanning, "Scan held at the gain fixture");
    ASSERT_TRUE (held.contains ("Scan held at the gain fixture")) << held;

    // Meanwhile this host restores the project.
    const auto restored =
        runHost ({ plugin, "--state-in=" + state.getFullPathName(), "--after-first-sound", "--seconds=0.5" }, exitCode);
    EXPECT_EQ (exitCode, 0u) << restored;
    EXPECT_TRUE (restored.contains ("first audible frame: ")) << restored;
    EXPECT_FALSE (restored.contains ("first audible frame: none")) << "the hosted plug-in is missing\n" << restored;

    go.create();
    const auto rest = scanning.readAllProcessOutput();
    EXPECT_TRUE (scanning.waitForProcessToFinish (60000));
    EXPECT_EQ (scanning.getExitCode(), 0u) << held << rest;
}

} // namespace
} // namespace audio_quorvelin::test
