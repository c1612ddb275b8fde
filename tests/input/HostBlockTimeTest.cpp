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
    bool fromHost;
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
        ASSERT_TRUE (time.choose (100.0, c.previousStamp, window).fromHost);
    }

    const auto moment = time.choose (c.callSeconds, c.stamp, window);
    EXPECT_EQ (moment.fromHost, c.fromHost);
    EXPECT_NEAR (moment.seconds, c.expectedSeconds, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (Stamps, HostBlockTimeRule,
    ::testing::Values (StampCase { "no stamp: the call", 0, 100.010, 0, 100.010, false },
        // Called 4 ms (192 samples) late: the stamp says when the block was due.
        StampCase { "a late call: the stamp", 100 * second, 100.014, 100 * second + 10'000'000, 100.010, true },
        StampCase { "first stamp, early call", 0, 99.999, 100 * second + 500'000, 100.0005, true },
        StampCase { "stamp just within a period behind", 0, 100.0099, 100 * second, 100.0, true },
        StampCase { "the same stamp again", 100 * second, 100.010, 100 * second, 100.010, false },
        StampCase { "a stamp going back", 100 * second, 100.010, 100 * second - 1'000'000, 100.010, false },
        StampCase {
            "more than a period behind (a stalled call)", 0, 100.0201, 100 * second + 10'000'000, 100.0201, false },
        StampCase { "more than a period ahead", 0, 100.0, 100 * second + 10'000'001, 100.0, false },
        StampCase { "another time base (wall clock)", 0, 100.0, 1'765'000'000 * second, 100.0, false }));

TEST (HostBlockTime, AStampRefusedAsStaleDoesNotHoldBackTheNextGoodOne)
{
    HostBlockTime time;
    ASSERT_TRUE (time.choose (100.0, 100 * second, window).fromHost);
    EXPECT_FALSE (time.choose (100.010, 100 * second, window).fromHost);
    const auto next = time.choose (100.021, 100 * second + 20'000'000, window);
    EXPECT_TRUE (next.fromHost);
    EXPECT_NEAR (next.seconds, 100.020, 1.0e-9);
}

} // namespace
} // namespace audio_quorvelin::test
