/*
 * Runs as the input device's callback. Each block has its outputs cleared and is counted, stamped
 * with the stream token, a running sample position and the device host time, and metered per
 * active channel. While the engine is prepared and the format is unchanged, the block is handed to
 * the stream's consumer. prepare and release run on the message thread; they fill or clear the
 * stream fields and reset every counter, and prepare publishes prepared last so that the
 * callback's acquire loads see the rest. The device notifications set flags and call the
 * lifecycle, and readAndConsumeEvents takes the flags and reads the counters.
 */
#include "input/AudioInputEngine.h"

#include "foundation/ThreadRoles.h"
#include "routing/MeterReading.h"

#include <cmath>

namespace audio_quorvelin
{

void AudioInputEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
    float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext& context) noexcept
{
    // Ticks are read only when a tick rate was prepared. With none, startTicks stays 0 and the
    // overrun check at the end is skipped.
    const std::int64_t startTicks = ticksPerSecond > 0 ? juce::Time::getHighResolutionTicks() : 0;

    // The device's host time already arrives in nanoseconds; converting it again with
    // the machine timebase would scale it wrongly wherever that timebase is not 1/1.
    const bool hostTimeValid = context.hostTimeNs != nullptr;
    // Without a host time the value is 0, and hostTimeValid tells checkHostTime to skip the
    // continuity comparison.
    const std::uint64_t hostTimeNanoseconds = hostTimeValid ? *context.hostTimeNs : 0;

    // Outputs are silenced before anything else. A block the consumer never receives (not
    // prepared, format changed, no consumer) therefore leaves silence rather than stale buffer
    // contents.
    if (numOutputs > 0 && outputs != nullptr && numSamples > 0)
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);

    callbacks.fetch_add (1, std::memory_order_relaxed);

    // A negative sample count becomes zero frames, so the position never moves backwards. For
    // example, 512 frames at position 1024 stamp the block 1024 and advance the position to 1536.
    const auto frames = std::uint64_t (std::max (numSamples, 0));
    AudioInputBlockContext block;
    block.streamToken = streamToken;
    block.firstSamplePosition = std::int64_t (samplePosition.fetch_add (frames, std::memory_order_relaxed));
    block.sampleRate = sampleRate;
    block.hostTimeNanoseconds = hostTimeNanoseconds;
    block.hostTimeValid = hostTimeValid;
    block.collectedMidi = nullptr;
    block.containsInput = true;

    // Metering runs before and independently of delivery, so levels keep updating even while
    // formatChanged keeps blocks from the consumer.
    meterBlock (inputs, numInputs, numSamples);

    // Once audioDeviceAboutToStart sets formatChanged, every later block is kept from the consumer
    // until prepare clears it.
    const bool deliverable = prepared.load (std::memory_order_acquire) && ! formatChanged.load();
    if (deliverable && consumer != nullptr)
        consumer->processInputOutputBlock (
            inputs, numInputs, outputs, numOutputs, outputSourceIndices, numSamples, block);

    checkHostTime (hostTimeValid, hostTimeNanoseconds, numSamples);

    if (ticksPerSecond > 0 && numSamples >= 0 && sampleRate > 0.0)
    {
        const auto spent = juce::Time::getHighResolutionTicks() - startTicks;
        // The budget is the block's duration in ticks. For example, 512 samples at 48 kHz with 1e9
        // ticks per second allow about 10,666,666 ticks, and a slower callback counts one overrun.
        const auto budget = std::int64_t (double (ticksPerSecond) * double (numSamples) / sampleRate);
        if (spent > budget)
            overruns.fetch_add (1, std::memory_order_relaxed);
    }
}

