/*
 * Turns a JSON device script into ScriptedDevice records and back, and installs the result once
 * per process. parseDeviceScript checks the bytes as UTF-8, then against deviceScriptBounds before
 * JUCE's parser sees them, and then walks the tree. readDevice and readChannel accept only known
 * keys, check each number against a range and check the dependencies among the IO-stall keys,
 * reporting the first problem as one sentence in `error`. writeDeviceScript emits only keys the
 * reader accepts. installDeviceScriptOnce reads the script named by an environment variable or
 * uses a built-in eight-channel device, registers the devices, and adds the driver folder's
 * devices to its count.
 */
#include "coreaudio_hardware/DeviceScript.h"

#include "coreaudio_hardware/DeviceScriptBounds.h"
#include "files/SafeFileRead.h"
#include "untrusted/UntrustedJson.h"
#include "untrusted/UntrustedText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace audio_quorvelin::coreaudio
{

namespace
{
// Caps the reader enforces beyond deviceScriptBounds: at most 16 entries in "devices" and 64 in a
// device's "channels".
constexpr int maximumDevices = 16;
constexpr int maximumChannels = 64;

/** "line 3, column 14" for a byte offset: columns count characters, as JUCE's parser does. */
juce::String lineAndColumnOf (std::string_view bytes, std::size_t offset)
{
    // Clamped so that an offset past the end counts every byte and reads no further.
    offset = std::min (offset, bytes.size());
    int line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i)
    {
        // A lead byte adds a column and a continuation byte adds none: for "éx", offset 2 (the x)
        // gives column 2, since the two bytes of é add only one.
        const auto byte = static_cast<unsigned char> (bytes[i]);
        if (byte == '\n')
            ++line, column = 1;
        else if ((byte & 0xc0) != 0x80) // not a UTF-8 continuation byte
            ++column;
    }
    return "line " + juce::String (line) + ", column " + juce::String (column);
}

/** The sentence for a script refused before JUCE's parser saw it. */
juce::String describeRefusal (const UntrustedInputCheck& check, std::string_view bytes)
{
    // Each fault maps to one sentence. Faults tied to a byte give its line and column, while size
    // and count faults name the bound instead.
    const auto bounds = deviceScriptBounds();
    const auto where = lineAndColumnOf (bytes, check.offset);
    switch (check.fault)
    {
        case UntrustedInputFault::tooDeep:
            return "The device script nests its lists and objects more than " + juce::String (bounds.maximumDepth) +
                " deep.";
        case UntrustedInputFault::tooManyProperties:
            return "An object of the device script has more than " +
                juce::String (static_cast<int> (bounds.maximumPropertiesPerRecord)) + " keys.";
        case UntrustedInputFault::tooManyElements:
            return "The device script has more than " + juce::String (static_cast<int> (bounds.maximumDistinctNames)) +
                " different keys, or more than " + juce::String (static_cast<int> (bounds.maximumElements)) +
                " values.";
        case UntrustedInputFault::malformedJson: return "The device script is not strict JSON at " + where + ".";
        case UntrustedInputFault::truncated: return "The device script ends inside its JSON, at " + where + ".";
        case UntrustedInputFault::trailingBytes:
            return "The device script goes on after its JSON value, at " + where + ".";
        case UntrustedInputFault::numberTooLong:
            return "A number of the device script has more than " +
                juce::String (static_cast<int> (maximumJsonIntegerDigits)) + " digits before its point or more than " +
                juce::String (static_cast<int> (maximumJsonExponentDigits)) + " in its exponent, at " + where + ".";
        case UntrustedInputFault::malformedText:
            return "A text of the device script escapes NUL or a UTF-16 surrogate (\\u0000 or \\uD800 to \\uDFFF) at " +
                where + ": write the character itself.";
        case UntrustedInputFault::malformedName:
            return "An object of the device script has an empty key at " + where + ".";
        case UntrustedInputFault::tooLarge: return "The device script is larger than 1 MiB.";
        // A fault without a sentence of its own is still named, through toString.
        default: return "The device script was refused: " + toString (check.fault);
    }
}

/** Checks one JSON object's keys against the allowed ones. */
bool onlyKnownKeys (
    const juce::var& object, std::initializer_list<const char*> allowed, juce::String& error, const juce::String& what)
{
    // Any value that is not an object, such as an array, text, number or missing key, has no
    // DynamicObject and fails here, so this also checks the type.
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr)
    {
        error = what + " is not a JSON object.";
        return false;
    }
    for (const auto& property : dynamic->getProperties())
    {
        const auto key = property.name.toString();
        if (std::none_of (allowed.begin(), allowed.end(), [&] (const char* k) { return key == k; }))
        {
            // The key is cut to 64 characters, so a long key in the script cannot make the message
            // arbitrarily long.
            error = what + " has the unknown key \"" + key.substring (0, 64) + "\".";
            return false;
        }
    }
    return true;
}

