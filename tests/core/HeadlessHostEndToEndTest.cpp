// The plug-in as a host sees it: the built "Zyk Quorvelin.vst3" loaded by the headless host in
// a process of its own, across the real VST3 boundary.

#include "SessionFindings.h"
#include "host/HeadlessHost.h"
#include "host/ProjectStateRecipes.h"
#include "host/SessionDisturbance.h"
#include "state/PluginProjectState.h"
#include "support/HostileHostedStates.h"
#include "support/HostileJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace audio_quorvelin::test
{
namespace
{

constexpr double sessionRate = 48000.0;
const double frequencies[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 };

/** A home of its own with the gain fixture in its VST3 folder, and a device script. */
struct HostSession
{
    HostSession()
    {
        home.getFile().createDirectory();
        home.getFile().getChildFile (".vst3").createDirectory();
        const auto link = home.getFile().getChildFile (".vst3/ZQ Gain Fixture.vst3");
        juce::File (ZQ_FIXTURE_GAIN_VST3).createSymbolicLink (link, true);
        writeScript (50.0);
    }

    ~HostSession() { home.getFile().deleteRecursively(); }

    /** Eight sines at 48 kHz with the given clock offset; the first channel carries `firstSignal`
        ("clicks" or "pulses") every quarter of a second instead where one is given. */
    void writeScript (double ppm, const juce::String& firstSignal = {})
    {
        juce::String channels;
        for (int c = 0; c < 8; ++c)
        {
            channels << (c > 0 ? ", " : "");
            if (c == 0 && firstSignal.isNotEmpty())
                channels << "{ \"signal\": \"" << firstSignal << "\", \"periodFrames\": 12000, \"level\": 1.0 }";
            else
                channels << "{ \"signal\": \"sine\", \"frequency\": " << frequencies[c] << ", \"level\": 0.2 }";
        }
        script().replaceWithText (
            "{ \"devices\": [ { \"uid\": \"scripted-interface\", \"name\": \"Scripted Interface\", "
            "\"sampleRate\": 48000, \"ppmOffset\": " +
            juce::String (ppm) + ", \"channels\": [ " + channels + " ] } ] }");
    }

    juce::File script() const { return home.getFile().getChildFile ("devices.json"); }
    juce::File file (const juce::String& name) const { return home.getFile().getChildFile (name); }

    /** Runs the host (on the plug-in's bundle unless in process, the project on the script's device),
        which must end with `exitCode`; returns its report, with the output read back from the WAV file. */
    juce::var run (juce::StringArray arguments, juce::AudioBuffer<float>& output, unsigned exitCode = 0)
    {
        ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        ::setenv ("ZYK_QUORVELIN_DEVICE_SCRIPT", script().getFullPathName().toRawUTF8(), 1);
        const auto wav = file ("out-" + juce::String (++runs) + ".wav");
        const auto report = file ("report-" + juce::String (runs) + ".json");
        arguments.insert (0, ZQ_HEADLESS_HOST);
        if (! arguments.contains ("--in-process"))
            arguments.add ("--plugin=" + juce::String (ZQ_PLUGIN_VST3));
        if (arguments.joinIntoString (" ").contains ("--configure="))
            arguments.add ("--device-uid=scripted-interface");
        arguments.add ("--wav=" + wav.getFullPathName());
        arguments.add ("--report=" + report.getFullPathName());
        juce::ChildProcess child;
        EXPECT_TRUE (child.start (arguments));
        lastOutput = child.readAllProcessOutput();
        // Its output ends before it does; its exit code is known once it has ended.
        EXPECT_TRUE (child.waitForProcessToFinish (60000));
        const auto& text = lastOutput;
        ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        ::unsetenv ("ZYK_QUORVELIN_DEVICE_SCRIPT");
        EXPECT_EQ (child.getExitCode(), exitCode) << text;

        // A host that died wrote no output; JUCE's WAV reader would be handed no stream.
        juce::WavAudioFormat format;
        auto stream = wav.createInputStream();
        if (std::unique_ptr<juce::AudioFormatReader> reader {
                stream != nullptr ? format.createReaderFor (stream.release(), true) : nullptr })
        {
            output.setSize (int (reader->numChannels), int (reader->lengthInSamples));
            reader->read (&output, 0, int (reader->lengthInSamples), 0, true, true);
        }
        return juce::JSON::parse (report.loadFileAsString());
    }

    juce::TemporaryFile home { juce::String(), juce::File::tempDirectory };
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    int runs = 0;
    juce::String lastOutput;
};

enum class Window
{
    loudest, // a partial that must be there: a glitch of a loaded machine in one window does not hide it
    quietest // a partial that must not be there: a glitch spreads energy over every frequency of its window
};

/** The amplitude of one partial over quarter-second windows in the last two seconds: the
    loudest or the quietest window's. */
double partialLevel (const juce::AudioBuffer<float>& audio, int channel, double hz, Window pick = Window::loudest)
{
    const int length = int (sessionRate / 4);
    double best = pick == Window::loudest ? 0.0 : std::numeric_limits<double>::max();
    for (int start = audio.getNumSamples() - int (2 * sessionRate); start + length <= audio.getNumSamples();
         start += length)
    {
        std::complex<double> sum;
        for (int n = 0; n < length; ++n)
        {
            const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (length - 1));
            const double phase = -juce::MathConstants<double>::twoPi * hz * n / sessionRate;
            sum += double (audio.getSample (channel, start + n)) * window *
                std::complex<double> (std::cos (phase), std::sin (phase));
        }
        const auto level = 2.0 * std::abs (sum) / (length / 2.0);
        best = pick == Window::loudest ? std::max (best, level) : std::min (best, level);
    }
    return best;
}

TEST (HeadlessHostEndToEnd, TheDeviceReachesTheOutputThroughAudioLinksAndTheGainFixture)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    const auto report = session.run ({ "--configure=gain", "--after-first-sound", "--seconds=4.7", "--block=256",
                                         "--vary-blocks", "--realtime-guard" },
        output);
    ASSERT_EQ (output.getNumChannels(), 2);
    // The fixture sums the first channel of each stereo input bus into the left output and
    // the second into the right: device channels 0, 2, 4, 6 left and 1, 3, 5, 7 right.
    for (int c = 0; c < 8; ++c)
    {
        EXPECT_NEAR (partialLevel (output, c % 2, frequencies[c]), 0.2, 0.03) << "channel " << c;
        EXPECT_LT (partialLevel (output, 1 - c % 2, frequencies[c], Window::quietest), 0.01) << "channel " << c;
    }
    EXPECT_GE (int (report["latencySamples"]), 64) << "the fixture's own latency is part of what the host hears of";
    // Allocation-free across the boundary (JUCE's VST3 client, mended, included); the locks
    // counted there are JUCE's own uncontended callback lock and MIDI event list locks.
    EXPECT_EQ (int (report["guardAllocations"]), 0);
    EXPECT_EQ (int (report["guardFrees"]), 0);
}

