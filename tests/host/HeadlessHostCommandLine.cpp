#include "host/HeadlessHostCommandLine.h"

#include <map>
#include <stdexcept>
#include <string>

namespace audio_quorvelin::host
{
namespace
{

// Times are in seconds unless an option says otherwise.
constexpr CommandLineOption options[] = {
    { "--plugin", "PATH", "the .vst3 bundle to load (needed unless --in-process)" },
    { "--in-process", nullptr,
        "make the plug-in in this process from the same code instead of loading the bundle, and print what only "
        "the plug-in knows: its own dropout count, its status, its hosted plug-in's line, the device's stalls" },
    { "--configure", "gain|links|reamp-gain|none",
        "gain: scan the user's VST3 folders with the product's own scanner, then restore a project that routes "
        "every device channel through an Audio Link into the gain fixture, automatic input armed; links: Audio "
        "Links only, no hosted plug-in; reamp-gain: the loopback device in re-amp mode through the gain fixture; "
        "none: no project",
        "none" },
    { "--device-uid", "UID",
        "the device the project routes (default: the stand-in's instrument source; the loopback device with "
        "reamp-gain)" },
    { "--channels", "N", "how many device channels the project routes", "8" },
    { "--hosted-state-bytes", "N",
        "with gain: give the gain fixture a saved state of N bytes as the plug-in holds it (JUCE's VST3 host "
        "form), its own state embedding a sample as a sampler's does; 67108864 is the largest the plug-in keeps" },
    { "--seconds", "S", "how long to play", "10" },
    { "--rate", "HZ", "the sample rate", "48000" },
    { "--period", "FRAMES", "the period the audio thread wakes for", "512" },
    { "--block", "FRAMES", "the same as --period", nullptr, "--period" },
    { "--vary-blocks", nullptr, "period lengths from 1 to the period, from a fixed pseudo-random sequence" },
    { "--sub-blocks", "N|random",
        "hand each period on as N equal sub-blocks, or as up to four pseudo-random lengths that sum to it, called "
        "back to back",
        "1" },
    { "--host-stamps", "period|none",
        "each call carries the period's system time (as a DAW that splits its periods does) or none", "period" },
    { "--no-realtime", nullptr,
        "normal scheduling for the audio thread (default: SCHED_FIFO where the system allows it)" },
    { "--offline", nullptr,
        "render offline: not paced, no stamps, the plug-in told it is non-realtime (its output is then silent by "
        "design)" },
    { "--layout", "stereo|mono|mono-stereo", "the bus layout, input-output", "stereo" },
    { "--state-in", "FILE", "restore the plug-in's state from FILE (before prepareToPlay)" },
    { "--state-out", "FILE", "save the plug-in's state to FILE after the run" },
    { "--state-after-prepare", nullptr,
        "restore the state (--configure's or --state-in's) after prepareToPlay instead, in Ardour's order" },
    { "--bypass-at", "S", "turn bypass on once S seconds of output have played" },
    { "--bypass-for", "S", "with --bypass-at: turn bypass off again S seconds later" },
    { "--stop-at", "S", "with --in-process: press the plug-in's Stop once S seconds of output have played" },
    { "--empty-calls-every", "N",
        "one call of no samples before every Nth period (the first one included), as a VST3 host flushes "
        "parameters" },
    { "--stall-at", "S",
        "stall this host's audio thread once, S seconds in; every later block is then due that much later" },
    { "--stall-for", "S", "how long --stall-at stalls", "0" },
    { "--device-stall-at", "S",
        "stall the stand-in device's IO thread (of every device of the environment's device script, or the "
        "default device) S seconds after its IO starts; it then delivers every block it captured meanwhile at once, "
        "as a real device catches up" },
    { "--device-stall-for", "MS", "how long --device-stall-at stalls, in milliseconds above 0, up to 10000" },
    { "--device-catch-up-ms", "MS",
        "after --device-stall-at, the device delivers one held block every MS milliseconds (0 to 100) until it is "
        "back on time, as a loaded IO thread takes a while over each",
        "0" },
    { "--state-calls-every", "S", "another thread saves and restores the state every S seconds while audio runs" },
    { "--realtime-guard", nullptr, "count allocations, frees and locks inside every process call but the first" },
    { "--wav", "FILE", "write the output to FILE as WAV (32-bit float)" },
    { "--report", "FILE", "write every figure to FILE as JSON" },
    { "--editor-screenshot", "PNG",
        "open the plug-in's editor in a window, as a host does, and photograph that window from the X display "
        "into PNG" },
    { "--editor-at", "S", "when --editor-screenshot opens the editor", "2" },
    { "--driver-folder", "DIR",
        "load the driver bundles of DIR into the stand-in hardware and name DIR (and no other device) in the "
        "device script the plug-in reads" },
    { "--play-loopback", "HZ",
        "with --driver-folder: play a sine of HZ into the loopback device's output, phase-locked to the monotonic "
        "clock, as another application would" },
    { "--loopback-rate-at", "S",
        "with --play-loopback: move the loopback device to --loopback-rate once S seconds of output have played" },
    { "--loopback-rate", "HZ", "the rate --loopback-rate-at moves the loopback device to", "96000" },
};

const CommandLineOption* findOption (const juce::String& name)
{
    for (const auto& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

/** The values an option takes where its value is a list of words ("period|none"); none where
    it names what it takes ("S", "N|random"). */
juce::StringArray choicesOf (const CommandLineOption& option)
{
    const auto choices = juce::StringArray::fromTokens (option.value != nullptr ? option.value : "", "|", "");
    for (const auto& choice : choices)
        if (choice.toLowerCase() != choice)
            return {};
    return choices;
}

/** "--host-stamps takes period or none" */
juce::String choiceError (const CommandLineOption& option, const juce::StringArray& choices)
{
    auto all = choices;
    const auto last = all.strings.getLast();
    all.remove (all.size() - 1);
    return juce::String (option.name) + " takes " + all.joinIntoString (", ") + " or " + last;
}

/** The options as given, each under its own name (one given by another name under that
    option's), a switch with an empty value. */
using GivenOptions = std::map<juce::String, juce::String>;

/** Reads the arguments into `given`. Returns the request, and in `error` what was refused. */
CommandLineRequest readGivenOptions (const juce::StringArray& arguments, GivenOptions& given, juce::String& error)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            return CommandLineRequest::help;
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = argument.startsWith ("-") ? findOption (name) : nullptr;
        if (option == nullptr)
        {
            error = argument.startsWith ("-") ? "unknown option " + name
                                              : "unexpected argument " + argument + " (it is no option's value)";
            return CommandLineRequest::refused;
        }
        juce::String value;
        if (option->value == nullptr && argument != name)
            error = name + " takes no value";
        else if (argument != name)
            value = argument.fromFirstOccurrenceOf ("=", false, false);
        else if (option->value != nullptr && i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("--"))
            value = arguments[++i];
        else if (option->value != nullptr)
            error = name + " needs a value (" + option->value + ")";
        if (const auto choices = choicesOf (*option);
            error.isEmpty() && ! choices.isEmpty() && ! choices.contains (value))
            error = choiceError (*option, choices);
        const juce::String key = option->sameAs != nullptr ? option->sameAs : option->name;
        if (error.isEmpty() && given.count (key) != 0)
            error = key == name ? name + " is given twice" : name + " is the same option as " + key + ", given twice";
        if (error.isNotEmpty())
            return CommandLineRequest::refused;
        given[key] = value;
    }
    return CommandLineRequest::run;
}

/** Reads option values as the host takes them: an absent option has its default. Asking for
    an option the table does not declare is a fault of this program, not of its user. */
class OptionValues
{
public:
    explicit OptionValues (const GivenOptions& given)
        : given (given)
    {}

