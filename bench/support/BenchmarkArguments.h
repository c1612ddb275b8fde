#pragma once

// The command line of every benchmark program: Google Benchmark's own options, and nothing else.

#include <optional>

namespace audio_quorvelin::bench
{
/** Reads Google Benchmark's own options (benchmark::Initialize, which answers --help itself) and
    refuses whatever is left with a sentence that names it. Returns the status to exit with (2)
    when the program must not run, or nothing when it may. */
std::optional<int> readBenchmarkArguments (int& argc, char** argv);
} // namespace audio_quorvelin::bench