/** The output sample of a session's first sound, from which its times count (--after-first-sound). */
int firstSound (const juce::var& report) { return int (juce::int64 (report["firstAudibleSample"])); }

// Every scripted event counts from the session's start on one time line, the device's across the
// VST3 boundary too: with the session timed from its first sound, a device stall 1 s in takes
// effect 1 s after the first sound (its first held block's due time, within a block of the
// device's), however long the device ran before, and its gap is heard there; the bypass half a
// second later takes effect once that much output has played. The report places each on the
// output.
TEST (HeadlessHostEndToEnd, ScriptedEventsCountFromTheSessionsStartAcrossTheVst3Boundary)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    const auto report = session.run ({ "--configure=gain", "--after-first-sound", "--seconds=2.5",
                                         "--device-stall-at=1", "--device-stall-for=100", "--bypass-at=1.5" },
        output);
    const auto start = juce::int64 (report["sessionStartSample"]);
    EXPECT_EQ (start, juce::int64 (report["firstAudibleSample"]));
    const auto stall = host::ReportedEvent::of (report, "deviceStall");
    EXPECT_NEAR (double (stall.due), double (start + 48000), 1.0) << session.lastOutput;
    EXPECT_GE (stall.at, stall.due - 1) << session.lastOutput;
    EXPECT_LE (stall.at, stall.due + 128 + 1) << "the device's first block ending after the stall's time";
    EXPECT_GT (stall.until, stall.at);
    bool heard = false;
    if (const auto* gaps = report["gaps"].getArray())
        for (const auto& gap : *gaps)
            heard = heard || (juce::int64 (gap[0]) >= stall.at && juce::int64 (gap[0]) < stall.until);
    EXPECT_TRUE (heard) << "the stall's gap, between " << stall.at << " and " << stall.until << ": "
                        << session.lastOutput;
    const auto bypass = host::ReportedEvent::of (report, "bypass");
    EXPECT_EQ (bypass.due, start + 72000);
    EXPECT_GE (bypass.at, bypass.due);
    EXPECT_TRUE (session.lastOutput.contains ("scripted events:     bypass at ")) << session.lastOutput;
}

