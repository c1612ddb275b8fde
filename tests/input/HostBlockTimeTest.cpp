#include "input/HostBlockTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace audio_quorvelin::test
{
namespace
{
// A 48 kHz host with 480-sample blocks: its period, the window a stamp must fall in, is 10 ms.
constexpr double window = 0.010;
constexpr std::uint64_t second = 1'000'000'000ull;

struct StampCase
{
    const char* name;
    std::uint64_t previousStamp; // taken on the block before (called at 100 s); 0: none
    double callSeconds;
    std::uint64_t stamp;
    double expectedSeconds;
    HostBlockTime::Source source;
};

void PrintTo (const StampCase& c, std::ostream* os) { *os << c.name; }

class HostBlockTimeRule : public ::testing::TestWithParam<StampCase>
{};

TEST_P (HostBlockTimeRule, TakesTheHostsStampOnlyWhereItFitsTheCall)
{
    const auto& c = GetParam();
    HostBlockTime time;
    if (c.previousStamp != 0)
    {
        ASSERT_EQ (time.choose (100.0, c.previousStamp, window).source, HostBlockTime::Source::hostStamp);
    }

    const auto moment = time.choose (c.callSeconds, c.stamp, window);
    EXPECT_EQ (moment.source, c.source);
    EXPECT_NEAR (moment.seconds, c.expectedSeconds, 1.0e-9);
}

using Source = HostBlockTime::Source;

INSTANTIATE_TEST_SUITE_P (Stamps, HostBlockTimeRule,
    ::testing::Values (StampCase { "no stamp: the call", 0, 100.010, 0, 100.010, Source::call },
        // Called 4 ms (192 samples) late: the stamp says when the block was due.
        StampCase {
            "a late call: the stamp", 100 * second, 100.014, 100 * second + 10'000'000, 100.010, Source::hostStamp },
        StampCase { "first stamp, early call", 0, 99.999, 100 * second + 500'000, 100.0005, Source::hostStamp },
        StampCase { "stamp just within a period behind", 0, 100.0099, 100 * second, 100.0, Source::hostStamp },
        // Stamps that do not move on, near the call: timed by the call, but marked stale, as
        // that call is no reading of the host's time line.
        StampCase { "the same stamp again", 100 * second, 100.005, 100 * second, 100.005, Source::staleStamp },
        // A 1-frame block stamped 100 us late, then the next one stamped exactly.
        StampCase { "a jittered stamp just behind the last", 100 * second + 100'000, 100.001, 100 * second + 20'833,
            100.001, Source::staleStamp },
        StampCase { "a stamp going back beyond the window", 100 * second, 100.010, 100 * second - 1'000'000, 100.010,
            Source::call },
        StampCase { "more than a period behind (a stalled call)", 0, 100.0201, 100 * second + 10'000'000, 100.0201,
            Source::call },
        StampCase { "more than a period ahead", 0, 100.0, 100 * second + 10'000'001, 100.0, Source::call },
        StampCase { "another time base (wall clock)", 0, 100.0, 1'765'000'000 * second, 100.0, Source::call }));

TEST (HostBlockTime, AStampRefusedAsStaleDoesNotHoldBackTheNextGoodOne)
{
    HostBlockTime time;
    ASSERT_EQ (time.choose (100.0, 100 * second, window).source, Source::hostStamp);
    EXPECT_EQ (time.choose (100.009, 100 * second, window).source, Source::staleStamp);
    const auto next = time.choose (100.021, 100 * second + 20'000'000, window);
    EXPECT_EQ (next.source, Source::hostStamp);
    EXPECT_NEAR (next.seconds, 100.020, 1.0e-9);
}

} // namespace
} // namespace audio_quorvelin::test
