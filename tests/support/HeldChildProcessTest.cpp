// The helper that holds another process at one point is believed only on the child's own word:
// a child that ends, or dies, before it got there is not reported held.
#include "support/HeldChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace audio_quorvelin::test
{
namespace
{
struct Child
{
    const char* name;
    std::function<char (const HeldChildProcess::Hold&)> body;
    bool held;
    std::optional<char> result;
};

TEST (HeldChildProcess, AChildIsHeldOnlyWhenItSaysSoFromWhereItIsHeld)
{
    const std::vector<Child> children {
        { "holds, then ends",
            [] (const HeldChildProcess::Hold& hold) {
                hold.here();
                return char (7);
            },
            true, char (7) },
        { "ends without holding", [] (const HeldChildProcess::Hold&) { return char (7); }, false, char (7) },
        { "dies before holding", [] (const HeldChildProcess::Hold&) -> char { std::abort(); }, false, std::nullopt },
        { "exits before holding", [] (const HeldChildProcess::Hold&) -> char { ::_exit (3); }, false, std::nullopt },
    };
    for (const auto& c : children)
    {
        SCOPED_TRACE (c.name);
        HeldChildProcess child (c.body);
        EXPECT_EQ (child.isHeld(), c.held);
        EXPECT_EQ (child.goOn(), c.result);
    }
}

} // namespace
} // namespace audio_quorvelin::test