// Reads an optional number. A missing key succeeds and leaves `value` as the caller set it, so
// callers preset a default or a sentinel such as -1. Integers and doubles pass, while NaN,
// infinities, texts, booleans and values outside the inclusive range [low, high] fail.
bool readNumber (const juce::var& object, const char* key, double low, double high, double& value, juce::String& error,
    const juce::String& what)
{
    const auto v = object.getProperty (key, juce::var());
    if (v.isVoid())
        return true;
    if (! (v.isInt() || v.isInt64() || v.isDouble()) || ! std::isfinite (double (v)) || double (v) < low ||
        double (v) > high)
    {
        error =
            what + ": \"" + key + "\" must be a number from " + juce::String (low) + " to " + juce::String (high) + ".";
        return false;
    }
    value = double (v);
    return true;
}

// Reads a text of 1 to 256 characters, where text of only blanks counts as empty. The length is
// measured untrimmed, and the stored value keeps its spaces. When not required, a missing key
// leaves `value` unchanged.
bool readText (const juce::var& object, const char* key, bool required, juce::String& value, juce::String& error,
    const juce::String& what)
{
    const auto v = object.getProperty (key, juce::var());
    if (v.isVoid() && ! required)
        return true;
    if (! v.isString() || v.toString().trim().isEmpty() || v.toString().length() > 256)
    {
        error = what + ": \"" + key + "\" must be a text of 1 to 256 characters.";
        return false;
    }
    value = v.toString();
    return true;
}

// On success it appends exactly one signal and one name, and on failure neither, so inputSignals
// and inputChannelNames keep one index per channel. A missing name is stored as an empty string.
bool readChannel (
    const juce::var& channel, double sampleRate, ScriptedDevice& device, juce::String& error, const juce::String& what)
{
    if (! onlyKnownKeys (channel, { "name", "signal", "frequency", "level", "periodFrames" }, error, what))
        return false;
    // Without "signal" a channel is silent; frequency, level and period start at 0, so a sine that
    // lacks "frequency" or "level" is accepted with 0.
    juce::String name, kind = "silence";
    double frequency = 0.0, level = 0.0, period = 0.0;
    if (! readText (channel, "name", false, name, error, what) ||
        ! readText (channel, "signal", false, kind, error, what) ||
        ! readNumber (channel, "frequency", 0.0, sampleRate / 2.0, frequency, error, what) ||
        ! readNumber (channel, "level", 0.0, 1.0, level, error, what) ||
        ! readNumber (channel, "periodFrames", 1.0, 10.0 * 384000.0, period, error, what))
        return false;

    if (kind == "sine")
        device.inputSignals.push_back (ScriptedChannelSignal::sine (frequency, float (level)));
    else if (kind == "clicks" || kind == "pulses")
    {
        // readNumber already refuses values under 1, so this catches only a missing
        // "periodFrames". The period is truncated to whole frames, so 2.9 becomes 2.
        if (period < 1.0)
        {
            error = what + ": a click train needs \"periodFrames\".";
            return false;
        }
        device.inputSignals.push_back (kind == "clicks"
                ? ScriptedChannelSignal::clickTrain (std::int64_t (period), float (level))
                : ScriptedChannelSignal::hostTimePulses (std::int64_t (period), float (level)));
    }
    else if (kind == "silence")
        device.inputSignals.push_back ({});
    else
    {
        error = what + ": \"signal\" must be \"sine\", \"clicks\", \"pulses\" or \"silence\".";
        return false;
    }
    device.inputChannelNames.push_back (name);
    return true;
}