    bool has (const char* name) const { return given.count (declared (name).name) != 0; }

    /** The value given, or the option's default; empty when it has none. */
    juce::String text (const char* name) const
    {
        const auto& option = declared (name);
        if (const auto found = given.find (option.name); found != given.end())
            return found->second;
        return option.defaultValue != nullptr ? juce::String (option.defaultValue) : juce::String();
    }

    /** The value given or the option's default as a number; `absent` when it has neither. */
    double number (const char* name, double absent = 0.0) const
    {
        return has (name) || declared (name).defaultValue != nullptr ? text (name).getDoubleValue() : absent;
    }

    /** Relative to the working folder; none when the option is absent. */
    juce::File file (const char* name) const
    {
        return has (name) ? juce::File::getCurrentWorkingDirectory().getChildFile (text (name)) : juce::File();
    }

private:
    static const CommandLineOption& declared (const char* name)
    {
        const auto* option = findOption (name);
        if (option == nullptr || option->sameAs != nullptr)
            throw std::logic_error (std::string ("the headless host reads an option it does not declare: ") + name);
        return *option;
    }

    const GivenOptions& given;
};

void readPlainSessionOptions (const OptionValues& values, HeadlessHostOptions& session)
{
    session.plugin = values.file ("--plugin");
    session.seconds = values.number ("--seconds");
    session.sampleRate = values.number ("--rate");
    session.blockSize = int (values.number ("--period"));
    session.varyBlockLengths = values.has ("--vary-blocks");
    session.realtimeScheduling = ! values.has ("--no-realtime");
    session.offline = values.has ("--offline");
    session.layout = values.text ("--layout");
    session.hostStamps = values.text ("--host-stamps") == "none" ? HostStamps::none : HostStamps::period;
    session.stateIn = values.file ("--state-in");
    session.stateOut = values.file ("--state-out");
    session.restoreStateAfterPrepare = values.has ("--state-after-prepare");
    session.bypassAtSeconds = values.number ("--bypass-at", -1.0);
    session.bypassForSeconds = values.number ("--bypass-for", -1.0);
    session.stallAtSeconds = values.number ("--stall-at", -1.0);
    session.stallForSeconds = values.number ("--stall-for");
    session.stateCallsEverySeconds = values.number ("--state-calls-every");
    session.realtimeGuard = values.has ("--realtime-guard");
    session.wav = values.file ("--wav");
    session.editorScreenshot = values.file ("--editor-screenshot");
    session.editorScreenshotAtSeconds = values.number ("--editor-at");
}

// The options that can be wrong, each returning its error (empty when it is right).

juce::String readPlugin (const OptionValues& values, CommandLine&)
{
    if (! values.has ("--plugin") && ! values.has ("--in-process"))
        return "--plugin names the .vst3 bundle to load (or --in-process makes the plug-in in this process)";
    return {};
}

juce::String readSubBlocks (const OptionValues& values, CommandLine& commandLine)
{
    auto& session = commandLine.session;
    const auto subBlocks = values.text ("--sub-blocks");
    session.randomSubBlocks = subBlocks == "random";
    session.subBlocks = session.randomSubBlocks ? 1 : subBlocks.getIntValue();
    if (! session.randomSubBlocks && session.subBlocks < 1)
        return "--sub-blocks takes a count of at least 1 or \"random\"";
    return {};
}

juce::String readInProcess (const OptionValues& values, CommandLine& commandLine)
{
    commandLine.inProcess = values.has ("--in-process");
    if (! values.has ("--stop-at"))
        return {};
    if (! commandLine.inProcess || values.has ("--loopback-rate-at"))
        return "--stop-at needs --in-process and no --loopback-rate-at";
    commandLine.stopAtSeconds = values.number ("--stop-at");
    return {};
}

juce::String readEmptyCalls (const OptionValues& values, CommandLine& commandLine)
{
    commandLine.session.emptyCallsEvery = int (values.number ("--empty-calls-every"));
    if (commandLine.session.emptyCallsEvery < 0)
        return "--empty-calls-every takes a count of periods of at least 1";
    return {};
}

juce::String readDeviceStall (const OptionValues& values, CommandLine& commandLine)
{
    if (! values.has ("--device-stall-at"))
        return values.has ("--device-catch-up-ms") ? "--device-catch-up-ms needs --device-stall-at" : juce::String();
    const DeviceStall stall { values.number ("--device-stall-at"), values.number ("--device-stall-for"),
        values.number ("--device-catch-up-ms") };
    if (! (stall.atSeconds >= 0.0) || ! (stall.milliseconds > 0.0 && stall.milliseconds <= 10000.0))
        return "--device-stall-at takes seconds from 0 and --device-stall-for milliseconds above 0, up to 10000";
    if (! (stall.catchUpMillisecondsPerBlock >= 0.0 && stall.catchUpMillisecondsPerBlock <= 100.0))
        return "--device-catch-up-ms takes milliseconds from 0 to 100";
    commandLine.deviceStall = stall;
    return {};
}

void readDriverFolder (const OptionValues& values, CommandLine& commandLine)
{
    if (! values.has ("--driver-folder"))
        return;
    commandLine.driverFolder = values.file ("--driver-folder");
    if (! values.has ("--play-loopback"))
        return;
    auto& loopback = commandLine.loopback.emplace();
    loopback.hz = values.number ("--play-loopback");
    if (values.has ("--loopback-rate-at"))
    {
        loopback.rateChangeAtSeconds = values.number ("--loopback-rate-at");
        loopback.changedRate = values.number ("--loopback-rate");
    }
}

void readConfiguration (const OptionValues& values, CommandLine& commandLine)
{
    commandLine.configure = values.text ("--configure");
    if (values.has ("--device-uid"))
        commandLine.deviceUid = values.text ("--device-uid");
    commandLine.channels = int (values.number ("--channels"));
    if (values.has ("--hosted-state-bytes"))
        commandLine.hostedStateBytes = values.text ("--hosted-state-bytes").getLargeIntValue();
}

/** `text` broken into lines of at most `width` characters at spaces, each after `indent`. */
juce::String wrapped (const juce::String& text, int indent, int width)
{
    juce::String lines, line;
    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        if (line.isNotEmpty() && line.length() + 1 + word.length() > width - indent)
        {
            lines << juce::String::repeatedString (" ", indent) << line << "\n";
            line.clear();
        }
        line << (line.isEmpty() ? "" : " ") << word;
    }
    return lines + juce::String::repeatedString (" ", indent) + line + "\n";
}

} // namespace

