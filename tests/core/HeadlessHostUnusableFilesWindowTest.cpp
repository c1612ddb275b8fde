// The built plug-in in the headless host, with the user's own files replaced by things that are
// no files (a pipe, a link to an endless device): the plug-in is made, scans, opens its editor
// and plays, and every one of those things is left where it was.

#include <juce_core/juce_core.h>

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

Run runHost (const juce::File& home)
{
    const auto script = home.getChildFile ("devices.json");
    script.replaceWithText ("{ \"devices\": [ { \"uid\": \"scripted-interface\", \"name\": \"Scripted Interface\", "
                            "\"sampleRate\": 48000, \"channels\": [ { \"signal\": \"sine\", \"frequency\": 440, "
                            "\"level\": 0.2 }, { \"signal\": \"sine\", \"frequency\": 220, \"level\": 0.2 } ] } ] }");
    const auto reportFile = home.getChildFile ("report.json");
    const juce::StringArray arguments { ZQ_HEADLESS_HOST, "--plugin=" + juce::String (ZQ_PLUGIN_VST3),
        "--device-uid=scripted-interface", "--channels=2", "--configure=gain", "--seconds=3",
        "--editor-screenshot=" + home.getChildFile ("editor.png").getFullPathName(), "--editor-at=1",
        "--report=" + reportFile.getFullPathName() };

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
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };
    const Case cases[] = {
        { "FIFOs", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); } },
        { "links to /dev/zero", [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); } },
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
        for (const auto& file : files.all())
        {
            file.getParentDirectory().createDirectory();
            c.make (file);
        }
        std::vector<mode_t> before;
        for (const auto& file : files.all())
            before.push_back (typeOf (file));

        const auto run = runHost (home);

        ASSERT_TRUE (run.finished) << "the host hung";
        EXPECT_EQ (run.exitCode, 0u) << run.output;
        EXPECT_TRUE (static_cast<bool> (run.report.getProperty ("loaded", false))) << run.output;
        EXPECT_GE (static_cast<juce::int64> (run.report.getProperty ("firstAudibleSample", -1)), 0)
            << "the session plays: " << run.output;
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ (typeOf (files.all()[i]), before[i]) << files.all()[i].getFullPathName();
        home.deleteRecursively();
    }
}

} // namespace
} // namespace audio_quorvelin::test
