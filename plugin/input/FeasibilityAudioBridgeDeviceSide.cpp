// The bridge's device side: the device IO thread writes each block into the ring.
#include "input/FeasibilityAudioBridge.h"
#include "input/FeasibilityAudioBridgeDetail.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

using namespace bridge_detail;

int FeasibilityAudioBridge::pinDeviceBank() noexcept
{
    for (;;)
    {
        const auto bank = activeBank.load();
        deviceBankInUse.store (bank);
        if (activeBank.load() == bank)
            return bank;
    }
}

void FeasibilityAudioBridge::updateDrift (const AudioInputBlockContext& context, double deviceRate) noexcept
{
    const auto hostTime = context.hostTimeNanoseconds;
    latestHostTime.store (hostTime, std::memory_order_relaxed);

    const auto anchorTime = driftAnchorHostTime.load (std::memory_order_relaxed);
    const auto anchorPosition = driftAnchorSamplePosition.load (std::memory_order_relaxed);

    if (anchorTime != 0 && context.firstSamplePosition >= anchorPosition)
    {
        // Shorter spans are dominated by callback timestamp jitter.
        if (hostTime < anchorTime || hostTime - anchorTime < 2000000000ull)
            return;

        double drift = 0.0;
        if (deviceRate > 0.0)
        {
            const auto samples = static_cast<double> (context.firstSamplePosition - anchorPosition);
            const auto seconds = static_cast<double> (hostTime - anchorTime) * 1.0e-9;
            drift = std::clamp ((samples / seconds / deviceRate - 1.0) * 1.0e6, -5000.0, 5000.0);
        }
        driftPpm.store (drift, std::memory_order_relaxed);
    }

    driftAnchorSamplePosition.store (context.firstSamplePosition, std::memory_order_relaxed);
    driftAnchorHostTime.store (hostTime, std::memory_order_relaxed);
}

int FeasibilityAudioBridge::processInputBlock (
    const float* const* channels, int channelCount, int frameCount, const AudioInputBlockContext& context) noexcept
{
    const auto start = ticksNow();
    const auto bank = pinDeviceBank();
    BankPin pin { deviceBankInUse };

    const auto matchedSerial = context.streamToken == streamToken.load() ? streamSerial.load() : 0;
    const auto sequenceAtStart = transitionSequence.load();
    producerCallbacks.fetch_add (1, std::memory_order_relaxed);

    const auto rate = context.sampleRate;

    // Every block of this stream, written or not, is timed and closes its callback.
    auto finish = [&] (int written) noexcept {
        accountWork (start, frameCount, rate, matchedSerial);
        completeProducerCallback (matchedSerial);
        return written;
    };
    auto reject = [&]() noexcept {
        countPerStream (perStream.rejectedBlocks, matchedSerial);
        return finish (0);
    };

    if (channels == nullptr || ! streamPrepared.load() || frameCount <= 0 ||
        channelCount != streamChannels.load (std::memory_order_relaxed) ||
        frameCount > deviceBufferSize.load (std::memory_order_relaxed))
    {
        return reject();
    }

    if (context.streamToken != streamToken.load())
    {
        foreignTokenBlocks.fetch_add (1, std::memory_order_relaxed);
        accountWork (start, frameCount, rate, 0);
        return 0;
    }

    for (int c = 0; c < channelCount; ++c)
    {
        if (channels[c] == nullptr)
        {
            return reject();
        }
    }

    if (context.hostTimeValid && context.hostTimeNanoseconds != 0)
        updateDrift (context, deviceSampleRate.load (std::memory_order_relaxed));

    auto& target = banks[(size_t) bank];
    const auto write = target.writePosition.load (std::memory_order_relaxed);
    const auto fill = write - target.readPosition.load (std::memory_order_acquire);

    if (fill > static_cast<std::uint64_t> (ringFrames) ||
        static_cast<std::uint64_t> (ringFrames) - fill < static_cast<std::uint64_t> (frameCount))
    {
        // Never a partial block: the host would hear a splice.
        overflowDroppedFrames.fetch_add (static_cast<std::uint64_t> (frameCount), std::memory_order_relaxed);
        const auto sequenceNow = transitionSequence.load();

        if (isEven (sequenceAtStart) && sequenceNow == sequenceAtStart)
            countPerStream (perStream.steadyOverruns, matchedSerial);
        else
            countPerStream (perStream.transitionOverruns, matchedSerial);

        configurationGeneration.fetch_add (1);
        return finish (0);
    }

    const auto offset = static_cast<int> (write % ringFrames);
    const auto firstPart = std::min (ringFrames - offset, frameCount);

    for (int c = 0; c < channelCount; ++c)
    {
        auto* destination = ringChannel (bank, c);
        juce::FloatVectorOperations::copy (destination + offset, channels[c], firstPart);
        if (firstPart < frameCount)
            juce::FloatVectorOperations::copy (destination, channels[c] + firstPart, frameCount - firstPart);
    }

    lastFirstSamplePosition.store (context.firstSamplePosition, std::memory_order_relaxed);
    lastHostTimeNanoseconds.store (context.hostTimeNanoseconds, std::memory_order_relaxed);
    lastHostTimeValid.store (context.hostTimeValid, std::memory_order_relaxed);
    framesWritten.fetch_add (static_cast<std::uint64_t> (frameCount), std::memory_order_relaxed);
    target.writePosition.store (write + static_cast<std::uint64_t> (frameCount), std::memory_order_release);

    return finish (1);
}

} // namespace audio_quorvelin
