/*
 * Exercises the device script format from both sides: `defaultInstrumentSourceDevice` builds a
 * device in code, `writeDeviceScript` turns devices into JSON text, `parseDeviceScript` turns text
 * back into devices, and `readDeviceScript` loads that text from a named file. On any refusal the
 * tests expect no devices and one sentence in the `error` out-parameter. The optional third
 * argument of `parseDeviceScript` receives the driver folder. `ScriptedChannelSignal::pulseAt` is
 * checked on its own as a pure function of period, level, rate and host time.
 */
#include "coreaudio_hardware/DeviceScript.h"

#include "support/HostileJson.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::coreaudio
{
namespace
{

TEST (DeviceScript, TheDefaultDeviceIsAnEightChannelInstrumentSourceWithADistinctSinePerChannel)
{
    const auto device = defaultInstrumentSourceDevice();
    EXPECT_EQ (device.inputChannels, 8);
    ASSERT_EQ (device.inputSignals.size(), 8u);
    // A set collapses equal frequencies, so a final size of 8 proves that each of the eight sines
    // has a frequency of its own.
    std::set<double> frequencies;
    for (const auto& signal : device.inputSignals)
    {
        EXPECT_EQ (signal.kind, ScriptedChannelSignal::Kind::sine);
        EXPECT_GT (signal.amplitude, 0.0f);
        frequencies.insert (signal.frequencyHz);
    }
    EXPECT_EQ (frequencies.size(), 8u);
    EXPECT_EQ (device.nominalSampleRate, 48000.0);
}

// Every key a device can carry appears once here, so a key that is read but dropped shows up as a
// wrong field below.
TEST (DeviceScript, AScriptDescribesEveryDeviceFact)
{
    juce::String error;
    const auto devices = parseDeviceScript (R"({ "devices": [ {
        "uid": "if-1", "name": "Interface", "sampleRates": [44100, 96000], "sampleRate": 96000,
        "bufferSizes": [32, 256], "bufferSize": 64, "latencyFrames": 12, "safetyOffsetFrames": 3,
        "ppmOffset": -25.5,
        "channels": [ { "name": "Low E", "signal": "sine", "frequency": 82.41, "level": 0.5 },
                      { "signal": "clicks", "periodFrames": 4800, "level": 1 },
                      { "signal": "silence" },
                      { "signal": "pulses", "periodFrames": 960, "level": 0.5 } ] } ] })",
        error);
    // ASSERT rather than EXPECT, so that `devices[0]` is never indexed on an empty result; the
    // streamed error shows why parsing refused.
    ASSERT_EQ (devices.size(), 1u) << error;
    const auto& d = devices[0];
    EXPECT_EQ (d.uid, "if-1");
    EXPECT_EQ (d.name, "Interface");
    // The channel count comes from the four entries of "channels"; no key states it.
    EXPECT_EQ (d.inputChannels, 4);
    EXPECT_EQ (d.nominalSampleRate, 96000.0);
    ASSERT_EQ (d.sampleRateRanges.size(), 2u);
    // The buffer range is dereferenced, so "bufferSizes" must have produced one: 32 becomes its
    // minimum and 256 its maximum, with "bufferSize" 64 between them.
    EXPECT_EQ (d.bufferFrameSizeRange->mMinimum, 32.0);
    EXPECT_EQ (d.bufferFrameSizeRange->mMaximum, 256.0);
    EXPECT_EQ (d.bufferFrameSize, 64u);
    EXPECT_EQ (d.latencyFrames, 12u);
    EXPECT_EQ (d.safetyOffsetFrames, 3u);
    EXPECT_EQ (d.clockOffsetPpm, -25.5);
    // Only channel 0 is named; "Low E" shows that a channel's "name" lands at the same index in
    // `inputChannelNames`.
    EXPECT_EQ (d.inputChannelNames[0], "Low E");
    EXPECT_EQ (d.inputSignals[0].kind, ScriptedChannelSignal::Kind::sine);
    EXPECT_EQ (d.inputSignals[1].kind, ScriptedChannelSignal::Kind::clickTrain);
    EXPECT_EQ (d.inputSignals[1].periodFrames, 4800);
    EXPECT_EQ (d.inputSignals[2].kind, ScriptedChannelSignal::Kind::silence);
    EXPECT_EQ (d.inputSignals[3].kind, ScriptedChannelSignal::Kind::hostTimePulses);
    EXPECT_EQ (d.inputSignals[3].periodFrames, 960);
}

