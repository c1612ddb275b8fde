/*
 * Checks the default processInputOutputBlock of AudioInputBlockConsumer, using a consumer that
 * overrides only processInputBlock and records its channel and frame counts. Under the real-time
 * guard, the default must zero the first 8 frames of each non-null output and leave the remaining
 * samples alone. It must skip the null channel, pass the input count and frame count through, and
 * return the consumer's 42.
 */
#include "routing/AudioInputStream.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>

namespace audio_quorvelin
{
namespace
{
class CountingConsumer final : public AudioInputBlockConsumer
{
public:
    int processInputBlock (
        const float* const*, int channels, int frames, const AudioInputBlockContext&) noexcept override
    {
        lastChannels = channels;
        lastFrames = frames;
        return 42;
    }

    int lastChannels = -1;
    int lastFrames = -1;
};
} // namespace

TEST (AudioInputBlockConsumer, DefaultInputOutputClearsEveryOutputThenConsumesTheInputs)
{
    CountingConsumer consumer;
    std::array<float, 16> left {}, right {};
    left.fill (1.0f);
    right.fill (1.0f);
    float* outputs[] = { left.data(), nullptr, right.data() };
    const float in[16] {};
    const float* inputs[] = { in };

    int result = 0;
    ZQ_EXPECT_REALTIME_SAFE (result = consumer.processInputOutputBlock (inputs, 1, outputs, 3, nullptr, 8, {}));

    EXPECT_EQ (result, 42);
    EXPECT_EQ (consumer.lastChannels, 1);
    EXPECT_EQ (consumer.lastFrames, 8);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (left[(size_t) i], i < 8 ? 0.0f : 1.0f);
        EXPECT_EQ (right[(size_t) i], i < 8 ? 0.0f : 1.0f);
    }
}
} // namespace audio_quorvelin