void AudioInputEngine::meterBlock (const float* const* inputs, int numInputs, int numSamples) noexcept
{
    // Meters are published only when the device delivers exactly one buffer per prepared active
    // channel. Any other count, or an unprepared engine, counts one shape mismatch and meters
    // nothing.
    const bool shapeMatches = prepared.load (std::memory_order_acquire) && numSamples >= 0 &&
        numInputs == activeIndexCount && meters != nullptr;
    if (! shapeMatches)
    {
        shapeMismatches.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    if (numInputs == 0)
        return;

    bool usable = inputs != nullptr;
    // Buffer j carries device channel activeIndexData[j]. An index at or beyond the device's
    // channel count, or a null buffer, rejects the whole block before any meter is touched.
    for (int j = 0; usable && j < numInputs; ++j)
        usable = activeIndexData[j] < deviceInputChannelCount && inputs[j] != nullptr;
    if (! usable)
    {
        shapeMismatches.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    for (int j = 0; j < numInputs; ++j)
    {
        // Each level goes to the meter slot of its device channel index, not its position in
        // inputs.
        const auto level = measureBlockLevel (inputs[j], numSamples);
        meters->publish (activeIndexData[j], level.peak, level.rms);
    }
}

void AudioInputEngine::checkHostTime (bool hostTimeValid, std::uint64_t now, int numSamples) noexcept
{
    const auto frames = std::uint64_t (std::max (numSamples, 0));
    // Without a usable time or rate, frames keep accumulating, so the next valid time is compared
    // against all the audio elapsed since the last one.
    if (! hostTimeValid || ! (sampleRate > 0.0))
    {
        if (hasPreviousHostTime)
            framesSincePreviousHostTime += frames;
        return;
    }

    hostTimeSeen.store (true, std::memory_order_relaxed);
    if (hasPreviousHostTime)
    {
        // For example, 512 frames at 48 kHz advance the expected time by about 10,666,667 ns.
        const auto expected = previousHostTimeNanoseconds +
            std::uint64_t (std::llround (double (framesSincePreviousHostTime) * 1.0e9 / sampleRate));
        // The tolerance is two sample periods, but at least 100 µs. At 48 kHz two periods are
        // about 41,667 ns, so 100,000 ns applies.
        const auto tolerance = std::max<std::int64_t> (std::int64_t (std::ceil (2.0e9 / sampleRate)), 100000);
        const auto difference = expected > now ? expected - now : now - expected;
        if (difference > std::uint64_t (tolerance))
            timestampDiscontinuities.fetch_add (1, std::memory_order_relaxed);
    }
    // Every valid time becomes the new reference, so one jump counts once rather than on every
    // later block.
    hasPreviousHostTime = true;
    previousHostTimeNanoseconds = now;
    framesSincePreviousHostTime = frames;
}

void AudioInputEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // A start within 0.5 Hz of the prepared rate matches. A null device, an unprepared engine or
    // another rate counts a shape mismatch.
    const bool matches =
        device != nullptr && prepared.load() && std::abs (device->getCurrentSampleRate() - sampleRate) < 0.5;
    if (! matches)
        shapeMismatches.fetch_add (1);

    // A prepared stream whose device comes back at another format: the consumer would
    // take the new blocks at the old rate (or refuse their size), so they stop here.
    const bool restartedElsewhere =
        device != nullptr && prepared.load() && (! matches || device->getCurrentBufferSizeSamples() != bufferSize);
    // exchange lets only the first format change begin a transition; later starts leave
    // formatChanged set and do not call the lifecycle again.
    if (restartedElsewhere && ! formatChanged.exchange (true) && lifecycle != nullptr)
        lifecycle->beginStreamTransition();
}

void AudioInputEngine::audioDeviceStopped()
{
    // The lifecycle hears of the stop only for a prepared stream, while the flag is set either way
    // for the next poll.
    if (prepared.load() && lifecycle != nullptr)
        lifecycle->beginStreamTransition();
    streamStopped.store (true);
}

void AudioInputEngine::audioDeviceError (const juce::String&)
{
    if (prepared.load() && lifecycle != nullptr)
        lifecycle->beginStreamTransition();
    deviceError.store (true);
}

void AudioInputEngine::publishDeviceUnavailableFromBackend (bool confirmedInputLoss)
{
    if (prepared.load())
    {
        if (confirmedInputLoss)
        {
            if (lifecycle != nullptr)
                lifecycle->confirmProducerDeviceLoss (streamToken);
        }
        else if (lifecycle != nullptr)
        {
            lifecycle->beginStreamTransition();
        }
    }
    deviceError.store (true);
}

void AudioInputEngine::prepare (const AudioInputStreamPreparation& preparation)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // prepared is cleared first and stored true last with release ordering, so a callback that
    // sees it true also sees every field below.
    prepared.store (false);
    activeIndices = preparation.activeChannelIndices;
    activeIndexData = activeIndices.data();
    activeIndexCount = int (activeIndices.size());
    deviceInputChannelCount = preparation.deviceInputChannelCount;
    bufferSize = preparation.bufferSize;
    sampleRate = preparation.sampleRate;
    streamToken = preparation.streamToken;
    ticksPerSecond = preparation.ticksPerSecond;
    meterState = preparation.meters;
    meters = meterState.get();
    consumer = preparation.consumer;
    lifecycle = preparation.lifecycle;

    streamStopped.store (false);
    deviceError.store (false);
    formatChanged.store (false);
    hostTimeSeen.store (false);
    callbacks.store (0);
    samplePosition.store (0);
    overruns.store (0);
    timestampDiscontinuities.store (0);
    shapeMismatches.store (0);
    hasPreviousHostTime = false;
    previousHostTimeNanoseconds = 0;
    framesSincePreviousHostTime = 0;

    prepared.store (true, std::memory_order_release);
}

void AudioInputEngine::release()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // prepared is cleared before the pointers are dropped, and meterState is reset only after
    // meters no longer points into it.
    prepared.store (false);
    meters = nullptr;
    consumer = nullptr;
    lifecycle = nullptr;
    activeIndices.clear();
    activeIndexData = nullptr;
    activeIndexCount = 0;
    deviceInputChannelCount = 0;
    bufferSize = 0;
    sampleRate = 0.0;
    streamToken = 0;
    ticksPerSecond = 0;
    meterState.reset();
}

AudioInputEngineEvents AudioInputEngine::readAndConsumeEvents()
{
    AudioInputEngineEvents events;
    // The stop and error flags are taken and cleared, while formatChanged is only read and stays
    // set until the next prepare.
    events.streamStopped = streamStopped.exchange (false);
    events.deviceError = deviceError.exchange (false);
    events.formatChanged = formatChanged.load();
    auto& r = events.realtime;
    r.timingChecksActive = ticksPerSecond > 0 && sampleRate > 0.0;
    r.hostTimeSeen = hostTimeSeen.load();
    r.callbackCount = callbacks.load();
    // This counts every callback's frames, whether or not the block reached the consumer.
    r.framesDelivered = samplePosition.load();
    r.overrunCount = overruns.load();
    r.timestampDiscontinuityCount = timestampDiscontinuities.load();
    r.shapeMismatchCount = shapeMismatches.load();
    r.bufferSize = bufferSize;
    return events;
}

} // namespace audio_quorvelin