// What a host writes for the stand-in (the default device with a stall of its IO thread, say)
// reads back as the same devices.
TEST (DeviceScript, AWrittenScriptReadsBackAsTheSameDevices)
{
    // All seven stall fields get non-default values, so the writer must emit each one for the
    // round trip to match.
    auto device = defaultInstrumentSourceDevice();
    device.ioStallAtSeconds = 2.5;
    device.ioStallSeconds = 0.08;
    device.ioStallCatchUpSecondsPerBlock = 0.0004;
    device.ioStallAgainAfterSeconds = 0.002;
    device.ioStallAgainSeconds = 0.3;
    device.ioStallPaceFromSeconds = 4.0;
    device.ioStallPaceSecondsPerBlock = 0.002;
    // The copy keeps the first device's rates and buffer size and changes only the UID, the
    // channels and the stall fields.
    auto pulses = device;
    pulses.uid = "pulses";
    // The third signal is default-constructed, so the round trip also covers a signal built
    // without a factory call; names and `inputChannels` are set to the same count of 3.
    pulses.inputSignals = { ScriptedChannelSignal::hostTimePulses (24000, 1.0f),
        ScriptedChannelSignal::clickTrain (480, 0.5f), {} };
    pulses.inputChannelNames = { "", "", "" };
    pulses.inputChannels = 3;
    pulses.ioStallAtSeconds = -1.0;
    pulses.ioStallSeconds = 0.0;
    pulses.ioStallCatchUpSecondsPerBlock = 0.0;
    pulses.ioStallAgainAfterSeconds = -1.0;
    pulses.ioStallAgainSeconds = 0.0;
    pulses.ioStallPaceFromSeconds = -1.0;
    pulses.ioStallPaceSecondsPerBlock = 0.0;

    juce::String error;
    juce::File folder;
    // The folder handed to the writer must come back through the third argument of the parser,
    // checked just below.
    const auto read = parseDeviceScript (
        writeDeviceScript ({ device, pulses }, juce::File ("/opt/zq/HAL")).toStdString(), error, &folder);
    ASSERT_EQ (read.size(), 2u) << error;
    EXPECT_EQ (folder, juce::File ("/opt/zq/HAL"));
    // The script keys for stall lengths are in milliseconds while the fields are in seconds, so
    // those values pass through a unit conversion and are compared within a few ULPs rather than
    // exactly.
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& written = i == 0 ? device : pulses;
        const auto& d = read[i];
        EXPECT_EQ (d.uid, written.uid);
        EXPECT_EQ (d.name, written.name);
        EXPECT_EQ (d.nominalSampleRate, written.nominalSampleRate);
        EXPECT_EQ (d.sampleRateRanges.size(), written.sampleRateRanges.size());
        EXPECT_EQ (d.bufferFrameSize, written.bufferFrameSize);
        EXPECT_EQ (d.ioStallAtSeconds, written.ioStallAtSeconds);
        EXPECT_DOUBLE_EQ (d.ioStallSeconds, written.ioStallSeconds);
        EXPECT_DOUBLE_EQ (d.ioStallCatchUpSecondsPerBlock, written.ioStallCatchUpSecondsPerBlock);
        EXPECT_DOUBLE_EQ (d.ioStallAgainAfterSeconds, written.ioStallAgainAfterSeconds);
        EXPECT_DOUBLE_EQ (d.ioStallAgainSeconds, written.ioStallAgainSeconds);
        EXPECT_DOUBLE_EQ (d.ioStallPaceFromSeconds, written.ioStallPaceFromSeconds);
        EXPECT_DOUBLE_EQ (d.ioStallPaceSecondsPerBlock, written.ioStallPaceSecondsPerBlock);
        // ASSERT, because the loop below indexes each channel of both devices by
        // `d.inputChannels`.
        ASSERT_EQ (d.inputChannels, written.inputChannels);
        for (int c = 0; c < d.inputChannels; ++c)
        {
            EXPECT_EQ (d.inputChannelNames[size_t (c)], written.inputChannelNames[size_t (c)]);
            EXPECT_EQ (d.inputSignals[size_t (c)].kind, written.inputSignals[size_t (c)].kind);
            EXPECT_DOUBLE_EQ (d.inputSignals[size_t (c)].frequencyHz, written.inputSignals[size_t (c)].frequencyHz);
            EXPECT_FLOAT_EQ (d.inputSignals[size_t (c)].amplitude, written.inputSignals[size_t (c)].amplitude);
            EXPECT_EQ (d.inputSignals[size_t (c)].periodFrames, written.inputSignals[size_t (c)].periodFrames);
        }
    }
}

