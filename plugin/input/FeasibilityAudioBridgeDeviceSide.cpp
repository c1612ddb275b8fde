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
    latestHostTime.store (context.hostTimeNanoseconds, std::memory_order_relaxed);

    if (deviceTiming.drift.add (context.firstSamplePosition, context.hostTimeNanoseconds, deviceRate))
        driftPpm.store (deviceTiming.drift.drift, std::memory_order_relaxed);
}

void FeasibilityAudioBridge::followDeviceClock (std::uint64_t writePosition, int frames,
    const AudioInputBlockContext& context, double deviceRate, std::uint64_t generation,
    const DeliverySeam& seam) noexcept
{
    // The block's last frame was captured a block after its first one was stamped; without
    // a timestamp its arrival is the best measure of when it was captured.
    const bool stamped = context.hostTimeValid && context.hostTimeNanoseconds != 0 && deviceRate > 0.0;
    const auto endSeconds =
        stamped ? static_cast<double> (context.hostTimeNanoseconds) * 1.0e-9 + frames / deviceRate : hostSeconds();

    auto& lock = deviceTiming.clock;
    const auto arrival = stamped ? hostSeconds() : endSeconds;
    // A thread that delivered nothing for a while stopped (or stalled): where it stands now is
    // told by what it delivers from here on.
    const bool stopped = deviceRate > 0.0 &&
        arrival - deviceTiming.lastArrivalSeconds > ShortfallRecovery::DeviceWait::stoppedBlocks * frames / deviceRate;
    if (stamped || lock.isStarted())
    {
        // How long after its last frame was captured the block arrived: by the device's
        // own timestamp, or, without one, against where the clock's course put it.
        const auto captured = stamped ? endSeconds : lock.timeOf (static_cast<double> (writePosition));
        // Blocks that arrive together (catching up after a stall) are one late event. A device
        // whose lag the target holds stands that far behind for good: the cushion covers what it
        // comes later than that.
        const bool together = arrival - deviceTiming.lastArrivalSeconds < 0.25 * frames / deviceRate;
        if (stamped || arrival - deviceTiming.firstBlockSeconds >= latenessSettleSeconds)
        {
            const auto lag = deviceLagSeconds.load (std::memory_order_relaxed);
            deviceTiming.lateness.add (std::max (0.0, arrival - captured - lag), together, arrival);
            deviceLatenessSeconds.store (deviceTiming.lateness.recurring(), std::memory_order_relaxed);
            deviceTiming.observedFrames += static_cast<std::uint64_t> (frames);
            latenessObservedFrames.store (deviceTiming.observedFrames, std::memory_order_release);
        }
    }
    deviceTiming.lastArrivalSeconds = arrival;
    // A block's arrival is never before its capture: without timestamps it is a late-only
    // reading.
    lock.update (static_cast<std::int64_t> (writePosition), endSeconds, deviceRate,
        stamped ? FrameClockLock::Reading::scattered : FrameClockLock::Reading::lateOnly);

    // Where the device's delivery stands against its clock: the least lateness of its last few
    // blocks since it last stopped, so that a host's thread that looks once in several blocks
    // still sees each of them.
    auto& recent = deviceTiming.recentLateness;
    if (stopped)
        deviceTiming.recentKept = deviceTiming.recentNext = 0;
    const auto period = lock.getPeriod();
    const auto lateness = period > 0.0 ? (arrival - lock.timeOf (static_cast<double> (writePosition))) / period : 0.0;
    recent[(size_t) deviceTiming.recentNext] = lateness;
    deviceTiming.recentNext = (deviceTiming.recentNext + 1) % DeviceTiming::recentBlocks;
    deviceTiming.recentKept = std::min (deviceTiming.recentKept + 1, DeviceTiming::recentBlocks);
    const auto least = *std::min_element (recent.begin(), recent.begin() + deviceTiming.recentKept);

    deviceClock.publish ({ generation, lock.getAnchorPosition(), lock.getAnchorTime(), period, stamped,
                             static_cast<std::int64_t> (writePosition), arrival, least },
        [&seam]() noexcept { reach (seam, DeliveryStep::clockPublishing); });
}

int FeasibilityAudioBridge::processInputBlock (
    const float* const* channels, int channelCount, int frameCount, const AudioInputBlockContext& context) noexcept
{
    const auto start = ticksNow();
    const auto bank = pinDeviceBank();
    BankPin pin { deviceBankInUse };

    const auto generation = streamGeneration.load();
    // The token is read once: a block belongs to the stream it matched at its start.
    const bool ownStream = context.streamToken == streamToken.load();
    const auto matchedSerial = ownStream ? streamSerial.load() : 0;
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

    if (! ownStream)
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

    if (generation != deviceTiming.streamGeneration)
    {
        deviceTiming.streamGeneration = generation;
        deviceTiming.clock.reset();
        deviceTiming.drift.reset();
        deviceTiming.lateness.reset();
        deviceTiming.observedFrames = 0;
        deviceTiming.recentKept = deviceTiming.recentNext = 0;
        deviceTiming.firstBlockSeconds = hostSeconds();
    }

    const auto deviceRate = deviceSampleRate.load (std::memory_order_relaxed);
    if (context.hostTimeValid && context.hostTimeNanoseconds != 0)
        updateDrift (context, deviceRate);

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

    const auto seam = deliverySeam;
    reach (seam, DeliveryStep::accepted);
    const auto offset = static_cast<int> (write % ringFrames);
    const auto firstPart = std::min (ringFrames - offset, frameCount);

    for (int c = 0; c < channelCount; ++c)
    {
        auto* destination = ringChannel (bank, c);
        juce::FloatVectorOperations::copy (destination + offset, channels[c], firstPart);
        if (firstPart < frameCount)
            juce::FloatVectorOperations::copy (destination, channels[c] + firstPart, frameCount - firstPart);
    }

    reach (seam, DeliveryStep::ringWritten);

    lastFirstSamplePosition.store (context.firstSamplePosition, std::memory_order_relaxed);
    lastHostTimeNanoseconds.store (context.hostTimeNanoseconds, std::memory_order_relaxed);
    lastHostTimeValid.store (context.hostTimeValid, std::memory_order_relaxed);
    framesWritten.fetch_add (static_cast<std::uint64_t> (frameCount), std::memory_order_relaxed);
    target.writePosition.store (write + static_cast<std::uint64_t> (frameCount), std::memory_order_release);
    reach (seam, DeliveryStep::positionStored);
    followDeviceClock (
        write + static_cast<std::uint64_t> (frameCount), frameCount, context, deviceRate, generation, seam);
    reach (seam, DeliveryStep::published);

    return finish (1);
}

} // namespace audio_quorvelin
