#include "bench/support/BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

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

int refuse (const BenchmarkRequest& request, const std::string& sentence, int status = 2)
{
    std::fprintf (stderr, "%s: %s\n", request.program.c_str(), sentence.c_str());
    return status;
}

/** Refuses a results file Google Benchmark could not open, or a FIFO no process reads, which it
    would wait on for good. Opens it as Google Benchmark will, without waiting, and leaves no file
    that was not there; a FIFO that is read stays open, so that its reader sees no end before the
    run's. */
std::optional<int> refuseResultsFile (const BenchmarkRequest& request)
{
    const auto& [path, source] = request.resultsFile;
    struct stat status
    {};
    const bool fifo = ::stat (path.c_str(), &status) == 0 && S_ISFIFO (status.st_mode);
    int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool made = descriptor >= 0;
    if (! made && errno == EEXIST)
        descriptor = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && fifo && errno == ENXIO)
        return refuse (request, source + " names a FIFO that no process reads: the run would wait for one for good");
    if (descriptor < 0)
        return refuse (request, source + " cannot write " + path + ": " + std::strerror (errno), 1);
    if (made)
        ::unlink (path.c_str());
    if (! fifo)
        ::close (descriptor);
    return std::nullopt;
}

/** Google Benchmark's answer to the filter, nothing measured: a reporter that refuses the context
    runs no benchmark, and a list (--benchmark_list_tests) asks for none. */
class NothingMeasured final : public benchmark::BenchmarkReporter
{
public:
    NothingMeasured()
    {
        SetOutputStream (&said);
        SetErrorStream (&said);
    }

    bool ReportContext (const Context&) override
    {
        contextAsked = true;
        return false;
    }

    void ReportRuns (const std::vector<Run>&) override {}

    std::ostringstream said;
    bool contextAsked = false;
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
        // As Google Benchmark makes it: --benchmark_counters_tabular lays out the display only.
        WriteCheckedReporter<ConsoleReporter> reporter (ConsoleReporter::OO_None);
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

std::optional<int> refuseBeforeTheRun (BenchmarkRequest& request)
{
    // First: Google Benchmark opens the results file for the filter's probe too (below).
    if (const auto refused = request.resultsFile.value.empty() ? std::nullopt : refuseResultsFile (request))
        return refused;
    // Google Benchmark opens the results file for the probe as well: a reporter of its own keeps
    // the probe's ending out of it (a JSON reporter's closing brackets, a reader of a FIFO's first).
    NothingMeasured probe, nothingWritten;
    if (benchmark::RunSpecifiedBenchmarks (&probe, request.resultsFile.value.empty() ? nullptr : &nothingWritten) == 0)
    {
        constexpr std::string_view unreadable = "Could not compile benchmark re: ";
        const auto said = probe.said.str();
        const auto& [filter, source] = request.filter;
        if (said.rfind (unreadable, 0) != 0)
            return refuse (request,
                source + "=" + filter +
                    " selects none of the program's benchmarks (--benchmark_list_tests lists them)");
        return refuse (request,
            source + " takes a regular expression, not \"" + filter + "\" (" +
                said.substr (unreadable.size(), said.find_last_not_of (" \n") + 1 - unreadable.size()) + ")");
    }
    request.listOnly = ! probe.contextAsked;
    return std::nullopt;
}

int runSelectedBenchmarks (const BenchmarkRequest& request)
{
    bool resultsFileWhole = true;
    if (request.resultsFile.value.empty())
        benchmark::RunSpecifiedBenchmarks();
    else
        resultsFileWhole = runIntoResultsFile (request);
    std::cout.flush();
    const bool outputWhole = ! std::cout.fail();
    if (! resultsFileWhole)
        std::fprintf (stderr, "%s: the results could not be written whole to %s (--benchmark_out).\n",
            request.program.c_str(), request.resultsFile.value.c_str());
    if (! outputWhole)
        std::fprintf (
            stderr, "%s: the results could not be written whole to the standard output.\n", request.program.c_str());
    return resultsFileWhole && outputWhole ? 0 : 1;
}
} // namespace audio_quorvelin::bench
