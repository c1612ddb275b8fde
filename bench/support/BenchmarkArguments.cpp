/*
 * Checks the values of the Google Benchmark options that it would mishandle, using a table that
 * pairs each option name with what it takes and a predicate, before argv reaches
 * benchmark::Initialize. valueOf finds each value the way Google Benchmark does: the last
 * "--name=value" on the command line, or else the upper-cased environment variable.
 * readBenchmarkArguments then records the filter, results file and format, lets Google Benchmark
 * parse and reject unknown arguments, and calls refuseBeforeTheRun. It returns a refusal status or
 * the request.
 */
#include "bench/support/BenchmarkArguments.h"
#include "bench/support/BenchmarkRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace audio_quorvelin::bench
{
namespace
{
/** A value Google Benchmark reads as a number (strtod or strtol over the whole text) within the
    range; one it cannot read, it refuses itself. */
bool isNumberIn (const std::string& text, double lowest, double highest)
{
    // Text that strtod cannot consume whole passes here (*end is not '\0'), so Google Benchmark
    // refuses it itself. Otherwise the number must be finite and in range: "0" fails for
    // repetitions (1 to 1000), and "inf" fails for a time.
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    return *end != '\0' || (std::isfinite (value) && value >= lowest && value <= highest);
}

bool isFormat (const std::string& format) { return format == "console" || format == "json" || format == "csv"; }
bool isTime (const std::string& seconds) { return isNumberIn (seconds, 0.0, HUGE_VAL); }

/** The values Google Benchmark mishandles (BenchmarkArguments.h), each with what it takes. */
const struct
{
    std::string_view name;
    const char* takes;
    bool (*accepts) (const std::string& value);
} checked[] = {
    { "benchmark_format", "console, json or csv", isFormat },
    { "benchmark_out_format", "console, json or csv", isFormat },
    { "benchmark_time_unit", "ns, us, ms or s",
        [] (const std::string& unit) {
            // An empty unit is accepted.
            return unit.empty() || unit == "ns" || unit == "us" || unit == "ms" || unit == "s";
        } },
    { "benchmark_color", "auto, true or false", [] (const std::string& colour) { return ! colour.empty(); } },
    { "benchmark_repetitions", "a whole number from 1 to 1000",
        [] (const std::string& n) { return isNumberIn (n, 1, 1000); } },
    { "benchmark_min_time", "a number of seconds, 0 or more", isTime },
    { "benchmark_min_warmup_time", "a number of seconds, 0 or more", isTime },
    { "benchmark_perf_counters", "no counter, as this Google Benchmark is built without performance counters",
        [] (const std::string& counters) { return counters.empty(); } },
    { "benchmark_filter", "a regular expression of at most 4096 characters",
        [] (const std::string& filter) { return filter.size() <= 4096; } },
};

std::optional<GivenValue> valueOf (std::string_view name, int argc, char** argv)
{
    // The trailing '=' keeps "--benchmark_out" from matching "--benchmark_out_format=json".
    const auto option = "--" + std::string (name) + "=";
    std::optional<GivenValue> given;
    // Later matches overwrite earlier ones, so the last occurrence wins. The source is the option
    // without its '=', such as "--benchmark_format".
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], option.c_str(), option.size()) == 0)
            given = { argv[i] + option.size(), option.substr (0, option.size() - 1) };
    std::string variable (name);
    // benchmark_min_time becomes BENCHMARK_MIN_TIME. The variable is used only when the command
    // line gave no value.
    std::transform (variable.begin(), variable.end(), variable.begin(), [] (char c) { return std::toupper (c); });
    if (const char* value = std::getenv (variable.c_str()); ! given && value != nullptr)
        given = { value, variable };
    return given;
}
} // namespace

std::variant<BenchmarkRequest, int> readBenchmarkArguments (int& argc, char** argv)
{
    BenchmarkRequest request;
    // Only the text after the last '/' is kept, so "/build/bench/state_bench" becomes
    // "state_bench".
    request.program = std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1 : argv[0];
    // The first option whose value is refused ends the check with status 2.
    for (const auto& option : checked)
        if (const auto given = valueOf (option.name, argc, argv); given && ! option.accepts (given->value))
        {
            const auto& value = given->value;
            std::fprintf (stderr, "%s: %s takes %s, not %s\n", request.program.c_str(), given->source.c_str(),
                option.takes,
                (value.size() > 80 ? "one of " + std::to_string (value.size()) + " characters" : '"' + value + '"')
                    .c_str());
            return 2;
        }
    // When an option is absent, value_or keeps the default, including its "--benchmark_..." source
    // name.
    request.filter = valueOf ("benchmark_filter", argc, argv).value_or (request.filter);
    request.resultsFile = valueOf ("benchmark_out", argc, argv).value_or (request.resultsFile);
    request.resultsFormat = valueOf ("benchmark_out_format", argc, argv).value_or (GivenValue { "json" }).value;

    benchmark::Initialize (&argc, argv); // ends the program at --help, with status 0
    // A copy of argv, so that its first entry can point at the short program name. request
    // outlives the call that reads named.
    std::vector<char*> named (argv, argv + argc);
    named[0] = request.program.data(); // it names the program by argv[0], its path
    if (benchmark::ReportUnrecognizedArguments (argc, named.data()))
        return 2;
    // This runs only after Google Benchmark has read its options, because the probe relies on
    // them.
    if (const auto refused = refuseBeforeTheRun (request))
        return *refused;
    return request;
}
} // namespace audio_quorvelin::bench