// A stall length without its start time is refused, and the sentence names the device by its
// 1-based position in "devices".
TEST (DeviceScript, AStallOfTheIoThreadNeedsItsTime)
{
    juce::String error;
    const auto devices = parseDeviceScript (R"({ "devices": [ { "uid": "a", "name": "A", "ioStallMilliseconds": 50,
        "channels": [ { "signal": "silence" } ] } ] })",
        error);
    EXPECT_TRUE (devices.empty());
    EXPECT_EQ (error, "Device 1: \"ioStallMilliseconds\" needs \"ioStallAtSeconds\".");
}

// Pulses are centred on host times that are whole periods: 960 frames at 96 kHz is 10 ms.
TEST (DeviceScript, HostTimePulsesAreCentredOnWholePeriodsOfHostTime)
{
    // One frame at 96 kHz lasts 1.0e9 / 96000 ≈ 10417 ns, and a period of 960 frames lasts 10 ms,
    // so 3.0e7 ns lies exactly on the third pulse's centre and 3.5e7 ns lies half a period from
    // any centre.
    const struct
    {
        double nanoseconds;
        float value;
    } cases[] = {
        { 3.0e7, 0.5f }, // the centre of a pulse
        { 3.0e7 + 1.0e9 / 96000.0 * 3.5, 0.5f * 0.5f * (1.0f + std::cos (juce::MathConstants<float>::pi / 2.0f)) },
        { 3.0e7 - 1.0e9 / 96000.0 * 3.5, 0.5f * 0.5f * (1.0f + std::cos (juce::MathConstants<float>::pi / 2.0f)) },
        { 3.0e7 + 1.0e9 / 96000.0 * 7.0, 0.0f }, // beyond its six frames either side
        { 3.5e7, 0.0f }, // half-way between two
    };
    // The expected values are built with float `cos`, so they are compared within 1e-6 rather than
    // exactly; the host time is streamed to name the failing case.
    for (const auto& c : cases)
        EXPECT_NEAR (ScriptedChannelSignal::pulseAt (960, 0.5f, 96000.0, c.nanoseconds), c.value, 1.0e-6f)
            << c.nanoseconds;
}

using test::repeatedJson;
using Shapes = test::HostileJsonShapes;

/** `count` devices, each of one key of its own. */
std::string devicesWithAKeyEach (int count)
{
    // For count 2 this gives `{ "k0": 0 }, { "k1": 0 }`: every device object brings one new key,
    // so 64 of them plus "devices" make 65 different keys.
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? ", { \"k" : "{ \"k") + std::to_string (i) + "\": 0 }";
    return out;
}

