/*
 * Bridges a device input stream into the host's processing blocks. It keeps the per-stream state
 * that the device side and the host side share: a ring split into banks, a resampling kernel for
 * each bank, and atomic counters that tell steady-state events apart from those that happen during
 * a transition. Message-thread calls (prepareForStream, releaseFromStream, prepareHost,
 * releaseHost) open a transition by making transitionSequence odd. configureStream moves the
 * stream onto the next bank, makes streamSerial odd again and ends the transition. The realtime
 * callbacks record producer progress and underrun provenance in one packed word that
 * confirmProducerDeviceLoss can settle. getDiagnostics reads the counters back one at a time with
 * relaxed loads, so the fields are not one consistent snapshot.
 */
#include "input/FeasibilityAudioBridge.h"
#include "foundation/ThreadRoles.h"
#include "input/FeasibilityAudioBridgeDetail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace audio_quorvelin
{

using namespace bridge_detail;

namespace
{
// Per-stream count words keep the low 32 bits of the stream serial in their high half and the
// count in their low half, so this mask picks out either half.
constexpr std::uint64_t lowHalf = 0xFFFFFFFFull;

// Producer progress word: completed callbacks in bits 24-63, the loss-confirmed flag
// in bit 23, underruns awaiting their provenance in bits 0-22.
constexpr std::uint64_t callbackUnit = 1ull << 24;
constexpr std::uint64_t lossFlag = 1ull << 23;
// Every bit below the loss flag is set here, so a pending count equal to the mask is full and
// cannot be raised further.
constexpr std::uint64_t pendingMask = lossFlag - 1;

} // namespace

// The returned source ignores its context argument and reads std::chrono::steady_clock in
// nanoseconds. The constructor falls back to it when a caller's source has no function.
FeasibilityAudioBridge::HostTimeSource FeasibilityAudioBridge::monotonicClock() noexcept
{
    HostTimeSource source;
    source.now = [] (void*) noexcept {
        return static_cast<std::uint64_t> (
            std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    return source;
}

FeasibilityAudioBridge::FeasibilityAudioBridge()
    : FeasibilityAudioBridge (monotonicClock())
{}

// All buffers are sized here for the largest case (bankCount banks of maxChannels channels of
// ringFrames floats), so configuring a stream later does not allocate.
FeasibilityAudioBridge::FeasibilityAudioBridge (HostTimeSource source)
    : ring (static_cast<std::size_t> (bankCount) * maxChannels * ringFrames * sizeof (float))
    , window (static_cast<std::size_t> (windowDoubles) * sizeof (double))
    , crossFadeRuns (static_cast<std::size_t> (maxChannels) * crossFadeRunFrames * sizeof (float))
    , interpolate (bridge_detail::selectInterpolator())
    , ticksPerSecond (juce::Time::getHighResolutionTicksPerSecond())
    , timeSource (source.now != nullptr ? source : monotonicClock())
{}

FeasibilityAudioBridge::~FeasibilityAudioBridge() = default;

//==============================================================================
std::uint64_t FeasibilityAudioBridge::beginTransition() noexcept
{
    // Setting the low bit and then adding two always gives an odd value above any earlier one.
    // From 4 it gives 7, and from 7 (a transition already open) it gives 9. Odd means a transition
    // is in progress.
    auto v = transitionSequence.load();
    while (! transitionSequence.compare_exchange_weak (v, (v | 1u) + 2u)) {}
    return (v | 1u) + 2u;
}

void FeasibilityAudioBridge::endTransition (std::uint64_t name) noexcept
{
    // The low bit is cleared only if no later transition began since this one. Ending name 7
    // stores 6, but if another beginTransition has moved the sequence to 9, it stays odd until 9
    // is ended.
    auto expected = name;
    transitionSequence.compare_exchange_strong (expected, name & ~std::uint64_t { 1 });
}

// An even serial means a stream is being configured, so nothing is counted. A word started for
// another stream is left alone, and a full count saturates rather than wrapping into the serial
// half. Returns whether the count was raised.
bool bridge_detail::PerStreamCount::increment (std::atomic<std::uint64_t>& word, std::uint64_t serial) noexcept
{
    if (isEven (serial))
        return false;

    auto current = word.load();
    for (;;)
    {
        if ((current >> 32) != (serial & lowHalf) || (current & lowHalf) == lowHalf)
            return false;

        if (word.compare_exchange_weak (current, current + 1))
            return true;
    }
}

std::uint64_t bridge_detail::PerStreamCount::read (
    const std::atomic<std::uint64_t>& word, std::uint64_t serial) noexcept
{
    const auto value = word.load (std::memory_order_relaxed);
    // A word that belongs to an earlier stream reads as zero, so diagnostics never show a previous
    // stream's counts under the current serial.
    if (isEven (serial) || (value >> 32) != (serial & lowHalf))
        return 0;
    return value & lowHalf;
}

//==============================================================================
void FeasibilityAudioBridge::advanceProducerProgress() noexcept
{
    // A new stream starts with no pending underruns and no confirmed loss, and one more callback
    // unit, so a snapshot taken under the old stream no longer matches.
    auto current = producerProgress.load();
    while (! producerProgress.compare_exchange_weak (current, (current & ~(lossFlag | pendingMask)) + callbackUnit)) {}
}

void FeasibilityAudioBridge::completeProducerCallback (std::uint64_t matchedSerial) noexcept
{
    auto current = producerProgress.load();
    for (;;)
    {
        // Once the loss is confirmed, progress is frozen, so later underruns keep being attributed
        // to the loss until configureStream advances the word again.
        if (isEven (matchedSerial) || matchedSerial != streamSerial.load() || (current & lossFlag) != 0)
            return;

        if (producerProgress.compare_exchange_weak (current, (current & ~(lossFlag | pendingMask)) + callbackUnit))
            return;
    }
}

// The producer's callback count is captured first. A pending underrun is recorded only while that
// count is unchanged, so an underrun that a completed callback has already followed is not left
// waiting for a loss to claim it.
void FeasibilityAudioBridge::recordSteadyUnderrunProvenance (std::uint64_t serial) noexcept
{
    const auto observed = producerProgress.load();
    auto current = observed;

    for (;;)
    {
        if (serial != streamSerial.load())
            return;

        if ((current & lossFlag) != 0)
        {
            // The device is already known to be gone: this underrun belongs to the loss.
            if (countPerStream (perStream.transitionUnderruns, serial))
            {
                // The steady count is lowered only while it is non-zero and still belongs to this
                // stream, so moving one underrun to the transition count can never wrap it below
                // zero.
                auto steady = perStream.steadyUnderruns.load();
                while ((steady >> 32) == (serial & lowHalf) && (steady & lowHalf) > 0 &&
                    ! perStream.steadyUnderruns.compare_exchange_weak (steady, steady - 1))
                {}
            }
            return;
        }

        // Shifting by 24 drops the loss flag as well as the pending bits, so only the callback
        // count is compared.
        if ((current >> 24) != (observed >> 24) || (current & pendingMask) == pendingMask)
            return; // the producer ran since, or the pending count is full

        if (producerProgress.compare_exchange_weak (current, current + 1))
            return;
    }
}

//==============================================================================
void FeasibilityAudioBridge::accountWork (
    std::int64_t startTicks, int frames, double rate, std::uint64_t serial) noexcept
{
    // A tick count that went backwards counts as zero work. The budget is the block's duration in
    // ticks: at 1,000,000 ticks a second, 480 frames at 48000 Hz give 10000 ticks.
    const auto elapsed = static_cast<std::uint64_t> (std::max<std::int64_t> (0, ticksNow() - startTicks));
    std::uint64_t budget = 0;

    if (frames > 0 && rate > 0.0 && ticksPerSecond > 0)
        budget = static_cast<std::uint64_t> (std::floor (static_cast<double> (ticksPerSecond) * frames / rate));

    workTicks.fetch_add (elapsed, std::memory_order_relaxed);
    budgetTicks.fetch_add (budget, std::memory_order_relaxed);

    auto peak = peakWorkTicks.load (std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once the stored peak is at least this
    // callback's work.
    while (elapsed > peak && ! peakWorkTicks.compare_exchange_weak (peak, elapsed)) {}

    if (budget > 0)
    {
        // The load is rounded up to whole percent and capped at 100, giving 101 buckets. With a
        // budget of 10000, 2500 ticks fall in bucket 25 and 2501 ticks in bucket 26. Bucket 0
        // holds only callbacks with no measured work.
        const auto bucket = std::min<std::uint64_t> (100, (100 * elapsed + budget - 1) / budget);
        loadHistogram[(size_t) bucket].fetch_add (1, std::memory_order_relaxed);

        // A callback that takes its whole budget or more counts as overloaded for the current
        // stream.
        if (elapsed >= budget)
            countPerStream (perStream.overloadedCallbacks, serial);
    }
}

//==============================================================================
FeasibilityAudioBridge::StreamPlan FeasibilityAudioBridge::planStream (double deviceRate, int bufferSize) const noexcept
{
    StreamPlan plan;
    const auto hostRate = hostSampleRate.load (std::memory_order_relaxed);
    const auto maxBlock = hostMaxBlock.load (std::memory_order_relaxed);

    // The margin is 2 ms of device frames: 96 at 48000 Hz. Anything under 2 becomes 1, and the
    // margin is capped at 16384.
    plan.margin = ceilToInt (0.002 * deviceRate);
    plan.margin = plan.margin < 2 ? 1 : std::min (plan.margin, 16384);

    // A host block of 512 frames at 44100 Hz spans ceil(557.3) = 558 frames at 48000 Hz. With a
    // 256-frame device buffer and a 96-frame margin, the cap is min(32 * 558 + 96 + 48,
    // maxBacklogCap) = min(18000, maxBacklogCap).
    const auto hostBlockInDeviceFrames = ceilToInt (maxBlock * deviceRate / hostRate);
    plan.backlogCap = std::min (32 * std::max (bufferSize, hostBlockInDeviceFrames) + plan.margin + 48, maxBacklogCap);

    // The fill a full host block needs before rendering starts. The host checks it once
    // per block, and between two checks a whole host block's span of device frames may
    // arrive (plus one device block, which arrives whole); backlog recovery empties the
    // ring above the cap. So the stream is kept only when the highest fill priming can
    // meet, with the margin for callback jitter, stays under the cap: otherwise the ring
    // would be emptied before priming completes, every block, for ever.
    const auto taps = FeasibilityBandlimitedKernel::tapsForRatio (deviceRate / hostRate);
    plan.primingRequirement =
        primingFrames (maxBlock, deviceRate, hostRate, taps, plan.margin, bufferSize, latencyBufferFactor);
    // Priming has not yet completed at one frame below its requirement. From there, a whole host
    // block's span and a whole device block may arrive before the next check, and the margin
    // covers jitter on top.
    plan.fits = plan.primingRequirement - 1 + hostBlockInDeviceFrames + bufferSize + plan.margin <= plan.backlogCap;
    return plan;
}

AudioInputStreamAcceptance FeasibilityAudioBridge::prepareForStream (const AudioInputStreamFacts& facts)
{
    // The transition is opened before anything is checked, so the realtime side treats its blocks
    // as transition blocks while the facts are judged.
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto name = beginTransition();
    pendingHostCompletion.store (0);
    streamPrepared.store (false);
    latenciesPlayed.forget();

    const auto n = static_cast<int> (facts.activeChannelIndices.size());
    bool consistent = n >= 1 && n <= maxChannels && facts.activeChannelMask.countNumberOfSetBits() == n;

    if (consistent)
    {
        // The indices must be the mask's set bits in ascending order, each below the device's
        // channel count. With mask bits {1,3}, the indices {1,3} pass and {3,1} fail at once. The
        // count check above rules out extra bits.
        int bit = facts.activeChannelMask.findNextSetBit (0);
        for (const auto index : facts.activeChannelIndices)
        {
            if (index != bit || index >= facts.deviceInputChannelCount || ! facts.activeChannelMask[index])
            {
                consistent = false;
                break;
            }
            bit = facts.activeChannelMask.findNextSetBit (bit + 1);
        }
    }

    const auto rate = facts.sampleRate;

    // The host rate is tested as not greater than zero, so a NaN rate is rejected too.
    if (! hostPrepared.load() || facts.deviceInputChannelCount <= 0 || ! consistent || facts.bufferSize < 1 ||
        facts.bufferSize > maxDeviceBuffer || ! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 ||
        facts.streamToken == 0 || ! (hostSampleRate.load() > 0.0))
        return AudioInputStreamAcceptance::rejected;

    if (! planStream (rate, facts.bufferSize).fits)
        return AudioInputStreamAcceptance::rejected;

    return configureStream (rate, n, facts.bufferSize, facts.streamToken, name);
}

// Spins with yields until neither realtime thread holds the bank; it relies on each hold lasting
// only one block.
void FeasibilityAudioBridge::waitUntilBankUnused (int bank) const noexcept
{
    // A realtime thread holds a bank only for the length of one block.
    while (deviceBankInUse.load() == bank || hostBankInUse.load() == bank)
        std::this_thread::yield();
}

// While the bank is rewritten, the serial is even, so per-stream counts and producer completions
// are refused. The per-stream words are restarted for the odd serial the stream will get.
// activeBank changes only after every fact and the kernel are in place, and the serial becomes odd
// just before the transition ends. From serial 5 it goes to 6 and then 7; from 6 it goes to 8 and
// then 9.
AudioInputStreamAcceptance FeasibilityAudioBridge::configureStream (
    double deviceRate, int channels, int bufferSize, std::uint64_t token, std::uint64_t transitionName)
{
    const auto plan = planStream (deviceRate, bufferSize);

    const auto evenSerial = streamSerial.load() & ~std::uint64_t { 1 };
    streamSerial.store (evenSerial + 2);
    const auto perStreamStart = bridge_detail::PerStreamCount::start (evenSerial + 3);
    for (auto* word : { &perStream.steadyUnderruns, &perStream.transitionUnderruns, &perStream.steadyOverruns,
             &perStream.transitionOverruns, &perStream.rejectedBlocks, &perStream.overloadedCallbacks })
        word->store (perStreamStart);
    advanceProducerProgress();

    // The next bank in turn is used, never the active one, so a block still reading the old bank
    // is not disturbed; only the new bank is waited on.
    const auto newBank = (activeBank.load() + 1) % bankCount;
    waitUntilBankUnused (newBank);

    banks[(size_t) newBank].writePosition.store (0);
    banks[(size_t) newBank].readPosition.store (0);
    deviceSampleRate.store (deviceRate, std::memory_order_relaxed);
    streamChannels.store (channels, std::memory_order_relaxed);
    deviceBufferSize.store (bufferSize, std::memory_order_relaxed);
    marginFrames.store (plan.margin, std::memory_order_relaxed);
    backlogCap.store (plan.backlogCap, std::memory_order_relaxed);

    auto& kernel = kernels[(size_t) newBank];
    // The kernel for the new bank is configured for the device-to-host ratio before that bank
    // becomes active.
    kernel.configure (deviceRate / hostSampleRate.load());
    activeKernelTaps.store (kernel.getTaps(), std::memory_order_relaxed);
    activeKernelLookahead.store (kernel.getLookahead(), std::memory_order_relaxed);
    activeKernelKind.store (kernel.getKind(), std::memory_order_relaxed);

    driftAnchorSamplePosition.store (0, std::memory_order_relaxed);
    driftAnchorHostTime.store (0, std::memory_order_relaxed);
    latestHostTime.store (0, std::memory_order_relaxed);
    driftPpm.store (0.0, std::memory_order_relaxed);
    learnedTargetFrames.store (0.0, std::memory_order_relaxed);
    deviceLatenessSeconds.store (0.0, std::memory_order_relaxed);
    latenessObservedFrames.store (0, std::memory_order_relaxed);
    streamToken.store (token);
    activeBank.store (newBank);

    streamGeneration.fetch_add (1);
    configurationGeneration.fetch_add (1);
    streamPrepares.fetch_add (1);
    streamSerial.store (evenSerial + 3);
    endTransition (transitionName);
    streamPrepared.store (true);
    // Recomputed after the stream is marked prepared, so the new margin and kernel lookahead are
    // included.
    recomputeReportedLatency();
    return AudioInputStreamAcceptance::accepted;
}

void FeasibilityAudioBridge::recomputeReportedLatency() noexcept
{
    const auto deviceRate = deviceSampleRate.load (std::memory_order_relaxed);
    const auto hostRate = hostSampleRate.load (std::memory_order_relaxed);

    // Without both rates the previously reported latency is left as it was.
    if (! (deviceRate > 0.0 && hostRate > 0.0))
        return;

    // A host stamps its own input at the end of a block: the block's last sample is "now"
    // when the block is processed. Under that convention the delay of a sound through the
    // bridge is the device's input latency, the margin, the kernel's lookahead and the
    // buffered part of a device block, plus on average half a device block: the clock
    // holds the fill as it stands at the host block's moment, and the newest delivered
    // frame is on average half a device block older than that moment. What the host side
    // learned to hold beyond the prepared target (a longer burst of host blocks, a larger
    // cushion) delays it by as much.
    const auto deviceFrames = deviceInputLatency.load() + marginFrames.load (std::memory_order_relaxed) +
        learnedTargetFrames.load (std::memory_order_relaxed) + activeKernelLookahead.load (std::memory_order_relaxed) +
        deviceBufferSize.load (std::memory_order_relaxed) * (latencyBufferFactor + halfDeviceBlock);
    // The sum is in device frames and is converted to host frames, rounding up. For example, 100
    // device frames at 48000 Hz become ceil(91.875) = 92 at 44100 Hz.
    reportedLatency.store (ceilToInt (deviceFrames * hostRate / deviceRate));
}

// Opens a transition without keeping its name, so it stays open until a later end of the current
// sequence.
void FeasibilityAudioBridge::beginStreamTransition()
{
    beginTransition();
    pendingHostCompletion.store (0);
}

// This only acts for the current stream's token while a stream is configured, and it sets the loss
// flag at most once. The pending underruns read in the same exchange are then moved from the
// steady count to the transition count.
void FeasibilityAudioBridge::confirmProducerDeviceLoss (std::uint64_t token)
{
    const auto serial = streamSerial.load();
    if (token == 0 || token != streamToken.load() || isEven (serial))
        return;

    beginTransition();
    pendingHostCompletion.store (0);

    auto current = producerProgress.load();
    for (;;)
    {
        if (token != streamToken.load() || serial != streamSerial.load() || (current & lossFlag) != 0)
            return;

        // A successful exchange leaves current holding the word as it was before the flag was set,
        // so its pending bits are the ones counted below.
        if (producerProgress.compare_exchange_weak (current, current | lossFlag))
            break;
    }

    // Underruns the host counted as steady since the producer's last callback were the
    // device dying, not the clock: move them to the transition count.
    const auto pending = current & pendingMask;
    if (pending == 0)
        return;

    std::uint64_t moved = 0;
    auto transition = perStream.transitionUnderruns.load();
    for (;;)
    {
        if ((transition >> 32) != (serial & lowHalf))
            return;
        // The move is capped at the room left in the transition count, so that count saturates
        // instead of spilling into its serial half.
        moved = std::min (pending, lowHalf - (transition & lowHalf));
        if (perStream.transitionUnderruns.compare_exchange_weak (transition, transition + moved))
            break;
    }

    auto steady = perStream.steadyUnderruns.load();
    // The steady count is lowered by the same amount, and only if it still belongs to this stream
    // and holds at least that many.
    while ((steady >> 32) == (serial & lowHalf) && (steady & lowHalf) >= moved &&
        ! perStream.steadyUnderruns.compare_exchange_weak (steady, steady - moved))
    {}
}

// The transition is left open and the serial is kept. Bumping both generations lets observers see
// that the stream's configuration is gone.
void FeasibilityAudioBridge::releaseFromStream()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    beginTransition();
    pendingHostCompletion.store (0);
    streamPrepared.store (false);
    latenciesPlayed.forget();
    deviceInputLatency.store (0);
    reportedLatency.store (0);
    streamGeneration.fetch_add (1);
    configurationGeneration.fetch_add (1);
}

AudioInputBlockConsumer* FeasibilityAudioBridge::getRealtimeInputConsumer()
{
    // The bridge serves as its own consumer only while a stream is prepared.
    return streamPrepared.load() ? this : nullptr;
}

void FeasibilityAudioBridge::setDeviceInputLatencySamples (int samples)
{
    // Negative latencies are stored as zero before the reported latency is recomputed.
    deviceInputLatency.store (std::max (samples, 0));
    recomputeReportedLatency();
}

//==============================================================================
bool FeasibilityAudioBridge::prepareHost (double rate, int maximumBlockSize, int channelCount)
{
    // Out-of-range host facts open a transition and mark the host unprepared, so the realtime side
    // stops treating later blocks as steady.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 || maximumBlockSize < 1 ||
        maximumBlockSize > maxHostBlock || channelCount < 1 || channelCount > maxChannels)
    {
        beginTransition();
        pendingHostCompletion.store (0);
        hostPrepared.store (false);
        return false;
    }

    // Only a change of rate or maximum block changes the kernel, the cap and the latency; a change
    // in channel count is just stored.
    const bool hostFactsChange = rate != hostSampleRate.load() || maximumBlockSize != hostMaxBlock.load();
    hostSampleRate.store (rate, std::memory_order_relaxed);
    hostMaxBlock.store (maximumBlockSize, std::memory_order_relaxed);
    hostChannels.store (channelCount, std::memory_order_relaxed);

    // The kernel, the backlog cap and the latency all follow from the host's rate and
    // block: a prepared stream is configured again for the new host, on the spare bank,
    // or left unprepared when the new host block can no longer be primed under the cap.
    if (hostFactsChange && streamPrepared.load())
    {
        const auto name = beginTransition();
        pendingHostCompletion.store (0);
        streamPrepared.store (false);

        const auto deviceRate = deviceSampleRate.load (std::memory_order_relaxed);
        const auto bufferSize = deviceBufferSize.load (std::memory_order_relaxed);

        if (planStream (deviceRate, bufferSize).fits)
        {
            // The transition name opened above is passed on, so configureStream ends this same
            // transition once the new bank is live.
            configureStream (
                deviceRate, streamChannels.load (std::memory_order_relaxed), bufferSize, streamToken.load(), name);
        }
        else
        {
            // The stream ends here, as if released: the device side's blocks are refused,
            // the host resyncs to silence, and the acquisition controller sees an
            // unprepared stream and closes the device with its reason.
            reportedLatency.store (0);
            deviceInputLatency.store (0);
            hostRefusedStreams.fetch_add (1);
            streamGeneration.fetch_add (1);
        }
    }

    const bool prepared = streamPrepared.load();
    const auto sequence = transitionSequence.load();
    // A prepared stream is left with an open transition for the host's first block to complete,
    // unless the one releaseHost opened is still the current open one.
    if (prepared && (isEven (sequence) || sequence != releaseHostTransition.load()))
        beginTransition();

    configurationGeneration.fetch_add (1);
    const auto now = transitionSequence.load();
    // The host side completes only an odd sequence; 0 means there is nothing pending.
    pendingHostCompletion.store (prepared && ! isEven (now) ? now : 0);
    outputRestart.store (true); // the host's output stopped while it prepared
    hostPrepared.store (true);
    return true;
}

void FeasibilityAudioBridge::releaseHost()
{
    // The name is kept so that a following prepareHost can complete that same transition instead
    // of opening another.
    releaseHostTransition.store (beginTransition());
    pendingHostCompletion.store (0);
    hostPrepared.store (false);
    configurationGeneration.fetch_add (1);
}

int FeasibilityAudioBridge::getReportedLatencySamples() const
{
    // An unprepared stream reports no latency, whatever value is still stored.
    return streamPrepared.load() ? reportedLatency.load() : 0;
}

int FeasibilityAudioBridge::takeLatencyToReport()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! streamPrepared.load())
        return 0;
    // The current host time and the latency as reported now are handed to latenciesPlayed.
    return latenciesPlayed.toReport (hostSeconds(), getReportedLatencySamples());
}

