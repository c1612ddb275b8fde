// The headless host's own stalls excuse a latency measurement, the plug-in's lateness never
// does: periods called late after the plug-in's calls worked, waited or were preempted, with
// 10 ms periods, must put the lateness on the right side.
#include "host/LatenessBlame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace audio_quorvelin::host
{
namespace
{
/** One period: how its calls ran (ms), then how late the next period was called and how much
    of that is the host's own. */
struct Period
{
    double wallMs, cpuMs;
    bool waited;
    double nextLateMs, hostMs;
};

struct BlameCase
{
    const char* name;
    std::vector<Period> periods;
};

void PrintTo (const BlameCase& c, std::ostream* os) { *os << c.name; }

class HeadlessHostLatenessBlame : public ::testing::TestWithParam<BlameCase>
{};

TEST_P (HeadlessHostLatenessBlame, OnlyTheHostsOwnLatenessIsItsStall)
{
    constexpr double periodMs = 10.0;
    LatenessBlame blame;
    double dueMs = 0.0, calledMs = 0.0;
    int index = 0;
    for (const auto& period : GetParam().periods)
    {
        dueMs += periodMs;
        blame.callsRan (period.wallMs * 1.0e6, period.cpuMs * 1.0e6, period.waited, calledMs + period.wallMs > dueMs);
        calledMs = dueMs + period.nextLateMs;
        EXPECT_NEAR (blame.hostPartOf (period.nextLateMs * 1.0e6) * 1.0e-6, period.hostMs, 1.0e-9)
            << "period " << index++;
    }
}

INSTANTIATE_TEST_SUITE_P (Periods, HeadlessHostLatenessBlame,
    ::testing::Values (BlameCase { "on time", { { 0.3, 0.3, false, 0.1, 0.1 } } },
        BlameCase { "the thread overslept its due time", { { 0.3, 0.3, false, 15.0, 15.0 } } },
        BlameCase { "the plug-in worked past the next due time", { { 15.3, 15.3, false, 5.3, 0.0 } } },
        BlameCase { "the plug-in waited past it", { { 15.3, 0.1, false, 5.3, 5.2 }, { 15.3, 0.1, true, 10.6, 0.0 } } },
        BlameCase { "the system took the thread's CPU during the calls", { { 15.3, 0.3, false, 5.3, 5.0 } } },
        // The plug-in waits 30 ms; the late periods that follow back to back are still its.
        BlameCase { "the plug-in's lateness through the burst that follows",
            { { 30.3, 0.1, true, 20.3, 0.0 }, { 0.3, 0.3, false, 10.6, 0.0 }, { 0.3, 0.3, false, 0.9, 0.0 },
                { 0.3, 0.3, false, 0.0, 0.0 } } },
        // ... and the system takes 20 ms from the thread during the catching up.
        BlameCase { "a stall of the host while it catches up on the plug-in's lateness",
            { { 30.3, 0.1, true, 20.3, 0.0 }, { 20.3, 0.3, false, 30.6, 10.0 } } },
        BlameCase { "after a burst it slept: a new oversleep is the host's",
            { { 30.3, 0.1, true, 20.3, 0.0 }, { 0.3, 0.3, false, 10.6, 0.0 }, { 0.3, 0.3, false, 0.9, 0.0 },
                { 0.3, 0.3, false, 12.0, 12.0 } } }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

} // namespace
} // namespace audio_quorvelin::host
