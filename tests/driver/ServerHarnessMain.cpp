// zq_driver_server: loads the built driver bundle as the audio server would,
// plays a distinct ramp per channel into the device's output for a number of
// cycles on a real-time IO thread and checks that the input returns it at the
// same sample times. Its arguments: zq_driver_server --help.
#include "DriverTestSupport.h"
#include "ZykContract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

using namespace audio_quorvelin::driver_test;

namespace
{

/** One positional argument: the usage shows it and the command line is read by it. */
struct Argument
{
    const char* name;
    const char* meaning;
    UInt32 defaultValue;
    UInt32 lowest;
    UInt32 highest;
};

constexpr Argument arguments[] = {
    { "CYCLES", "how many IO cycles to run", 2000, 1, 1000000 },
    { "FRAMES", "the frames of one cycle, as the device takes them", 512, ZYK_MIN_BUFFER_FRAMES,
        ZYK_MAX_BUFFER_FRAMES },
};

void printUsage (std::FILE* to)
{
    std::fprintf (to, "Usage: zq_driver_server");
    for (const auto& argument : arguments)
        std::fprintf (to, " [%s", argument.name);
    for (std::size_t i = 0; i < std::size (arguments); ++i)
        std::fputc (']', to);
    std::fprintf (to,
        "\nLoads the built loopback driver bundle as the audio server would, plays a ramp per channel into\n"
        "its output on a real-time IO thread and checks that its input returns it at the same sample times.\n"
        "\nArguments:\n");
    for (const auto& argument : arguments)
        std::fprintf (to, "  %-8s  %s, %u to %u (default: %u)\n", argument.name, argument.meaning, argument.lowest,
            argument.highest, argument.defaultValue);
    std::fprintf (to,
        "\nOptions:\n  -h, --help  print this usage and exit\n"
        "\nExit status: 0 when every sample came back at its time, with no underrun and nothing on the IO\n"
        "thread that realtime code must not do; 1 when not; 2 when the device would not start or the\n"
        "command line is not one it takes.\n");
}

/** The argument's value when `text` is a whole number within its range: digits only. */
std::optional<UInt32> valueOf (const Argument& argument, const char* text)
{
    if (*text == '\0' || std::strlen (text) > 9)
        return std::nullopt;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return std::nullopt;
    const auto value = std::strtoul (text, nullptr, 10);
    if (value < argument.lowest || value > argument.highest)
        return std::nullopt;
    return UInt32 (value);
}

/** What the command line asks for: a run with these values, or an exit status. */
struct Reading
{
    UInt32 values[std::size (arguments)] {};
    std::optional<int> exitStatus;
};

/** The values of the arguments given, the defaults of the others; help and refusals are
    printed here and end the program with their status. */
Reading readArguments (int argc, char** argv)
{
    Reading reading;
    for (std::size_t i = 0; i < std::size (arguments); ++i)
        reading.values[i] = arguments[i].defaultValue;
    for (int i = 1; i < argc && ! reading.exitStatus.has_value(); ++i)
    {
        const std::string argument = argv[i];
        const auto index = std::size_t (i - 1);
        std::string refusal;
        if (argument == "--help" || argument == "-h")
        {
            printUsage (stdout);
            reading.exitStatus = 0;
        }
        else if (argument[0] == '-' && (argument[1] < '0' || argument[1] > '9'))
            refusal = "unknown option " + argument;
        else if (index >= std::size (arguments))
            refusal = "unexpected argument " + argument;
        else if (const auto value = valueOf (arguments[index], argv[i]); ! value.has_value())
            refusal = std::string (arguments[index].name) + " takes a whole number from " +
                std::to_string (arguments[index].lowest) + " to " + std::to_string (arguments[index].highest) +
                ", not \"" + argument + "\"";
        else
            reading.values[index] = *value;
        if (! refusal.empty())
        {
            std::fprintf (stderr, "zq_driver_server: %s\n\n", refusal.c_str());
            printUsage (stderr);
            reading.exitStatus = 2;
        }
    }
    return reading;
}

} // namespace

int main (int argc, char** argv)
{
    const auto reading = readArguments (argc, argv);
    if (reading.exitStatus.has_value())
        return *reading.exitStatus;
    const UInt32 cycles = reading.values[0];
    const UInt32 frames = reading.values[1];
    try
    {
        auto& server = ServerHarness::instance();
        server.initialize();
        std::printf ("loaded %s\n", server.bundlePath().c_str());
        std::printf ("device \"%s\", uid %s\n", server.getString (kDevice, address (kAudioObjectPropertyName)).c_str(),
            server.getString (kDevice, address (kAudioDevicePropertyDeviceUID)).c_str());

        if (server.addClient (1) != 0 || server.startIO (1) != 0)
            throw std::runtime_error ("the device would not start");

        ServerHarness::IORun run;
        run.cycles = cycles;
        run.framesPerCycle = frames;
        run.produce = fillRamp;
        run.check = countRampMismatches;
        const auto result = server.runIOCycles (run);
        server.stopIO (1);
        server.removeClient (1);

        const auto snapshot = decodeSnapshot (server.diagnostics());
        std::printf ("%u cycles of %u frames from sample time %lld (%s priority): %llu bad samples, "
                     "%llu underruns, %llu discontinuities, first error %s, realtime %s\n",
            result.cyclesRun, frames, (long long) result.firstSampleTime,
            result.realtimePriority ? "real-time" : "normal", (unsigned long long) result.badSamples,
            (unsigned long long) snapshot.counters[2], (unsigned long long) snapshot.counters[4],
            result.firstError == 0 ? "none" : fourCCText (UInt32 (result.firstError)).c_str(),
            result.realtimeClean ? "clean" : result.realtimeReport.c_str());
        const bool ok =
            result.firstError == 0 && result.badSamples == 0 && snapshot.counters[2] == 0 && result.realtimeClean;
        return ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "zq_driver_server: %s\n", e.what());
        return 2;
    }
}