// Across the VST3 boundary, with a call of no samples before every tenth period (as a DAW
// flushes parameters) and bypass toggled on and off within 10 ms: the output plays until bypass
// and stays silent once input has stopped, and no edge of it clicks (no drop at an empty call,
// no cut at bypass, nothing stale after it, no cut where input stops), by the host's own count
// against the device's known sines.
TEST (HeadlessHostEndToEnd, BypassSilencesTheOutputWithoutAnEdgeAndItStaysSilentWhenInputHasStopped)
{
    // The output is judged playing until 1.7 s after the first sound and silent from 2.5 s: a
    // session whose message thread the machine held so long that the bypass (due at 2.2 s) came
    // outside that is played again.
    judgeAnUndisturbedSession (3, [] (int, SessionOutcome& outcome) {
        HostSession session;
        juce::AudioBuffer<float> output;
        const auto report = session.run ({ "--configure=gain", "--after-first-sound", "--seconds=3.7",
                                             "--bypass-at=2.2", "--bypass-for=0.01", "--empty-calls-every=10" },
            output);
        ASSERT_EQ (output.getNumChannels(), 2);
        const int sound = firstSound (report);
        EXPECT_GT (int (report["emptyCalls"]), 30);
        EXPECT_TRUE (bool (report["stepsAgainstKnownSignal"]));
        EXPECT_EQ (int (report["clicks"]), 0) << session.lastOutput;
        outcome.disturbed =
            host::ReportedEvent::of (report, "bypass")
                .whyNotWithin ({ sound + int (1.7 * sessionRate), sound + int (2.45 * sessionRate) }, sessionRate);
        outcome.findings.expect (
            output.getMagnitude (0, sound + int (1.2 * sessionRate), int (0.5 * sessionRate)) > 0.1f,
            "not playing before bypass");
        outcome.findings.expect (
            output.getMagnitude (0, sound + int (2.5 * sessionRate), int (1.2 * sessionRate)) == 0.0f,
            "not silent once bypassed: " + session.lastOutput.toStdString());
    });
}

