#pragma once

// The headless host's command line: one table of options, which both the reading of the
// arguments and the usage (--help) are made from, and the record the arguments are read into
// before anything runs.

#include "host/HeadlessHost.h"

#include <cstdint>
#include <optional>
#include <span>

namespace audio_quorvelin::host
{

/** What an option's value is when it is a number. */
enum class NumberKind
{
    none, // the value is no number
    whole, // digits, a minus before them or nothing (no plus): no fraction, exponent or hex
    decimal // digits with a fraction or an exponent, a minus before them or nothing (no plus), finite
};

/** The numbers an option takes: their kind and range. Every number of the command line is read
    by one rule (readNumber): the whole text, finite, within the range. */
struct NumberRange
{
    NumberKind kind = NumberKind::none;
    double lowest = 0.0;
    double highest = 0.0;
    const char* unit = nullptr; // "seconds", "frames", ...; nullptr: a count
    bool aboveLowest = false; // the lowest itself is refused
    /** A time in the session, counted from its start: from 0 and before its end (--seconds). */
    bool inSession = false;

    /** "a whole number of frames from 1 to 8192", "a number of seconds above 0, up to 600" */
    juce::String describe() const;
};

/** `text` read as a number of `range`, or nothing when it is not one: not the whole text, not
    of its kind, not finite, or outside the range. A time in the session is checked against the
    session's end by the caller, which knows it. */
std::optional<double> readNumber (const juce::String& text, const NumberRange& range);

/** One option of the headless host, as its usage shows it and its arguments are read. */
struct CommandLineOption
{
    const char* name; // "--seconds"
    const char* value; // what it takes, as the usage names it ("S"); nullptr: a switch
    const char* meaning;
    const char* defaultValue = nullptr; // what an absent option reads as; nullptr: it has none
    const char* sameAs = nullptr; // the option this one is another name of
    NumberRange number = {}; // what a number it takes must be; none: it takes no number
    const char* needs = nullptr; // the option without which this one means nothing
};

/** Every option the host takes. */
std::span<const CommandLineOption> commandLineOptions();

/** --play-loopback (with --driver-folder) and the loopback-rate options. */
struct LoopbackPlay
{
    double hz = 0.0;
    std::optional<double> rateChangeAtSeconds;
    double changedRate = 0.0;
};

/** What the command line asks for, read and checked before anything runs. */
struct CommandLine
{
    HeadlessHostOptions session; // all that the options set in it directly
    bool inProcess = false;
    std::optional<double> stopAtSeconds;
    juce::File driverFolder; // none: no --driver-folder
    std::optional<LoopbackPlay> loopback;
    juce::String configure;
    std::optional<juce::String> deviceUid;
    int channels = 0;
    std::optional<std::int64_t> hostedStateBytes;
    juce::File holdScanUntil; // none: the scan does not hold
    juce::File report;
};

enum class CommandLineRequest
{
    run, // the session the command line describes
    help, // -h or --help: the usage, and nothing else
    refused // an argument the host does not take, a value it cannot use, a file it cannot use
};

struct CommandLineReading
{
    CommandLineRequest request = CommandLineRequest::run;
    CommandLine commandLine; // read in full only when the request is to run
    juce::String error; // when refused: what was wrong, naming the argument
};

/** Reads the arguments that follow the program's name. An option's value follows it as the
    next argument or after "="; every option may be given once. Checks every number against its
    range, every option against those it needs or excludes, and every file the session would
    read or write (nothing else of the session is touched). */
CommandLineReading readCommandLine (const juce::StringArray& arguments);

/** What --help prints: every option with its meaning and default, and the exit codes. */
juce::String commandLineUsage();

} // namespace audio_quorvelin::host
