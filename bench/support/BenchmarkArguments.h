#pragma once

// The command line of every benchmark program: Google Benchmark's own options, and nothing else,
// read by Google Benchmark itself before anything runs.

#include <string>
#include <variant>

namespace audio_quorvelin::bench
{
/** A value as Google Benchmark takes it: the last "--name=value" of the command line, or else its
    variable (BENCHMARK_NAME), and which of them gave it. */
struct GivenValue
{
    std::string value;
    std::string source; // "--benchmark_name" or "BENCHMARK_NAME"
};

/** What a sound command line asks of the run beyond what Google Benchmark keeps to itself. */
struct BenchmarkRequest
{
    /** The program's file name, which starts each of its sentences. */
    std::string program;
    /** --benchmark_filter; empty selects every benchmark. */
    GivenValue filter { {}, "--benchmark_filter" };
    /** --benchmark_out: the file the results are written to as well, or empty for none. */
    GivenValue resultsFile { {}, "--benchmark_out" };
    /** --benchmark_out_format: "json", "console" or "csv". */
    std::string resultsFormat = "json";
    /** --benchmark_list_tests: the benchmarks' names are listed, and nothing is measured. */
    bool listOnly = false;
};

/** Lets Google Benchmark read the command line and its BENCHMARK_* variables (benchmark::Initialize,
    which answers --help itself, status 0) and refuse what it cannot read
    (benchmark::ReportUnrecognizedArguments), having first checked the values it reads but then
    mishandles: a format, time unit or colour it does not know (it prints its usage and ends with
    status 0), repetitions outside 1 to 1000 (it aborts), a time that is not a finite number of
    seconds from 0 (it measures to its bound of iterations), counters (this build has none), a
    filter longer than 4096 characters (its std::regex compiler recurses once per character, and
    20,000 of them overflow an 8 MiB stack). Then checks what the run would do with them
    (refuseBeforeTheRun, BenchmarkRun.h).

    Refuses, before anything is set up or measured, with a sentence on the error stream: status 2
    for a command line or a variable it does not take, status 1 for a results file that cannot be
    opened. Returns that status, or the request when the program may run. */
std::variant<BenchmarkRequest, int> readBenchmarkArguments (int& argc, char** argv);
} // namespace audio_quorvelin::bench
