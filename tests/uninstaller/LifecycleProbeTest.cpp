// The lifecycle probe of the built application, run as a program of its own on the test display.
#include "UninstallerTestSupport.h"

#include "support/X11Atoms.h"
#include "uninstaller/LifecycleProbe.h"

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

/** Runs the application for at most `seconds`, on `display` when one is given; its exit status
    is 124 when it was still running then. */
ScriptRunResult runApplication (const juce::String& destination, int seconds, const std::string& display = {})
{
    // JUCE loads libX11 at run time and unloads it at exit, after which the leak checker can no
    // longer name whatever libX11 still held and reports it as leaked. The same code runs in
    // this test process too (the flow tests), where leaks are checked.
    std::vector<std::string> environment { "ASAN_OPTIONS=detect_leaks=0" };
    if (! display.empty())
        environment.push_back ("DISPLAY=" + display);
    return runProgram ("/usr/bin/timeout",
        { std::to_string (seconds), ZQ_UNINSTALLER_APP, "--lifecycle-probe", destination.toStdString() }, environment);
}

/** An X server of its own, as a desktop without a window manager is: no client has named the
    window manager's atoms on it (the test display has them, named by this test program). It
    picks a free display itself and says which once it accepts clients. */
struct FreshXServer
{
    FreshXServer()
    {
        int ready[2];
        if (::pipe (ready) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ready[1], 3);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments { "/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back (argument.data());
        argv.push_back (nullptr);
        if (::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (ready[1]);

        // The server writes its display number and a line feed once it is ready.
        std::string number;
        pollfd readable { ready[0], POLLIN, 0 };
        char c = 0;
        while (pid > 0 && ::poll (&readable, 1, 10000) == 1 && ::read (ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (ready[0]);
        if (c == '\n' && ! number.empty())
            display = ":" + number;
    }

    ~FreshXServer()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }

    pid_t pid = -1;
    std::string display; // empty when the server did not start
};

TEST (LifecycleProbe, WritesOnePassLineAndQuits)
{
    ProbeFolder probe;
    const auto run = runApplication (probe.result().getFullPathName(), 60);
    EXPECT_EQ (run.exitStatus, 0) << run.standardError;
    EXPECT_EQ (probe.result().loadFileAsString(),
        "UNINSTALLER_LIFECYCLE_PASS delegate=1 running=1 visible=1 key=1 windowNumber=1 statusWidth=1 statusWrap=1\n");
}

TEST (LifecycleProbe, StartsOnADisplayWithoutAWindowManager)
{
    FreshXServer server;
    ASSERT_FALSE (server.display.empty()) << "no X server of its own";
    ASSERT_EQ (displayKnowsAtom (server.display, "WM_PROTOCOLS"), false) << "a fresh display knows no window manager";
    ProbeFolder probe;
    const auto run = runApplication (probe.result().getFullPathName(), 60, server.display);
    EXPECT_EQ (run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE (probe.result().loadFileAsString().startsWith ("UNINSTALLER_LIFECYCLE_PASS"))
        << probe.result().loadFileAsString();
}

TEST (LifecycleProbe, WithoutADisplayTheApplicationSaysSoAndEnds)
{
    ProbeFolder probe;
    const auto run = runApplication (probe.result().getFullPathName(), 60, "/nonexistent/x-socket:0");
    EXPECT_EQ (run.exitStatus, 1) << run.standardError;
    EXPECT_TRUE (run.standardError.contains ("needs a graphical display")) << run.standardError;
    EXPECT_FALSE (probe.result().exists());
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

// A window that a probe cannot report on would stay open with nothing to close it.
TEST (LifecycleProbe, AnUnacceptableDestinationIsRefusedBeforeAnyWindowOpens)
{
    ProbeFolder probe;
    const auto existing = probe.result();
    existing.replaceWithText ("keep");
    const auto run = runApplication (existing.getFullPathName(), 30);
    EXPECT_EQ (run.exitStatus, 2) << run.standardError;
    EXPECT_TRUE (run.standardError.startsWith ("--lifecycle-probe cannot write its result to")) << run.standardError;
    EXPECT_EQ (existing.loadFileAsString(), "keep");
}

// A folder it may not write is refused as well: the probe would otherwise say nothing, and exit 0.
TEST (LifecycleProbe, AFolderItMayNotWriteIsRefusedBeforeAnyWindowOpens)
{
    ProbeFolder probe;
    const auto folder = probe.folder.getFullPathName().toStdString();
    // Root may write whatever a folder's mode says; an immutable folder stops it too.
    const bool locked = ::getuid() == 0 ? runProgram ("/usr/bin/chattr", { "+i", folder }).exitStatus == 0
                                        : ::chmod (folder.c_str(), 0555) == 0;
    ASSERT_TRUE (locked);
    EXPECT_FALSE (lifecycleProbeDestination (probe.result().getFullPathName()).has_value());
    const auto run = runApplication (probe.result().getFullPathName(), 30);
    if (::getuid() == 0)
        runProgram ("/usr/bin/chattr", { "-i", folder });
    else
        ::chmod (folder.c_str(), 0755);
    EXPECT_EQ (run.exitStatus, 2) << run.standardError;
    EXPECT_TRUE (run.standardError.startsWith ("--lifecycle-probe cannot write its result to")) << run.standardError;
    EXPECT_FALSE (probe.result().exists());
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
