/*
 * Turns the headless host's arguments into a CommandLine, or into a refusal naming the first thing
 * wrong. One table of options drives it all: each entry gives a name, a value form, a meaning, a
 * default, an alias target, a number range and an option it needs. readCommandLine first gathers
 * the arguments into a map keyed by each option's canonical name. OptionValues then checks every
 * value in effect and records its number, checkNeeds and checkSession apply the rules between
 * options, and a fixed chain of read functions fills the CommandLine and probes the files.
 * commandLineUsage prints the same table, so the help text and the parser cannot disagree.
 */
#include "host/HeadlessHostCommandLine.h"
#include "host/RestoredState.h"

#include "FixtureProcessors.h"
#include "files/AtomicFileReplacement.h"
#include "hosting/HostedPluginConfiguration.h"
#include "input/FeasibilityAudioBridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace audio_quorvelin::host
{
namespace
{

/** A number as the usage and the refusals show it: 0.01, 600, 134217728. */
juce::String formatNumber (double value)
{
    char text[64];
    // Fixed format with no precision gives the shortest form that round-trips, so 134217728 prints
    // as "134217728" and not in exponent form. A value whose fixed form needs more than 64
    // characters fails with value_too_large and falls back to juce::String's own formatting.
    const auto [end, error] = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed);
    return error == std::errc() ? juce::String (text, size_t (end - text)) : juce::String (value);
}

// The ranges keep a session sane: the rates, periods and channels are those the plug-in takes
// (FeasibilityAudioBridge), and a session holds at most ten minutes at 192 kHz, which fit in
// memory (the host keeps the whole output, room for a duration and a lateness a frame, and the
// WAV file's bytes before it writes them: 3.6 GB at the most).
constexpr NumberRange whole (double lowest, double highest, const char* unit = nullptr)
{
    // A range of integers; readNumber refuses "1.5" for it because the parse must consume the
    // whole text.
    return { NumberKind::whole, lowest, highest, unit };
}
constexpr NumberRange decimal (double lowest, double highest, const char* unit, bool aboveLowest = false)
{
    return { NumberKind::decimal, lowest, highest, unit, aboveLowest };
}
constexpr double longestSessionSeconds = 600.0;
// checkSession compares (seconds plus any first-sound wait) times the rate against this; the usage
// states it as 115200000 frames, that is 600 s at 192000 Hz.
constexpr double mostSessionSamples = HeadlessHostOptions::mostFrames;
// The sixth field marks a time within the session: describe prints "before the session's end" for
// it, and checkSession refuses a value at or past --seconds.
constexpr NumberRange inSession { NumberKind::decimal, 0.0, longestSessionSeconds, "seconds", false, true };
constexpr NumberRange sampleRate = whole (8000, 384000, "Hz");
constexpr NumberRange periodFrames = whole (1, FeasibilityAudioBridge::maxHostBlock, "frames");

// Fields in order are name, value form, meaning, default, alias target (sameAs), number range and
// needed option. A lowercase word in the value form is a literal choice; an uppercase one names
// what the option takes. Options are checked and printed in this order, so when several are wrong
// the refusal is for the one listed first.
constexpr CommandLineOption options[] = {
    { "--plugin", "PATH", "the .vst3 bundle to load (needed unless --in-process)" },
    { "--in-process", nullptr,
        "make the plug-in in this process from the same code instead of loading the bundle, and print what only "
        "the plug-in knows: its own dropout count, its status, its hosted plug-in's line, its bridge's headroom" },
    { "--configure", "gain|links|reamp-gain|none",
        "gain: scan the user's VST3 folders with the product's own scanner, then restore a project that routes "
        "every device channel through an Audio Link into the gain fixture, automatic input armed; links: Audio "
        "Links only, no hosted plug-in; reamp-gain: the loopback device in re-amp mode through the gain fixture; "
        "none: no project",
        "none" },
    { "--device-uid", "UID",
        "with --configure: the device the project routes (default: the stand-in's instrument source; the loopback "
        "device with reamp-gain)" },
    { "--channels", "N",
        "with --configure: how many device channels the project routes (with gain or reamp-gain, at most the gain "
        "fixture's 8)",
        "8", nullptr, whole (1, FeasibilityAudioBridge::maxChannels) },
    { "--hosted-state-bytes", "N",
        "with --configure gain or reamp-gain: give the gain fixture a saved state of N bytes as the plug-in holds "
        "it (JUCE's VST3 host form), its own state embedding a sample as a sampler's does; 67108864 is the largest "
        "the plug-in keeps",
        nullptr, nullptr, whole (0, 2 * double (HostedPluginConfiguration::maximumProcessorStateSize), "bytes") },
    { "--hold-scan-until", "FILE",
        "with --configure gain or reamp-gain: hold the scan once its worker has answered for the gain fixture, "
        "the fixture's line still in the dead-man's pedal, until FILE exists (the host says when it holds), so that "
        "another process can start meanwhile beside a scan under way" },
    { "--seconds", "S",
        "how long to play, at most 115200000 frames at --rate (ten minutes at 192000 Hz); the session plays on "
        "past it while an event scripted within it has yet to take effect",
        "10", nullptr, decimal (0, longestSessionSeconds, "seconds", true) },
    { "--after-first-sound", nullptr,
        "count --seconds and every time in the session (--bypass-at, --stop-at, --stall-at, "
        "--hold-message-thread-at, --editor-at, --loopback-rate-at, --device-stall-at, --device-pace-from) from the "
        "first audible frame, not from the first period: the session plays until the plug-in first sounds (its "
        "restore, scan and input's start, however long they take on this machine), then --seconds more" },
    { "--first-sound-within", "S",
        "how long --after-first-sound waits for the first audible frame; without one by then the session ends there, "
        "with status 1",
        "180", nullptr, decimal (0, longestSessionSeconds, "seconds", true), "--after-first-sound" },
    { "--rate", "HZ", "the sample rate", "48000", nullptr, sampleRate },
    { "--period", "FRAMES", "the period the audio thread wakes for", "512", nullptr, periodFrames },
    { "--block", "FRAMES", "the same as --period", nullptr, "--period", periodFrames },
    { "--vary-blocks", nullptr, "period lengths from 1 to the period, from a fixed pseudo-random sequence" },
    { "--sub-blocks", "N|random",
        "hand each period on as N equal sub-blocks (no more than the period's frames), or as up to four "
        "pseudo-random lengths that sum to it, called back to back",
        "1", nullptr, whole (1, 64) },
    { "--host-stamps", "period|none",
        "each call carries the period's system time (as a DAW that splits its periods does) or none", "period" },
    { "--no-realtime", nullptr,
        "normal scheduling for the audio thread (default: SCHED_FIFO where the system allows it)" },
    { "--offline", nullptr,
        "render offline: not paced, no stamps, the plug-in told it is non-realtime (its output is then silent by "
        "design)" },
    { "--layout", "stereo|mono|mono-stereo", "the bus layout, input-output", "stereo" },
    { "--state-in", "FILE",
        "restore the plug-in's state from FILE (before prepareToPlay), instead of --configure: across VST3 in the "
        "form JUCE's VST3 host keeps (what --state-out writes there); in process the plug-in's own bytes, or that "
        "form" },
    { "--state-out", "FILE", "save the plug-in's state to FILE after the run" },
    { "--state-after-prepare", nullptr,
        "restore the state (--configure's or --state-in's) after prepareToPlay instead, in Ardour's order" },
    { "--bypass-at", "S", "turn bypass on once S seconds of output have played", nullptr, nullptr, inSession },
    { "--bypass-for", "S", "turn bypass off again S seconds after --bypass-at", nullptr, nullptr,
        decimal (0, longestSessionSeconds, "seconds", true), "--bypass-at" },
    { "--stop-at", "S", "press the plug-in's Stop once S seconds of output have played", nullptr, nullptr, inSession,
        "--in-process" },
    { "--empty-calls-every", "N",
        "one call of no samples before every Nth period (the first one included), as a VST3 host flushes "
        "parameters",
        nullptr, nullptr, whole (1, 100000) },
    { "--stall-at", "S",
        "stall this host's audio thread once, S seconds in, for --stall-for; every later block is then due that "
        "much later",
        nullptr, nullptr, inSession, "--stall-for" },
    { "--stall-for", "S", "how long --stall-at stalls", nullptr, nullptr, decimal (0, 10, "seconds", true),
        "--stall-at" },
    { "--hold-message-thread-at", "S",
        "hold the message thread once S seconds of output have played, for --hold-message-thread-for, as a busy "
        "host's user interface does: the plug-in's service tick, which tells this host of a new latency, waits",
        nullptr, nullptr, inSession, "--hold-message-thread-for" },
    { "--hold-message-thread-for", "S", "how long --hold-message-thread-at holds the message thread", nullptr, nullptr,
        decimal (0, 10, "seconds", true), "--hold-message-thread-at" },
    { "--device-stall-at", "S",
        "stall the stand-in device's IO thread (of every device of the environment's device script, or the "
        "default device) S seconds into the session, for --device-stall-for; it then delivers every block it "
        "captured meanwhile at once, as a real device catches up",
        nullptr, nullptr, inSession, "--device-stall-for" },
    { "--device-stall-for", "MS", "how long --device-stall-at stalls", nullptr, nullptr,
        decimal (0, 10000, "milliseconds", true), "--device-stall-at" },
    { "--device-catch-up-ms", "MS",
        "after --device-stall-at, the device delivers one held block every MS milliseconds until it is back on "
        "time, as a loaded IO thread takes a while over each",
        "0", nullptr, decimal (0, 100, "milliseconds"), "--device-stall-at" },
    { "--device-pace-from", "S",
        "from S seconds into the session, while the device is behind its clock after --device-stall-at's "
        "stall, its IO thread takes --device-pace-ms over each block in place of --device-catch-up-ms: a device "
        "slower than real time that recovers then, or goes on at real time at the lag it has",
        nullptr, nullptr, inSession, "--device-stall-at" },
    { "--device-pace-ms", "MS", "how long the device's IO thread takes over each block from --device-pace-from on",
        nullptr, nullptr, decimal (0, 100, "milliseconds"), "--device-pace-from" },
    { "--device-stall-again-for", "MS",
        "stall the device's IO thread a second time, for MS milliseconds, once it has been back on time from "
        "--device-stall-at's stall (its catch-up done) for --device-stall-again-after, as a busy machine preempts "
        "it again; it catches up as after the first",
        nullptr, nullptr, decimal (0, 10000, "milliseconds", true), "--device-stall-at" },
    { "--device-stall-again-after", "MS",
        "how long the device runs on time between the first stall's catch-up and --device-stall-again-for's stall", "0",
        nullptr, decimal (0, 10000, "milliseconds"), "--device-stall-again-for" },
    { "--state-calls-every", "S", "another thread saves and restores the state every S seconds while audio runs",
        nullptr, nullptr, decimal (0.001, 60, "seconds") },
    { "--realtime-guard", nullptr, "count allocations, frees and locks inside every process call but the first" },
    { "--wav", "FILE", "write the output to FILE as WAV (32-bit float)" },
    { "--report", "FILE", "write every figure to FILE as JSON" },
    { "--editor-screenshot", "PNG",
        "open the plug-in's editor in a window, as a host does, and photograph that window from the X display "
        "into PNG (with ImageMagick's import)" },
    { "--editor-at", "S",
        "when --editor-screenshot opens the editor; it is photographed once what it shows has settled (two "
        "photographs a quarter of a second apart alike, within a minute), the session playing on meanwhile",
        "2", nullptr, inSession, "--editor-screenshot" },
    { "--editor-still-from", "PIXELS",
        "with --editor-screenshot: the part of the window that must be still before the photograph, from PIXELS "
        "down (above it a live indicator may move)",
        "0", nullptr, whole (0, 16384, "pixels"), "--editor-screenshot" },
    { "--driver-folder", "DIR",
        "load the driver bundles of DIR into the stand-in hardware and name DIR (and no other device) in the "
        "device script the plug-in reads" },
    { "--play-loopback", "HZ",
        "play a sine of HZ into the loopback device's output, phase-locked to the monotonic clock, as another "
        "application would",
        nullptr, nullptr, decimal (1, 20000, "Hz"), "--driver-folder" },
    { "--loopback-rate-at", "S", "move the loopback device to --loopback-rate once S seconds of output have played",
        nullptr, nullptr, inSession, "--play-loopback" },
    { "--loopback-rate", "HZ", "the rate --loopback-rate-at moves the loopback device to", "96000", nullptr, sampleRate,
        "--loopback-rate-at" },
};

// A linear search over the table that also returns alias entries such as --block; declared()
// refuses those, so the readers must ask for --period.
const CommandLineOption* findOption (const juce::String& name)
{
    for (const auto& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

/** The words an option takes as they are ("period", "random"): the lowercase ones of its value
    ("period|none", "N|random"); the others name what it takes. */
juce::StringArray wordsOf (const CommandLineOption& option)
{
    juce::StringArray words;
    // Splitting "N|random" on "|" keeps only "random", since "N" is not lowercase; "PATH" yields
    // nothing, and a switch's null value yields an empty list.
    for (const auto& word : juce::StringArray::fromTokens (option.value != nullptr ? option.value : "", "|", ""))
        if (word.toLowerCase() == word)
            words.add (word);
    return words;
}

/** "period or none", "gain, links, reamp-gain or none" */
juce::String listed (juce::StringArray words)
{
    // The parameter is a copy, so removing the last word is safe: {"period","none"} becomes
    // "period or none", and a single word comes back alone.
    const auto last = words.strings.getLast();
    words.remove (words.size() - 1);
    return words.isEmpty() ? last : words.joinIntoString (", ") + " or " + last;
}

/** What an option takes, as its refusal says: "a whole number from 1 to 64 or random". */
juce::String whatItTakes (const CommandLineOption& option)
{
    auto words = wordsOf (option);
    // The range's description goes first, so --sub-blocks reads "a whole number from 1 to 64 or
    // random".
    if (option.number.kind != NumberKind::none)
        words.insert (0, option.number.describe());
    return listed (words);
}

/** What a path option names, as its refusal of an empty value says; nullptr for an option that
    takes no path. */
const char* pathKindOf (const CommandLineOption& option)
{
    // Maps the value form to the noun used in the refusal: PATH to a bundle, FILE or PNG to a
    // file, DIR to a folder. Any other form takes no path.
    const juce::String value = option.value != nullptr ? option.value : "";
    if (value == "PATH")
        return "a .vst3 bundle";
    if (value == "FILE" || value == "PNG")
        return "a file";
    return value == "DIR" ? "a folder" : nullptr;
}

/** The options as given, each under its own name (one given by another name under that
    option's): the name it was given by, and its value (a switch's is empty). */
struct GivenOption
{
    // The spelling the user typed, kept so that a refusal quotes --block and not --period.
    juce::String name;
    // Empty for a switch.
    juce::String value;
};
using GivenOptions = std::map<juce::String, GivenOption>;

/** Reads the arguments into `given`. Returns the request, and in `error` what was refused. */
CommandLineRequest readGivenOptions (const juce::StringArray& arguments, GivenOptions& given, juce::String& error)
{
    // Stops at the first refusal or at a help flag; arguments already read stay in `given`.
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Help ends reading at once, so nothing after it is checked. A refused argument before it
        // is still reported first.
        if (argument == "--help" || argument == "-h")
            return CommandLineRequest::help;
        // For "--rate=44100" the name is "--rate"; for "--rate" it is the whole argument.
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        // Only arguments that start with "-" are looked up. A bare word that was an option's value
        // was consumed at the next-argument step, so one seen here is stray.
        const auto* option = argument.startsWith ("-") ? findOption (name) : nullptr;
        if (option == nullptr)
        {
            error = argument.startsWith ("-") ? "unknown option " + name
                                              : "unexpected argument " + argument + " (it is no option's value)";
            return CommandLineRequest::refused;
        }
        juce::String value;
        // A switch written with "=" is refused, since a switch takes no value.
        if (option->value == nullptr && argument != name)
            error = name + " takes no value";
        else if (argument != name)
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (option->value != nullptr && i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("--"))
            value = arguments[++i];
        else if (option->value != nullptr)
            error = name + " needs a value (" + option->value + ")";
        // Aliases share their target's key, so "--period 256 --block 128" is caught as the same
        // option given twice.
        const juce::String key = option->sameAs != nullptr ? option->sameAs : option->name;
        // Duplicates are looked for only when the value itself was accepted, so at most one error
        // is reported.
        if (const auto earlier = given.find (key); error.isEmpty() && earlier != given.end())
            error = earlier->second.name == name
                ? name + " is given twice"
                : name + " is the same option as " + earlier->second.name + ", given twice";
        if (error.isNotEmpty())
            return CommandLineRequest::refused;
        // The last assignment wins, but duplicates were already refused above, so each key is
        // stored once.
        given[key] = { name, value };
    }
    return CommandLineRequest::run;
}

/** Reads option values as the host takes them: an absent option has its default. Every number
    is checked (checkValues) before it is asked for. Asking for an option the table does not
    declare, or for a number that was not checked, is a fault of this program, not of its user. */
class OptionValues
{
public:
    // Holds a reference, so `given` must outlive this object; readCommandLine keeps both as locals
    // of the same scope.
    explicit OptionValues (const GivenOptions& given)
        : given (given)
    {}

    // True only when the option was typed (an alias counts), never for a default alone.
    bool has (const char* name) const { return given.count (declared (name).name) != 0; }

    /** The value given, or the option's default; empty when it has none. */
    juce::String text (const char* name) const
    {
        // Looked up under the canonical name, so a value given as --block is returned for
        // --period.
        const auto& option = declared (name);
        if (const auto found = given.find (option.name); found != given.end())
            return found->second.value;
        return option.defaultValue != nullptr ? juce::String (option.defaultValue) : juce::String();
    }

    /** Whether the option counts: given, or of a default that counts once the option it needs is given. */
    bool inEffect (const CommandLineOption& option) const
    {
        // For example, --seconds (default 10, needs nothing) is always in effect.
        // --first-sound-within (default 180) counts only once --after-first-sound is given. A
        // switch, having no default, counts only when typed.
        return given.count (option.name) != 0 ||
            (option.defaultValue != nullptr && (option.needs == nullptr || given.count (option.needs) != 0));
    }

    /** Checks the value of every option in effect against the words and the numbers it takes,
        and records the numbers. Returns the refusal of the first that fails, or nothing. */
    juce::String checkValues()
    {
        for (const auto& option : options)
        {
            // Aliases are skipped because their values are stored under their target; switches
            // have no value to check.
            if (option.sameAs != nullptr || option.value == nullptr || ! inEffect (option))
                continue;
            const auto value = text (option.name);
            // An empty path would name the working folder, which the user never typed.
            if (const auto* kind = pathKindOf (option); kind != nullptr && value.isEmpty())
                return given.at (option.name).name + " needs the path of " + kind + ", not an empty value";
            const auto words = wordsOf (option);
            // Literal words pass before any number parse, so "random" for --sub-blocks and "none"
            // for --configure are accepted here.
            if (words.contains (value))
                continue;
            // A range of kind none makes readNumber return nothing, so free text such as a PATH or
            // a UID passes unless the option lists words.
            const auto number = readNumber (value, option.number);
            // Example: "--sub-blocks 0" is refused as taking "a whole number from 1 to 64 or
            // random, not "0"". An option with neither words nor a range accepts any text.
            if (! number.has_value() && (option.number.kind != NumberKind::none || ! words.isEmpty()))
                return juce::String (given.count (option.name) != 0 ? given.at (option.name).name : option.name) +
                    " takes " + whatItTakes (option) + ", not \"" + value + "\"";
            if (number.has_value())
                numbers[option.name] = *number;
        }
        return {};
    }

    /** The checked number of an option in effect. */
    double number (const char* name) const
    {
        // Reading a number that checkValues never recorded throws instead of returning a made-up
        // value. This surfaces a reader that runs without its option in effect.
        const auto found = numbers.find (declared (name).name);
        if (found == numbers.end())
            throw std::logic_error (std::string ("the headless host reads a number it did not check: ") + name);
        return found->second;
    }

    /** The checked number of an option in effect, or `absent`. */
    double number (const char* name, double absent) const
    {
        // The fallback covers an option not in effect. An option in effect always has its checked
        // number.
        return numbers.count (declared (name).name) != 0 ? number (name) : absent;
    }

    /** Relative to the working folder; none when the option is absent. */
    juce::File file (const char* name) const
    {
        // A relative value is resolved against the working folder at reading time. An absent
        // option yields the empty juce::File, which the readers compare against.
        return has (name) ? juce::File::getCurrentWorkingDirectory().getChildFile (text (name)) : juce::File();
    }

private:
    static const CommandLineOption& declared (const char* name)
    {
        const auto* option = findOption (name);
        // Refuses undeclared names and aliases alike, so every reader asks by the canonical name.
        if (option == nullptr || option->sameAs != nullptr)
            throw std::logic_error (std::string ("the headless host reads an option it does not declare: ") + name);
        return *option;
    }

    const GivenOptions& given;
    // Filled by checkValues only, keyed by canonical option name.
    std::map<juce::String, double> numbers;
};

/** "an option that needs another is refused without it" for every option of the table. */
juce::String checkNeeds (const OptionValues& values)
{
    // Checks typed options only: a default never triggers a need. So --stall-at without
    // --stall-for is refused, and also the other way round, since each names the other.
    for (const auto& option : options)
        if (option.needs != nullptr && option.sameAs == nullptr && values.has (option.name) &&
            ! values.has (option.needs))
            return juce::String (option.name) + " needs " + option.needs;
    return {};
}

/** The session fits in memory, and every time in it is before its end: what comes at or after
    the end would never happen. */
juce::String checkSession (const OptionValues& values)
{
    // --seconds has a default and needs nothing, so its number is always recorded.
    const auto seconds = values.number ("--seconds");
    // Example: --seconds 0.0001 at --rate 8000 is 0.8 frames and is refused.
    if (seconds * values.number ("--rate") < 1.0)
        return "--seconds " + values.text ("--seconds") + " at --rate " + formatNumber (values.number ("--rate")) +
            " is less than one frame: a session plays at least one";
    // Timed from its first sound, a session holds the wait for it besides.
    const bool waits = values.has ("--after-first-sound");
    // Example: --seconds 10 with --after-first-sound (wait 180 by default) at 48000 Hz is 190 ×
    // 48000 = 9120000 frames, which is within the limit.
    const auto wait = waits ? values.number ("--first-sound-within") : 0.0;
    if (const auto samples = (seconds + wait) * values.number ("--rate"); samples > mostSessionSamples)
        return "--seconds " + formatNumber (seconds) +
            (waits ? " after --first-sound-within " + formatNumber (wait) : juce::String()) + " at --rate " +
            formatNumber (values.number ("--rate")) + " is " + formatNumber (std::ceil (samples)) +
            " frames; a session holds at most " + formatNumber (mostSessionSamples) + " (ten minutes at 192000 Hz)";
    // A time's default counts too. With --editor-screenshot and --seconds 1, --editor-at's default
    // of 2 is refused with "(its default)" appended.
    for (const auto& option : options)
    {
        if (! option.number.inSession || ! values.inEffect (option) || values.number (option.name) < seconds)
            continue;
        const auto at = formatNumber (values.number (option.name));
        return juce::String (option.name) + " " + at + (values.has (option.name) ? "" : " (its default)") +
            " is not before the session's end: --seconds is " + formatNumber (seconds);
    }
    return {};
}

juce::String systemReason (int error) { return std::strerror (error); }

/** Why `file` cannot be read as a state file, or nothing: it must be a regular file of 1 to
    `largestBytes` bytes that this process may open. */
juce::String whyUnreadable (const juce::File& file, std::uint64_t largestBytes)
{
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat status
    {};
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return systemReason (errno);
    if (S_ISDIR (status.st_mode))
        return "it is a folder";
    if (! S_ISREG (status.st_mode))
        return "it is not a regular file";
    // An empty file is refused before any size or permission check.
    if (status.st_size == 0)
        return "it is empty";
    if (std::uint64_t (status.st_size) > largestBytes)
        return "it is " + juce::String (juce::int64 (status.st_size)) + " bytes, more than the " +
            juce::String (juce::uint64 (largestBytes)) +
            " bytes of the largest state the plug-in saves (in the form JUCE's VST3 host keeps it)";
    // Opening proves read permission, which stat alone does not; the descriptor is closed at once,
    // and nothing is read.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return systemReason (errno);
    ::close (descriptor);
    return {};
}

/** How the host writes a file. */
enum class Writing
{
    // The name checked is then the temporary's, which longestTemporaryNameLength reports for the
    // target path.
    throughTemporary, // through a temporary beside it, whole or not at all (replaceFileWith)
    // Only the file's own name is checked.
    inPlace // under its own name (ImageMagick's import)
};

/** Why the name that writing `file` makes (its own, or its temporary's) is longer than its folder
    takes a name or the system a path, or nothing. */
juce::String whyNameTooLong (const juce::File& file, Writing writing)
{
    // The limits are asked of the folder, because file-system limits can differ from folder to
    // folder.
    const auto folder = file.getParentDirectory().getFullPathName().toStdString();
    const auto name = writing == Writing::throughTemporary
        ? longestTemporaryNameLength (file.getFullPathName().toStdString())
        : file.getFileName().toStdString().size();
    // Builds the tail of the refusal, naming the temporary when that is what would overflow.
    const auto what = [writing] (const char* part, std::size_t bytes) {
        return writing == Writing::throughTemporary ? "the host writes it through a temporary file beside it, whose " +
                juce::String (part) + " is up to " + juce::String (bytes) + " bytes long"
                                                    : "it is " + juce::String (bytes) + " bytes long";
    };
    // A folder that is not there, or not one, is found out by the probe, with the system's reason.
    if (const auto longestName = ::pathconf (folder.c_str(), _PC_NAME_MAX);
        longestName > 0 && name > std::size_t (longestName))
        return "its name is too long for the folder, which takes names of at most " + juce::String (longestName) +
            " bytes: " + what ("name", name);
    // The system's longest path counts its terminating null.
    const auto path = folder.size() + 1 + name;
    // Counts the folder, the separator and the name. With a _PC_PATH_MAX of 4096, a 4096-byte path
    // is refused and the message says 4095.
    if (const auto longestPath = ::pathconf (folder.c_str(), _PC_PATH_MAX);
        longestPath > 0 && path >= std::size_t (longestPath))
        return "its path is too long for the system, which takes paths of at most " + juce::String (longestPath - 1) +
            " bytes: " + what ("path", path);
    return {};
}

/** Why `file` cannot be written, or nothing: it must be a regular file, or none yet, in a folder
    that takes a new file, under the name the writing makes. A file is made there and removed
    again to find out; the target is left as it was. */
juce::String whyUnwritable (const juce::File& file, Writing writing)
{
    // Length is checked first, so an overlong name gets its own reason rather than the system's
    // error from the probe.
    if (const auto why = whyNameTooLong (file, writing); why.isNotEmpty())
        return why;
    struct stat status
    {};
    // A missing target is fine, since it will be created; an existing one must be a regular file.
    if (::stat (file.getFullPathName().toRawUTF8(), &status) == 0)
    {
        if (S_ISDIR (status.st_mode))
            return "it is a folder";
        if (! S_ISREG (status.st_mode))
            return "it is not a regular file";
    }
    // mkostemp replaces the six X's with a unique suffix and creates the file. Its success proves
    // the folder takes a new file, and the target itself is never opened.
    auto probe = file.getParentDirectory().getChildFile (".zq_headless_host-XXXXXX").getFullPathName().toStdString();
    // A missing folder or a lack of permission shows here as the system's errno text, such as
    // ENOENT or EACCES.
    const int descriptor = ::mkostemp (probe.data(), O_CLOEXEC);
    if (descriptor < 0)
        return systemReason (errno);
    ::close (descriptor);
    ::unlink (probe.c_str());
    return {};
}

/** Why `folder` cannot be used as one, or nothing. */
juce::String whyNoFolder (const juce::File& folder)
{
    struct stat status
    {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat (folder.getFullPathName().toRawUTF8(), &status) != 0)
        return systemReason (errno);
    return S_ISDIR (status.st_mode) ? juce::String() : juce::String ("it is not a folder");
}

// The rules between options and of the files, each returning its refusal (empty when all is right).

juce::String readPlugin (const OptionValues& values, CommandLine& commandLine)
{
    // Exactly one of --plugin and --in-process must be given; each of the two checks below refuses
    // one way of breaking that.
    commandLine.inProcess = values.has ("--in-process");
    if (values.has ("--plugin") && commandLine.inProcess)
        return "--plugin and --in-process both say which plug-in plays: give one of them";
    if (! values.has ("--plugin") && ! commandLine.inProcess)
        return "--plugin names the .vst3 bundle to load (or --in-process makes the plug-in in this process)";
    // Only existence is checked here; whether it loads as a bundle is not decided by this file.
    if (const auto plugin = values.file ("--plugin"); plugin != juce::File())
    {
        struct stat status
        {};
        if (::stat (plugin.getFullPathName().toRawUTF8(), &status) != 0)
            return "--plugin cannot read " + plugin.getFullPathName() + ": " + systemReason (errno);
    }
    return {};
}

juce::String readConfiguration (const OptionValues& values, CommandLine& commandLine)
{
    // --configure has default "none" and needs nothing, so text always returns one of its four
    // words.
    commandLine.configure = values.text ("--configure");
    const bool configured = commandLine.configure != "none";
    const bool gainFixture = commandLine.configure == "gain" || commandLine.configure == "reamp-gain";
    // These two accept any project (gain, links or reamp-gain) but not none.
    for (const auto* option : { "--device-uid", "--channels" })
        if (values.has (option) && ! configured)
            return juce::String (option) + " needs --configure gain, links or reamp-gain";
    for (const auto* option : { "--hosted-state-bytes", "--hold-scan-until" })
        if (values.has (option) && ! gainFixture)
            return juce::String (option) + " needs --configure gain or reamp-gain";
    if (values.has ("--state-in") && configured)
        return "--state-in and --configure both give the state to restore: give one of them";
    // After-prepare restoring is meaningful only with some state to restore: a state file or a
    // configured project.
    if (values.has ("--state-after-prepare") && ! configured && ! values.has ("--state-in"))
        return "--state-after-prepare needs a state to restore: --state-in or --configure gain, links or reamp-gain";
    // A UID of only spaces is refused, which checkValues cannot do since the option takes free
    // text.
    if (values.has ("--device-uid") && values.text ("--device-uid").trim().isEmpty())
        return "--device-uid takes a device's UID, not \"" + values.text ("--device-uid") + "\"";
    // --channels has default 8 and needs nothing, so its number is recorded even without
    // --configure, and this read never throws.
    commandLine.channels = int (values.number ("--channels"));
    // The table allows up to maxChannels; with the gain fixture the cap is the fixture's count, so
    // for example 12 channels with --configure gain is refused.
    if (gainFixture && commandLine.channels > fixtures::gainFixtureChannelCount)
        return "--channels takes at most " + juce::String (fixtures::gainFixtureChannelCount) + " with --configure " +
            commandLine.configure + ", the gain fixture's inputs, not " + values.text ("--channels");
    if (values.has ("--device-uid"))
        commandLine.deviceUid = values.text ("--device-uid");
    if (values.has ("--hosted-state-bytes"))
        commandLine.hostedStateBytes = std::int64_t (values.number ("--hosted-state-bytes"));
    // Empty when --hold-scan-until is absent.
    commandLine.holdScanUntil = values.file ("--hold-scan-until");
    return {};
}

juce::String readSubBlocks (const OptionValues& values, CommandLine& commandLine)
{
    auto& session = commandLine.session;
    // The word is tested before any number is read, since "random" records none; random sub-blocks
    // then count as 1 for the check below.
    session.randomSubBlocks = values.text ("--sub-blocks") == "random";
    session.subBlocks = session.randomSubBlocks ? 1 : int (values.number ("--sub-blocks"));
    // Relies on readPlainSessionOptions having set blockSize already: --period 32 with
    // --sub-blocks 64 is refused because each sub-block needs at least one frame.
    if (session.subBlocks > session.blockSize)
        return "--sub-blocks " + juce::String (session.subBlocks) + " is more than the period's " +
            juce::String (session.blockSize) + " frames: a sub-block has at least one frame";
    return {};
}

juce::String readFirstSound (const OptionValues& values, CommandLine&)
{
    // Both are switches, so only typed options are compared.
    if (values.has ("--after-first-sound") && values.has ("--offline"))
        return "--after-first-sound waits for a sound that an offline render never makes: give one of them";
    return {};
}

juce::String readStopAt (const OptionValues& values, CommandLine& commandLine)
{
    // stopAtSeconds is left as the CommandLine holds it when --stop-at is absent.
    if (! values.has ("--stop-at"))
        return {};
    // The host runs one timed action in a session.
    if (values.has ("--loopback-rate-at"))
        return "--stop-at and --loopback-rate-at cannot both be given: the host makes one timed change a session";
    commandLine.stopAtSeconds = values.number ("--stop-at");
    return {};
}

juce::String readDeviceStall (const OptionValues& values, CommandLine& commandLine)
{
    if (! values.has ("--device-stall-at"))
        return {};
    // The folder's script names its devices alone, so the devices that would stall are not there.
    if (values.has ("--driver-folder"))
        return "--device-stall-at stalls the devices of the device script, which --driver-folder replaces: give one "
               "of them";
    // --device-stall-for is present because checkNeeds required it. --device-catch-up-ms has
    // default 0 and needs --device-stall-at, so it is in effect here too.
    auto& stall = commandLine.session.deviceStall.emplace (DeviceStall { values.number ("--device-stall-at"),
        values.number ("--device-stall-for"), values.number ("--device-catch-up-ms") });
    // --device-stall-again-after has default 0 and needs --device-stall-again-for, so its number
    // exists whenever this branch runs.
    if (values.has ("--device-stall-again-for"))
        stall.again = DeviceStall::Again { values.number ("--device-stall-again-after"),
            values.number ("--device-stall-again-for") };
    if (values.has ("--device-pace-from"))
    {
        // The table makes --device-pace-ms need --device-pace-from, but not the reverse, so that
        // direction is refused here.
        if (! values.has ("--device-pace-ms"))
            return "--device-pace-from needs --device-pace-ms: how long the device takes over each block from then on";
        stall.pace = DeviceStall::Pace { values.number ("--device-pace-from"), values.number ("--device-pace-ms") };
    }
    return {};
}

juce::String readDriverFolder (const OptionValues& values, CommandLine& commandLine)
{
    if (! values.has ("--driver-folder"))
        return {};
    // --play-loopback and its rate options all lead back to --driver-folder through their needs,
    // so none of them reaches here without it.
    commandLine.driverFolder = values.file ("--driver-folder");
    if (const auto why = whyNoFolder (commandLine.driverFolder); why.isNotEmpty())
        return "--driver-folder cannot read " + commandLine.driverFolder.getFullPathName() + ": " + why;
    if (! values.has ("--play-loopback"))
        return {};
    auto& loopback = commandLine.loopback.emplace();
    loopback.hz = values.number ("--play-loopback");
    // --loopback-rate's default of 96000 is in effect once --loopback-rate-at is given, so both
    // numbers exist.
    if (values.has ("--loopback-rate-at"))
    {
        loopback.rateChangeAtSeconds = values.number ("--loopback-rate-at");
        loopback.changedRate = values.number ("--loopback-rate");
    }
    return {};
}

juce::String readFiles (const OptionValues& values, CommandLine& commandLine)
{
    auto& session = commandLine.session;
    session.stateIn = values.file ("--state-in");
    // The state file is checked at once; a file that vanishes later is the session's own failure,
    // not a command line refusal.
    if (session.stateIn != juce::File())
        if (const auto why = whyUnreadable (session.stateIn, host::largestStateFileBytes); why.isNotEmpty())
            return "--state-in cannot read " + session.stateIn.getFullPathName() + ": " + why;
    session.stateOut = values.file ("--state-out");
    session.wav = values.file ("--wav");
    session.editorScreenshot = values.file ("--editor-screenshot");
    commandLine.report = values.file ("--report");
    struct Written
    {
        const char* option;
        juce::File file;
        Writing writing = Writing::throughTemporary;
    };
    // The screenshot is written in place by the external import tool, so only its own name length
    // matters; the others go through a temporary.
    const Written written[] = { { "--state-out", session.stateOut }, { "--wav", session.wav },
        { "--report", commandLine.report }, { "--editor-screenshot", session.editorScreenshot, Writing::inPlace } };
    for (const auto& [option, file, writing] : written)
        if (file != juce::File())
            if (const auto why = whyUnwritable (file, writing); why.isNotEmpty())
                return juce::String (option) + " cannot write " + file.getFullPathName() + ": " + why;
    // Every pair of outputs is compared, so for example "--wav out.wav --report out.wav" is
    // refused instead of one file overwriting the other.
    for (std::size_t i = 0; i < std::size (written); ++i)
        for (std::size_t j = i + 1; j < std::size (written); ++j)
            if (written[i].file != juce::File() && written[i].file == written[j].file)
                return juce::String (written[i].option) + " and " + written[j].option + " both write " +
                    written[i].file.getFullPathName();
    return {};
}

// Runs before the read chain, which relies on it, for example readSubBlocks on blockSize. An
// absent time becomes -1, and an absent count or duration becomes 0.
void readPlainSessionOptions (const OptionValues& values, HeadlessHostOptions& session)
{
    session.plugin = values.file ("--plugin");
    session.seconds = values.number ("--seconds");
    session.timesFromFirstSound = values.has ("--after-first-sound");
    // Without --after-first-sound the option is not in effect, and the session keeps its own
    // initial value.
    session.firstSoundWithinSeconds = values.number ("--first-sound-within", session.firstSoundWithinSeconds);
    session.sampleRate = values.number ("--rate");
    // Read under the canonical name, so a value given as --block arrives here.
    session.blockSize = int (values.number ("--period"));
    session.varyBlockLengths = values.has ("--vary-blocks");
    session.realtimeScheduling = ! values.has ("--no-realtime");
    session.offline = values.has ("--offline");
    session.layout = values.text ("--layout");
    // Anything but "none" means period; checkValues has already refused words outside the two.
    session.hostStamps = values.text ("--host-stamps") == "none" ? HostStamps::none : HostStamps::period;
    session.restoreStateAfterPrepare = values.has ("--state-after-prepare");
    session.bypassAtSeconds = values.number ("--bypass-at", -1.0);
    session.bypassForSeconds = values.number ("--bypass-for", -1.0);
    session.emptyCallsEvery = int (values.number ("--empty-calls-every", 0.0));
    session.stallAtSeconds = values.number ("--stall-at", -1.0);
    session.stallForSeconds = values.number ("--stall-for", 0.0);
    session.holdMessageThreadAtSeconds = values.number ("--hold-message-thread-at", -1.0);
    session.holdMessageThreadForSeconds = values.number ("--hold-message-thread-for", 0.0);
    session.stateCallsEverySeconds = values.number ("--state-calls-every", 0.0);
    session.realtimeGuard = values.has ("--realtime-guard");
    // Falls back to 2, the table's default, when --editor-screenshot is absent and --editor-at is
    // therefore not in effect.
    session.editorScreenshotAtSeconds = values.number ("--editor-at", 2.0);
    session.editorStillFromPixels = int (values.number ("--editor-still-from", 0.0));
}

/** `text` broken into lines of at most `width` characters at spaces, each after `indent`. */
juce::String wrapped (const juce::String& text, int indent, int width)
{
    // Greedy filling: a word goes on the current line while it fits within width − indent
    // characters, which is 92 at the usage's indent of 8.
    juce::String lines, line;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        // A word longer than the width is never split; it starts a line of its own and overruns.
        if (line.isNotEmpty() && line.length() + 1 + word.length() > width - indent)
        {
            lines << juce::String::repeatedString (" ", indent) << line << "\n";
            line.clear();
        }
        line << (line.isEmpty() ? "" : " ") << word;
    }
    // The last line is always emitted, so an empty text still gives one indented blank line.
    return lines + juce::String::repeatedString (" ", indent) + line + "\n";
}

} // namespace

