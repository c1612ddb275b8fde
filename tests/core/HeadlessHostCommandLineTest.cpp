// The headless host's command line: what it takes, what it refuses, and its usage, all from
// the one table of options.

#include "host/HeadlessHostCommandLine.h"
#include "files/AtomicFileReplacement.h"
#include "host/RestoredState.h"
#include "support/FileAccessAsNobody.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace audio_quorvelin::test
{
namespace
{

using host::CommandLineRequest;

/** A folder of the files a command line may name: "{dir}" in an argument stands for it. */
struct Files
{
    // Makes one file or folder for each kind of path the refusals name: a readable state, an empty
    // file, plain folders, a FIFO, a file one byte over the state limit, an unreadable file and a
    // read-only folder. The folder itself is opened to every user at the end, so that under
    // FileAccessAsNobody only "closed" refuses a write.
    Files()
    {
        // A readable, non-empty regular file; it also stands for "not a folder" when given to
        // --driver-folder.
        dir().getChildFile ("state").replaceWithText ("a state");
        // Exists with no bytes, for the "it is empty" refusal of --state-in.
        dir().getChildFile ("empty").create();
        // A folder, taken as --plugin's bundle path and refused by --state-in and --wav as "it is
        // a folder".
        dir().getChildFile ("folder").createDirectory();
        // The folder the --driver-folder options in the tables point at.
        dir().getChildFile ("drivers").createDirectory();
        ::mkfifo (dir().getChildFile ("fifo").getFullPathName().toRawUTF8(), 0666);
        // One byte larger than the largest state the host takes (sparse: it takes no disk).
        dir().getChildFile ("large").create();
        // The result is kept rather than asserted here; the refusal test asserts it before relying
        // on the "large" refusal. The size is largestStateFileBytes + 1, the first size refused.
        largeIsMade = ::truncate (dir().getChildFile ("large").getFullPathName().toRawUTF8(),
                          off_t (host::largestStateFileBytes + 1)) == 0;
        // Nobody may read it, nor write in the folder (FileAccessAsNobody binds these for root too).
        dir().getChildFile ("secret").replaceWithText ("a state");
        ::chmod (dir().getChildFile ("secret").getFullPathName().toRawUTF8(), 0);
        // Mode 0555: readable and enterable, but no file can be written in it, which the
        // --state-out and --editor-screenshot refusals rely on.
        dir().getChildFile ("closed").createDirectory();
        ::chmod (dir().getChildFile ("closed").getFullPathName().toRawUTF8(), 0555);
        ::chmod (dir().getFullPathName().toRawUTF8(), 0777);
    }

    const juce::File& dir() const { return folder.getFile(); }

    // Replaces every "{dir}" with the folder's path, then parses while a FileAccessAsNobody is in
    // scope, so the file checks inside readCommandLine run under its access rules and not under
    // the test's own.
    host::CommandLineReading read (std::initializer_list<const char*> arguments) const
    {
        juce::StringArray list;
        for (const auto* argument : arguments)
            list.add (juce::String (argument).replace ("{dir}", dir().getFullPathName()));
        const FileAccessAsNobody asNobody;
        return host::readCommandLine (list);
    }

    TemporaryFolder folder;
    // Stays false unless the constructor's truncate call succeeds.
    bool largeIsMade = false;
};

// Between them, every option of the table: each valid, so that every rule runs and asks for
// every option it knows (an option a rule asks for that the table lacks throws).
const std::initializer_list<const char*> everyOptionInProcess { "--in-process", "--configure=gain",
    "--device-uid=pulses", "--channels=4", "--hosted-state-bytes=1000", "--hold-scan-until={dir}/go", "--seconds=5",
    "--rate=96000", "--period=256", "--vary-blocks", "--sub-blocks=2", "--host-stamps=none", "--no-realtime",
    "--offline", "--layout=mono", "--state-out={dir}/out.state", "--state-after-prepare", "--bypass-at=1",
    "--bypass-for=0.5", "--stop-at=4", "--empty-calls-every=10", "--stall-at=2", "--stall-for=0.08",
    "--hold-message-thread-at=2.5", "--hold-message-thread-for=0.3", "--device-stall-at=3", "--device-stall-for=100",
    "--device-catch-up-ms=0.4", "--device-stall-again-after=2.5", "--device-stall-again-for=300",
    "--device-pace-from=4", "--device-pace-ms=2.6667", "--state-calls-every=0.05", "--realtime-guard",
    "--wav={dir}/out.wav", "--report={dir}/out.json", "--editor-screenshot={dir}/editor.png", "--editor-at=1",
    "--editor-still-from=150" };
// Together with everyOptionInProcess, this names each option in the table. --block is here and its
// twin --period is there, because giving both in one line is refused. --sub-blocks is in both
// lists, once as a count and once as random.
const std::initializer_list<const char*> everyOptionAcrossTheBoundary { "--plugin={dir}/folder",
    "--state-in={dir}/state", "--block=128", "--sub-blocks=random", "--driver-folder={dir}/drivers",
    "--play-loopback=20", "--loopback-rate-at=8", "--loopback-rate=44100", "--after-first-sound",
    "--first-sound-within=120" };

// Each list must parse to a run without throwing, and each table option's name, taken up to "=",
// must be among the names seen. The reverse holds too: a name outside the table would be refused,
// which would fail the run check.
TEST (HeadlessHostCommandLine, EveryOptionOfTheTableIsTakenAndTheHostReadsNoOtherOption)
{
    const Files files;
    std::set<juce::String> named;
    for (const auto& arguments : { everyOptionInProcess, everyOptionAcrossTheBoundary })
    {
        host::CommandLineReading reading;
        ASSERT_NO_THROW (reading = files.read (arguments)) << *arguments.begin();
        EXPECT_EQ (reading.request, CommandLineRequest::run) << reading.error;
        for (const auto* argument : arguments)
            named.insert (juce::String (argument).upToFirstOccurrenceOf ("=", false, false));
    }
    for (const auto& option : host::commandLineOptions())
        EXPECT_EQ (named.count (option.name), 1u) << option.name << " is in neither command line";
}

// Mixes both forms, "--option value" and "--option=value", and reads an exponent (1e-1 gives 0.1)
// and a leading dot (.5 gives 0.5). "--bypass-at 0" shows that 0 is taken as a value.
TEST (HeadlessHostCommandLine, ValuesAreReadAfterTheirOptionOrAnEqualsSignAndAbsentOptionsHaveTheirDefaults)
{
    const Files files;
    const auto given = files.read ({ "--plugin", "{dir}/folder", "--block", "256", "--seconds=3", "--sub-blocks",
        "random", "--host-stamps=none", "--bypass-at", "0", "--vary-blocks", "--stall-at=1e-1", "--stall-for=.5" });
    ASSERT_EQ (given.request, CommandLineRequest::run) << given.error;
    const auto& session = given.commandLine.session;
    EXPECT_EQ (session.plugin.getFileName(), "folder");
    EXPECT_EQ (session.blockSize, 256);
    EXPECT_EQ (session.seconds, 3.0);
    EXPECT_TRUE (session.randomSubBlocks);
    EXPECT_EQ (session.hostStamps, host::HostStamps::none);
    EXPECT_EQ (session.bypassAtSeconds, 0.0);
    EXPECT_TRUE (session.varyBlockLengths);
    EXPECT_EQ (session.stallAtSeconds, 0.1);
    EXPECT_EQ (session.stallForSeconds, 0.5);

    const auto all = files.read (everyOptionInProcess).commandLine;
    EXPECT_EQ (all.channels, 4);
    EXPECT_EQ (all.hostedStateBytes, 1000);
    EXPECT_EQ (all.holdScanUntil, files.dir().getChildFile ("go"));
    EXPECT_EQ (all.session.sampleRate, 96000.0);
    EXPECT_EQ (all.session.subBlocks, 2);
    EXPECT_EQ (all.session.emptyCallsEvery, 10);
    EXPECT_EQ (all.session.holdMessageThreadAtSeconds, 2.5);
    EXPECT_EQ (all.session.holdMessageThreadForSeconds, 0.3);
    EXPECT_EQ (all.stopAtSeconds, 4.0);
    ASSERT_TRUE (all.session.deviceStall.has_value());
    EXPECT_EQ (all.session.deviceStall->milliseconds, 100.0);
    EXPECT_EQ (all.session.deviceStall->catchUpMillisecondsPerBlock, 0.4);
    ASSERT_TRUE (all.session.deviceStall->again.has_value());
    EXPECT_EQ (all.session.deviceStall->again->afterMilliseconds, 2.5);
    EXPECT_EQ (all.session.deviceStall->again->milliseconds, 300.0);
    // --device-stall-again-for without --device-stall-again-after still gives a repeat stall,
    // starting 0 ms after the first. Without --device-stall-again-for there is no repeat at all.
    const auto againAtOnce =
        files.read ({ "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-stall-again-for=50" });
    ASSERT_EQ (againAtOnce.request, CommandLineRequest::run) << againAtOnce.error;
    ASSERT_TRUE (againAtOnce.commandLine.session.deviceStall->again.has_value());
    EXPECT_EQ (againAtOnce.commandLine.session.deviceStall->again->afterMilliseconds, 0.0) << "its default";
    EXPECT_FALSE (files.read ({ "--in-process", "--device-stall-at=1", "--device-stall-for=100" })
                      .commandLine.session.deviceStall->again.has_value());
    EXPECT_EQ (all.session.editorScreenshotAtSeconds, 1.0);
    EXPECT_EQ (all.session.editorStillFromPixels, 150);
    const auto boundary = files.read (everyOptionAcrossTheBoundary).commandLine;
    EXPECT_TRUE (boundary.session.timesFromFirstSound);
    EXPECT_EQ (boundary.session.firstSoundWithinSeconds, 120.0);
    // --after-first-sound alone waits up to 180 seconds for the first sound.
    EXPECT_EQ (
        files.read ({ "--in-process", "--after-first-sound" }).commandLine.session.firstSoundWithinSeconds, 180.0)
        << "its default";
    const auto loopback = boundary.loopback;
    ASSERT_TRUE (loopback.has_value());
    EXPECT_EQ (loopback->hz, 20.0);
    EXPECT_EQ (loopback->rateChangeAtSeconds, 8.0);
    EXPECT_EQ (loopback->changedRate, 44100.0);

    // Only --plugin is given, so everything else shows its default. Timed events use -1 for
    // "never" and counts use 0 for "none".
    const auto absent = files.read ({ "--plugin={dir}/folder" });
    ASSERT_EQ (absent.request, CommandLineRequest::run) << absent.error;
    const auto& defaults = absent.commandLine;
    EXPECT_EQ (defaults.session.seconds, 10.0);
    EXPECT_EQ (defaults.session.sampleRate, 48000.0);
    EXPECT_EQ (defaults.session.blockSize, 512);
    EXPECT_EQ (defaults.session.subBlocks, 1);
    EXPECT_FALSE (defaults.session.randomSubBlocks);
    EXPECT_EQ (defaults.session.hostStamps, host::HostStamps::period);
    EXPECT_EQ (defaults.session.layout, "stereo");
    EXPECT_EQ (defaults.session.bypassAtSeconds, -1.0) << "no bypass";
    EXPECT_EQ (defaults.session.stallAtSeconds, -1.0) << "no stall";
    EXPECT_EQ (defaults.session.holdMessageThreadAtSeconds, -1.0) << "no hold";
    EXPECT_EQ (defaults.session.emptyCallsEvery, 0) << "no empty calls";
    EXPECT_EQ (defaults.session.stateCallsEverySeconds, 0.0) << "no state calls";
    EXPECT_EQ (defaults.session.editorScreenshotAtSeconds, 2.0);
    EXPECT_EQ (defaults.session.editorStillFromPixels, 0) << "the whole window still";
    EXPECT_TRUE (defaults.session.realtimeScheduling);
    EXPECT_FALSE (defaults.session.timesFromFirstSound) << "times from the first period";
    EXPECT_EQ (defaults.configure, "none");
    EXPECT_EQ (defaults.channels, 8);
    EXPECT_FALSE (defaults.session.deviceStall.has_value());
    EXPECT_FALSE (defaults.loopback.has_value());
}

// Help wins wherever it stands: over a missing --plugin, over a bad value before it, and over an
// unknown option after it. An unknown option before it is still refused, as the refusals table's
// "--bogus", "--help" case shows.
TEST (HeadlessHostCommandLine, HelpIsAskedForWithEitherNameWhereverItStands)
{
    const Files files;
    for (const auto& arguments : { std::initializer_list<const char*> { "--help" }, { "-h" },
             { "--plugin=x", "--seconds", "3", "-h" }, { "--help", "--bogus" }, { "--seconds=abc", "--help" } })
        EXPECT_EQ (files.read (arguments).request, CommandLineRequest::help) << *arguments.begin();
}

/** Every refusal: the arguments and the whole sentence, "{dir}" standing for the folder of Files. */
struct Refusal
{
    // Parsed by Files::read, which replaces "{dir}" in each argument.
    std::initializer_list<const char*> arguments;
    // Must equal the reading's error character for character, once its own "{dir}" is replaced.
    const char* error;
};

// Worked numbers from the size rule: 600 s at 192001 Hz is 115200600 frames, over the cap of 600 ×
// 192000 = 115200000. 300.5 s at 384000 Hz and (421 + 180) s at 192000 Hz are both 115392000. Yet
// 600.5 s fails the seconds range before any frame count. 0.0001 s at 8000 Hz is 0.8 of a frame,
// so it is refused. "--plugin --seconds=3" shows that a following option is never taken as a
// value. A default counts against the end too: --editor-at's 2 s exceeds a 1 s session.
const Refusal refusals[] = {
    // What the host does not take at all.
    { { "--in-process", "--bogus" }, "unknown option --bogus" },
    { { "--in-process", "--bogus=3" }, "unknown option --bogus" },
    { { "--in-process", "-x" }, "unknown option -x" },
    { { "--bogus", "--help" }, "unknown option --bogus" },
    { { "--plugin" }, "--plugin needs a value (PATH)" },
    { { "--plugin", "--seconds=3" }, "--plugin needs a value (PATH)" },
    { { "--in-process", "--vary-blocks=yes" }, "--vary-blocks takes no value" },
    { { "--in-process", "--seconds=1", "--seconds", "2" }, "--seconds is given twice" },
    { { "--in-process", "--period=256", "--block=512" }, "--block is the same option as --period, given twice" },
    { { "--in-process", "--block", "256", "--period", "512" }, "--period is the same option as --block, given twice" },
    { { "--in-process", "stray" }, "unexpected argument stray (it is no option's value)" },
    { {}, "--plugin names the .vst3 bundle to load (or --in-process makes the plug-in in this process)" },
    { { "--in-process", "--host-stamps=sometimes" }, "--host-stamps takes period or none, not \"sometimes\"" },
    { { "--in-process", "--configure", "gian" }, "--configure takes gain, links, reamp-gain or none, not \"gian\"" },
    { { "--in-process", "--layout=Stereo" }, "--layout takes stereo, mono or mono-stereo, not \"Stereo\"" },
    // Numbers: each read whole, of its kind, finite and within its range.
    { { "--in-process", "--seconds", "-1" }, "--seconds takes a number of seconds above 0, up to 600, not \"-1\"" },
    { { "--in-process", "--seconds=0" }, "--seconds takes a number of seconds above 0, up to 600, not \"0\"" },
    { { "--in-process", "--seconds=nan" }, "--seconds takes a number of seconds above 0, up to 600, not \"nan\"" },
    { { "--in-process", "--seconds=inf" }, "--seconds takes a number of seconds above 0, up to 600, not \"inf\"" },
    { { "--in-process", "--seconds=1e300" }, "--seconds takes a number of seconds above 0, up to 600, not \"1e300\"" },
    { { "--in-process", "--seconds=600.5" }, "--seconds takes a number of seconds above 0, up to 600, not \"600.5\"" },
    { { "--in-process", "--seconds=" }, "--seconds takes a number of seconds above 0, up to 600, not \"\"" },
    { { "--in-process", "--seconds", "" }, "--seconds takes a number of seconds above 0, up to 600, not \"\"" },
    { { "--in-process", "--seconds=abc" }, "--seconds takes a number of seconds above 0, up to 600, not \"abc\"" },
    { { "--in-process", "--seconds=1 2" }, "--seconds takes a number of seconds above 0, up to 600, not \"1 2\"" },
    { { "--in-process", "--seconds= 1" }, "--seconds takes a number of seconds above 0, up to 600, not \" 1\"" },
    { { "--in-process", "--seconds=2s" }, "--seconds takes a number of seconds above 0, up to 600, not \"2s\"" },
    { { "--in-process", "--seconds=0x10" }, "--seconds takes a number of seconds above 0, up to 600, not \"0x10\"" },
    { { "--in-process", "--rate", "-48000" }, "--rate takes a whole number of Hz from 8000 to 384000, not \"-48000\"" },
    { { "--in-process", "--rate=1e12" }, "--rate takes a whole number of Hz from 8000 to 384000, not \"1e12\"" },
    { { "--in-process", "--rate=0" }, "--rate takes a whole number of Hz from 8000 to 384000, not \"0\"" },
    { { "--in-process", "--rate=44100.5" }, "--rate takes a whole number of Hz from 8000 to 384000, not \"44100.5\"" },
    { { "--in-process", "--period=0" }, "--period takes a whole number of frames from 1 to 8192, not \"0\"" },
    { { "--in-process", "--period=-1" }, "--period takes a whole number of frames from 1 to 8192, not \"-1\"" },
    { { "--in-process", "--period=99999999999" },
        "--period takes a whole number of frames from 1 to 8192, not \"99999999999\"" },
    { { "--in-process", "--period=99999999999999999999" },
        "--period takes a whole number of frames from 1 to 8192, not \"99999999999999999999\"" },
    { { "--in-process", "--period=1.5" }, "--period takes a whole number of frames from 1 to 8192, not \"1.5\"" },
    { { "--in-process", "--block=0x10" }, "--block takes a whole number of frames from 1 to 8192, not \"0x10\"" },
    { { "--in-process", "--channels=0" }, "--channels takes a whole number from 1 to 32, not \"0\"" },
    { { "--in-process", "--channels=-1" }, "--channels takes a whole number from 1 to 32, not \"-1\"" },
    { { "--in-process", "--channels=99" }, "--channels takes a whole number from 1 to 32, not \"99\"" },
    { { "--in-process", "--state-calls-every=0" },
        "--state-calls-every takes a number of seconds from 0.001 to 60, not \"0\"" },
    { { "--in-process", "--state-calls-every=-1" },
        "--state-calls-every takes a number of seconds from 0.001 to 60, not \"-1\"" },
    { { "--in-process", "--sub-blocks=0" }, "--sub-blocks takes a whole number from 1 to 64 or random, not \"0\"" },
    { { "--in-process", "--sub-blocks=all" }, "--sub-blocks takes a whole number from 1 to 64 or random, not \"all\"" },
    { { "--in-process", "--empty-calls-every=0" },
        "--empty-calls-every takes a whole number from 1 to 100000, not \"0\"" },
    { { "--in-process", "--hosted-state-bytes=134217729" },
        "--hosted-state-bytes takes a whole number of bytes from 0 to 134217728, not \"134217729\"" },
    { { "--in-process", "--bypass-at=-1" },
        "--bypass-at takes a number of seconds from 0, before the session's end, not \"-1\"" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=0" },
        "--device-stall-for takes a number of milliseconds above 0, up to 10000, not \"0\"" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-catch-up-ms=101" },
        "--device-catch-up-ms takes a number of milliseconds from 0 to 100, not \"101\"" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-stall-again-for=0" },
        "--device-stall-again-for takes a number of milliseconds above 0, up to 10000, not \"0\"" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-stall-again-for=300",
          "--device-stall-again-after=-1" },
        "--device-stall-again-after takes a number of milliseconds from 0 to 10000, not \"-1\"" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-pace-from=2" },
        "--device-pace-from needs --device-pace-ms: how long the device takes over each block from then on" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-pace-from=2",
          "--device-pace-ms=101" },
        "--device-pace-ms takes a number of milliseconds from 0 to 100, not \"101\"" },
    { { "--in-process", "--stall-at=1", "--stall-for=11" },
        "--stall-for takes a number of seconds above 0, up to 10, not \"11\"" },
    { { "--in-process", "--driver-folder={dir}/drivers", "--play-loopback=0" },
        "--play-loopback takes a number of Hz from 1 to 20000, not \"0\"" },
    { { "--in-process", "--driver-folder={dir}/drivers", "--play-loopback=20", "--loopback-rate-at=1",
          "--loopback-rate=96k" },
        "--loopback-rate takes a whole number of Hz from 8000 to 384000, not \"96k\"" },
    // A session fits in memory, and a time in it comes before its end, a default one included.
    { { "--in-process", "--seconds=600.5", "--rate=192000" },
        "--seconds takes a number of seconds above 0, up to 600, not \"600.5\"" },
    { { "--in-process", "--seconds=600", "--rate=192001" },
        "--seconds 600 at --rate 192001 is 115200600 frames; a session holds at most 115200000 (ten minutes at "
        "192000 Hz)" },
    { { "--in-process", "--seconds=300.5", "--rate=384000" },
        "--seconds 300.5 at --rate 384000 is 115392000 frames; a session holds at most 115200000 (ten minutes at "
        "192000 Hz)" },
    { { "--in-process", "--seconds=421", "--rate=192000", "--after-first-sound" },
        "--seconds 421 after --first-sound-within 180 at --rate 192000 is 115392000 frames; a session holds at most "
        "115200000 (ten minutes at 192000 Hz)" },
    { { "--in-process", "--after-first-sound", "--first-sound-within=0" },
        "--first-sound-within takes a number of seconds above 0, up to 600, not \"0\"" },
    { { "--in-process", "--seconds=1e-300" },
        "--seconds 1e-300 at --rate 48000 is less than one frame: a session plays at least one" },
    { { "--in-process", "--seconds=0.0001", "--rate=8000" },
        "--seconds 0.0001 at --rate 8000 is less than one frame: a session plays at least one" },
    { { "--in-process", "--seconds=3", "--bypass-at=3" },
        "--bypass-at 3 is not before the session's end: --seconds is 3" },
    { { "--in-process", "--stop-at=12" }, "--stop-at 12 is not before the session's end: --seconds is 10" },
    { { "--in-process", "--seconds=1", "--editor-screenshot={dir}/editor.png" },
        "--editor-at 2 (its default) is not before the session's end: --seconds is 1" },
    // An option that needs another, or that another excludes.
    { { "--in-process", "--bypass-for=1" }, "--bypass-for needs --bypass-at" },
    { { "--in-process", "--stall-for=1" }, "--stall-for needs --stall-at" },
    { { "--in-process", "--hold-message-thread-at=1" }, "--hold-message-thread-at needs --hold-message-thread-for" },
    { { "--in-process", "--stall-at=1" }, "--stall-at needs --stall-for" },
    { { "--in-process", "--device-stall-at=1" }, "--device-stall-at needs --device-stall-for" },
    { { "--in-process", "--device-stall-for=100" }, "--device-stall-for needs --device-stall-at" },
    { { "--in-process", "--device-catch-up-ms=0.4" }, "--device-catch-up-ms needs --device-stall-at" },
    { { "--in-process", "--device-stall-again-for=300" }, "--device-stall-again-for needs --device-stall-at" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--device-stall-again-after=2" },
        "--device-stall-again-after needs --device-stall-again-for" },
    { { "--in-process", "--play-loopback=20" }, "--play-loopback needs --driver-folder" },
    { { "--in-process", "--loopback-rate-at=1" }, "--loopback-rate-at needs --play-loopback" },
    { { "--in-process", "--loopback-rate=44100" }, "--loopback-rate needs --loopback-rate-at" },
    { { "--in-process", "--editor-at=1" }, "--editor-at needs --editor-screenshot" },
    { { "--in-process", "--editor-still-from=150" }, "--editor-still-from needs --editor-screenshot" },
    { { "--in-process", "--first-sound-within=60" }, "--first-sound-within needs --after-first-sound" },
    { { "--in-process", "--after-first-sound", "--offline" },
        "--after-first-sound waits for a sound that an offline render never makes: give one of them" },
    { { "--plugin={dir}/folder", "--stop-at=1" }, "--stop-at needs --in-process" },
    { { "--plugin={dir}/folder", "--in-process" },
        "--plugin and --in-process both say which plug-in plays: give one of them" },
    { { "--in-process", "--device-uid=pulses" }, "--device-uid needs --configure gain, links or reamp-gain" },
    { { "--in-process", "--channels=4" }, "--channels needs --configure gain, links or reamp-gain" },
    { { "--in-process", "--configure=links", "--hosted-state-bytes=100" },
        "--hosted-state-bytes needs --configure gain or reamp-gain" },
    { { "--in-process", "--hold-scan-until={dir}/go" }, "--hold-scan-until needs --configure gain or reamp-gain" },
    { { "--in-process", "--configure=gain", "--hold-scan-until=" },
        "--hold-scan-until needs the path of a file, not an empty value" },
    { { "--in-process", "--configure=gain", "--channels=9" },
        "--channels takes at most 8 with --configure gain, the gain fixture's inputs, not 9" },
    { { "--in-process", "--configure=links", "--device-uid=" }, "--device-uid takes a device's UID, not \"\"" },
    { { "--in-process", "--configure=gain", "--state-in={dir}/state" },
        "--state-in and --configure both give the state to restore: give one of them" },
    { { "--in-process", "--state-after-prepare" },
        "--state-after-prepare needs a state to restore: --state-in or --configure gain, links or reamp-gain" },
    { { "--in-process", "--period=32", "--sub-blocks=33" },
        "--sub-blocks 33 is more than the period's 32 frames: a sub-block has at least one frame" },
    { { "--in-process", "--stop-at=1", "--driver-folder={dir}/drivers", "--play-loopback=20", "--loopback-rate-at=2" },
        "--stop-at and --loopback-rate-at cannot both be given: the host makes one timed change a session" },
    { { "--in-process", "--device-stall-at=1", "--device-stall-for=100", "--driver-folder={dir}/drivers" },
        "--device-stall-at stalls the devices of the device script, which --driver-folder replaces: give one of "
        "them" },
    // Every file it cannot read or write, with the reason.
    { { "--plugin={dir}/missing.vst3" }, "--plugin cannot read {dir}/missing.vst3: No such file or directory" },
    { { "--plugin=" }, "--plugin needs the path of a .vst3 bundle, not an empty value" },
    { { "--in-process", "--state-in={dir}/missing" },
        "--state-in cannot read {dir}/missing: No such file or directory" },
    { { "--in-process", "--state-in={dir}/folder" }, "--state-in cannot read {dir}/folder: it is a folder" },
    { { "--in-process", "--state-in={dir}/empty" }, "--state-in cannot read {dir}/empty: it is empty" },
    { { "--in-process", "--state-in={dir}/fifo" }, "--state-in cannot read {dir}/fifo: it is not a regular file" },
    { { "--in-process", "--state-in={dir}/secret" }, "--state-in cannot read {dir}/secret: Permission denied" },
    { { "--in-process", "--state-in={dir}/large" },
        "--state-in cannot read {dir}/large: it is 124962752 bytes, more than the 124962751 bytes of the largest "
        "state the plug-in saves (in the form JUCE's VST3 host keeps it)" },
    { { "--in-process", "--state-out={dir}/none/out.state" },
        "--state-out cannot write {dir}/none/out.state: No such file or directory" },
    { { "--in-process", "--state-out={dir}/closed/out.state" },
        "--state-out cannot write {dir}/closed/out.state: Permission denied" },
    { { "--in-process", "--wav={dir}/folder" }, "--wav cannot write {dir}/folder: it is a folder" },
    { { "--in-process", "--report={dir}/fifo" }, "--report cannot write {dir}/fifo: it is not a regular file" },
    { { "--in-process", "--editor-screenshot={dir}/closed/editor.png" },
        "--editor-screenshot cannot write {dir}/closed/editor.png: Permission denied" },
    { { "--in-process", "--wav={dir}/out", "--report={dir}/out" }, "--wav and --report both write {dir}/out" },
    { { "--in-process", "--driver-folder={dir}/missing" },
        "--driver-folder cannot read {dir}/missing: No such file or directory" },
    { { "--in-process", "--driver-folder={dir}/state" },
        "--driver-folder cannot read {dir}/state: it is not a folder" },
    // An empty path would name the working folder, which the user never typed.
    { { "--in-process", "--wav=" }, "--wav needs the path of a file, not an empty value" },
    { { "--in-process", "--report=" }, "--report needs the path of a file, not an empty value" },
    { { "--in-process", "--state-out", "" }, "--state-out needs the path of a file, not an empty value" },
    { { "--in-process", "--state-in=" }, "--state-in needs the path of a file, not an empty value" },
    { { "--in-process", "--editor-screenshot=" }, "--editor-screenshot needs the path of a file, not an empty value" },
    { { "--in-process", "--driver-folder=" }, "--driver-folder needs the path of a folder, not an empty value" },
};

