// main() for benchmark programs that need no JUCE: Google Benchmark's own, but refusing every
// argument that is not one of its options, or a value it cannot use (BenchmarkArguments.h), and
// failing a run whose results could not be written (BenchmarkRun.h).
#include "bench/support/BenchmarkArguments.h"
#include "bench/support/BenchmarkRun.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    const auto read = audio_quorvelin::bench::readBenchmarkArguments (argc, argv);
    if (const auto* refused = std::get_if<int> (&read))
        return *refused;
    const int status = audio_quorvelin::bench::runSelectedBenchmarks (std::get<0> (read));
    benchmark::Shutdown();
    return status;
}