// A device whose first channel sends pulses among the sines: each pulse is the device's signal
// wherever it came out, and no click (every one was counted as one). A device that sends clicks
// of its own: no step tells them from the plug-in's, and the host says so instead of a count.
TEST (HeadlessHostEndToEnd, TheClickCountIsTrueForPulsesAndRefusedForADevicesOwnClicks)
{
    for (const auto* signal : { "pulses", "clicks" })
    {
        HostSession session;
        session.writeScript (50.0, signal);
        juce::AudioBuffer<float> output;
        // Three seconds from the first sound: a dozen pulses, however long the start takes.
        const auto report = session.run ({ "--configure=gain", "--after-first-sound", "--seconds=3" }, output);
        const bool pulses = juce::String (signal) == "pulses";
        EXPECT_EQ (bool (report["clicksCounted"]), pulses) << signal;
        if (pulses)
        {
            EXPECT_EQ (int (report["clicks"]), 0) << session.lastOutput;
            EXPECT_GE (int (report["pulsesTakenOut"]), 8) << session.lastOutput;
        }
        else
        {
            EXPECT_TRUE (report["clicks"].isVoid()) << session.lastOutput;
            EXPECT_TRUE (session.lastOutput.contains ("clicks: not counted")) << session.lastOutput;
        }
    }
}

TEST (HeadlessHostEndToEnd, WithoutAHostedPlugInTheOutputIsSilent)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    session.run ({ "--configure=links", "--seconds=3" }, output);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

TEST (HeadlessHostEndToEnd, OfflineRenderingIsSilent)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    session.run ({ "--configure=gain", "--seconds=20", "--offline" }, output);
    EXPECT_EQ (output.getNumSamples(), int (20 * sessionRate));
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f)
        << "live device input has no place in an offline render";
}

/** A host that stops calling for a while, as Ardour does while it loads a session: the
    plug-in's watchdog stops the input during a pause of more than a quarter of a second, and
    the input starts again by itself once the host calls again. */
struct HostPause
{
    const char* what;
    bool stateAfterPrepare; // Ardour restores a session's state after prepareToPlay
    double pauseAt, pauseFor, seconds;
    bool watchdogSurelyStops; // long enough to stop the input even on a loaded machine
};

TEST (HeadlessHostEndToEnd, AfterAHostsPauseTheOutputPlaysAgainWithItsLatency)
{
    // The session's times count from its first sound, so that a pause whose output is judged
    // before it comes once the plug-in plays, however long its start takes on this machine. After
    // the pause the input starts again by itself (about 0.3 s on an idle machine); the last of the
    // four seconds after it is judged.
    const HostPause pauses[] = {
        { "state before prepare, a 0.6 s pause", false, 1.7, 0.6, 5.7, true },
        { "Ardour's order, a 0.3 s pause just after the first sound", true, 0.2, 0.3, 4.2, false },
        { "Ardour's order, a 1.5 s pause", true, 2.7, 1.5, 6.7, true },
    };
    for (const auto& pause : pauses)
    {
        HostSession session;
        juce::AudioBuffer<float> output;
        juce::StringArray arguments { "--configure=gain", "--after-first-sound",
            "--seconds=" + juce::String (pause.seconds), "--stall-at=" + juce::String (pause.pauseAt),
            "--stall-for=" + juce::String (pause.pauseFor) };
        if (pause.stateAfterPrepare)
            arguments.add ("--state-after-prepare");
        const auto report = session.run (arguments, output);
        ASSERT_EQ (output.getNumChannels(), 2) << pause.what;

        // The output's time line skips the pause: it resumes at the pause's sample.
        const auto stall = host::ReportedEvent::of (report, "hostStall");
        ASSERT_TRUE (stall.tookEffect()) << pause.what << ": " << session.lastOutput;
        const int resumedAt = int (stall.at);
        if (pause.watchdogSurelyStops)
        {
            EXPECT_GT (output.getMagnitude (0, resumedAt - int (0.5 * sessionRate), int (0.5 * sessionRate)), 0.1f)
                << pause.what << ": playing before the pause";
            bool stopped = false;
            for (const auto& change : *report["latencyChanges"].getArray())
                stopped = stopped || (int (change[0]) >= resumedAt - int (0.05 * sessionRate) && int (change[1]) == 0);
            EXPECT_TRUE (stopped) << pause.what << ": the watchdog released the stream during the pause\n"
                                  << juce::JSON::toString (report["latencyChanges"]);
        }
        const int lastSecond = output.getNumSamples() - int (sessionRate);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_GT (output.getMagnitude (channel, lastSecond, int (sessionRate)), 0.1f)
                << pause.what << ": playing again on channel " << channel << "\n"
                << session.lastOutput;
        EXPECT_GE (int (report["latencySamples"]), 64) << pause.what << ": the real latency is reported again";
    }
}