void FeasibilityAudioBridge::forgetLatenciesPlayed()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    latenciesPlayed.forget();
}

bool FeasibilityAudioBridge::lastHostBlockContainedInput() const
{
    return lastBlockContainedInput.load (std::memory_order_relaxed);
}

bool FeasibilityAudioBridge::lastHostBlockFellShort() const
{
    return lastBlockFellShort.load (std::memory_order_relaxed);
}

bool FeasibilityAudioBridge::lastHostBlockStartedInGap() const
{
    return lastBlockStartedInGap.load (std::memory_order_relaxed);
}

void FeasibilityAudioBridge::restartOutputFromSilence() noexcept
{
    outputRestart.store (true, std::memory_order_relaxed);
}

//==============================================================================
FeasibilityAudioBridgeDiagnostics FeasibilityAudioBridge::getDiagnostics() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    FeasibilityAudioBridgeDiagnostics d;
    const auto serial = streamSerial.load();

    d.framesWritten = framesWritten.load (relaxed);
    d.framesConsumed = framesConsumed.load (relaxed);
    d.producerCallbacks = producerCallbacks.load (relaxed);
    d.hostBlocks = hostBlocks.load (relaxed);
    d.primingBlocks = primingBlocks.load (relaxed);
    d.steadyUnderruns = bridge_detail::PerStreamCount::read (perStream.steadyUnderruns, serial);
    d.transitionUnderruns = bridge_detail::PerStreamCount::read (perStream.transitionUnderruns, serial);
    d.steadyOverruns = bridge_detail::PerStreamCount::read (perStream.steadyOverruns, serial);
    d.transitionOverruns = bridge_detail::PerStreamCount::read (perStream.transitionOverruns, serial);
    d.overflowDroppedFrames = overflowDroppedFrames.load (relaxed);
    d.backlogRecoveries = backlogRecoveries.load (relaxed);
    d.backlogDroppedFrames = backlogDroppedFrames.load (relaxed);
    d.underrunBlocks = underrunBlocks.load (relaxed);
    d.underrunRecoveries = underrunRecoveries.load (relaxed);
    d.reprimes = reprimes.load (relaxed);
    d.lowHeadroomBlocks = lowHeadroomBlocks.load (relaxed);
    d.highFillBlocks = highFillBlocks.load (relaxed);
    d.correctionLimitBlocks = correctionLimitBlocks.load (relaxed);
    d.configurationGeneration = configurationGeneration.load (relaxed);
    d.streamPrepares = streamPrepares.load (relaxed);
    d.foreignTokenBlocks = foreignTokenBlocks.load (relaxed);
    d.hostRefusedStreams = hostRefusedStreams.load (relaxed);
    d.concealedBlocks = concealedBlocks.load (relaxed);
    d.concealedFrames = concealedFrames.load (relaxed);
    d.releasedBacklogs = releasedBacklogs.load (relaxed);
    d.releasedBacklogFrames = releasedBacklogFrames.load (relaxed);
    d.fillTargetFrames = publishedFillTarget.load (relaxed);
    d.cushionFrames = publishedCushion.load (relaxed);
    d.hostBurstFrames = publishedBurst.load (relaxed);
    d.rejectedBlocks = bridge_detail::PerStreamCount::read (perStream.rejectedBlocks, serial);
    d.overloadedCallbacks = bridge_detail::PerStreamCount::read (perStream.overloadedCallbacks, serial);
    d.workTicks = workTicks.load (relaxed);
    d.budgetTicks = budgetTicks.load (relaxed);
    d.peakWorkTicks = peakWorkTicks.load (relaxed);
    d.meanLoad = d.budgetTicks > 0 ? static_cast<double> (d.workTicks) / static_cast<double> (d.budgetTicks) : 0.0;

    std::array<std::uint64_t, 101> buckets {};
    std::uint64_t total = 0;
    for (size_t b = 0; b < buckets.size(); ++b)
        total += (buckets[b] = loadHistogram[b].load (relaxed));

    if (total > 0)
    {
        // The 99th percentile is the first bucket whose cumulative count passes this index. For
        // 200 callbacks, 99 * 201 / 100 is 198 in integer division, so the target is 197, and the
        // bucket that holds the 198th callback is reported. A value of 1.0 means at or over
        // budget.
        const auto target = static_cast<std::int64_t> (99 * (total + 1) / 100) - 1;
        std::uint64_t cumulative = 0;
        for (size_t b = 0; b < buckets.size(); ++b)
        {
            cumulative += buckets[b];
            if (static_cast<std::int64_t> (cumulative) > target)
            {
                d.p99Load = static_cast<double> (b) / 100.0;
                break;
            }
        }
    }

    d.lastFirstSamplePosition = lastFirstSamplePosition.load (relaxed);
    d.lastHostTimeNanoseconds = lastHostTimeNanoseconds.load (relaxed);
    d.streamGeneration = streamGeneration.load (relaxed);
    d.streamToken = streamToken.load (relaxed);

    const auto& active = banks[(size_t) activeBank.load()];
    const auto write = active.writePosition.load (std::memory_order_acquire);
    const auto read = active.readPosition.load (std::memory_order_acquire);
    // A read position ahead of the write position shows an empty ring, and a larger gap is capped
    // at the ring's size.
    d.fillFrames = write >= read ? std::min<std::uint64_t> (write - read, ringFrames) : 0;

    d.deviceSampleRate = deviceSampleRate.load (relaxed);
    // The device lag is kept in seconds and shown in frames at the device rate.
    d.deviceLagFrames = deviceLagSeconds.load (relaxed) * d.deviceSampleRate;
    d.hostSampleRate = hostSampleRate.load (relaxed);
    d.currentRatio = lastRatio.load (relaxed);
    d.correctionPpm = lastCorrectionPpm.load (relaxed);
    d.driftPpm = driftPpm.load (relaxed);
    d.channels = streamChannels.load (relaxed);
    d.deviceBufferSize = deviceBufferSize.load (relaxed);
    d.hostMaxBlock = hostMaxBlock.load (relaxed);
    d.marginFrames = marginFrames.load (relaxed);
    d.kernelTaps = activeKernelTaps.load (relaxed);
    d.kernelLookahead = activeKernelLookahead.load (relaxed);
    d.backlogCap = backlogCap.load (relaxed);
    d.reportedLatencySamples = getReportedLatencySamples();
    d.lastHostTimeValid = lastHostTimeValid.load (relaxed);
    d.streamPrepared = streamPrepared.load();
    d.hostPrepared = hostPrepared.load();
    d.primed = publishedPrimed.load (relaxed);
    d.latencyProfile = latencyProfile;
    d.kernelKind = activeKernelKind.load (relaxed);
    return d;
}

} // namespace audio_quorvelin
