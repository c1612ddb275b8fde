#pragma once

// The command line of every benchmark program: Google Benchmark's own options, and nothing else,
// each checked before anything runs.

#include <string>
#include <variant>

namespace audio_quorvelin::bench
{
/** What a sound command line asks of the run beyond what Google Benchmark keeps to itself. */
struct BenchmarkRequest
{
    /** The program's file name, which starts each of its sentences. */
    std::string program;
    /** --benchmark_list_tests: the benchmarks' names are listed, and nothing is measured. */
    bool listOnly = false;
    /** --benchmark_out: the file the results are written to as well, or empty for none. */
    std::string resultsFile;
    /** --benchmark_out_format: "json", "console" or "csv". */
    std::string resultsFormat = "json";
    /** --benchmark_counters_tabular: a console results file lays the counters out in columns. */
    bool tabularCounters = false;
};

/** Reads the command line, and the variables that Google Benchmark reads where an option is not
    given (BENCHMARK_FORMAT for --benchmark_format), against the grammar of Google Benchmark 1.7 (what its
    benchmark::Initialize takes), then hands the command line to benchmark::Initialize, which
    answers --help itself (status 0).

    Refuses, before anything is set up or measured, with a sentence on the error stream that
    starts with the program's name: an argument that is none of its options, an option without
    the value it needs, a value it cannot use (a format, a time unit, a number of repetitions out
    of range, a filter that is no regular expression or matches no benchmark: status 2), and a
    results file that cannot be opened for writing (status 1). Returns that status, or the
    request when the program may run. */
std::variant<BenchmarkRequest, int> readBenchmarkArguments (int& argc, char** argv);
} // namespace audio_quorvelin::bench