// The oversized file must exist, or the "large" refusal would fail for the wrong reason. Expected
// messages get the same "{dir}" replacement as the arguments.
TEST (HeadlessHostCommandLine, WhatTheHostDoesNotTakeIsRefusedWithALineThatNamesIt)
{
    const Files files;
    ASSERT_TRUE (files.largeIsMade);
    for (const auto& refusal : refusals)
    {
        const auto expected = juce::String (refusal.error).replace ("{dir}", files.dir().getFullPathName());
        const auto reading = files.read (refusal.arguments);
        EXPECT_EQ (reading.request, CommandLineRequest::refused) << expected;
        EXPECT_EQ (reading.error.toStdString(), expected.toStdString());
    }
    // Checking whether out.state can be written in "closed" must not leave a file behind.
    EXPECT_FALSE (files.dir().getChildFile ("closed/out.state").exists());
}

// 0.000021 s at the default 48000 Hz is 1.008 frames, which truncates to one. Compare 0.0001 s at
// 8000 Hz, which is 0.8 and refused.
TEST (HeadlessHostCommandLine, ASessionOfOneFrameIsTaken)
{
    const Files files;
    const auto reading = files.read ({ "--in-process", "--seconds=0.000021" });
    ASSERT_EQ (reading.request, CommandLineRequest::run) << reading.error;
    EXPECT_EQ (std::int64_t (reading.commandLine.session.seconds * reading.commandLine.session.sampleRate), 1);
}