// Exposes the same table the parser uses, so other code sees exactly the options this file
// accepts.
std::span<const CommandLineOption> commandLineOptions() { return options; }

juce::String NumberRange::describe() const
{
    // Example: decimal(0, 600, "seconds", true) reads "a number of seconds above 0, up to 600".
    // The in-session form drops the upper bound, which depends on --seconds.
    juce::String text = kind == NumberKind::whole ? "a whole number" : "a number";
    if (unit != nullptr)
        text << " of " << unit;
    if (inSession)
        return text + " from " + formatNumber (lowest) + ", before the session's end";
    if (aboveLowest)
        return text + " above " + formatNumber (lowest) + ", up to " + formatNumber (highest);
    return text + " from " + formatNumber (lowest) + " to " + formatNumber (highest);
}

// The whole text must parse, so trailing characters, spaces or a unit are refused rather than
// ignored.
std::optional<double> readNumber (const juce::String& text, const NumberRange& range)
{
    const std::string digits = text.toStdString();
    const auto* first = digits.data();
    const auto* last = first + digits.size();
    double value = 0.0;
    if (range.kind == NumberKind::whole)
    {
        std::int64_t whole = 0;
        // Integer parsing refuses "1.5" and "1e3" (the parse stops at the "." or "e"), and a value
        // past the int64 range fails with result_out_of_range.
        const auto [end, error] = std::from_chars (first, last, whole);
        if (error != std::errc() || end != last)
            return std::nullopt;
        value = double (whole);
    }
    else if (range.kind == NumberKind::decimal)
    {
        // from_chars takes no hex here, and no plus or space before the digits (a minus it
        // takes, as for a whole number); it does take "inf" and "nan", which no range holds.
        const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);
        if (error != std::errc() || end != last || ! std::isfinite (value))
            return std::nullopt;
    }
    else
        return std::nullopt;
    // The lower bound is strict only for ranges marked aboveLowest, so --period 0 is refused and
    // --editor-still-from 0 is accepted.
    const bool aboveLowest = range.aboveLowest ? value > range.lowest : value >= range.lowest;
    if (! aboveLowest || value > range.highest)
        return std::nullopt;
    return value;
}

