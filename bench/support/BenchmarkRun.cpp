#include "bench/support/BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace audio_quorvelin::bench
{
namespace
{
/** A results file's reporter (Format: one of Google Benchmark's) that notices when the file
    could not take everything written to it: Google Benchmark writes the file through a stream
    whose failures it never looks at. */
template <typename Format>
class WriteCheckedReporter final : public Format
{
public:
    using Format::Format;

    void Finalize() override
    {
        Format::Finalize();
        this->GetOutputStream().flush();
        failed = this->GetOutputStream().fail();
    }

    bool failed = false;
};

/** Runs the benchmarks with the results file's reporter that Google Benchmark would make for
    its format, checked. Returns whether the file took every result. */
bool runIntoResultsFile (const BenchmarkRequest& request)
{
    const auto runWith = [] (auto& reporter) {
        benchmark::RunSpecifiedBenchmarks (nullptr, &reporter);
        return ! reporter.failed;
    };
    using benchmark::ConsoleReporter;
    if (request.resultsFormat == "console")
    {
        WriteCheckedReporter<ConsoleReporter> reporter (
            request.tabularCounters ? ConsoleReporter::OO_Tabular : ConsoleReporter::OO_None);
        return runWith (reporter);
    }
    if (request.resultsFormat == "csv")
    {
        // Deprecated, not gone: Google Benchmark still writes --benchmark_out_format=csv with it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        WriteCheckedReporter<benchmark::CSVReporter> reporter;
#pragma GCC diagnostic pop
        return runWith (reporter);
    }
    WriteCheckedReporter<benchmark::JSONReporter> reporter;
    return runWith (reporter);
}
} // namespace

int runSelectedBenchmarks (const BenchmarkRequest& request)
{
    bool resultsFileWhole = true;
    if (request.resultsFile.empty())
        benchmark::RunSpecifiedBenchmarks();
    else
        resultsFileWhole = runIntoResultsFile (request);
    std::cout.flush();
    const bool outputWhole = ! std::cout.fail();
    if (! resultsFileWhole)
        std::fprintf (stderr, "%s: the results could not be written whole to %s (--benchmark_out).\n",
            request.program.c_str(), request.resultsFile.c_str());
    if (! outputWhole)
        std::fprintf (
            stderr, "%s: the results could not be written whole to the standard output.\n", request.program.c_str());
    return resultsFileWhole && outputWhole ? 0 : 1;
}
} // namespace audio_quorvelin::bench