bool readDevice (const juce::var& object, ScriptedDevice& device, juce::String& error, const juce::String& what)
{
    if (! onlyKnownKeys (object,
            { "uid", "name", "sampleRates", "sampleRate", "bufferSizes", "bufferSize", "latencyFrames",
                "safetyOffsetFrames", "ppmOffset", "ioStallAtSeconds", "ioStallMilliseconds",
                "ioStallCatchUpMillisecondsPerBlock", "ioStallAgainAfterMilliseconds", "ioStallAgainMilliseconds",
                "ioStallPaceFromSeconds", "ioStallPaceMillisecondsPerBlock", "channels" },
            error, what))
        return false;
    // uid and name are required. Whether a uid is unique is checked later by parseDeviceScript,
    // across devices.
    if (! readText (object, "uid", true, device.uid, error, what) ||
        ! readText (object, "name", true, device.name, error, what))
        return false;

    const auto rates = object.getProperty ("sampleRates", juce::var());
    if (! rates.isVoid())
    {
        // A listed rate set replaces the device's rate ranges entirely and resets the nominal rate
        // to its first entry, so "sampleRate" may be left out.
        if (! rates.isArray() || rates.size() < 1 || rates.size() > 8)
        {
            error = what + ": \"sampleRates\" must list 1 to 8 rates.";
            return false;
        }
        device.sampleRateRanges.clear();
        for (const auto& rate : *rates.getArray())
        {
            if (! (rate.isInt() || rate.isInt64() || rate.isDouble()) ||
                ! (double (rate) >= 8000.0 && double (rate) <= 384000.0))
            {
                error = what + ": every sample rate must be from 8000 to 384000 Hz.";
                return false;
            }
            // Each rate becomes a range with equal ends, meaning a single allowed rate.
            device.sampleRateRanges.push_back ({ double (rate), double (rate) });
        }
        device.nominalSampleRate = device.sampleRateRanges.front().mMinimum;
    }
    // The rate is checked only after the list, against whichever ranges now stand, with half a
    // hertz of tolerance: 44100.2 matches 44100 and is stored as given.
    double rate = device.nominalSampleRate;
    if (! readNumber (object, "sampleRate", 8000.0, 384000.0, rate, error, what))
        return false;
    if (std::none_of (device.sampleRateRanges.begin(), device.sampleRateRanges.end(),
            [rate] (const AudioValueRange& r) { return std::abs (r.mMinimum - rate) < 0.5; }))
    {
        error = what + ": \"sampleRate\" is not among its \"sampleRates\".";
        return false;
    }
    device.nominalSampleRate = rate;

    const auto sizes = object.getProperty ("bufferSizes", juce::var());
    if (! sizes.isVoid())
    {
        // Both ends must be integers with 16 ≤ smallest ≤ largest ≤ 4096, as in [32, 1024]; lists
        // of one or three elements fail.
        if (! sizes.isArray() || sizes.size() != 2 || ! sizes[0].isInt() || ! sizes[1].isInt() || int (sizes[0]) < 16 ||
            int (sizes[1]) > 4096 || int (sizes[0]) > int (sizes[1]))
        {
            error = what + ": \"bufferSizes\" must be the smallest and largest size, from 16 to 4096 frames.";
            return false;
        }
        device.bufferFrameSizeRange = AudioValueRange { double (int (sizes[0])), double (int (sizes[1])) };
    }
    // Each stall and pace key accepts only values from 0 upward, so -1 marks a key as absent.
    // buffer starts at the device's current size, so an absent "bufferSize" keeps that size.
    double buffer = device.bufferFrameSize, latency = 0.0, safety = 0.0, ppm = 0.0, stallAt = -1.0, stallMs = 0.0,
           catchUpMs = 0.0, againAfterMs = -1.0, againMs = 0.0, paceFrom = -1.0, paceMs = -1.0;
    // bufferSize is bounded by the range just set from "bufferSizes", or by the device's existing
    // range when that key is absent.
    if (! readNumber (object, "bufferSize", device.bufferFrameSizeRange->mMinimum,
            device.bufferFrameSizeRange->mMaximum, buffer, error, what) ||
        ! readNumber (object, "latencyFrames", 0.0, 65536.0, latency, error, what) ||
        ! readNumber (object, "safetyOffsetFrames", 0.0, 65536.0, safety, error, what) ||
        ! readNumber (object, "ppmOffset", -1000.0, 1000.0, ppm, error, what) ||
        ! readNumber (object, "ioStallAtSeconds", 0.0, 86400.0, stallAt, error, what) ||
        ! readNumber (object, "ioStallMilliseconds", 0.0, 10000.0, stallMs, error, what) ||
        ! readNumber (object, "ioStallCatchUpMillisecondsPerBlock", 0.0, 100.0, catchUpMs, error, what) ||
        ! readNumber (object, "ioStallAgainAfterMilliseconds", 0.0, 10000.0, againAfterMs, error, what) ||
        ! readNumber (object, "ioStallAgainMilliseconds", 0.0, 10000.0, againMs, error, what) ||
        ! readNumber (object, "ioStallPaceFromSeconds", 0.0, 86400.0, paceFrom, error, what) ||
        ! readNumber (object, "ioStallPaceMillisecondsPerBlock", 0.0, 100.0, paceMs, error, what))
        return false;
    // Fractions are truncated on conversion: a latency of 10.7 frames becomes 10.
    device.bufferFrameSize = std::uint32_t (buffer);
    device.latencyFrames = std::uint32_t (latency);
    device.safetyOffsetFrames = std::uint32_t (safety);
    device.clockOffsetPpm = ppm;
    // The stall keys form a chain: ioStallMilliseconds needs ioStallAtSeconds, and the catch-up,
    // repeat and pacing keys each need ioStallMilliseconds above 0.
    if (stallMs > 0.0 && stallAt < 0.0)
    {
        error = what + ": \"ioStallMilliseconds\" needs \"ioStallAtSeconds\".";
        return false;
    }
    if (catchUpMs > 0.0 && stallMs <= 0.0)
    {
        error = what + ": \"ioStallCatchUpMillisecondsPerBlock\" needs \"ioStallMilliseconds\".";
        return false;
    }
    if (againMs > 0.0 && stallMs <= 0.0)
    {
        error = what + ": \"ioStallAgainMilliseconds\" needs \"ioStallMilliseconds\".";
        return false;
    }
    // A repeat takes both of its keys or neither. A delay given with a repeat of 0 ms is refused,
    // since the delay then has no partner.
    if ((againMs > 0.0) != (againAfterMs >= 0.0))
    {
        error = what +
            (againMs > 0.0 ? ": \"ioStallAgainMilliseconds\" needs \"ioStallAgainAfterMilliseconds\"."
                           : ": \"ioStallAgainAfterMilliseconds\" needs \"ioStallAgainMilliseconds\".");
        return false;
    }
    if ((paceFrom >= 0.0 || paceMs >= 0.0) && stallMs <= 0.0)
    {
        error = what + ": \"ioStallPaceFromSeconds\" needs \"ioStallMilliseconds\".";
        return false;
    }
    // Pacing likewise takes both keys or neither; here 0 counts as given, because each key's
    // absent value is -1.
    if ((paceFrom >= 0.0) != (paceMs >= 0.0))
    {
        error = what +
            (paceFrom >= 0.0 ? ": \"ioStallPaceFromSeconds\" needs \"ioStallPaceMillisecondsPerBlock\"."
                             : ": \"ioStallPaceMillisecondsPerBlock\" needs \"ioStallPaceFromSeconds\".");
        return false;
    }
    // Milliseconds become seconds, so 250 ms is stored as 0.25. When pacing is off it is stored as
    // -1 from and 0 seconds per block.
    device.ioStallPaceFromSeconds = paceFrom;
    device.ioStallPaceSecondsPerBlock = paceFrom >= 0.0 ? paceMs * 1.0e-3 : 0.0;
    // A start time without a positive duration is stored as -1, so a stall needs both keys to
    // happen; the repeat is likewise -1 when off.
    device.ioStallAtSeconds = stallMs > 0.0 ? stallAt : -1.0;
    device.ioStallSeconds = stallMs * 1.0e-3;
    device.ioStallCatchUpSecondsPerBlock = catchUpMs * 1.0e-3;
    device.ioStallAgainAfterSeconds = againMs > 0.0 ? againAfterMs * 1.0e-3 : -1.0;
    device.ioStallAgainSeconds = againMs * 1.0e-3;

    const auto channels = object.getProperty ("channels", juce::var());
    // channels is required: a missing key is not an array and fails here.
    if (! channels.isArray() || channels.size() < 1 || channels.size() > maximumChannels)
    {
        error = what + ": \"channels\" must list 1 to " + juce::String (maximumChannels) + " channels.";
        return false;
    }
    // Each channel is checked against the device's final nominal rate, and messages count channels
    // from 1, as in "Device 2, channel 3".
    for (int i = 0; i < channels.size(); ++i)
        if (! readChannel (channels[i], rate, device, error, what + ", channel " + juce::String (i + 1)))
            return false;
    device.inputChannels = channels.size();
    return true;
}
} // namespace

