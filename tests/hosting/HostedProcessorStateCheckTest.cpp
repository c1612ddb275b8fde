#include "hosting/HostedPluginConfiguration.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "support/HostileHostedStates.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
/** A VST3 state as JUCE's host writes it, of exactly `bytes` bytes: its component's text
    fills what the framing leaves. */
std::string vst3StateOfExactly (std::size_t bytes)
{
    const std::string open = "<VST3PluginState><IComponent>", close = "</IComponent></VST3PluginState>";
    const auto framing = test::inVst3HostForm (open + close).size();
    return test::inVst3HostForm (open + std::string (bytes - framing, 'A') + close);
}

TEST (HostedProcessorStateCheck, AVst3StateOfTheLargestSizeAStateMayHaveIsCheckedAndPasses)
{
    // The check bounds the document inside the state by the state's own bound, so no state
    // that a configuration may hold is refused for its size; one byte more never reaches it,
    // since the configuration refuses that state first.
    constexpr auto largest = HostedPluginConfiguration::maximumProcessorStateSize;
    const auto state = vst3StateOfExactly (largest);
    ASSERT_EQ (state.size(), largest);
    EXPECT_TRUE (checkHostedProcessorState ("VST3", state).passed());
    EXPECT_FALSE (HostedPluginConfiguration::isProcessorStateSizeAllowed (largest + 1));
}

} // namespace
} // namespace audio_quorvelin
