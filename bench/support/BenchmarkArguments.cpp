#include "bench/support/BenchmarkArguments.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace audio_quorvelin::bench
{
std::optional<int> readBenchmarkArguments (int& argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (argc <= 1)
        return std::nullopt;
    const char* program = std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1 : argv[0];
    const char* argument = argv[1];
    std::fprintf (stderr, "%s: %s %s: it takes Google Benchmark's own options only (--help lists them)\n", program,
        argument[0] == '-' ? "unknown option" : "unexpected argument", argument);
    return 2;
}
} // namespace audio_quorvelin::bench