// Each case must yield an empty device list and an error containing `says`; some of these
// fragments are whole sentences that pin down the line and column.
TEST (DeviceScript, AScriptThatCannotBeUsedGivesNoDeviceAndOneSentence)
{
    const std::string channel = R"("channels": [ { "signal": "silence" } ])";
    // The byte 0xE9 followed by a quote is not a valid UTF-8 sequence, so the bytes are refused
    // before any JSON is read.
    const std::string latin1Name = "Caf\xe9";
    const struct
    {
        const char* name;
        std::string script;
        const char* says;
    } cases[] = {
        { "not UTF-8 (a Latin-1 name)",
            R"({ "devices": [ { "uid": "u", "name": ")" + latin1Name + R"(", )" + channel + " } ] }",
            "The device script's bytes are not UTF-8 text." },
        { "not JSON", "{ devices: ", "The device script is not strict JSON at line 1, column 3." },
        { "a top-level number", "42", "is not valid JSON" },
        { "not an object", "[1, 2]", "is not a JSON object" },
        { "unknown top key", R"({ "devices": [], "extra": 1 })", "unknown key \"extra\"" },
        { "devices not a list", R"({ "devices": 3 })", "must list at most" },
        { "empty uid", R"({ "devices": [ { "uid": "", "name": "n", )" + channel + " } ] }", "\"uid\" must be a text" },
        { "no name", R"({ "devices": [ { "uid": "u", )" + channel + " } ] }", "\"name\" must be a text" },
        { "unknown device key", R"({ "devices": [ { "uid": "u", "name": "n", "colour": 1, )" + channel + " } ] }",
            "unknown key \"colour\"" },
        { "no channels", R"({ "devices": [ { "uid": "u", "name": "n", "channels": [] } ] })",
            "\"channels\" must list" },
        { "rate not offered", R"({ "devices": [ { "uid": "u", "name": "n", "sampleRate": 88200, )" + channel + " } ] }",
            "not among its" },
        { "ppm out of range", R"({ "devices": [ { "uid": "u", "name": "n", "ppmOffset": 5000, )" + channel + " } ] }",
            "\"ppmOffset\" must be a number" },
        { "a catch-up without a stall",
            R"({ "devices": [ { "uid": "u", "name": "n", "ioStallCatchUpMillisecondsPerBlock": 0.4, )" + channel +
                " } ] }",
            "\"ioStallCatchUpMillisecondsPerBlock\" needs \"ioStallMilliseconds\"." },
        { "a catch-up beyond 100 ms a block",
            R"({ "devices": [ { "uid": "u", "name": "n", "ioStallAtSeconds": 1, "ioStallMilliseconds": 50,
                "ioStallCatchUpMillisecondsPerBlock": 100.5, )" +
                channel + " } ] }",
            "\"ioStallCatchUpMillisecondsPerBlock\" must be a number from 0 to 100." },
        { "a second stall without a first",
            R"({ "devices": [ { "uid": "u", "name": "n", "ioStallAgainAfterMilliseconds": 2,
                "ioStallAgainMilliseconds": 300, )" +
                channel + " } ] }",
            "\"ioStallAgainMilliseconds\" needs \"ioStallMilliseconds\"." },
        { "a second stall without its start",
            R"({ "devices": [ { "uid": "u", "name": "n", "ioStallAtSeconds": 1, "ioStallMilliseconds": 50,
                "ioStallAgainMilliseconds": 300, )" +
                channel + " } ] }",
            "\"ioStallAgainMilliseconds\" needs \"ioStallAgainAfterMilliseconds\"." },
        { "a second stall's start without its length",
            R"({ "devices": [ { "uid": "u", "name": "n", "ioStallAtSeconds": 1, "ioStallMilliseconds": 50,
                "ioStallAgainAfterMilliseconds": 2, )" +
                channel + " } ] }",
            "\"ioStallAgainAfterMilliseconds\" needs \"ioStallAgainMilliseconds\"." },
        { "level above 1",
            R"({ "devices": [ { "uid": "u", "name": "n", "channels": [ { "signal": "sine", "level": 2 } ] } ] })",
            "\"level\" must be a number" },
        { "unknown signal", R"({ "devices": [ { "uid": "u", "name": "n", "channels": [ { "signal": "noise" } ] } ] })",
            "must be \"sine\", \"clicks\", \"pulses\" or \"silence\"" },
        { "clicks without period",
            R"({ "devices": [ { "uid": "u", "name": "n", "channels": [ { "signal": "clicks" } ] } ] })",
            "needs \"periodFrames\"" },
        { "repeated uid",
            R"({ "devices": [ { "uid": "u", "name": "n", )" + channel + R"( }, { "uid": "u", "name": "m", )" + channel +
                " } ] }",
            "repeats the UID" },
        // JUCE's parser recurses once per level, and takes time in the square of an object's keys.
        { "100,000 nested lists", std::string (100000, '[') + std::string (100000, ']'),
            "The device script nests its lists and objects more than 16 deep." },
        { "5,000 nested objects", repeatedJson ("{\"devices\":", 5000) + "1" + std::string (5000, '}'),
            "The device script nests its lists and objects more than 16 deep." },
        { "a device of 65 keys",
            R"({ "devices": [ { "uid": "u", )" + repeatedJson (R"("name": "n", )", 64) + channel + " } ] }",
            "An object of the device script has more than 64 keys." },
        { "64 different keys beside \"devices\"", R"({ "devices": [ )" + devicesWithAKeyEach (64) + " ] }",
            "The device script has more than 64 different keys, or more than 65536 values." },
        // JUCE makes a var of every value: a megabyte of small lists would cost it 80 MB.
        { "65,536 empty lists", "{ \"devices\": [" + repeatedJson ("[],", 65535) + "[] ] }",
            "The device script has more than 64 different keys, or more than 65536 values." },
        // Refused where the grammar breaks, before JUCE's parser could read them otherwise (its
        // own refusals say "is not valid JSON"): at full size they crashed or stalled the plug-in.
        { "\"[-],\" 60,000 times", Shapes::minusBeforeClosingBracket(),
            "The device script is not strict JSON at line 1, column 3." },
        { "\"[-\\\"1,\" and 1,000,000 '['", Shapes::minusBeforeQuote(),
            "The device script is not strict JSON at line 1, column 3." },
        { "\"{\\\"a\\\":-},\" and 96,000 names", Shapes::minusBeforeClosingBrace(),
            "The device script is not strict JSON at line 1, column 7." },
        { "the line and column where it breaks", "{\n  \"devices\": [-]\n}",
            "The device script is not strict JSON at line 2, column 16." },
        { "a number of 40 digits", R"({ "devices": [], "driverFolder": )" + std::string (40, '9') + " }",
            "A number of the device script has more than 18 digits before its point or more than 9 in its exponent, "
            "at line 1, column 52." },
        { "an escaped surrogate", R"({ "devices": [ { "uid": "\ud83c\udfb8", "name": "n", )" + channel + " } ] }",
            "A text of the device script escapes NUL or a UTF-16 surrogate (\\u0000 or \\uD800 to \\uDFFF) at line 1, "
            "column 26: write the character itself." },
        { "an empty key", R"({ "devices": [], "": 1 })",
            "An object of the device script has an empty key at line 1, column 18." },
        { "the end inside the JSON", R"({ "devices": [)",
            "The device script ends inside its JSON, at line 1, column 15." },
        { "a second value", R"({ "devices": [] } {})",
            "The device script goes on after its JSON value, at line 1, column 19." },
    };
    // Each case gets a fresh error string, so one case's sentence cannot satisfy the next case's
    // `contains` check.
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_TRUE (parseDeviceScript (c.script, error).empty()) << c.name;
        EXPECT_TRUE (error.contains (c.says)) << c.name << ": " << error;
    }
}

