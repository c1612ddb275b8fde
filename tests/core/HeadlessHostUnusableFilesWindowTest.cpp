// The built plug-in in the headless host, with the user's own files replaced by things that are
// no files (a pipe, a link to an endless device): the plug-in is made, scans, opens its editor
// and plays, and every one of those things is left where it was.

#include <juce_core/juce_core.h>

#include "host/SessionDisturbance.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{

/** Minutes, not seconds: a run takes a few seconds, and a hang lasts for ever. */
constexpr int watchdogMilliseconds = 180000;

/** The four user files the plug-in reads, below a HOME of the test's own. */
struct UserFiles
{
    explicit UserFiles (const juce::File& home)
        : data (home.getChildFile (".local/share"))
    {}

    juce::File data;
    juce::File cache = data.getChildFile ("Zyk Quorvelin/hosted-plugin-inventory.xml");
    juce::File pedal = data.getChildFile ("Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt");
    juce::File preferences = data.getChildFile ("Drennwiltome/Zyk Quorvelin/ui-preferences.txt");
    juce::File preset = data.getChildFile ("Zyk Quorvelin/Profiles/0123456789abcdef0123456789abcdef.zqroutingpreset");

    std::vector<juce::File> all() const { return { cache, pedal, preferences, preset }; }
};

mode_t typeOf (const juce::File& file)
{
    struct stat status
    {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

struct Run
{
    bool finished = false;
    juce::uint32 exitCode = 0;
    juce::String output;
    juce::var report;
};

/** Runs the host on `home`: `audible`, until it first sounds and two seconds more (its editor
    opened a second after the first sound); else for three seconds, its editor opened after one. */
Run runHost (const juce::File& home, bool audible)
{
    const auto script = home.getChildFile ("devices.json");
    juce::String channels;
    for (const auto hz : { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 })
        channels << (channels.isEmpty() ? "" : ", ") << "{ \"signal\": \"sine\", \"frequency\": " << hz
                 << ", \"level\": 0.2 }";
    script.replaceWithText ("{ \"devices\": [ { \"uid\": \"scripted-interface\", \"name\": \"Scripted Interface\", "
                            "\"sampleRate\": 48000, \"channels\": [ " +
        channels + " ] } ] }");
    const auto reportFile = home.getChildFile ("report.json");
    juce::StringArray arguments { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
        "--device-uid=scripted-interface", "--configure=gain",
        "--editor-screenshot=" + home.getChildFile ("editor.png").getFullPathName(), "--editor-at=1",
        "--editor-still-from=150", // below the status panel's live dot
        "--report=" + reportFile.getFullPathName() };
    arguments.addArray (
        audible ? juce::StringArray { "--after-first-sound", "--seconds=2" } : juce::StringArray { "--seconds=3" });

    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("ZYK_QUORVELIN_DEVICE_SCRIPT", script.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess child;
    const auto started = child.start (arguments);
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    ::unsetenv ("ZYK_QUORVELIN_DEVICE_SCRIPT");

    Run run;
    if (! started)
        return run;
    run.finished = child.waitForProcessToFinish (watchdogMilliseconds);
    if (! run.finished)
    {
        child.kill();
        return run;
    }
    run.output = child.readAllProcessOutput();
    run.exitCode = child.getExitCode();
    run.report = juce::JSON::parse (reportFile.loadFileAsString());
    return run;
}

TEST (HeadlessHostUnusableFiles, ThePluginPlaysWhateverStandsInPlaceOfItsFilesAndLeavesThemAlone)
{
    const auto fifo = [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); };
    const auto linkToDevZero = [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); };
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make; // empty: nothing is put in place
        bool alsoTheCache;
    };
    // Without a usable cache the plug-in's own scanner publishes nothing until it scans, so the
    // saved hosted plug-in cannot be found: that session plays silence, as after a damaged cache.
    const Case cases[] = {
        { "nothing in their place", {}, false },
        { "FIFOs for the pedal, the preferences and a preset", fifo, false },
        { "links to /dev/zero for the pedal, the preferences and a preset", linkToDevZero, false },
        { "FIFOs for all four", fifo, true },
        { "links to /dev/zero for all four", linkToDevZero, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::TemporaryFile temporary { juce::String(), juce::File::tempDirectory };
        const auto home = temporary.getFile();
        home.createDirectory();
        home.getChildFile (".vst3").createDirectory();
        juce::File (ZQ_FIXTURE_GAIN_VST3).createSymbolicLink (home.getChildFile (".vst3/ZQ Gain Fixture.vst3"), true);
        const UserFiles files (home);
        std::vector<juce::File> planted;
        for (const auto& file : files.all())
            if (c.make != nullptr && (c.alsoTheCache || file != files.cache))
                planted.push_back (file);
        for (const auto& file : planted)
        {
            file.getParentDirectory().createDirectory();
            c.make (file);
        }
        std::vector<mode_t> before;
        for (const auto& file : planted)
            before.push_back (typeOf (file));

        const bool audible = ! c.alsoTheCache;
        const auto run = runHost (home, audible);

        ASSERT_TRUE (run.finished) << "the host hung";
        EXPECT_EQ (run.exitCode, 0u) << run.output;
        EXPECT_TRUE (static_cast<bool> (run.report.getProperty ("loaded", false))) << run.output;
        const auto firstSound = static_cast<juce::int64> (run.report.getProperty ("firstAudibleSample", -1));
        EXPECT_EQ (firstSound >= 0, audible) << run.output;
        // The whole session played: to its end, or, where the editor's window settled after it (the
        // session plays on while the host waits to photograph it), to the period it settled in.
        const auto end = audible ? firstSound + 2 * 48000 : 3 * 48000;
        const auto photographed = host::ReportedEvent::of (run.report, "editor").until;
        const auto samples = static_cast<juce::int64> (run.report.getProperty ("samples", 0));
        if (photographed < end)
            EXPECT_EQ (samples, end) << run.output;
        else
        {
            EXPECT_GE (samples, photographed) << run.output;
            EXPECT_LE (samples, photographed + 512) << run.output;
        }
        for (std::size_t i = 0; i < planted.size(); ++i)
            EXPECT_EQ (typeOf (planted[i]), before[i]) << planted[i].getFullPathName();
        home.deleteRecursively();
    }
}

} // namespace
} // namespace audio_quorvelin::test
