// The lifecycle probe of the built application, run as a program of its own on the test display.
#include "UninstallerTestSupport.h"

#include "uninstaller/LifecycleProbe.h"

#include <filesystem>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** A folder named as the probe requires, made from `prefix` (below /tmp unless told otherwise). */
struct ProbeFolder
{
    juce::File folder;
    ProbeFolder (const char* prefix = "/tmp/zyk-quorvelin-uninstaller-lifecycle.XXXXXX")
    {
        std::string pattern (prefix);
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }
    ~ProbeFolder() { folder.deleteRecursively(); }
    juce::File result() const { return folder.getChildFile ("lifecycle-result.txt"); }
};

/** A pattern for a probe-named folder that is not below /tmp, wherever the checkout and the
    build folder live (a clone below /tmp puts the build folder there too); empty when no such
    folder can be written. */
std::string probeFolderPrefixOutsideTmp()
{
    for (const char* parent : { "/var/tmp", "/dev/shm" })
    {
        std::error_code error;
        const auto canonical = std::filesystem::canonical (parent, error).string();
        if (! error && canonical != "/tmp" && canonical.rfind ("/tmp/", 0) != 0 && ::access (parent, W_OK) == 0)
            return canonical + "/zyk-quorvelin-uninstaller-lifecycle.XXXXXX";
    }
    return {};
}

/** Runs the application for at most `seconds`; its exit status is 124 when it was still
    running then. */
ScriptRunResult runApplication (const juce::String& destination, int seconds)
{
    // JUCE loads libX11 at run time and unloads it at exit, after which the leak checker can no
    // longer name whatever libX11 still held and reports it as leaked. The same code runs in
    // this test process too (the flow tests), where leaks are checked.
    return runProgram ("/usr/bin/timeout",
        { std::to_string (seconds), ZQ_UNINSTALLER_APP, "--lifecycle-probe", destination.toStdString() },
        { "ASAN_OPTIONS=detect_leaks=0" });
}

TEST (LifecycleProbe, WritesOnePassLineAndQuits)
{
    ProbeFolder probe;
    const auto run = runApplication (probe.result().getFullPathName(), 60);
    EXPECT_EQ (run.exitStatus, 0) << run.standardError;
    EXPECT_EQ (probe.result().loadFileAsString(),
        "UNINSTALLER_LIFECYCLE_PASS delegate=1 running=1 visible=1 key=1 windowNumber=1 statusWidth=1 statusWrap=1\n");
}

TEST (LifecycleProbe, AcceptsOnlyAFreshResultFileInAProbeFolderBelowTmp)
{
    ProbeFolder probe;
    ProbeFolder wronglyNamed ("/tmp/zq-other-folder.XXXXXX");
    const auto outsideTmpPrefix = probeFolderPrefixOutsideTmp();
    ASSERT_FALSE (outsideTmpPrefix.empty()) << "no writable folder outside /tmp";
    ProbeFolder outsideTmp (outsideTmpPrefix.c_str());
    const auto outside = outsideTmp.folder;
    ASSERT_TRUE (outside.isDirectory()) << outsideTmpPrefix;
    const auto existing = probe.folder.getChildFile ("lifecycle-result.txt");

    EXPECT_TRUE (lifecycleProbeDestination (probe.result().getFullPathName()).has_value());
    EXPECT_FALSE (lifecycleProbeDestination (probe.folder.getChildFile ("result.txt").getFullPathName()).has_value());
    EXPECT_FALSE (lifecycleProbeDestination (wronglyNamed.result().getFullPathName()).has_value());
    EXPECT_FALSE (
        lifecycleProbeDestination (outside.getChildFile ("lifecycle-result.txt").getFullPathName()).has_value());
    EXPECT_FALSE (lifecycleProbeDestination ("lifecycle-result.txt").has_value());
    EXPECT_FALSE (
        lifecycleProbeDestination (probe.folder.getChildFile ("missing/lifecycle-result.txt").getFullPathName())
            .has_value());
    existing.replaceWithText ("keep");
    EXPECT_FALSE (lifecycleProbeDestination (existing.getFullPathName()).has_value());
}

TEST (LifecycleProbe, AnUnacceptableDestinationIsIgnoredAndTheApplicationRunsOn)
{
    ProbeFolder probe;
    const auto existing = probe.result();
    existing.replaceWithText ("keep");
    const auto run = runApplication (existing.getFullPathName(), 3);
    EXPECT_EQ (run.exitStatus, 124) << run.standardError;
    EXPECT_EQ (existing.loadFileAsString(), "keep");
}

TEST (LifecycleProbe, NumbersInTheirShortestDecimalForm)
{
    EXPECT_EQ (formatProbeNumber (514.0), "514.0");
    EXPECT_EQ (formatProbeNumber (17.25), "17.25");
    EXPECT_EQ (formatProbeNumber (-1.0), "-1.0");
    EXPECT_EQ (formatProbeNumber (std::numeric_limits<double>::max()), "1.7976931348623157e+308");
}

} // namespace
} // namespace audio_quorvelin::test