TEST (DeviceScript, TheDriverFolderIsTheInstallLocationUnlessTheScriptNamesAnAbsoluteOne)
{
    // A channel given as `{}` is accepted, so none of a channel's keys is required.
    const juce::String device = R"({ "uid": "u", "name": "N", "channels": [ {} ] })";
    const struct
    {
        const char* driverFolder; // the key's JSON value; null: no key
        const char* expectedFolder; // null: the script is refused
    } cases[] = {
        { nullptr, "/usr/local/lib/zyk-quorvelin/HAL" },
        { R"("/tmp/root/usr/local/lib/zyk-quorvelin/HAL")", "/tmp/root/usr/local/lib/zyk-quorvelin/HAL" },
        { R"("HAL")", nullptr },
        { R"("")", nullptr },
        { "42", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto json = juce::String (R"({ "devices": [ )") + device + " ]" +
            (c.driverFolder != nullptr ? juce::String (R"(, "driverFolder": )") + c.driverFolder : juce::String()) +
            " }";
        SCOPED_TRACE (json);
        juce::String error;
        // The folder is preset to a value no case expects, so a matching folder proves that the
        // parser wrote it.
        juce::File folder ("/nowhere");
        const auto devices = parseDeviceScript (json.toStdString(), error, &folder);
        if (c.expectedFolder != nullptr)
        {
            // An empty string is how success is reported; any sentence here means the script was
            // refused.
            EXPECT_EQ (error, juce::String());
            EXPECT_EQ (devices.size(), 1u);
            EXPECT_EQ (folder, juce::File (c.expectedFolder));
        }
        else
        {
            EXPECT_TRUE (devices.empty());
            EXPECT_EQ (error,
                "The device script's \"driverFolder\" must be an absolute folder path of at most 256 characters.");
        }
    }
}

// A script is named by an absolute path: a host may change its working folder before it makes
// the plug-in (JUCE's VST3 host does, to the plug-in's own folder), so a relative path would
// name another file, or none, in a host than in a shell.
TEST (DeviceScript, AScriptThatCannotBeFoundOrReadWhereItIsNamedGivesItsOwnSentence)
{
    // The script lives in a fresh temporary folder, which becomes the working directory below, so
    // a relative "devices.json" would actually open this file. Its refusal therefore comes from
    // the path being relative, not from a missing file.
    const test::TemporaryFolder folder;
    const auto script = folder.getFile().getChildFile ("devices.json");
    ASSERT_TRUE (script.replaceWithText (R"({ "devices": [ { "uid": "u", "name": "N", "channels": [ {} ] } ] })"));
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    folder.getFile().setAsCurrentWorkingDirectory(); // where "devices.json" would be found

    const struct
    {
        juce::String path;
        const char* says; // null: read
    } cases[] = {
        { script.getFullPathName(), nullptr },
        { "devices.json", "Its path is relative: name it by an absolute path" },
        { "./devices.json", "Its path is relative: name it by an absolute path" },
        { folder.getFile().getChildFile ("none.json").getFullPathName(), "The file does not exist." },
        { folder.getFile().getFullPathName(), "It is a folder, not a regular file, and was not read." },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // `readDeviceScript` takes the path as raw UTF-8 text, the form it has when it comes from
        // an environment variable or a C string.
        const auto devices = readDeviceScript (c.path.toRawUTF8(), error);
        if (c.says == nullptr)
        {
            EXPECT_EQ (devices.size(), 1u) << c.path;
            EXPECT_EQ (error, juce::String()) << c.path;
        }
        else
        {
            EXPECT_TRUE (devices.empty()) << c.path;
            // Only the start of the sentence is checked, so whatever the reader adds after its
            // reason does not matter here.
            EXPECT_TRUE (error.startsWith (c.says)) << c.path << ": " << error;
        }
    }
    // The loop uses only EXPECT macros, which never return early, so the working directory changed
    // above is put back before the test ends.
    previousFolder.setAsCurrentWorkingDirectory();
}

} // namespace
} // namespace audio_quorvelin::coreaudio
