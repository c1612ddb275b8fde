// main() for benchmark programs that need no JUCE: Google Benchmark's own, but refusing every
// argument that is not one of its options (bench/support/BenchmarkArguments.h).
#include "bench/support/BenchmarkArguments.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    if (const auto refused = audio_quorvelin::bench::readBenchmarkArguments (argc, argv))
        return *refused;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
