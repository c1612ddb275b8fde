#include "bench/support/BenchmarkArguments.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::bench
{
namespace
{
// Values as Google Benchmark 1.7 reads them (its commandlineflags.cc), so that what it would
// take is taken here too.

/** A 32-bit whole number as its ParseInt32 reads one: strtol in base 10 over the whole text, so
    leading blanks and a sign pass, and an empty text is 0. */
std::optional<long> wholeNumberOf (const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    if (*end != '\0' || value == LONG_MAX || value == LONG_MIN || value != static_cast<std::int32_t> (value))
        return std::nullopt;
    return value;
}

/** A number as its ParseDouble reads one: strtod over the whole text. */
std::optional<double> numberOf (const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (*end != '\0')
        return std::nullopt;
    return value;
}

/** A truth value as its IsTruthyFlagValue reads one: false are 0, f, F, n, N, a lone sign that is
    neither letter nor digit, and false, no and off in any case; anything else is true, the
    empty value too (a truth option given alone). */
bool truthOf (const std::string& text)
{
    if (text.size() == 1)
        return std::isalnum (static_cast<unsigned char> (text[0])) != 0 && std::strchr ("0fFnN", text[0]) == nullptr;
    std::string lower;
    for (const char c : text)
        lower += static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return lower != "false" && lower != "no" && lower != "off";
}

/** Its <key>=<value>,... list: every comma-separated part holds exactly one "=" (an empty list
    is none). */
bool isKeyValueList (const std::string& text)
{
    if (text.empty())
        return true;
    std::istringstream parts (text + ",");
    for (std::string part; std::getline (parts, part, ',');)
        if (part.find ('=') == std::string::npos || part.find ('=') != part.rfind ('='))
            return false;
    return true;
}

bool isOneOf (const std::string& text, std::initializer_list<std::string_view> words)
{
    for (const auto word : words)
        if (text == word)
            return true;
    return false;
}

bool anyValue (const std::string&) { return true; }

bool isSecondsFromZero (const std::string& text)
{
    const auto seconds = numberOf (text);
    return seconds && std::isfinite (*seconds) && *seconds >= 0.0;
}

bool isResultsFormat (const std::string& text) { return isOneOf (text, { "console", "json", "csv" }); }

/** One of Google Benchmark's options (benchmark::Initialize's list, in its order) and the values
    this program lets it take. Not taken: what Google Benchmark refuses by printing its usage and
    ending with status 0, and what it takes but then aborts on (a negative number of repetitions,
    or one so large that room for all of them cannot be had at once), measures on for as long as
    its bound of iterations lets it (a time that is not finite), or ignores (counters this build
    cannot count). */
struct Option
{
    std::string_view name;
    bool (*accepts) (const std::string& value);
    /** What a refusal says the option takes; empty where every value is taken. */
    const char* takes;
    /** A truth option: given alone, it means true. Every other option needs "=" and a value. */
    bool truth = false;
};

const Option options[] = {
    { "benchmark_list_tests", anyValue, "", true },
    { "benchmark_filter", anyValue, "" }, // read against the benchmarks, by refuseFilter
    { "benchmark_min_time", isSecondsFromZero, "a number of seconds, 0 or more" },
    { "benchmark_min_warmup_time", isSecondsFromZero, "a number of seconds, 0 or more" },
    { "benchmark_repetitions",
        [] (const std::string& text) {
            const auto repetitions = wholeNumberOf (text);
            return repetitions && *repetitions >= 1 && *repetitions <= 1000;
        },
        "a whole number from 1 to 1000" },
    { "benchmark_enable_random_interleaving", anyValue, "", true },
    { "benchmark_report_aggregates_only", anyValue, "", true },
    { "benchmark_display_aggregates_only", anyValue, "", true },
    { "benchmark_format", isResultsFormat, "console, json or csv" },
    { "benchmark_out", anyValue, "" }, // opened by refuseResultsFile
    { "benchmark_out_format", isResultsFormat, "console, json or csv" },
    { "benchmark_color", [] (const std::string& text) { return ! text.empty(); }, "auto, true or false" },
    { "benchmark_counters_tabular", anyValue, "", true },
    // Debian's Google Benchmark is built without libpfm: it says "Performance counters not
    // supported." and measures on without them.
    { "benchmark_perf_counters", [] (const std::string& text) { return text.empty(); },
        "no counter, as this Google Benchmark is built without performance counters" },
    { "benchmark_context", isKeyValueList, "<key>=<value> pairs separated by commas" },
    { "benchmark_time_unit",
        [] (const std::string& text) {
            return isOneOf (text, { "", "ns", "us", "ms", "s" });
        },
        "ns, us, ms or s" },
    { "v", [] (const std::string& text) { return wholeNumberOf (text).has_value(); }, "a 32-bit whole number" },
};

const Option* optionNamed (std::string_view name)
{
    for (const auto& option : options)
        if (option.name == name)
            return &option;
    return nullptr;
}

/** The variable Google Benchmark reads for an option that is not given: its name in capitals
    (BENCHMARK_FORMAT for --benchmark_format). */
std::string variableOf (const Option& option)
{
    std::string variable;
    for (const char c : option.name)
        variable += static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
    return variable;
}

/** A refusal: the sentence, said, and the status to exit with. */
int refuse (const std::string& program, const std::string& sentence, int status = 2)
{
    std::fprintf (stderr, "%s: %s\n", program.c_str(), sentence.c_str());
    return status;
}

/** What a refusal of `value`, given as `source` for `option`, says. */
std::string badValue (const std::string& source, const Option& option, const std::string& value)
{
    return source + " takes " + option.takes + ", not \"" + value + "\"";
}

/** Takes in Google Benchmark's answer to the filter without measuring anything: a reporter whose
    context is refused runs no benchmark, and the number of benchmarks selected comes back. */
class NothingMeasured final : public benchmark::BenchmarkReporter
{
public:
    NothingMeasured()
    {
        SetOutputStream (&said);
        SetErrorStream (&said);
    }

    bool ReportContext (const Context&) override { return false; }
    void ReportRuns (const std::vector<Run>&) override {}

    std::ostringstream said;
};

/** A value given on the command line ("--benchmark_name") or by the environment
    ("BENCHMARK_NAME"). */
struct Given
{
    std::string value;
    std::string source;
};

/** The options given, by name. */
using GivenOptions = std::map<std::string_view, Given>;

/** The value of an option, or its default (empty) under its command-line name. */
Given valueOf (const GivenOptions& given, std::string_view name)
{
    const auto found = given.find (name);
    return found != given.end() ? found->second : Given { {}, "--" + std::string (name) };
}

/** Whether a truth option is given, and true. */
bool isOn (const GivenOptions& given, std::string_view name)
{
    return given.count (name) > 0 && truthOf (valueOf (given, name).value);
}

/** Refuses a filter that Google Benchmark cannot read as a regular expression, or that selects
    none of the program's benchmarks (it would say so and end with status 0). With BENCHMARK_OUT
    set, Google Benchmark opens that file for this as it does for the run. */
std::optional<int> refuseFilter (const std::string& program, const Given& filter)
{
    NothingMeasured probe;
    if (benchmark::RunSpecifiedBenchmarks (&probe, filter.value) > 0)
        return std::nullopt;
    constexpr std::string_view unreadable = "Could not compile benchmark re: ";
    auto said = probe.said.str();
    if (said.rfind (unreadable, 0) != 0)
        return refuse (program,
            filter.source + "=" + filter.value +
                " selects none of the program's benchmarks (--benchmark_list_tests lists them)");
    said = said.substr (unreadable.size());
    while (! said.empty() && std::isspace (static_cast<unsigned char> (said.back())))
        said.pop_back();
    return refuse (program, filter.source + " takes a regular expression, not \"" + filter.value + "\" (" + said + ")");
}

/** Refuses a results file that cannot be opened for writing, as Google Benchmark would open it
    once the run is set up (and then end at once, status 1). Leaves no file behind that was not
    there; a FIFO is left to the run, which waits for its reader. */
std::optional<int> refuseResultsFile (const std::string& program, const Given& file)
{
    const auto& path = file.value;
    if (path.empty())
        return std::nullopt;
    struct stat status
    {};
    if (::stat (path.c_str(), &status) == 0 && S_ISFIFO (status.st_mode))
        return std::nullopt;
    auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool made = descriptor >= 0;
    if (! made && errno == EEXIST)
        descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return refuse (program, file.source + " cannot write " + path + ": " + std::strerror (errno), 1);
    ::close (descriptor);
    if (made)
        ::unlink (path.c_str());
    return std::nullopt;
}

/** Reads the options in order, as benchmark::Initialize does: "--name=value", or "--name" alone
    for a truth option; then the variables of the options not given. Returns a refusal, or
    nothing with `given` filled in; `helpAsked` at --help, where benchmark::Initialize stops. */
std::optional<int> readOptions (const std::string& program, int argc, char** argv, GivenOptions& given, bool& helpAsked)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool isOption = argument.rfind ("--", 0) == 0;
        const auto equals = argument.find ('=');
        const auto name = isOption ? argument.substr (2, equals == std::string::npos ? equals : equals - 2) : "";
        if (isOption && name == "help")
        {
            helpAsked = true;
            return std::nullopt;
        }
        const auto* option = isOption ? optionNamed (name) : nullptr;
        if (option == nullptr)
            return refuse (program,
                (argument[0] == '-' ? "unknown option " : "unexpected argument ") + argument +
                    ": it takes Google Benchmark's own options only (--help lists them)");
        if (equals == std::string::npos && ! option->truth)
            return refuse (program, "--" + name + " needs a value after \"=\"");
        const Given value { equals == std::string::npos ? std::string() : argument.substr (equals + 1), "--" + name };
        if (! option->accepts (value.value))
            return refuse (program, badValue (value.source, *option, value.value));
        given[option->name] = value;
    }
    // Not V, the verbosity's variable: a name too common to refuse a program for. Google
    // Benchmark says it cannot read a value of V that is no number, and takes 0.
    for (const auto& option : options)
        if (const char* value = std::getenv (variableOf (option).c_str());
            value != nullptr && given.count (option.name) == 0 && option.name != "v")
        {
            if (! option.accepts (value))
                return refuse (program, badValue (variableOf (option), option, value));
            given[option.name] = { value, variableOf (option) };
        }
    return std::nullopt;
}
} // namespace