std::span<const CommandLineOption> commandLineOptions() { return options; }

CommandLineReading readCommandLine (const juce::StringArray& arguments)
{
    CommandLineReading reading;
    GivenOptions given;
    reading.request = readGivenOptions (arguments, given, reading.error);
    if (reading.request != CommandLineRequest::run)
        return reading;
    const OptionValues values { given };
    auto& commandLine = reading.commandLine;
    readPlainSessionOptions (values, commandLine.session);
    // In this order, so that the first of several errors is the one reported.
    for (const auto read : { readPlugin, readSubBlocks, readInProcess, readEmptyCalls, readDeviceStall })
    {
        reading.error = read (values, commandLine);
        if (reading.error.isNotEmpty())
        {
            reading.request = CommandLineRequest::refused;
            return reading;
        }
    }
    readDriverFolder (values, commandLine);
    readConfiguration (values, commandLine);
    commandLine.report = values.file ("--report");
    return reading;
}

juce::String commandLineUsage()
{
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
        usage << "  " << option.name << (option.value != nullptr ? juce::String (" ") + option.value : "") << "\n";
        juce::String meaning (option.meaning);
        if (option.defaultValue != nullptr)
            meaning << " (default: " << option.defaultValue << ")";
        usage << wrapped (meaning, meaningIndent, width);
    }
    usage << "  -h, --help\n" << wrapped ("print this usage and exit", meaningIndent, width);
    usage << "\n"
          << wrapped ("Exit status: 0 when the session ran, 1 when the plug-in did not load or the run failed, 2 for "
                      "a command line it does not take, or a missing fixture, driver device or loopback player.",
                 0, width);
    return usage;
}

} // namespace audio_quorvelin::host
