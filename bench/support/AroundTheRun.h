#pragma once

// The one seam of the shared benchmark main (bench/support/JuceBenchmarkMain.cpp) for a program
// whose benchmarks need something made once for the whole run: a rig, files, a loaded plug-in.

#include <functional>
#include <memory>

namespace audio_quorvelin::bench
{
/** Declared at most once per program, at file scope, as BENCHMARK declares a benchmark:

        const bench::AroundTheRun aroundTheRun { [] { ...; return true; }, [] { ... } };

    The main calls `before` once JUCE is up and the arguments are read (not for a list of the
    benchmarks, --benchmark_list_tests), and `after` once the run is over, at once when `before`
    failed, or at an exit() meanwhile, so what was made goes while JUCE is still up. A
    `before` that fails says why on the error stream and returns false: nothing runs then and the
    program exits with 1. */
class AroundTheRun
{
public:
    AroundTheRun (std::function<bool()> before, std::function<void()> after);

    /** Makes `madeForTheRun` before the run and lets it go after. */
    template <typename Made>
    explicit AroundTheRun (std::unique_ptr<Made>& madeForTheRun)
        : AroundTheRun (
              [&madeForTheRun] {
                  madeForTheRun = std::make_unique<Made>();
                  return true;
              },
              [&madeForTheRun] { madeForTheRun.reset(); })
    {}
};
} // namespace audio_quorvelin::bench