std::variant<BenchmarkRequest, int> readBenchmarkArguments (int& argc, char** argv)
{
    BenchmarkRequest request;
    request.program = std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1 : argv[0];
    GivenOptions given;
    bool helpAsked = false;
    if (const auto refused = readOptions (request.program, argc, argv, given, helpAsked))
        return *refused;
    if (! helpAsked)
    {
        // The results file first: Google Benchmark opens one set by BENCHMARK_OUT for the filter.
        if (const auto refused = refuseResultsFile (request.program, valueOf (given, "benchmark_out")))
            return *refused;
        if (const auto refused = refuseFilter (request.program, valueOf (given, "benchmark_filter")))
            return *refused;
    }
    request.listOnly = isOn (given, "benchmark_list_tests");
    request.resultsFile = valueOf (given, "benchmark_out").value;
    if (given.count ("benchmark_out_format") > 0)
        request.resultsFormat = valueOf (given, "benchmark_out_format").value;
    request.tabularCounters = isOn (given, "benchmark_counters_tabular");

    benchmark::Initialize (&argc, argv); // ends the program at --help, with status 0
    if (argc > 1) // every option was read above: nothing may be left
        return refuse (request.program, std::string ("unknown option ") + argv[1]);
    return request;
}
} // namespace audio_quorvelin::bench