// The host writes the WAV file, the report and the state through a temporary beside each, whose
// name is longer than the file's, and ImageMagick writes the screenshot under its own name. A
// name or path too long for that write is refused before the run, at the write's own bound:
// the longest that fits is taken, and the write of such a name works.
TEST (HeadlessHostCommandLine, AnOutputWhoseWriteMakesANameOrPathTooLongIsRefused)
{
    const Files files;
    const auto folder = files.dir().getFullPathName();
    // The longest file name this folder's file system takes, in bytes.
    const auto longestName = std::size_t (::pathconf (folder.toRawUTF8(), _PC_NAME_MAX));
    // _PC_PATH_MAX counts the terminating null, so one less is the longest path in bytes.
    const auto longestPath = std::size_t (::pathconf (folder.toRawUTF8(), _PC_PATH_MAX)) - 1;
    // The bytes a temporary's name adds over its file's: for a one-byte name the temporary is
    // longestTemporaryNameLength ("n") bytes, so the extra is that less one.
    const auto temporaryAdds = longestTemporaryNameLength ("n") - 1;
    // Really writes "x" through the atomic replacement and then deletes it, so an accepted name is
    // shown to work, not merely to pass the check.
    const auto writable = [] (const juce::File& file) {
        const auto replaced = replaceFileAtomically (file.getFullPathName().toStdString(), "x").replaced();
        file.deleteFile();
        return replaced;
    };
    // viaTemporary is false for the screenshot, which ImageMagick writes under its own name. There
    // only acceptance is checked, with no test write.
    const auto expectTaken = [&] (const char* option, const juce::File& file, bool viaTemporary) {
        const auto reading =
            files.read ({ "--in-process", (juce::String (option) + "=" + file.getFullPathName()).toRawUTF8() });
        EXPECT_EQ (reading.request, CommandLineRequest::run) << option << ": " << reading.error;
        if (viaTemporary)
        {
            EXPECT_TRUE (writable (file)) << file.getFullPathName();
        }
    };
    const auto expectRefused = [&] (const char* option, const juce::File& file, const juce::String& why) {
        const auto reading =
            files.read ({ "--in-process", (juce::String (option) + "=" + file.getFullPathName()).toRawUTF8() });
        EXPECT_EQ (reading.request, CommandLineRequest::refused);
        EXPECT_EQ (reading.error, juce::String (option) + " cannot write " + file.getFullPathName() + ": " + why);
    };

    // A name.
    const auto named = [&] (std::size_t bytes) { return files.dir().getChildFile (std::string (bytes, 'n')); };
    // The longest name whose temporary is exactly longestName bytes. One byte more gives a
    // temporary of longestName + 1 bytes, the figure in the refusal.
    const auto fitting = longestName - temporaryAdds;
    expectTaken ("--wav", named (fitting), true);
    expectRefused ("--wav", named (fitting + 1),
        "its name is too long for the folder, which takes names of at most " + juce::String (longestName) +
            " bytes: the host writes it through a temporary file beside it, whose name is up to " +
            juce::String (longestName + 1) + " bytes long");
    // The screenshot has no temporary, so its own name is bounded at longestName itself.
    expectTaken ("--editor-screenshot", named (longestName), false);
    expectRefused ("--editor-screenshot", named (longestName + 1),
        "its name is too long for the folder, which takes names of at most " + juce::String (longestName) +
            " bytes: it is " + juce::String (longestName + 1) + " bytes long");

    // A path, in folders nested until a name of about 50 bytes is the longest whose temporary fits.
    auto deep = files.dir();
    // Recomputed after each nesting step, since deep changes in the loop.
    const auto deepLength = [&] { return std::size_t (deep.getFullPathName().getNumBytesAsUTF8()); };
    // The length the folder path should reach so that a separator, a file name of about 50 bytes
    // and the temporary's extra bytes fill longestPath.
    const auto wanted = longestPath - 1 - temporaryAdds - 50;
    // Each level adds a separator plus up to 200 'd's, and a step that is not capped lands exactly
    // on wanted. The loop stops once fewer than two bytes remain: one for the separator, one for a
    // name.
    while (deepLength() + 2 <= wanted)
    {
        deep = deep.getChildFile (std::string (std::min<std::size_t> (200, wanted - deepLength() - 1), 'd'));
        // Stops the test if a level cannot be made. The chmod lets the writes under
        // FileAccessAsNobody reach the innermost folder.
        ASSERT_TRUE (deep.createDirectory());
        ::chmod (deep.getFullPathName().toRawUTF8(), 0777);
    }
    // Bytes left for the file's name: folder path, separator, name and temporary's extra add up to
    // exactly longestPath.
    const auto fittingPath = longestPath - deepLength() - 1 - temporaryAdds;
    expectTaken ("--report", deep.getChildFile (std::string (fittingPath, 'p')), true);
    expectRefused ("--report", deep.getChildFile (std::string (fittingPath + 1, 'p')),
        "its path is too long for the system, which takes paths of at most " + juce::String (longestPath) +
            " bytes: the host writes it through a temporary file beside it, whose path is up to " +
            juce::String (longestPath + 1) + " bytes long");
    // The screenshot path counts only its own name, so the temporary's extra bytes are free for
    // the name: exactly longestPath fits, and one more is refused at longestPath + 1.
    expectTaken ("--editor-screenshot", deep.getChildFile (std::string (fittingPath + temporaryAdds, 'p')), false);
    expectRefused ("--editor-screenshot", deep.getChildFile (std::string (fittingPath + temporaryAdds + 1, 'p')),
        "its path is too long for the system, which takes paths of at most " + juce::String (longestPath) +
            " bytes: it is " + juce::String (longestPath + 1) + " bytes long");
}

