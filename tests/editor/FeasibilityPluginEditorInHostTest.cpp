// The editor as a DAW shows it: the built "Zyk Quorvelin.vst3" in the headless host, in a process
// of its own across the real VST3 boundary, its editor opened in a window while audio runs.

#include "support/ChildProcessAssertions.h"
#include "support/TemporaryFolder.h"
#include "ui/DesktopWindow.h"
#include "ui/Gallery.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace audio_quorvelin::test
{
namespace
{

TEST (FeasibilityPluginEditorInHost, TheHostOpensTheEditorOfTheRunningPlugInWithEveryRegionInPlace)
{
    ZQ_REQUIRE_DESKTOP();
    const TemporaryFolder folder ("zq-editor-in-host-");
    const auto home = folder.getFile();
    ASSERT_TRUE (home.isDirectory());
    home.getChildFile (".vst3").createDirectory();
    juce::File (ZQ_FIXTURE_GAIN_VST3).createSymbolicLink (home.getChildFile (".vst3/ZQ Gain Fixture.vst3"), true);
    const auto screenshot = home.getChildFile ("editor.png");
    const auto report = home.getChildFile ("report.json");

    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("ZYK_QUORVELIN_DEVICE_SCRIPT"); // the default instrument source
    juce::ChildProcess host;
    // The editor opens two seconds after the first sound (--editor-at's default): with the input
    // running, as the golden shows it, however long the scan and the start take on this machine.
    // It is photographed once what the golden shows of it (below the status panel, whose headline
    // and live dot follow the bridge's health on a loaded machine) is still: its meters steady, its
    // buttons as the running plug-in leaves them, however long a busy machine takes to get there.
    const juce::Rectangle<int> sections { 0, 150, 480, 598 };
    const bool started = host.start (juce::StringArray { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
        "--configure=gain", "--after-first-sound", "--seconds=4", "--editor-screenshot=" + screenshot.getFullPathName(),
        "--editor-still-from=" + juce::String (sections.getY()), "--report=" + report.getFullPathName() });
    const auto output = started ? host.readAllProcessOutput() : juce::String();
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    ASSERT_TRUE (started);
    ASSERT_EQ (host.getExitCode(), 0u) << output;
    // JUCE's VST3 client makes the editor on the host's thread, holding the plug-in's message
    // manager lock: the editor's message-thread steps must accept it (with assertions on).
    EXPECT_EQ (assertionsFromOurCode (output).joinIntoString ("\n"), juce::String());

    const auto measured = juce::JSON::parse (report.loadFileAsString());
    EXPECT_EQ ((int) measured["editorWidth"], 480);
    EXPECT_EQ ((int) measured["editorHeight"], 748);
    ASSERT_TRUE ((bool) measured["editorScreenshotWritten"]) << output;

    // Below the status panel the window shows what the reviewed in-process picture of the same
    // state shows.
    const auto shot = juce::ImageFileFormat::loadFrom (screenshot);
    const auto golden = juce::ImageFileFormat::loadFrom (
        juce::File (juce::String (ZQ_UI_GOLDEN_DIR)).getChildFile ("editor-input-running.png"));
    ASSERT_EQ (shot.getBounds(), juce::Rectangle<int> (0, 0, 480, 748));
    expectImagesMatch (shot.getClippedImage (sections), golden.getClippedImage (sections), "editor-in-host");
}

} // namespace
} // namespace audio_quorvelin::test
