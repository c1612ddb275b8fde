#pragma once

// The run of every benchmark program, once its command line was read (BenchmarkArguments.h).

#include "bench/support/BenchmarkArguments.h"

#include <optional>

namespace audio_quorvelin::bench
{
/** What the run would do with a command line Google Benchmark has read, found out before
    anything is set up: refuses a results file it could not open (status 1, where Google
    Benchmark would end once the run is set up) or that would hold the run up for good (a FIFO no
    process reads: status 2), and a filter that is no regular expression or selects none of the
    program's benchmarks (status 2, where Google Benchmark says so and ends with 0), each with a
    sentence on the error stream. Learns whether the command line asks for a list. Returns the
    status to end with, or nothing. */
std::optional<int> refuseBeforeTheRun (BenchmarkRequest& request);

/** Runs (or, for --benchmark_list_tests, lists) the benchmarks the command line selected, and
    makes sure their results arrived: returns 0, or 1 after a sentence on the error stream when
    the results file or the standard output could not take them whole (a full disk, /dev/full). */
int runSelectedBenchmarks (const BenchmarkRequest& request);
} // namespace audio_quorvelin::bench