CommandLineReading readCommandLine (const juce::StringArray& arguments)
{
    CommandLineReading reading;
    GivenOptions given;
    // A help request or a refusal returns before any value is checked, with the CommandLine left
    // as constructed.
    reading.request = readGivenOptions (arguments, given, reading.error);
    if (reading.request != CommandLineRequest::run)
        return reading;
    // `values` refers to `given`, a local declared just above, so the reference lasts through
    // every check below.
    OptionValues values { given };
    // checkValues must run first: it records the numbers that every later check and reader asks
    // for.
    reading.error = values.checkValues();
    if (reading.error.isEmpty())
        reading.error = checkNeeds (values);
    if (reading.error.isEmpty())
        reading.error = checkSession (values);
    auto& commandLine = reading.commandLine;
    // Skipped after a refusal, since it reads numbers that may not have been recorded.
    if (reading.error.isEmpty())
        readPlainSessionOptions (values, commandLine.session);
    // In this order, so that the first of several errors is the one reported.
    for (const auto read : { readPlugin, readConfiguration, readSubBlocks, readFirstSound, readStopAt, readDeviceStall,
             readDriverFolder, readFiles })
        if (reading.error.isEmpty())
            reading.error = read (values, commandLine);
    // Any refusal turns the request to refused; the CommandLine may then be partly filled.
    if (reading.error.isNotEmpty())
        reading.request = CommandLineRequest::refused;
    return reading;
}