TEST (HeadlessHostEndToEnd, StateSavedInOneProcessPlaysTheSameInTheNext)
{
    HostSession session;
    juce::AudioBuffer<float> first, second;
    session.run ({ "--configure=gain", "--after-first-sound", "--seconds=2.7",
                     "--state-out=" + session.file ("saved.state").getFullPathName() },
        first);
    ASSERT_TRUE (session.file ("saved.state").existsAsFile());
    session.run (
        { "--after-first-sound", "--seconds=2.7", "--state-in=" + session.file ("saved.state").getFullPathName() },
        second);
    ASSERT_EQ (second.getNumChannels(), 2);
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR (partialLevel (second, c % 2, frequencies[c]), partialLevel (first, c % 2, frequencies[c]), 0.03)
            << "channel " << c;
}

/** A state file of the headless host, which keeps the plug-in's state as JUCE's VST3 host does:
    XML whose "IComponent" text is the base64 of what the plug-in's VST3 client wrote, the
    plug-in's own state followed by the client's private data (two 64-bit counts, what they
    count and "JUCEPrivateData"). */
struct HostStateFile
{
    static constexpr std::string_view privateDataMark = "JUCEPrivateData";

    explicit HostStateFile (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), int (bytes.getSize()));
        juce::MemoryBlock written;
        if (xml == nullptr || ! written.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})))
            return;
        const std::string all (static_cast<const char*> (written.getData()), written.getSize());
        const auto markAt = all.size() - std::min (all.size(), privateDataMark.size() + 8);
        std::uint64_t privateSize = 0;
        if (all.size() >= privateDataMark.size() + 16 && all.substr (markAt + 8) == privateDataMark)
            std::memcpy (&privateSize, all.data() + markAt, 8);
        const auto ownSize =
            all.size() - std::min (all.size(), privateDataMark.size() + 16 + std::size_t (privateSize));
        pluginState = all.substr (0, ownSize);
        privateData = all.substr (ownSize);
    }

    std::optional<PluginProjectState> project() const
    {
        juce::String error;
        const auto decoded = decodePluginProjectState (pluginState.data(), pluginState.size(), juce::Uuid(), error);
        return decoded.has_value() ? std::optional (decoded->state) : std::nullopt;
    }

    /** This file with `project` as the plug-in's state. */
    void writeWith (const PluginProjectState& project, const juce::File& destination) const
    {
        juce::MemoryBlock encoded;
        juce::String error;
        ASSERT_TRUE (encodePluginProjectState (project, encoded, error)) << error;
        encoded.append (privateData.data(), privateData.size());
        juce::XmlElement state (*xml);
        state.getChildByName ("IComponent")->deleteAllChildElements();
        state.getChildByName ("IComponent")->addTextElement (encoded.toBase64Encoding());
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (state, bytes);
        destination.replaceWithData (bytes.getData(), bytes.getSize());
    }

    std::unique_ptr<juce::XmlElement> xml;
    std::string pluginState, privateData;
};

