// main() for benchmark programs that need JUCE's message manager: it is created on the main
// thread before any benchmark runs, so that thread is the message thread. Programs that need no
// JUCE link BenchmarkMain.cpp instead. Both take Google Benchmark's own options only.
#include "bench/support/AroundTheRun.h"
#include "bench/support/BenchmarkArguments.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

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

int main (int argc, char** argv)
{
    // Read before JUCE starts, so that a refusal touches nothing.
    if (const auto refused = audio_quorvelin::bench::readBenchmarkArguments (argc, argv))
        return *refused;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto& steps = audio_quorvelin::bench::stepsOfThisProgram();
    const bool setUp = steps.before();
    if (setUp)
        benchmark::RunSpecifiedBenchmarks();
    steps.after();
    benchmark::Shutdown();
    return setUp ? 0 : 1;
}
