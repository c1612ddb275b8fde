#pragma once

// The run of every benchmark program, once its command line was read (BenchmarkArguments.h).

#include "bench/support/BenchmarkArguments.h"

namespace audio_quorvelin::bench
{
/** Runs (or, for --benchmark_list_tests, lists) the benchmarks the command line selected, and
    makes sure their results arrived: returns 0, or 1 after a sentence on the error stream when
    the results file or the standard output could not take them whole (a full disk, /dev/full). */
int runSelectedBenchmarks (const BenchmarkRequest& request);
} // namespace audio_quorvelin::bench