// JUCE's VST3 client keeps the bypass in its own private data only for a plug-in without a
// bypass parameter; this one has its own, so its state carries the bypass. A project saved
// bypassed plays nothing when it is opened again, though it arms automatic input, and is still
// bypassed when saved again; the same project without the bypass, as earlier versions saved
// it, plays.
TEST (HeadlessHostEndToEnd, AStateSavedBypassedIsSilentWhenRestoredAndWithoutTheBypassItPlays)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    const auto saved = session.file ("bypassed.state");
    session.run (
        { "--configure=gain", "--seconds=1.5", "--bypass-at=1", "--state-out=" + saved.getFullPathName() }, output);
    const HostStateFile file (saved);
    auto project = file.project();
    ASSERT_TRUE (project.has_value());
    EXPECT_TRUE (project->bypassed);

    const auto savedAgain = session.file ("saved-again.state");
    session.run (
        { "--seconds=2", "--state-in=" + saved.getFullPathName(), "--state-out=" + savedAgain.getFullPathName() },
        output);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f) << session.lastOutput;
    const auto reopened = HostStateFile (savedAgain).project();
    ASSERT_TRUE (reopened.has_value());
    EXPECT_TRUE (reopened->bypassed) << "still bypassed when saved again";

    project->bypassed = false;
    const auto older = session.file ("older.state");
    file.writeWith (*project, older);
    session.run ({ "--after-first-sound", "--seconds=1.5", "--state-in=" + older.getFullPathName() }, output);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.1f) << session.lastOutput;
}

TEST (HeadlessHostEndToEnd, AProjectWhoseHostedStateJucesVst3HostCannotReadOrApplyOpensAndKeepsEverything)
{
    HostSession session;
    juce::AudioBuffer<float> output;
    const auto saved = session.file ("saved.state");
    session.run ({ "--configure=gain", "--seconds=1", "--state-out=" + saved.getFullPathName() }, output);
    const HostStateFile savedFile (saved);
    auto project = savedFile.project();
    ASSERT_TRUE (project.has_value());

    // Those JUCE's host cannot read safely, the one whose size makes it allocate gigabytes, and
    // the gain fixture's own state without its size, which it would drop for the defaults.
    auto hostile = test::hostileVst3States();
    const auto& genuine = project->hosted.processorState;
    const auto unapplied =
        test::unappliedVst3States (std::string (static_cast<const char*> (genuine.getData()), genuine.getSize()));
    hostile.push_back (unapplied[0]);
    hostile.push_back (unapplied[2]);
    for (std::size_t i = 0; i < hostile.size(); ++i)
    {
        SCOPED_TRACE (hostile[i].what);
        project->hosted.processorState = juce::MemoryBlock (hostile[i].state.data(), hostile[i].state.size());
        const auto in = session.file ("hostile-" + juce::String (i) + ".state");
        const auto out = session.file ("after-" + juce::String (i) + ".state");
        savedFile.writeWith (*project, in);
        // In process the host also reads what the plug-in says of its hosted plug-in; the plug-in
        // is the same code, its state handed over without JUCE's VST3 host around it.
        const bool inProcess = i == 0;
        const auto raw = session.file ("hostile-raw.state");
        if (inProcess)
        {
            juce::MemoryBlock encoded;
            juce::String error;
            ASSERT_TRUE (encodePluginProjectState (*project, encoded, error)) << error;
            raw.replaceWithData (encoded.getData(), encoded.getSize());
        }
        // The hosted plug-in is made asynchronously, and its line says the restore failed only
        // once it exists: in process that takes over a second under AddressSanitizer on two
        // loaded cores. A session that ended while it was still being made is played again, twice
        // as long (three sessions at most).
        double seconds = inProcess ? 4.0 : 1.5;
        juce::var report;
        for (int played = 0; played < 3; ++played, seconds *= 2.0)
        {
            juce::StringArray arguments { "--seconds=" + juce::String (seconds),
                "--state-out=" + out.getFullPathName() };
            if (inProcess)
                arguments.addArray ({ "--in-process", "--state-in=" + raw.getFullPathName() });
            else
                arguments.add ("--state-in=" + in.getFullPathName());
            report = session.run (arguments, output); // exits 0, or the test fails there
            if (! report["pluginHostedLine"].toString().startsWith ("Loading exact selected hosted processor"))
                break;
            std::cout << hostile[i].what << ": the machine was too slow: the hosted plug-in was still being made at "
                      << "the session's end, " << seconds << " s; played again, twice as long" << std::endl;
        }

        EXPECT_EQ (output.getNumSamples(), int (seconds * sessionRate)) << "the whole session played";
        EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f) << "no hosted processing without its state";
        if (inProcess)
        {
            EXPECT_TRUE (report["pluginHostedLine"].toString().startsWith (
                "Hosted processor state restore failed; exact identity, layout, and opaque state remain retained"))
                << session.lastOutput;
            continue;
        }
        EXPECT_EQ (HostStateFile (out).project(), project) << "the project, the refused state included, is kept";
    }
}

