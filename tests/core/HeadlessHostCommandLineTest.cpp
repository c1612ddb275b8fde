// The headless host's command line: what it takes, what it refuses, and its usage, all from
// the one table of options.

#include "host/HeadlessHostCommandLine.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

using host::CommandLineRequest;

host::CommandLineReading read (std::initializer_list<const char*> arguments)
{
    juce::StringArray list;
    for (const auto* argument : arguments)
        list.add (argument);
    return host::readCommandLine (list);
}

/** A value the option takes: the last of its choices, or 1. */
juce::String aValueOf (const host::CommandLineOption& option)
{
    const juce::String value (option.value);
    return value.contains ("|") ? value.fromLastOccurrenceOf ("|", false, false) : juce::String ("1");
}

TEST (HeadlessHostCommandLine, EveryOptionOfTheTableIsTakenAndTheHostReadsNoOtherOption)
{
    for (const auto& option : host::commandLineOptions())
    {
        // With these, every reader runs and asks for each option it knows.
        juce::StringArray arguments { "--in-process", "--driver-folder=drivers", "--play-loopback=100",
            "--loopback-rate-at=1" };
        if (! arguments.contains (option.name) &&
            ! arguments.joinIntoString (" ").contains (juce::String (option.name) + "="))
        {
            arguments.add (option.name);
            if (option.value != nullptr)
                arguments.add (aValueOf (option));
        }
        // An option the readers ask for that the table lacks throws: a fault of the host, not its user's.
        host::CommandLineReading reading;
        ASSERT_NO_THROW (reading = host::readCommandLine (arguments)) << option.name;
        EXPECT_FALSE (reading.error.startsWith ("unknown option")) << reading.error;
        EXPECT_NE (reading.request, CommandLineRequest::help) << option.name;
    }
}

TEST (HeadlessHostCommandLine, ValuesAreReadAfterTheirOptionOrAnEqualsSignAndAbsentOptionsHaveTheirDefaults)
{
    const auto given = read ({ "--plugin", "Zyk Quorvelin.vst3", "--block", "256", "--seconds=3", "--sub-blocks",
        "random", "--host-stamps=none", "--bypass-at", "-1", "--vary-blocks" });
    ASSERT_EQ (given.request, CommandLineRequest::run) << given.error;
    const auto& session = given.commandLine.session;
    EXPECT_EQ (session.plugin.getFileName(), "Zyk Quorvelin.vst3");
    EXPECT_EQ (session.blockSize, 256);
    EXPECT_EQ (session.seconds, 3.0);
    EXPECT_TRUE (session.randomSubBlocks);
    EXPECT_EQ (session.hostStamps, host::HostStamps::none);
    EXPECT_EQ (session.bypassAtSeconds, -1.0);
    EXPECT_TRUE (session.varyBlockLengths);

    const auto absent = read ({ "--plugin=Zyk Quorvelin.vst3" });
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
    EXPECT_EQ (defaults.session.editorScreenshotAtSeconds, 2.0);
    EXPECT_TRUE (defaults.session.realtimeScheduling);
    EXPECT_EQ (defaults.configure, "none");
    EXPECT_EQ (defaults.channels, 8);
    EXPECT_FALSE (defaults.deviceStall.has_value());
    EXPECT_FALSE (defaults.loopback.has_value());
}

TEST (HeadlessHostCommandLine, HelpIsAskedForWithEitherNameWhereverItStands)
{
    for (const auto& arguments : { std::initializer_list<const char*> { "--help" }, { "-h" },
             { "--plugin=x", "--seconds", "3", "-h" }, { "--help", "--bogus" } })
        EXPECT_EQ (read (arguments).request, CommandLineRequest::help) << *arguments.begin();
}

TEST (HeadlessHostCommandLine, WhatTheHostDoesNotTakeIsRefusedWithALineThatNamesIt)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        const char* error;
    };
    const Case cases[] = {
        { { "--plugin=x", "--bogus" }, "unknown option --bogus" },
        { { "--plugin=x", "--bogus=3" }, "unknown option --bogus" },
        { { "--plugin=x", "-x" }, "unknown option -x" },
        { { "--bogus", "--help" }, "unknown option --bogus" },
        { { "--plugin" }, "--plugin needs a value (PATH)" },
        { { "--plugin", "--seconds=3" }, "--plugin needs a value (PATH)" },
        { { "--plugin=x", "--vary-blocks=yes" }, "--vary-blocks takes no value" },
        { { "--plugin=x", "--seconds=1", "--seconds", "2" }, "--seconds is given twice" },
        { { "--plugin=x", "--period=256", "--block=512" }, "--block is the same option as --period, given twice" },
        { { "--plugin=x", "stray" }, "unexpected argument stray (it is no option's value)" },
        { {}, "--plugin names the .vst3 bundle to load (or --in-process makes the plug-in in this process)" },
        { { "--plugin=x", "--sub-blocks=0" }, "--sub-blocks takes a count of at least 1 or \"random\"" },
        { { "--plugin=x", "--host-stamps=sometimes" }, "--host-stamps takes period or none" },
        { { "--plugin=x", "--configure", "gian" }, "--configure takes gain, links, reamp-gain or none" },
        { { "--plugin=x", "--layout=Stereo" }, "--layout takes stereo, mono or mono-stereo" },
        { { "--plugin=x", "--stop-at=1" }, "--stop-at needs --in-process and no --loopback-rate-at" },
        { { "--plugin=x", "--device-stall-at=1" },
            "--device-stall-at takes seconds from 0 and --device-stall-for milliseconds above 0, up to 10000" },
        { { "--plugin=x", "--device-catch-up-ms=0.4" }, "--device-catch-up-ms needs --device-stall-at" },
        { { "--plugin=x", "--device-stall-at=1", "--device-stall-for=100", "--device-catch-up-ms=101" },
            "--device-catch-up-ms takes milliseconds from 0 to 100" },
    };
    for (const auto& c : cases)
    {
        const auto reading = read (c.arguments);
        EXPECT_EQ (reading.request, CommandLineRequest::refused) << c.error;
        EXPECT_EQ (reading.error.toStdString(), c.error);
    }
}

TEST (HeadlessHostCommandLine, TheUsageShowsEveryOptionWithWhatItTakesAndItsDefault)
{
    const auto usage = host::commandLineUsage();
    for (const auto& option : host::commandLineOptions())
    {
        const auto shown = "\n  " + juce::String (option.name) +
            (option.value != nullptr ? " " + juce::String (option.value) : juce::String()) + "\n";
        EXPECT_TRUE (usage.contains (shown)) << shown;
        if (option.defaultValue != nullptr)
        {
            EXPECT_TRUE (usage.contains ("(default: " + juce::String (option.defaultValue) + ")")) << option.name;
        }
    }
    EXPECT_TRUE (usage.contains ("\n  -h, --help\n"));
    for (const auto& line : juce::StringArray::fromLines (usage))
        EXPECT_LE (line.length(), 100) << line;
}

} // namespace
} // namespace audio_quorvelin::test
