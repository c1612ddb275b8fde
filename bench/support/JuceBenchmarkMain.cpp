// main() for benchmark programs that need JUCE's message manager: it is created on the main
// thread before any benchmark runs, so that thread is the message thread. Programs that need no
// JUCE link BenchmarkMain.cpp instead. Both take Google Benchmark's own options only, checked
// before anything is set up.
#include "bench/support/AroundTheRun.h"
#include "bench/support/BenchmarkArguments.h"
#include "bench/support/BenchmarkRun.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace audio_quorvelin::bench
{
namespace
{
struct RunSteps
{
    std::function<bool()> before = [] { return true; };
    std::function<void()> after = [] {};
    bool declared = false;
};

// Reached from the declarations' constructors, which run before main in no set order.
RunSteps& stepsOfThisProgram()
{
    static RunSteps steps;
    return steps;
}
} // namespace

AroundTheRun::AroundTheRun (std::function<bool()> before, std::function<void()> after)
{
    auto& steps = stepsOfThisProgram();
    if (steps.declared)
    {
        std::fputs ("A benchmark program declares at most one AroundTheRun.\n", stderr);
        std::abort();
    }
    steps = { std::move (before), std::move (after), true };
}
} // namespace audio_quorvelin::bench

namespace
{
using audio_quorvelin::bench::stepsOfThisProgram;

/** Ends the run once, in this order: what the set-up made (the `after` step, when `before`
    ran), then JUCE. Reached at the end of main, and on an exit() amid the run: Google Benchmark
    ends a run by exit() itself (on a results file it cannot open, say), and what the set-up made
    would then be destroyed with the program's static objects, after JUCE's own (a SIGSEGV). */
struct RunEnding
{
    bool beforeRan = false;
    bool juceUp = false;

    void end()
    {
        if (std::exchange (beforeRan, false))
            stepsOfThisProgram().after();
        if (std::exchange (juceUp, false))
            juce::shutdownJuce_GUI();
    }
};

RunEnding runEnding;
} // namespace

int main (int argc, char** argv)
{
    // Read before JUCE starts, so that a refusal touches nothing.
    const auto read = audio_quorvelin::bench::readBenchmarkArguments (argc, argv);
    if (const auto* refused = std::get_if<int> (&read))
        return *refused;
    const auto& request = std::get<0> (read);
    juce::initialiseJuce_GUI();
    runEnding.juceUp = true;
    // A list names the benchmarks: nothing is set up for it.
    bool setUp = true;
    if (! request.listOnly)
    {
        runEnding.beforeRan = true; // what a failed `before` made goes too
        setUp = stepsOfThisProgram().before();
    }
    // exit() destroys the static objects made after this registration before it calls the
    // ending, and the others after it: registered once the set-up made what it uses (JUCE makes
    // its font names on first use, say), the ending lets go of what was made while they are there.
    std::atexit ([] { runEnding.end(); });
    const int status = setUp ? audio_quorvelin::bench::runSelectedBenchmarks (request) : 1;
    runEnding.end();
    benchmark::Shutdown();
    return status;
}