// The device used when no script is named: eight sine inputs at level 0.2, nominally 48000 Hz out
// of three rates, with 128-frame buffers.
ScriptedDevice defaultInstrumentSourceDevice()
{
    ScriptedDevice device;
    device.uid = "zyk-quorvelin.default-instrument-source";
    device.name = "Zyk Instrument Source";
    device.inputChannels = 8;
    device.sampleRateRanges = { { 44100.0, 44100.0 }, { 48000.0, 48000.0 }, { 96000.0, 96000.0 } };
    device.nominalSampleRate = 48000.0;
    device.bufferFrameSize = 128;
    // Six strings tuned E A D G B E, then two DI channels, each at its own frequency.
    const double frequencies[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 };
    // frequencies and names line up by index, and both must keep eight entries to match the loop
    // and inputChannels.
    const char* names[] = { "String 1", "String 2", "String 3", "String 4", "String 5", "String 6", "DI 1", "DI 2" };
    for (int i = 0; i < 8; ++i)
    {
        device.inputSignals.push_back (ScriptedChannelSignal::sine (frequencies[i], 0.2f));
        device.inputChannelNames.push_back (names[i]);
    }
    return device;
}

// Builds script text that parseDeviceScript reads back, so devices can be written to a file and
// installed. Each range is written as its minimum only, so a range wider than one point comes back
// as a single rate. A constant signal has no script form and is written as silence, as are
// channels beyond the signal list.
juce::String writeDeviceScript (const std::vector<ScriptedDevice>& devices, const juce::File& driverFolder)
{
    juce::Array<juce::var> list;
    for (const auto& device : devices)
    {
        // Once wrapped in a var, the DynamicObject is held by JUCE's reference count, so no delete
        // is needed here.
        auto* object = new juce::DynamicObject();
        object->setProperty ("uid", device.uid);
        object->setProperty ("name", device.name);
        juce::Array<juce::var> rates;
        for (const auto& range : device.sampleRateRanges)
            rates.add (range.mMinimum);
        object->setProperty ("sampleRates", rates);
        object->setProperty ("sampleRate", device.nominalSampleRate);
        if (device.bufferFrameSizeRange.has_value())
            object->setProperty ("bufferSizes",
                juce::Array<juce::var> {
                    int (device.bufferFrameSizeRange->mMinimum), int (device.bufferFrameSizeRange->mMaximum) });
        object->setProperty ("bufferSize", int (device.bufferFrameSize));
        object->setProperty ("latencyFrames", int (device.latencyFrames));
        object->setProperty ("safetyOffsetFrames", int (device.safetyOffsetFrames));
        object->setProperty ("ppmOffset", device.clockOffsetPpm);
        // Stall keys are written only when a stall is set, and the repeat and pace keys only
        // within it, matching what readDevice requires; times go back to milliseconds.
        if (device.ioStallAtSeconds >= 0.0 && device.ioStallSeconds > 0.0)
        {
            object->setProperty ("ioStallAtSeconds", device.ioStallAtSeconds);
            object->setProperty ("ioStallMilliseconds", device.ioStallSeconds * 1.0e3);
            if (device.ioStallCatchUpSecondsPerBlock > 0.0)
                object->setProperty (
                    "ioStallCatchUpMillisecondsPerBlock", device.ioStallCatchUpSecondsPerBlock * 1.0e3);
            if (device.ioStallAgainAfterSeconds >= 0.0 && device.ioStallAgainSeconds > 0.0)
            {
                object->setProperty ("ioStallAgainAfterMilliseconds", device.ioStallAgainAfterSeconds * 1.0e3);
                object->setProperty ("ioStallAgainMilliseconds", device.ioStallAgainSeconds * 1.0e3);
            }
            if (device.ioStallPaceFromSeconds >= 0.0)
            {
                object->setProperty ("ioStallPaceFromSeconds", device.ioStallPaceFromSeconds);
                object->setProperty ("ioStallPaceMillisecondsPerBlock", device.ioStallPaceSecondsPerBlock * 1.0e3);
            }
        }
        juce::Array<juce::var> channels;
        for (int i = 0; i < device.inputChannels; ++i)
        {
            auto* channel = new juce::DynamicObject();
            const auto signal =
                size_t (i) < device.inputSignals.size() ? device.inputSignals[size_t (i)] : ScriptedChannelSignal {};
            if (size_t (i) < device.inputChannelNames.size() && device.inputChannelNames[size_t (i)].isNotEmpty())
                channel->setProperty ("name", device.inputChannelNames[size_t (i)]);
            switch (signal.kind)
            {
                case ScriptedChannelSignal::Kind::sine:
                    channel->setProperty ("signal", "sine");
                    channel->setProperty ("frequency", signal.frequencyHz);
                    break;
                case ScriptedChannelSignal::Kind::clickTrain:
                case ScriptedChannelSignal::Kind::hostTimePulses:
                    channel->setProperty (
                        "signal", signal.kind == ScriptedChannelSignal::Kind::clickTrain ? "clicks" : "pulses");
                    channel->setProperty ("periodFrames", juce::int64 (signal.periodFrames));
                    break;
                case ScriptedChannelSignal::Kind::constant: // no script form: silence
                case ScriptedChannelSignal::Kind::silence: channel->setProperty ("signal", "silence"); break;
            }
            // level is written only for signals that carry one; the reader takes a missing level
            // as 0.
            if (signal.kind != ScriptedChannelSignal::Kind::silence &&
                signal.kind != ScriptedChannelSignal::Kind::constant)
                channel->setProperty ("level", double (signal.amplitude));
            channels.add (juce::var (channel));
        }
        object->setProperty ("channels", channels);
        list.add (juce::var (object));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("devices", list);
    // A default-constructed File means no folder, and the reader then uses installedDriverFolder.
    if (driverFolder != juce::File())
        root->setProperty ("driverFolder", driverFolder.getFullPathName());
    return juce::JSON::toString (juce::var (root));
}

// Returns the devices or, on any problem, an empty vector with `error` set. An empty "devices"
// list also gives an empty vector but leaves `error` empty, so callers test `error`.
std::vector<ScriptedDevice> parseDeviceScript (std::string_view bytes, juce::String& error, juce::File* driverFolder)
{
    error.clear();
    const auto json = stringFromUntrustedUtf8 (bytes);
    if (! json.has_value())
    {
        error = "The device script's bytes are not UTF-8 text.";
        return {};
    }
    // The bounded check runs on the raw bytes before JUCE's parser, so excessive depth, key
    // counts, sizes and number lengths are refused without building a tree.
    if (const auto check = checkUntrustedJson (bytes, deviceScriptBounds()); ! check.passed())
    {
        error = describeRefusal (check, bytes);
        return {};
    }
    juce::var root;
    if (const auto parsed = juce::JSON::parse (*json, root); parsed.failed())
    {
        error = "The device script is not valid JSON: " + parsed.getErrorMessage().substring (0, 200);
        return {};
    }
    if (! onlyKnownKeys (root, { "devices", "driverFolder" }, error, "The device script"))
        return {};
    // The folder defaults to the installed one and is replaced only by an absolute path that the
    // script names.
    juce::String folder = installedDriverFolder;
    if (! root.getProperty ("driverFolder", juce::var()).isVoid())
    {
        if (! readText (root, "driverFolder", true, folder, error, "The device script") ||
            ! juce::File::isAbsolutePath (folder))
        {
            error = "The device script's \"driverFolder\" must be an absolute folder path of at most 256 characters.";
            return {};
        }
    }
    const auto devices = root.getProperty ("devices", juce::var());
    // devices is required but may be empty; more than 16 entries are refused.
    if (! devices.isArray() || devices.size() > maximumDevices)
    {
        error = "The device script's \"devices\" must list at most " + juce::String (maximumDevices) + " devices.";
        return {};
    }
    std::vector<ScriptedDevice> result;
    for (int i = 0; i < devices.size(); ++i)
    {
        ScriptedDevice device;
        if (! readDevice (devices[i], device, error, "Device " + juce::String (i + 1)))
            return {};
        // UIDs must differ across the script; the first repeat stops parsing, and later devices
        // are not read.
        if (std::any_of (result.begin(), result.end(), [&] (const ScriptedDevice& d) { return d.uid == device.uid; }))
        {
            error = "Device " + juce::String (i + 1) + " repeats the UID of an earlier device.";
            return {};
        }
        result.push_back (std::move (device));
    }
    // driverFolder is written only once every device has passed, so a failed parse leaves the
    // caller's value untouched.
    if (driverFolder != nullptr)
        *driverFolder = juce::File (folder);
    return result;
}

std::vector<ScriptedDevice> readDeviceScript (const char* path, juce::String& error, juce::File* driverFolder)
{
    error.clear();
    // The path is tested before any read, and a relative one is refused whether or not it would
    // resolve.
    if (! std::filesystem::path (path).is_absolute())
    {
        error = "Its path is relative: name it by an absolute path, since the working folder is the host's to change "
                "(JUCE's VST3 host makes the plug-in with its working folder set to the plug-in's).";
        return {};
    }
    std::string bytes;
    // The read is capped at maximumDeviceScriptBytes and follows symbolic links. A missing file
    // gets its own short sentence, and other refusals describe themselves.
    const auto read =
        readFileSafely (path, { static_cast<std::uint64_t> (maximumDeviceScriptBytes), SymbolicLinks::follow }, bytes);
    if (read.refusal == FileReadRefusal::missing)
    {
        error = "The file does not exist.";
        return {};
    }
    if (! read.wasRead())
    {
        error = read.describe();
        return {};
    }
    return parseDeviceScript (bytes, error, driverFolder);
}

// call_once runs the body once per process, even under concurrent calls. Every call returns the
// count fixed then: the scripted devices plus those loaded from the driver folder.
int installDeviceScriptOnce()
{
    static std::once_flag once;
    static int installed = 0;
    std::call_once (once, [] {
        std::vector<ScriptedDevice> devices;
        juce::File driverFolder (installedDriverFolder);
        bool usable = true;
        const char* path = std::getenv (deviceScriptVariable);
        // An unset or empty variable means the built-in device. A script that fails means no
        // scripted devices at all, a line on stderr, and no driver folder.
        if (path == nullptr || *path == '\0')
            devices.push_back (defaultInstrumentSourceDevice());
        else
        {
            juce::String error;
            devices = readDeviceScript (path, error, &driverFolder);
            if (error.isNotEmpty())
            {
                std::fprintf (stderr,
                    "Zyk Quorvelin: the device script %s was not used, so there are no input devices. %s\n", path,
                    error.toRawUTF8());
                devices.clear();
                usable = false;
            }
        }
        for (const auto& device : devices)
            scripted::addDevice (device);
        installed = int (devices.size());
        // Without an install there is no driver folder, and that is no fault; a folder that the
        // script names must be there.
        if (usable && (driverFolder.isDirectory() || driverFolder != juce::File (installedDriverFolder)))
            installed += int (loadDriverFolder (driverFolder).devices.size());
    });
    return installed;
}

} // namespace audio_quorvelin::coreaudio