juce::String commandLineUsage()
{
    // The meaning text is wrapped to 92 columns under an 8-space indent.
    constexpr int width = 100;
    constexpr int meaningIndent = 8;
    juce::String usage;
    usage << "Usage: zq_headless_host --plugin PATH [options]\n"
          << "       zq_headless_host --in-process [options]\n"
          << wrapped ("Plays a VST3 plug-in as a DAW does, on an audio thread of its own paced at real time, and "
                      "reports what it heard: latency, gaps, steps at their edges, clicks, stalls, CPU. It loads "
                      "the built Zyk Quorvelin.vst3 across the VST3 boundary, or makes the plug-in in this process.",
                 0, width)
          << "\nOptions (a value follows its option, or comes after \"=\"; times are in seconds):\n";
    for (const auto& option : options)
    {
        // The value form follows the name, such as "--sub-blocks N|random"; a switch shows its
        // name alone.
        usage << "  " << option.name << (option.value != nullptr ? juce::String (" ") + option.value : "") << "\n";
        juce::String meaning (option.meaning);
        // An alias does not repeat its target's range, so --block prints only "the same as
        // --period".
        if (option.number.kind != NumberKind::none && option.sameAs == nullptr)
            meaning << "; " << whatItTakes (option);
        if (option.needs != nullptr)
            meaning << "; needs " << option.needs;
        if (option.defaultValue != nullptr)
            meaning << " (default: " << option.defaultValue << ")";
        usage << wrapped (meaning, meaningIndent, width);
    }
    // Help is not in the table, since readGivenOptions matches it by name, so it is printed by
    // hand after the table.
    usage << "  -h, --help\n" << wrapped ("print this usage and exit", meaningIndent, width);
    usage
        << "\n"
        << wrapped (
               "Exit status: 0 when the session ran, 1 when the plug-in did not load, refused the state, made no "
               "sound within --first-sound-within (with --after-first-sound) or the run failed (a file it could not write included), 2 for a command line it does not take (a value out of its "
               "range, an option without the one it needs, a file it cannot read or write), or a missing "
               "fixture, driver device or loopback player.",
               0, width);
    return usage;
}

} // namespace audio_quorvelin::host