// kept.wav exists and new.json does not. After the check, kept.wav's contents are unchanged and
// the folder holds the same number of entries, so the check neither truncates an existing output
// nor creates a missing one.
TEST (HeadlessHostCommandLine, CheckingTheFilesItWritesLeavesThemAsTheyWere)
{
    const Files files;
    const auto kept = files.dir().getChildFile ("kept.wav");
    kept.replaceWithText ("what was there");
    const auto before = files.dir().findChildFiles (juce::File::findFilesAndDirectories, false);
    const auto reading = files.read ({ "--in-process", "--wav={dir}/kept.wav", "--report={dir}/new.json" });
    ASSERT_EQ (reading.request, CommandLineRequest::run) << reading.error;
    EXPECT_EQ (kept.loadFileAsString(), "what was there");
    EXPECT_EQ (files.dir().findChildFiles (juce::File::findFilesAndDirectories, false).size(), before.size())
        << "nothing made, nothing left behind";
}

// Calls readNumber directly with two ranges. The fifth field of seconds makes its lower bound
// exclusive, as "0" being refused and "above 0" in its description show.
TEST (HeadlessHostCommandLine, ANumberIsReadWholeOfItsKindAndWithinItsRange)
{
    const host::NumberRange frames { host::NumberKind::whole, 1, 8192, "frames" };
    const host::NumberRange seconds { host::NumberKind::decimal, 0, 600, "seconds", true };
    struct Case
    {
        const char* text;
        const host::NumberRange& range;
        std::optional<double> value;
    };
    // Whole numbers refuse a decimal point, an exponent, any sign, a trailing space, hex and the
    // empty string. Decimals take an exponent and a leading dot but refuse a sign even on a
    // positive value, a comma, nan, inf and a non-ASCII character.
    const Case cases[] = {
        { "1", frames, 1.0 },
        { "8192", frames, 8192.0 },
        { "8193", frames, std::nullopt },
        { "0", frames, std::nullopt },
        { "512.0", frames, std::nullopt },
        { "1e2", frames, std::nullopt },
        { "+5", frames, std::nullopt },
        { "-5", frames, std::nullopt },
        { "5 ", frames, std::nullopt },
        { "0x10", frames, std::nullopt },
        { "", frames, std::nullopt },
        { "0.5", seconds, 0.5 },
        { "600", seconds, 600.0 },
        { "1e2", seconds, 100.0 },
        { ".5", seconds, 0.5 },
        { "0", seconds, std::nullopt },
        { "-0.5", seconds, std::nullopt },
        { "+0.5", seconds, std::nullopt },
        { "600.000001", seconds, std::nullopt },
        { "nan", seconds, std::nullopt },
        { "-inf", seconds, std::nullopt },
        { "1,5", seconds, std::nullopt },
        { "٣", seconds, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (host::readNumber (juce::String::fromUTF8 (c.text), c.range), c.value) << c.text;
    EXPECT_EQ (frames.describe(), "a whole number of frames from 1 to 8192");
    EXPECT_EQ (seconds.describe(), "a number of seconds above 0, up to 600");
}

// Each option must have a line of its own, "\n  name value\n", and the text up to the next line
// starting "\n  -" is its meaning. The meaning is flattened to single spaces, so a default, range
// or need wrapped across lines still matches.
TEST (HeadlessHostCommandLine, TheUsageShowsEveryOptionWithWhatItTakesAndItsDefault)
{
    const auto usage = host::commandLineUsage();
    for (const auto& option : host::commandLineOptions())
    {
        const auto shown = "\n  " + juce::String (option.name) +
            (option.value != nullptr ? " " + juce::String (option.value) : juce::String()) + "\n";
        EXPECT_TRUE (usage.contains (shown)) << shown;
        const auto meaning =
            usage.fromFirstOccurrenceOf (shown, false, false).upToFirstOccurrenceOf ("\n  -", false, false);
        auto words = juce::StringArray::fromTokens (meaning, " \n", "");
        words.removeEmptyStrings();
        const auto flat = words.joinIntoString (" ");
        if (option.defaultValue != nullptr)
        {
            EXPECT_TRUE (flat.contains ("(default: " + juce::String (option.defaultValue) + ")")) << option.name;
        }
        // Options that are the same as another, such as --block with --period, are not checked for
        // the range here; the other name carries it.
        if (option.number.kind != host::NumberKind::none && option.sameAs == nullptr)
        {
            EXPECT_TRUE (flat.contains (option.number.describe())) << option.name;
        }
        if (option.needs != nullptr)
        {
            EXPECT_TRUE (flat.contains (juce::String ("needs ") + option.needs)) << option.name;
        }
    }
    // -h and --help are not table options, so their shared line is checked on its own.
    EXPECT_TRUE (usage.contains ("\n  -h, --help\n"));
    // Every line of the usage is at most 100 characters.
    for (const auto& line : juce::StringArray::fromLines (usage))
        EXPECT_LE (line.length(), 100) << line;
}

} // namespace
} // namespace audio_quorvelin::test
