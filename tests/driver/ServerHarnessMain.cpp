// zq_driver_server: loads the built driver bundle as the audio server would,
// plays a distinct ramp per channel into the device's output for a number of
// cycles on a real-time IO thread and checks that the input returns it at the
// same sample times. Usage: zq_driver_server [cycles] [frames per cycle]
#include "DriverTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace audio_quorvelin::driver_test;

int main (int argc, char** argv)
{
    const UInt32 cycles = argc > 1 ? UInt32 (std::strtoul (argv[1], nullptr, 10)) : 2000;
    const UInt32 frames = argc > 2 ? UInt32 (std::strtoul (argv[2], nullptr, 10)) : 512;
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
