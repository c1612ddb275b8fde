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

/** One option of the headless host, as its usage shows it and its arguments are read. */
struct CommandLineOption
{
    const char* name; // "--seconds"
    const char* value; // what it takes, as the usage names it ("S"); nullptr: a switch
    const char* meaning;
    const char* defaultValue = nullptr; // what an absent option reads as; nullptr: it has none
    const char* sameAs = nullptr; // the option this one is another name of
};

/** Every option the host takes. */
std::span<const CommandLineOption> commandLineOptions();

/** --device-stall-at, --device-stall-for and --device-catch-up-ms. */
struct DeviceStall
{
    double atSeconds = 0.0;
    double milliseconds = 0.0;
    double catchUpMillisecondsPerBlock = 0.0;
};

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
    std::optional<DeviceStall> deviceStall;
    juce::File driverFolder; // none: no --driver-folder
    std::optional<LoopbackPlay> loopback;
    juce::String configure;
    std::optional<juce::String> deviceUid;
    int channels = 0;
    std::optional<std::int64_t> hostedStateBytes;
    juce::File report;
};

enum class CommandLineRequest
{
    run, // the session the command line describes
    help, // -h or --help: the usage, and nothing else
    refused // an argument the host does not take, or a value it cannot use
};

struct CommandLineReading
{
    CommandLineRequest request = CommandLineRequest::run;
    CommandLine commandLine; // read in full only when the request is to run
    juce::String error; // when refused: what was wrong, naming the argument
};

/** Reads the arguments that follow the program's name. An option's value follows it as the
    next argument or after "="; every option may be given once. */
CommandLineReading readCommandLine (const juce::StringArray& arguments);

/** What --help prints: every option with its meaning and default, and the exit codes. */
juce::String commandLineUsage();

} // namespace audio_quorvelin::host
