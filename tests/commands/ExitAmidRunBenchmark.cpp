// A benchmark program whose run ends in exit() (as Google Benchmark ends one on a results file it
// cannot open) while what its set-up made is still there. Letting go of it uses a static object
// that the set-up made on first use, as JUCE makes its font names and caches: exit() destroys
// such an object before anything made before main, among them what holds the set-up's work.
// The program must end with the status given to exit(), having let go of what the set-up made
// while that object was still there.
#include "bench/support/AroundTheRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
using namespace audio_quorvelin;

/** A static object made on first use. */
struct MadeOnFirstUse
{
    ~MadeOnFirstUse() { destroyed = true; }
    static inline bool destroyed = false;
};

MadeOnFirstUse& madeOnFirstUse()
{
    static MadeOnFirstUse object;
    return object;
}

struct SetUp
{
    SetUp() { madeOnFirstUse(); }

    ~SetUp()
    {
        std::fputs (MadeOnFirstUse::destroyed ? "let go after a static object it uses was destroyed\n"
                                              : "let go while the static objects it uses were there\n",
            stderr);
    }
};

std::unique_ptr<SetUp> setUp;
const bench::AroundTheRun aroundTheRun { setUp };

void BM_EndsInExit (benchmark::State& state)
{
    for (auto _ : state)
        std::exit (3);
}
} // namespace

BENCHMARK (BM_EndsInExit);