// The host says so and ends with status 1 before anything plays; the state it saves is what the
// plug-in holds then: the project as it came.
TEST (HeadlessHostEndToEnd, AProjectThePluginCannotReadIsRefusedWithItsReasonAndSavedBackAsItCame)
{
    HostSession session;
    // A project of a later version, in the host's state file as JUCE's VST3 host keeps it.
    auto tree =
        host::makeRoutedProjectState ("scripted-interface", "Scripted Interface", 8, std::nullopt).toValueTree();
    tree.setProperty ("schemaVersion", 11, nullptr);
    juce::MemoryOutputStream written;
    tree.writeToStream (written);
    const auto later = std::string (static_cast<const char*> (written.getData()), written.getDataSize());
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (written.getMemoryBlock().toBase64Encoding());
    juce::MemoryBlock hostBytes;
    juce::AudioProcessor::copyXmlToBinary (hostState, hostBytes);
    const auto in = session.file ("later.state");
    const auto raw = session.file ("later-raw.state");
    const auto out = session.file ("saved.state");
    in.replaceWithData (hostBytes.getData(), hostBytes.getSize());
    raw.replaceWithData (written.getData(), written.getDataSize());

    for (const bool inProcess : { false, true })
    {
        SCOPED_TRACE (inProcess ? "in process" : "across VST3");
        juce::StringArray arguments { "--seconds=0.5", "--offline", "--state-out=" + out.getFullPathName() };
        if (inProcess) // and restored after prepareToPlay, in Ardour's order
            arguments.addArray ({ "--in-process", "--state-in=" + raw.getFullPathName(), "--state-after-prepare" });
        else
            arguments.add ("--state-in=" + in.getFullPathName());
        juce::AudioBuffer<float> output;
        session.run (arguments, output, 1);

        const auto said = "zq_headless_host: The plug-in refused the state in " +
            (inProcess ? raw : in).getFullPathName() + ": " +
            (inProcess ? "Project state was rejected; the prior valid intent was retained. " : "") +
            "The project state uses an unsupported schema.";
        EXPECT_TRUE (session.lastOutput.contains (said)) << session.lastOutput;
        EXPECT_FALSE (session.lastOutput.contains ("Played")) << "nothing played";
        EXPECT_EQ (output.getNumSamples(), 0);
        if (inProcess)
        {
            juce::MemoryBlock saved;
            out.loadFileAsData (saved);
            EXPECT_TRUE (saved == written.getMemoryBlock());
        }
        else
            EXPECT_EQ (HostStateFile (out).pluginState, later);
        out.deleteFile();
    }

    // Across VST3, what is not in the form JUCE's VST3 host keeps never reaches the plug-in.
    juce::AudioBuffer<float> output;
    session.run ({ "--seconds=0.5", "--offline", "--state-in=" + raw.getFullPathName() }, output, 1);
    EXPECT_TRUE (session.lastOutput.contains ("zq_headless_host: The state in " + raw.getFullPathName() +
        " is not one JUCE's VST3 host hands to a plug-in, and nothing of it would reach the plug-in: The state does "
        "not begin with the header \"VC2!\"."))
        << session.lastOutput;

    // Nor does a component text that ends in JUCE's private data with no room for its count and
    // zero: JUCE's wrapper would take a size past the text.
    const auto shortPrivate = session.file ("short-private.state");
    hostState.getChildByName ("IComponent")->deleteAllTextElements();
    hostState.getChildByName ("IComponent")
        ->addTextElement (
            juce::MemoryBlock (std::string (8, '\0').append ("JUCEPrivateData").data(), 23).toBase64Encoding());
    juce::MemoryBlock shortPrivateBytes;
    juce::AudioProcessor::copyXmlToBinary (hostState, shortPrivateBytes);
    shortPrivate.replaceWithData (shortPrivateBytes.getData(), shortPrivateBytes.getSize());
    session.run ({ "--seconds=0.5", "--offline", "--state-in=" + shortPrivate.getFullPathName() }, output, 1);
    EXPECT_TRUE (session.lastOutput.contains ("The state's IComponent text ends in JUCE's private data with a size "
                                              "past the text."))
        << session.lastOutput;
}

// The largest hosted state the plug-in keeps (64 MiB, a sampler's) makes a state of about 119 MB
// as JUCE's VST3 host keeps it. Saved across VST3, it restores across VST3 (offline, the hosted
// plug-in is never prepared, so the plug-in saves the hosted state it took as it came) and in
// process, where the host hands over the plug-in's own bytes as JUCE's VST3 wrapper does.
TEST (HeadlessHostEndToEnd, AStateSavedWithTheLargestHostedStateRestoresAcrossVst3AndInProcess)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a matter of size, not of paths: the same paths restore small states under the sanitizers";
#endif
    HostSession session;
    juce::AudioBuffer<float> output;
    const auto saved = session.file ("largest.state"), savedAgain = session.file ("largest-again.state");
    session.run ({ "--configure=gain", "--hosted-state-bytes=67108864", "--seconds=0.5", "--offline",
                     "--state-out=" + saved.getFullPathName() },
        output);
    ASSERT_GT (saved.getSize(), 119000000);

    session.run ({ "--seconds=0.5", "--offline", "--state-in=" + saved.getFullPathName(),
                     "--state-out=" + savedAgain.getFullPathName() },
        output);
    const auto first = HostStateFile (saved).project(), again = HostStateFile (savedAgain).project();
    ASSERT_TRUE (first.has_value() && again.has_value());
    EXPECT_EQ (first->hosted.processorState.getSize(), 67108864u);
    EXPECT_TRUE (again->hosted.processorState == first->hosted.processorState) << "the hosted state it took";

    // Its restore takes seconds of memory traffic, longer the slower the machine's memory: the
    // session waits for the first sound, and what is heard a few seconds after it is judged.
    const auto report = session.run (
        { "--in-process", "--after-first-sound", "--seconds=4", "--state-in=" + saved.getFullPathName() }, output);
    EXPECT_TRUE (report["pluginHostedLine"].toString().startsWith ("Prepared and processing")) << session.lastOutput;
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples() - int (sessionRate), int (sessionRate)), 0.1f)
        << session.lastOutput;
}

TEST (HeadlessHostEndToEnd, ABadDeviceScriptGivesNoDevicesAndAClearMessage)
{
    HostSession session;
    session.script().replaceWithText ("{ \"devices\": [ { \"uid\": \"\" } ] }");
    juce::AudioBuffer<float> output;
    session.run ({ "--configure=gain", "--seconds=2" }, output);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
    EXPECT_TRUE (session.lastOutput.contains ("was not used, so there are no input devices.")) << session.lastOutput;
}

// "[-]," 60,000 times made JUCE's JSON parser nest 60,000 deep: the host died of a stack
// overflow while the plug-in was being made.
TEST (HeadlessHostEndToEnd, ADeviceScriptJucesParserWouldNestWithoutBoundIsRefusedAndTheHostPlaysOn)
{
    HostSession session;
    session.script().replaceWithText (HostileJsonShapes::minusBeforeClosingBracket());
    juce::AudioBuffer<float> output;
    session.run ({ "--configure=gain", "--seconds=1" }, output);
    ASSERT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
    EXPECT_TRUE (session.lastOutput.contains (
        "was not used, so there are no input devices. The device script is not strict JSON at line 1, column 3."))
        << session.lastOutput;
}

} // namespace
} // namespace audio_quorvelin::test
