// The bridge's host side: the host's audio thread resamples the ring into its block.
#include "input/FeasibilityAudioBridge.h"
#include "input/FeasibilityAudioBridgeDetail.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace audio_quorvelin
{

using namespace bridge_detail;

void FeasibilityAudioBridge::fillWindow (int bank, std::int64_t start, std::int64_t end, std::int64_t readLimit,
    std::int64_t writeLimit, int channels, int stride) noexcept
{
    // Taps before the read position were released and taps at or past the write position
    // are not written yet: both read as silence.
    const auto dataStart = std::clamp (readLimit, start, end);
    const auto dataEnd = std::clamp (writeLimit, dataStart, end);
    auto* out = alignedWindow();

    const auto zeroFrames = [&] (std::int64_t from, std::int64_t to) {
        if (to > from)
            std::fill (out + (from - start) * stride, out + (to - start) * stride, 0.0);
    };

    zeroFrames (start, dataStart);
    zeroFrames (dataEnd, end);

    const float* sources[maxChannels];
    for (int c = 0; c < channels; ++c)
        sources[c] = ringChannel (bank, c);

    // Frame by frame, so each interleaved frame is written whole; at most two runs,
    // split where the ring wraps.
    for (auto m = dataStart; m < dataEnd;)
    {
        const auto slot = static_cast<int> (m & (ringFrames - 1));
        const auto run = static_cast<int> (std::min<std::int64_t> (dataEnd - m, ringFrames - slot));
        double* frame = out + (m - start) * stride;

        for (int f = 0; f < run; ++f, frame += stride)
        {
            int c = 0;
            for (; c < channels; ++c)
                frame[c] = static_cast<double> (sources[c][slot + f]);
            for (; c < stride; ++c)
                frame[c] = 0.0;
        }
        m += run;
    }
}

void FeasibilityAudioBridge::fillPlanarWindow (int bank, std::int64_t start, std::int64_t end, std::int64_t readLimit,
    std::int64_t writeLimit, int channels, int channelStride) noexcept
{
    // As fillWindow, one channel's run after another, each followed by the zeros the
    // planar interpolator's last whole vector reads.
    const auto dataStart = std::clamp (readLimit, start, end);
    const auto dataEnd = std::clamp (writeLimit, dataStart, end);
    const auto padded = end + FeasibilityInterpolationJob::planarPadding;

    for (int c = 0; c < channels; ++c)
    {
        double* out = alignedWindow() + static_cast<std::ptrdiff_t> (c) * channelStride - start;
        const float* source = ringChannel (bank, c);

        std::fill (out + start, out + dataStart, 0.0);
        for (auto m = dataStart; m < dataEnd;)
        {
            const auto slot = static_cast<int> (m & (ringFrames - 1));
            const auto run = static_cast<int> (std::min<std::int64_t> (dataEnd - m, ringFrames - slot));
            double* destination = out + m;
            const float* from = source + slot;
            for (int f = 0; f < run; ++f)
                destination[f] = static_cast<double> (from[f]);
            m += run;
        }
        std::fill (out + dataEnd, out + padded, 0.0);
    }
}

std::int64_t FeasibilityAudioBridge::renderBlock (int bank, float* const* outputs, int frames, int channels,
    double ratio, std::int64_t readPosition, std::int64_t writePosition, double& position) noexcept
{
    const auto& kernel = kernels[(size_t) bank];
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();

    // The long kernel reads channel by channel (taps along the vector lanes), the short
    // one frame by frame (channels along the lanes): each keeps the lanes full. The portable
    // interpolator (processors without AVX2) has no lanes to fill and reads an interleaved
    // window about three times faster than a planar one, one tap at a time.
    const bool planar = kernel.getTaps() > planarMinimumTaps && interpolate != &bridge_detail::interpolatePortable;
    const int stride = (channels + 3) / 4 * 4;
    // An odd number of cache lines between channels' runs: at a power-of-two distance
    // every channel's frame would fall into the same cache set, and more channels than
    // the cache has ways would evict each other on every output.
    const int channelLines = windowDoubles / channels / windowAlignment;
    const int channelStride = (channelLines % 2 == 0 ? channelLines - 1 : channelLines) * windowAlignment;
    const auto capacityFrames = static_cast<std::int64_t> (
        planar ? channelStride - FeasibilityInterpolationJob::planarPadding : windowDoubles / stride);

    FeasibilityInterpolationJob job;
    job.kernel = &kernel;
    job.window = alignedWindow();
    job.stride = stride;
    job.planar = planar;
    job.channelStride = channelStride;
    job.outputs = outputs;
    job.channels = channels;
    job.ratio = ratio;

    double pos = position;
    int n = 0;

    while (n < frames)
    {
        const auto i = static_cast<std::int64_t> (pos);
        const auto start = i - history;
        const auto lastNeeded = static_cast<std::int64_t> (pos + (frames - 1 - n) * ratio) + lookahead + 2;
        const auto end = std::min (start + capacityFrames, std::max (lastNeeded, i + lookahead + 2));

        if (planar)
            fillPlanarWindow (bank, start, end, readPosition, writePosition, channels, channelStride);
        else
            fillWindow (bank, start, end, readPosition, writePosition, channels, stride);
        job.windowStart = start;
        job.windowEnd = end;
        n = interpolate (job, pos, n, frames);
    }

    position = pos;
    return static_cast<std::int64_t> (pos);
}

double FeasibilityAudioBridge::fillAtBlockMoment (std::uint64_t writePosition, int history, double blockMoment,
    double callSeconds, int bufferSize, double hostSpan, FillBasis& basis, DeviceClockBoard::State* clockRead) noexcept
{
    basis = FillBasis::writePosition;

    // The fractional read position, so the fill does not step by a frame with the
    // integer part of the position.
    auto fill = static_cast<double> (writePosition) - (reader.position - history);

    if (bufferSize <= 0)
        return fill;
    DeviceClockBoard::State device;
    const auto read = deviceClock.read (device);
    // A publication under way is a device thread delivering a block this moment (preempted
    // halfway, it may stay so for as long as the host's run of calls): the block's frames are in
    // the ring and under its write position already, but where the device stands is not known.
    if (read == DeviceClockBoard::Read::beingWritten)
    {
        basis = FillBasis::deviceWriting;
        return fill;
    }
    if (read != DeviceClockBoard::Read::consistent || device.streamGeneration != reader.cachedStreamGeneration)
        return fill;

    // How far the device has got past its newest delivered frame by the block's moment: a
    // sawtooth over each device block, shifted by as much as a run of host calls where the
    // host calls a block at its end or a sub-block long before its samples are due, and back
    // by as long as the call came after the moment (a host catching up calls blocks due while
    // its thread stalled, and the device delivered on meanwhile). Beyond that the two clocks
    // are not on one time base (or the lock restarted), and the plain fill is all there is;
    // so it is where the device's newest frame is older than three of its blocks at the call
    // as well: it stalled, or it is still catching up, and the ring holds its frames up to
    // there only.
    const auto ageAt = [&] (double seconds) { return device.frameAt (seconds) - static_cast<double> (writePosition); };
    const auto age = ageAt (blockMoment);
    const auto block = static_cast<double> (bufferSize);
    const auto callAfterMoment = std::max (0.0, callSeconds - blockMoment) / device.period;

    if (age < -block - hostSpan - callAfterMoment)
        return fill;
    if (clockRead != nullptr)
        *clockRead = device;
    // A device whose lag the target holds stands that far behind for good: behind is beyond it.
    const auto lag = reader.lag.frames();
    if (age - lag > 3.0 * block + hostSpan)
    {
        if (ageAt (callSeconds) - lag > 3.0 * block)
            basis = FillBasis::deviceBehind;
        return fill;
    }

    basis = device.stamped ? FillBasis::deviceTimestamps : FillBasis::deviceArrivals;
    return fill + age - 0.5 * block;
}

void FeasibilityAudioBridge::processHostBlock (
    juce::AudioBuffer<float>& buffer, bool offline, HostTimeStamp hostTime) noexcept
{
    lastBlockContainedInput.store (false, std::memory_order_relaxed);
    lastBlockFellShort.store (false, std::memory_order_relaxed);
    lastBlockStartedInGap.store (false, std::memory_order_relaxed);
    if (outputRestart.exchange (false))
    {
        reader.fades.restartFromSilence();
        reader.crossFade.end();
    }
    HostBlock block;
    block.start = ticksNow();
    block.hostTime = hostTime.nanoseconds;
    block.serial = streamSerial.load();
    block.sequenceAtStart = transitionSequence.load();
    hostBlocks.fetch_add (1, std::memory_order_relaxed);
    buffer.clear();

    block.frames = buffer.getNumSamples();
    block.hostRate = hostSampleRate.load (std::memory_order_relaxed);

    hostBankInUse.store (reader.bank);
    BankPin pin { hostBankInUse };

    // Each phase either hands the block on to the next or leaves it silent; every block
    // leaves through the work accounting at the end.
    const bool renderable = ! offline && block.frames > 0 &&
        block.frames <= hostMaxBlock.load (std::memory_order_relaxed) && hostPrepared.load() && streamPrepared.load();

    if (renderable && resyncPhase (block) && backlogPhase (block) && primingPhase (block) && steeringPhase (block) &&
        renderingPhase (block, buffer))
        commitPhase (block, buffer);

    // A let-go's cross-fade goes on only while the audio does.
    if (offline || ! block.delivered || block.shortfall)
        reader.crossFade.end();

    // Wherever the audio starts or stops, in this block or at its edges, it fades. An offline
    // render has no live input: what plays after it starts from silence.
    if (offline)
        reader.fades.restartFromSilence();
    else if (block.delivered)
        reader.fades.shape (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), block.frames, block.lead,
            block.lead + block.renderFrames);
    else
        reader.fades.shape (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), block.frames, 0, 0);

    // The device thread reads its blocks' lateness beyond the lag, as the cushion covers it.
    const auto deviceRate = deviceSampleRate.load (std::memory_order_relaxed);
    deviceLagSeconds.store (deviceRate > 0.0 ? reader.lag.frames() / deviceRate : 0.0, std::memory_order_relaxed);

    accountWork (block.start, block.frames, block.hostRate, block.serial);
}

bool FeasibilityAudioBridge::resyncPhase (HostBlock& block) noexcept
{
    // A stamp further from the call than two of the host's runs of calls is not this
    // block's (a host that calls a block when its last sample is due stamps its first).
    const auto maxBlock = hostMaxBlock.load (std::memory_order_relaxed);
    const auto run = std::max (maxBlock, reader.heldBurst);
    const auto window = block.hostRate > 0.0 ? 2.0 * run / block.hostRate : 0.0;
    const auto callSeconds = hostSeconds();
    const auto due = reader.hostClock.isStarted()
        ? std::optional<double> (reader.hostClock.timeOf (static_cast<double> (reader.hostFrames)))
        : std::nullopt;
    const auto now = reader.hostBlockTime.choose (callSeconds, block.hostTime, window, due);
    block.call = callSeconds;
    const auto timeBlock = [&]() noexcept {
        // The host's clock is read once per run of back-to-back calls, at the run's first
        // call: the sub-blocks of a period are called long before their samples are due,
        // and read one by one they would pull the clock's phase back and forth. A run whose
        // stamp is stale gives no reading: its call is off the stamps' time line.
        if (reader.burst.add (callSeconds, block.frames, block.hostRate) &&
            now.source != HostBlockTime::Source::staleStamp)
            followHostClock (reader.hostFrames, block.frames, now, block.hostRate);
        block.moment = (reader.timedByEnds ? reader.hostClockByEnds : reader.hostClock)
                           .timeOf (static_cast<double> (reader.hostFrames));
        reader.hostFrames += block.frames;
    };

    // Resync to the active bank after a new stream or configuration.
    block.generationAtStart = streamGeneration.load();
    const auto configuration = configurationGeneration.load();

    if (block.generationAtStart != reader.cachedStreamGeneration ||
        configuration != reader.cachedConfigurationGeneration)
    {
        reader.cachedStreamGeneration = block.generationAtStart;
        reader.cachedConfigurationGeneration = configuration;
        reader.bank = activeBank.load();
        hostBankInUse.store (reader.bank);

        if (! streamPrepared.load())
        {
            // A new stream is being configured: nothing of this bank may be read now.
            reader.cachedStreamGeneration = ~std::uint64_t { 0 };
            timeBlock();
            return false;
        }

        auto& bank = banks[(size_t) reader.bank];
        const auto write = bank.writePosition.load (std::memory_order_acquire);
        dropRingContents (bank, write);
        reader.position = static_cast<double> (write);
        reader.burst.forgetRuns (maxBlock);
        reader.relearnTarget = true;
        countPerStream (perStream.transitionUnderruns, block.serial);

        const auto pending = pendingHostCompletion.exchange (0);
        if (! isEven (pending))
            endTransition (pending);
    }
    timeBlock();

    block.bank = reader.bank;
    const auto& bank = banks[(size_t) block.bank];
    block.write = bank.writePosition.load (std::memory_order_acquire);
    block.read = bank.readPosition.load (std::memory_order_relaxed);
    block.fill = block.write - block.read;
    return true;
}

void FeasibilityAudioBridge::dropRingContents (Bank& bank, std::uint64_t newRead) noexcept
{
    bank.readPosition.store (newRead, std::memory_order_release);
    reader.primed = false;
    reader.holdForTarget = false;
    reader.underrunPending = false;
    reader.deviceWait.end();
    reader.backlog.reset();
    reader.lag.clear();
    reader.lagRelease.reset();
    reader.letGoNext = 0.0;
    reader.crossFade.end();
    reader.consecutiveUnderruns = 0;
    publishedPrimed.store (false, std::memory_order_relaxed);
}

void FeasibilityAudioBridge::reprimeAtWriter (const HostBlock& block) noexcept
{
    // Gives up everything buffered and restarts reading at the writer, to prime afresh; a gap
    // that primes again waits for the device no longer than it already has.
    const auto deviceWait = reader.deviceWait;
    const auto deviceLag = reader.lag;
    dropRingContents (banks[(size_t) block.bank], block.write);
    reader.deviceWait = deviceWait;
    reader.lag = deviceLag;
    reader.position = static_cast<double> (block.write);
    reprimes.fetch_add (1, std::memory_order_relaxed);
}

bool FeasibilityAudioBridge::backlogPhase (HostBlock& block) noexcept
{
    if (block.fill > static_cast<std::uint64_t> (ringFrames))
    {
        dropRingContents (banks[(size_t) block.bank], block.write);
        countPerStream (perStream.transitionOverruns, block.serial);
        reprimes.fetch_add (1, std::memory_order_relaxed);
        configurationGeneration.fetch_add (1);
        return false;
    }

    // The cap counts beyond the device's lag: the ring holds that much more where the device
    // catches up from it, until the lag comes down.
    const auto cap = backlogCap.load (std::memory_order_relaxed);
    if (cap > 0 && block.fill > static_cast<std::uint64_t> (cap) + static_cast<std::uint64_t> (reader.lag.frames()))
    {
        if (streamGeneration.load() == block.generationAtStart && activeBank.load() == block.bank)
        {
            reprimeAtWriter (block);
            // The device delivered all that: it no longer stands behind by a lag.
            reader.lag.clear();
            backlogRecoveries.fetch_add (1, std::memory_order_relaxed);
            backlogDroppedFrames.fetch_add (block.fill, std::memory_order_relaxed);
            reader.cachedConfigurationGeneration = configurationGeneration.fetch_add (1) + 1;
        }
        countPerStream (perStream.transitionUnderruns, block.serial);
        return false;
    }

    return true;
}

void FeasibilityAudioBridge::followHostClock (
    std::int64_t runStart, int firstBlockFrames, HostBlockTime::Moment moment, double hostRate) noexcept
{
    // Some hosts call a block when its first sample is due, others when its last one is:
    // the host's clock is followed both ways, and the way whose readings scatter less
    // gives the blocks' moments. With blocks of one length the two differ by a constant
    // and either serves; with lengths that vary, only the right one is steady.
    // A call comes when the host's thread is woken, never before: only a stamp scatters
    // either way.
    constexpr double errorMemory = 0.02; // about fifty runs
    const auto seconds = moment.seconds;
    const auto reading = moment.source == HostBlockTime::Source::call ? FrameClockLock::Reading::lateOnly
                                                                      : FrameClockLock::Reading::scattered;
    const auto follow = [&] (FrameClockLock& lock, std::int64_t position, double& error) {
        if (lock.isStarted())
            error += (std::abs (seconds - lock.timeOf (static_cast<double> (position))) - error) * errorMemory;
        lock.update (position, seconds, hostRate, reading);
    };
    follow (reader.hostClock, runStart, reader.startPairingError);
    follow (reader.hostClockByEnds, runStart + firstBlockFrames, reader.endPairingError);

    // Only a clear difference switches: every switch moves the moments at once.
    const bool endsBetter = reader.endPairingError < 0.5 * reader.startPairingError;
    const bool startsBetter = reader.startPairingError < 0.5 * reader.endPairingError;
    if ((reader.timedByEnds && startsBetter) || (! reader.timedByEnds && endsBetter))
    {
        reader.timedByEnds = ! reader.timedByEnds;
        reader.pairingChanged = true;
    }
}

double FeasibilityAudioBridge::momentSpan (const HostBlock& block) const noexcept
{
    // Where a host calls a block at its end, or a sub-block long before its samples are
    // due, the block's moment lies that far from the call: as far as its runs of calls
    // are long, once they are known.
    return reader.burst.hasLearned() ? block.burst * block.deviceRate / block.hostRate : 0.0;
}

void FeasibilityAudioBridge::learnTarget (HostBlock& block) noexcept
{
    // The fill at a block's start cannot depend on that block's length, so priming and
    // the clock's target both cover the largest run of blocks the host takes back to back:
    // at least the largest block it may ask for (following each block's length would
    // prime on a short block and settle the fill near the average one, then run dry on
    // the long ones), and all sub-blocks of a period a host calls one after another.
    const auto& kernel = kernels[(size_t) block.bank];
    const auto prepared = hostMaxBlock.load (std::memory_order_relaxed);
    const auto cap = backlogCap.load (std::memory_order_relaxed);
    const auto span = [&] (int hostFrames) { return hostFrames * block.deviceRate / block.hostRate; };
    const auto margin = static_cast<double> (std::max (block.margin, 1));

    // The burst and the cushion are taken only where the stream can take a new target at
    // once: while priming (nothing heard yet) and right after a block fell short (a gap is
    // being concealed anyway, and held on until the fill reaches the new target). While the
    // output plays cleanly they are held: a larger target reported then would be reached
    // only through the clock's slow target return, minutes after the report.
    const bool afterShortfall = reader.primed && reader.relearnTarget;
    const bool relearn = ! reader.primed || reader.relearnTarget || reader.heldBurst == 0;
    const auto targetBefore = reader.heldBurst * block.deviceRate / block.hostRate + reader.heldCushion;
    const auto recurringBurst = [&] {
        auto burst = reader.burst.largest (std::min (maxBurstBlocks * prepared, maxHostBlock));
        // A burst the backlog cap could not hold primed is covered only as far as the prepared block.
        const auto primedBurst = primingFrames (burst, block.deviceRate, block.hostRate, kernel.getTaps(), block.margin,
            block.bufferSize, latencyBufferFactor);
        if (cap > 0 && primedBurst - 1 + span (burst) + block.bufferSize + block.margin > cap)
            burst = prepared;
        return burst;
    };
    const auto recurringCushion = [&] {
        // The cushion covers the device's recurring lateness, within bounds.
        const auto lateness = deviceLatenessSeconds.load (std::memory_order_relaxed) * block.deviceRate;
        return std::clamp (std::ceil (lateness + 0.5 * margin), margin,
            margin + std::ceil (latenessCushionLimitSeconds * block.deviceRate));
    };
    if (relearn)
    {
        reader.heldBurst = recurringBurst();
        reader.heldCushion = recurringCushion();
    }
    else
    {
        // What a run of host calls or the device's lateness added is given back once it no
        // longer recurs lately (RecurringPeak's memory): the target drops at once, and what
        // the fill holds beyond the new one is let go under a cross-fade in the next block that
        // plays, so the delay steps back with the reported latency. A drop of less than a
        // backlog's threshold is kept: the lateness that recurs moves by a frame or two as
        // its events leave the memory, and the latency should not follow each of them.
        const auto burst = std::min (reader.heldBurst, recurringBurst());
        const auto cushion = std::min (reader.heldCushion, recurringCushion());
        if (targetBefore - (span (burst) + cushion) >= BacklogRelease::thresholdSeconds * block.deviceRate)
        {
            reader.heldBurst = burst;
            reader.heldCushion = cushion;
            reader.letGoNext += targetBefore - (span (burst) + cushion);
        }
    }
    reader.relearnTarget = false;
    if (afterShortfall && span (reader.heldBurst) + reader.heldCushion > targetBefore)
        reader.holdForTarget = true;
    block.burst = reader.heldBurst;
    block.cushion = reader.heldCushion + reader.lag.frames();
    block.baseTarget = span (block.burst) + block.history + block.lookahead;
    publishTarget (block);
}

void FeasibilityAudioBridge::publishTarget (const HostBlock& block) noexcept
{
    // What the learned target holds beyond the prepared one (the device's lag included, as far as
    // it is reported) delays the stream as much.
    const auto prepared = hostMaxBlock.load (std::memory_order_relaxed);
    const auto margin = static_cast<double> (std::max (block.margin, 1));
    const auto cushion = block.cushion - reader.lag.frames() + reader.lag.reportedFrames();
    const auto learned = (block.burst - prepared) * block.deviceRate / block.hostRate + (cushion - margin);
    if (learned != learnedTargetFrames.load (std::memory_order_relaxed) &&
        streamGeneration.load() == block.generationAtStart)
    {
        learnedTargetFrames.store (learned, std::memory_order_relaxed);
        recomputeReportedLatency();
    }
    publishedBurst.store (block.burst, std::memory_order_relaxed);
    publishedCushion.store (static_cast<int> (block.cushion), std::memory_order_relaxed);
}

double FeasibilityAudioBridge::lagFor (const HostBlock& block, double latenessFrames, double held) const noexcept
{
    // The lag is the device's whole standing lateness: the cushion above it stays for the jitter
    // it covered before. A lag moves by a backlog's threshold at least here, so that the latency
    // does not follow the device's lateness by a frame or two (following it, DeviceLag moves it
    // by less).
    const auto lag = DeviceLag::askedFor (latenessFrames, block.deviceRate);
    return std::abs (lag - held) < BacklogRelease::thresholdSeconds * block.deviceRate ? held : lag;
}

void FeasibilityAudioBridge::setDeviceLag (HostBlock& block, double frames) noexcept
{
    frames = std::max (0.0, frames);
    if (frames == reader.lag.frames() && frames == reader.lag.reportedFrames())
        return;
    reader.lag.set (frames);
    block.cushion = reader.heldCushion + frames;
    clock.marginTerm = block.cushion;
    publishTarget (block);
}

void FeasibilityAudioBridge::followDeviceLag (
    HostBlock& block, const DeviceClockBoard::State& device, FillBasis basis) noexcept
{
    // Only a fill the device's clock places says where the device stands against its lag.
    clock.targetRate = 0.0;
    const bool placed = basis == FillBasis::deviceTimestamps || basis == FillBasis::deviceArrivals;
    if (! placed)
        return;
    const auto reportedBefore = reader.lag.reportedFrames();
    clock.targetRate = reader.lag.follow (block.call, device.leastRecentLateness * device.period,
        block.frames / block.hostRate, block.deviceRate, driftPpm.load (std::memory_order_relaxed) * 1.0e-6,
        backlogWindow (block) / ShortfallRecovery::DeviceWait::slicesPerWindow);
    block.cushion = reader.heldCushion + reader.lag.frames();
    clock.marginTerm = block.cushion;
    if (reader.lag.reportedFrames() != reportedBefore)
        publishTarget (block);
    else
        publishedCushion.store (static_cast<int> (block.cushion), std::memory_order_relaxed);
}

void FeasibilityAudioBridge::lowerDeviceLag (
    HostBlock& block, const DeviceClockBoard::State& device, FillBasis basis) noexcept
{
    // The lag the device no longer stands behind by, least over a backlog's window, goes: the
    // target drops by it, and what the ring then holds beyond the target (the device delivered
    // it) is let go under a cross-fade in this block or the next that plays.
    const bool placed = basis == FillBasis::deviceTimestamps || basis == FillBasis::deviceArrivals;
    const auto held = reader.lag.frames();
    if (! (held > 0.0) || ! placed)
    {
        reader.lagRelease.reset();
        return;
    }
    const auto needed = DeviceLag::askedFor (device.latenessAtArrival(), block.deviceRate);
    const auto drop = reader.lagRelease.observe (
        held - needed, BacklogRelease::thresholdSeconds * block.deviceRate, hostSeconds(), backlogWindow (block));
    if (! (drop >= 1.0))
        return;
    const auto lag = std::max (0.0, held - drop);
    reader.letGoNext += held - lag;
    setDeviceLag (block, lag);
}

bool FeasibilityAudioBridge::primingPhase (HostBlock& block) noexcept
{
    const auto& kernel = kernels[(size_t) block.bank];
    block.deviceRate = deviceSampleRate.load (std::memory_order_relaxed);
    block.bufferSize = deviceBufferSize.load (std::memory_order_relaxed);
    block.margin = marginFrames.load (std::memory_order_relaxed);
    block.history = kernel.getHistory();
    block.lookahead = kernel.getLookahead();
    learnTarget (block);

    if (reader.primed)
        return true;
    followAwaitedDevice (block);

    const auto required = primingFrames (block.burst, block.deviceRate, block.hostRate, kernel.getTaps(), block.margin,
        block.bufferSize, latencyBufferFactor);

    // Priming waits, too, until the host's runs of back-to-back calls have shown what
    // recurs: a stream primed for one sub-block would fall short on the next.
    if (block.fill < static_cast<std::uint64_t> (required) || reader.burst.isLearning())
    {
        primingBlocks.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    DeviceClockBoard::State device;
    const bool deviceStamped = deviceClock.read (device) == DeviceClockBoard::Read::consistent && device.stamped &&
        device.streamGeneration == reader.cachedStreamGeneration;
    if (waitForLatenessObservation (block, required, deviceStamped))
        return false;

    reader.position = static_cast<double> (block.read + static_cast<std::uint64_t> (block.history));

    // With long device blocks the fill can reach the requirement just as a block arrives,
    // while the fill the clock steers (as it stands at the block's moment) is still up to
    // half a device block short; starting then would leave the clock seconds of catching
    // up at its correction limit. Wait until that shortfall is small.
    const auto steadyTarget = block.baseTarget + block.cushion + block.bufferSize * latencyBufferFactor;
    auto basis = FillBasis::writePosition;
    const auto shortfall = steadyTarget -
        fillAtBlockMoment (
            block.write, block.history, block.moment, block.call, block.bufferSize, momentSpan (block), basis);
    // Where the device's clock says where it stands (by its timestamps, or by when its
    // blocks arrive), the wait goes on until the target is reached (what arrives beyond it
    // is skipped below), so the stream starts exactly at the reported latency instead of
    // the clock making up the rest at its limit: at -350 ppm that limit leaves 50 ppm, and
    // 70 frames short took half a minute. Waiting costs at most a device block.
    const bool deviceClockKnown = basis == FillBasis::deviceTimestamps || basis == FillBasis::deviceArrivals;
    // Whatever arrived while waiting beyond the steady fill would otherwise take the clock
    // minutes to work off at a few hundred ppm: the stream starts at the target instead
    // (nothing of it has been heard yet), and, primed again in a gap, only once the device
    // has delivered what it missed (ShortfallRecovery).
    if (shortfall > (deviceClockKnown ? 0.0 : double (std::max (2 * block.margin, 128))) ||
        ! rejoinSteadyFill (block, steadyTarget, ShortfallRecovery::SkipBasis::anyFill))
    {
        primingBlocks.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    const bool ratesKnown = block.deviceRate > 0.0 && block.hostRate > 0.0;
    clock.prime (ratesKnown ? block.deviceRate / block.hostRate : 1.0, block.cushion,
        block.bufferSize > 0 ? block.bufferSize : 0.0, latencyBufferFactor);
    reader.primed = true;
    reader.backlog.reset();
    reader.letGoNext = 0.0;
    publishedPrimed.store (true, std::memory_order_relaxed);
    return true;
}

bool FeasibilityAudioBridge::waitForLatenessObservation (HostBlock& block, int required, bool stamped) noexcept
{
    // The cushion is learned while priming, so priming a stamped device waits until its
    // lateness has been read over a short stretch (a start-up cost of that long at most).
    // Without timestamps the lateness is read only once the device's clock has settled,
    // far later than a stream should take to start: such a device primes at once and its
    // lateness is taken after the first shortfall.
    const auto observed = latenessObservedFrames.load (std::memory_order_acquire);
    if (! stamped || static_cast<double> (observed) >= latenessObservationSeconds * block.deviceRate)
        return false;

    // Nothing is heard yet: what arrives beyond the priming fill meanwhile is let go, so
    // the wait neither reaches the backlog cap nor leaves a backlog to skip.
    if (block.fill > static_cast<std::uint64_t> (required))
    {
        const auto excess = block.fill - static_cast<std::uint64_t> (required);
        block.read += excess;
        block.fill -= excess;
        banks[(size_t) block.bank].readPosition.store (block.read, std::memory_order_release);
        framesConsumed.fetch_add (excess, std::memory_order_relaxed);
    }
    primingBlocks.fetch_add (1, std::memory_order_relaxed);
    return true;
}

FeasibilityAudioBridge::DeviceLook FeasibilityAudioBridge::lookAtDevice (const HostBlock& block) noexcept
{
    using Standing = ShortfallRecovery::DeviceStanding;
    auto basis = FillBasis::writePosition;
    const auto span = momentSpan (block);
    DeviceLook look;
    DeviceClockBoard::State device;
    look.fillAtMoment = fillAtBlockMoment (
        block.write, block.history, block.moment, block.call, block.bufferSize, span, basis, &device);
    const bool placed = basis == FillBasis::deviceTimestamps || basis == FillBasis::deviceArrivals;
    // A block called long after its moment (a host catching up after its thread stalled, as
    // after a stop of the whole process) may find its moment delivered while the device, still
    // catching up too, stands behind at the call by more than three of its blocks and a run of
    // calls: the rest of the host's catch-up needs what it has not delivered, and a gap that
    // ended there would play a fragment and run dry again.
    const bool behindAtCall = placed &&
        device.frameAt (block.call) - static_cast<double> (block.write) - reader.lag.frames() >
            3.0 * block.bufferSize + span;
    // Behind, the fill is the ring's alone: where the device stands says how much more of it the
    // device has captured and not delivered.
    if (basis == FillBasis::deviceBehind)
        look.fillAtMoment +=
            device.frameAt (block.moment) - static_cast<double> (block.write) - halfDeviceBlock * block.bufferSize;
    look.standing = basis == FillBasis::deviceBehind || behindAtCall ? Standing::behind
        : basis == FillBasis::deviceWriting                          ? Standing::delivering
        : basis == FillBasis::writePosition                          ? Standing::unknown
                                                                     : Standing::measured;
    if (placed || basis == FillBasis::deviceBehind)
        look.delivery = { true, device.leastRecentLateness * device.period, block.call - device.arrival };
    return look;
}

void FeasibilityAudioBridge::followAwaitedDevice (const HostBlock& block, const DeviceLook& look) noexcept
{
    // A device is late for good where it stands as far behind its clock over a backlog's window,
    // neither catching up nor falling further behind (ShortfallRecovery::DeviceWait).
    const auto deviceBlockSeconds = block.deviceRate > 0.0 ? block.bufferSize / block.deviceRate : 0.0;
    const auto offset = driftPpm.load (std::memory_order_relaxed) * 1.0e-6;
    reader.deviceWait.follow (
        block.call, look.delivery, deviceBlockSeconds, backlogWindow (block), offset + DeviceLag::followRate);
}

void FeasibilityAudioBridge::followAwaitedDevice (const HostBlock& block) noexcept
{
    // Every block of a gap watches the device while it is waited for, those that do not yet try
    // to end it included (a stream priming again until the ring holds what it needs): a device
    // that stopped and caught up between two looks would otherwise seem to have stood still.
    if (reader.deviceWait.waiting())
        followAwaitedDevice (block, lookAtDevice (block));
}

bool FeasibilityAudioBridge::rejoinSteadyFill (
    HostBlock& block, double target, ShortfallRecovery::SkipBasis skipBasis) noexcept
{
    const auto look = lookAtDevice (block);
    const auto spare = spareBeyondBlock (block);
    followAwaitedDevice (block, look);
    // The device's own lateness, where its clock says it, sets its lag: as a device late for good
    // stood still over the wait; one that delivered what it missed lags no more than its newest
    // block stood behind (the rest of a catch-up still arriving is no lag).
    const bool lateForGood = reader.deviceWait.lateForGood();
    const auto held = reader.lag.frames();
    const auto lag = lateForGood ? lagFor (block, reader.deviceWait.standingLateness() * block.deviceRate, held)
        : look.delivery.timed    ? std::min (held, lagFor (block, look.delivery.lateness * block.deviceRate, held))
                                 : held;
    const auto rejoin =
        ShortfallRecovery::rejoin (look.fillAtMoment, target - held, lag, spare, look.standing, skipBasis, lateForGood);
    if (! rejoin.now)
    {
        // The device is waited for from the first block whose run the ring holds: before that
        // the silence goes on whatever the device does.
        if (spare >= 0.0 && ! reader.deviceWait.waiting())
        {
            reader.deviceWait.begin (block.call);
            followAwaitedDevice (block, look);
        }
        return false;
    }
    // The lag follows on from what the wait judged the device by.
    if (lateForGood)
        reader.lag.followOn (reader.deviceWait.line());
    reader.deviceWait.end();
    letGo (block, rejoin.skip);
    // A grown lag is held for as a grown target is: silence until the fill reaches it.
    if (rejoin.lag > held)
        reader.holdForTarget = true;
    setDeviceLag (block, rejoin.lag);
    return true;
}

double FeasibilityAudioBridge::backlogWindow (const HostBlock& block) const noexcept
{
    return BacklogRelease::windowSeconds (
        block.bufferSize / block.deviceRate, std::max (block.burst, block.frames) / block.hostRate);
}

void FeasibilityAudioBridge::letGo (HostBlock& block, std::uint64_t frames) noexcept
{
    if (frames == 0)
        return;
    reader.position += static_cast<double> (frames);
    block.read += frames;
    block.fill -= frames;
    banks[(size_t) block.bank].readPosition.store (block.read, std::memory_order_release);
    framesConsumed.fetch_add (frames, std::memory_order_relaxed);
    // The fill's course broke here: what the clock averaged before (a host that played on from
    // the ring until a device's stall ran it dry) says nothing of the fill after it.
    clock.fillLetGo();
}

double FeasibilityAudioBridge::spareBeyondBlock (const HostBlock& block) const noexcept
{
    // The ring's frames beyond the last tap of the last sample of the block and of the rest of
    // its run at the fastest step the clock may read at (its correction moves that by a few
    // frames at most): what a skip may let go and leave them to play whole. Whatever the
    // ring's read position, as the reader reads from its own.
    const auto fastest = block.deviceRate / block.hostRate * (1.0 + FeasibilityAdaptiveClockTuning::correctionLimit);
    const auto needed = std::ceil (reader.position + (restOfRun (block) - 1) * fastest) + block.lookahead + 1.0 -
        static_cast<double> (block.read);
    return static_cast<double> (block.fill) - needed;
}

double FeasibilityAudioBridge::releaseBacklog (double steeredFill, HostBlock& block, FillBasis basis) noexcept
{
    // One cross-fade at a time: what persists or was given back meanwhile goes after it.
    if (reader.crossFade.running())
        return 0.0;

    // A backlog that persisted (BacklogRelease), or what the target dropped by when a burst or
    // the device's lateness was given back, goes; never more than the ring holds beyond what
    // this block and the rest of its run read at the fastest step the clock may read at, so
    // they play whole after the skip.
    const auto excess = steeredFill - clock.targetFor (block.baseTarget);
    auto frames = reader.backlog.observe (
        excess, BacklogRelease::thresholdSeconds * block.deviceRate, hostSeconds(), backlogWindow (block));
    if (reader.letGoNext > 0.0)
    {
        frames = std::max (frames, std::floor (std::min (excess, reader.letGoNext)));
        reader.letGoNext = 0.0;
    }
    // The delay stands off the reported latency by as much: put right (ShortfallRecovery). Where the
    // device's clock measured the fill, what the ring does not hold of it is the device's own
    // lateness, and raises the target; else it is a fill the device has yet to deliver.
    const auto put = ShortfallRecovery::putRight (frames, spareBeyondBlock (block));
    const bool placed = basis == FillBasis::deviceTimestamps || basis == FillBasis::deviceArrivals;
    if (placed && put.raise >= BacklogRelease::thresholdSeconds * block.deviceRate)
        setDeviceLag (block, reader.lag.frames() + put.raise);
    frames = static_cast<double> (put.skip);
    if (! (frames >= 1.0))
    {
        if (put.raise > 0.0)
            reader.backlog.reset();
        return 0.0;
    }

    // The reader goes on after the frames let go, and the audio before them goes on under it
    // (LetGoCrossFade); the frames stay in the ring, its read position where that audio reads
    // them, until the cross-fade is over (renderingPhase).
    const auto skip = static_cast<std::uint64_t> (frames);
    reader.crossFade.begin (reader.position, block.hostRate);
    reader.position += frames;
    reader.backlog.reset();
    clock.fillLetGo();
    releasedBacklogs.fetch_add (1, std::memory_order_relaxed);
    releasedBacklogFrames.fetch_add (skip, std::memory_order_relaxed);
    return frames;
}

int FeasibilityAudioBridge::holdAfterShortfall (double steeredFill, const HostBlock& block) noexcept
{
    // The hold ends within the block where the fill reaches the target: silence for the frames
    // the device takes to bring it there, then the audio from where it stopped.
    if (! reader.holdForTarget)
        return 0;
    const auto held = ShortfallRecovery::framesToHold (
        steeredFill, clock.targetFor (block.baseTarget), block.deviceRate / block.hostRate, block.frames);
    if (held < block.frames)
        reader.holdForTarget = false;
    if (held > 0)
    {
        concealedBlocks.fetch_add (1, std::memory_order_relaxed);
        concealedFrames.fetch_add (static_cast<std::uint64_t> (held), std::memory_order_relaxed);
        clock.forgetEstimate();
    }
    return held;
}

bool FeasibilityAudioBridge::steeringPhase (HostBlock& block) noexcept
{
    // The cushion may have grown since the last block (the target with it).
    clock.marginTerm = block.cushion;

    // After a shortfall the reader rejoins the steady fill (ShortfallRecovery): the gap ends
    // only once the device has delivered what it missed, and what stands beyond the target
    // goes first; then the hold for a grown target below, once the fill has been measured.
    // Outside a gap, in any block that plays from its start, a backlog that has persisted
    // (BacklogRelease) goes, and what a target given back leaves, whatever left them.
    const bool inGap = reader.underrunPending;
    if (inGap &&
        ! rejoinSteadyFill (block, clock.targetFor (block.baseTarget), ShortfallRecovery::SkipBasis::deviceClock))
    {
        clock.forgetEstimate();
        return concealShortfall (block);
    }

    // A fill measured another way than the last one is offset from it by up to a device
    // block or two: the offset the clock measures from the fill's course starts afresh.
    auto basis = FillBasis::writePosition;
    DeviceClockBoard::State device;
    auto steeredFill = fillAtBlockMoment (
        block.write, block.history, block.moment, block.call, block.bufferSize, momentSpan (block), basis, &device);
    if (reader.steeredBasis != basis || reader.pairingChanged)
        clock.forgetEstimate();
    reader.steeredBasis = basis;
    reader.pairingChanged = false;
    block.lead = holdAfterShortfall (steeredFill, block);
    if (block.lead >= block.frames)
        return false;
    if (block.lead == 0 && ! inGap)
    {
        followDeviceLag (block, device, basis);
        lowerDeviceLag (block, device, basis);
        steeredFill -= releaseBacklog (steeredFill, block, basis);
    }
    else
    {
        clock.targetRate = 0.0;
        reader.backlog.reset();
        reader.lagRelease.reset();
    }

    // Rendering starts after the hold's lead, when the fill has risen by what the lead lasts.
    const auto frames = block.frames - block.lead;
    const auto fillAtStart = steeredFill + block.lead * block.deviceRate / block.hostRate;
    const auto clockBefore = clock;
    block.ratio = clock.ratioForFill (fillAtStart, block.baseTarget, frames, frames / block.hostRate,
        driftPpm.load (std::memory_order_relaxed) * 1.0e-6);
    const auto correctionPpm = clock.smoothedCorrection * 1.0e6;
    lastRatio.store (block.ratio, std::memory_order_relaxed);
    lastCorrectionPpm.store (correctionPpm, std::memory_order_relaxed);
    publishedFillTarget.store (clock.targetFor (block.baseTarget), std::memory_order_relaxed);

    const auto read = static_cast<std::int64_t> (block.read);
    const auto fill = static_cast<std::int64_t> (block.fill);
    const auto neededFor = [&] (int hostFrames) {
        return std::max<std::int64_t> (0,
            static_cast<std::int64_t> (std::floor (reader.position + (hostFrames - 1) * block.ratio)) +
                block.lookahead + 1 - read);
    };
    const auto needed = neededFor (frames);
    const auto spare = std::max<std::int64_t> (0, fill - needed);
    const auto deviceBlock = std::max (block.bufferSize, 1);

    if (spare < std::max (4, deviceBlock / 8))
        lowHeadroomBlocks.fetch_add (1, std::memory_order_relaxed);
    if (fill > block.margin + needed + 2 * deviceBlock)
        highFillBlocks.fetch_add (1, std::memory_order_relaxed);
    if (std::abs (correctionPpm) >= FeasibilityAdaptiveClockTuning::atCorrectionLimitPpm)
        correctionLimitBlocks.fetch_add (1, std::memory_order_relaxed);

    block.renderFrames = frames;
    // A gap ends only where the ring holds what the rest of the host's run takes: a sub-block
    // that played from the first frames of a device's catch-up would leave the next one of
    // its run to run dry, a second gap.
    if (fill >= neededFor (reader.underrunPending ? restOfRun (block) - block.lead : frames))
        return true;

    // A block that renders short does not steer: a late device's gap would otherwise
    // wind the clock up, and it would run off pitch for seconds after the device is back.
    clock = clockBefore;
    clock.forgetEstimate();
    return concealShortfall (block);
}

int FeasibilityAudioBridge::restOfRun (const HostBlock& block) const noexcept
{
    // No device frame arrives between the calls of a run: what the ring holds at this call
    // is all that this block and the run's later blocks have, as far as the run is learned.
    return std::max (block.frames, block.burst - reader.burst.framesBeforeLatestCall());
}

int FeasibilityAudioBridge::renderableFrames (const HostBlock& block) const noexcept
{
    // Output sample n reads frames up to floor(position + n x ratio) + lookahead: those
    // whose last tap has arrived can be rendered.
    const auto last = static_cast<double> (block.write) - block.lookahead - 1.0;
    const auto at = [&] (int n) { return std::floor (reader.position + n * block.ratio); };
    if (at (0) > last)
        return 0;

    const auto frames = block.frames - block.lead;
    auto n = std::clamp (static_cast<int> ((last - reader.position) / block.ratio), 0, frames - 1);
    while (n > 0 && at (n) > last)
        --n;
    while (n + 1 < frames && at (n + 1) <= last)
        ++n;
    return n + 1;
}

bool FeasibilityAudioBridge::concealShortfall (HostBlock& block) noexcept
{
    // Too little in the ring for this block: an underrun, counted whether all of the
    // block or only its end is missing.
    if (isEven (block.sequenceAtStart) && transitionSequence.load() == block.sequenceAtStart)
    {
        if (countPerStream (perStream.steadyUnderruns, block.serial))
            recordSteadyUnderrunProvenance (block.serial);
    }
    else
    {
        countPerStream (perStream.transitionUnderruns, block.serial);
    }

    // What is there is played; only what is missing is left silent, and the read goes on
    // from where the block stopped, so frames that arrive late are played, unless they then
    // stand beyond the target as a backlog (ShortfallRecovery). A gap ends only in a block
    // after which the rest of the host's run plays too (restOfRun): the first blocks of
    // a device's catch-up, arriving as the block comes, would otherwise be heard for a few
    // milliseconds between two gaps.
    block.shortfall = true;
    block.renderFrames = reader.underrunPending ? 0 : renderableFrames (block);
    reader.backlog.reset();
    reader.relearnTarget = true; // the host's runs or the device's lateness may have outgrown the target
    if (block.lead == 0) // else counted with the hold
        concealedBlocks.fetch_add (1, std::memory_order_relaxed);
    concealedFrames.fetch_add (
        static_cast<std::uint64_t> (block.frames - block.lead - block.renderFrames), std::memory_order_relaxed);
    reader.underrunPending = true;

    if (block.renderFrames > 0)
    {
        reader.consecutiveUnderruns = 0;
        return true;
    }

    underrunBlocks.fetch_add (1, std::memory_order_relaxed);
    if (++reader.consecutiveUnderruns >= consecutiveUnderrunsBeforeReprime)
        reprimeAtWriter (block);
    return false;
}

bool FeasibilityAudioBridge::renderingPhase (HostBlock& block, juce::AudioBuffer<float>& buffer) noexcept
{
    if (reader.underrunPending && ! block.shortfall)
    {
        underrunRecoveries.fetch_add (1, std::memory_order_relaxed);
        reader.underrunPending = false;
    }
    if (! block.shortfall)
        reader.consecutiveUnderruns = 0;

    const auto channels = std::min ({ buffer.getNumChannels(), streamChannels.load (std::memory_order_relaxed),
        hostChannels.load (std::memory_order_relaxed) });

    if (channels <= 0)
    {
        countPerStream (perStream.rejectedBlocks, block.serial);
        return false;
    }

    float* outputs[maxChannels];
    for (int c = 0; c < channels; ++c)
        outputs[c] = buffer.getWritePointer (c, block.lead);

    block.position = reader.position;
    const auto read = static_cast<std::int64_t> (block.read);
    const auto end = renderBlock (block.bank, outputs, block.renderFrames, channels, block.ratio, read,
        static_cast<std::int64_t> (block.write), block.position);

    auto newRead = end - block.history;
    if (newRead <= 0)
        newRead = read;
    if (reader.crossFade.running())
    {
        const auto continuationRead = continueBeforeLetGo (block, outputs, channels);
        if (reader.crossFade.running() && ! block.shortfall)
            newRead = std::min (newRead, continuationRead);
    }
    block.newRead = std::max (newRead, read);
    framesConsumed.fetch_add (static_cast<std::uint64_t> (block.newRead - read), std::memory_order_relaxed);
    return true;
}

std::int64_t FeasibilityAudioBridge::continueBeforeLetGo (
    const HostBlock& block, float* const* outputs, int channels) noexcept
{
    // The audio before the let-go, rendered on from where it had got to, over as much of the
    // cross-fade as the block rendered of the audio after it, then mixed under it. Its frames
    // lie before those of the audio after the let-go, all in the ring.
    auto& fade = reader.crossFade;
    const auto frames = std::min (block.renderFrames, fade.remainingSamples());
    float* before[maxChannels];
    float* into[maxChannels];
    for (int done = 0; done < frames;)
    {
        const auto n = std::min (frames - done, crossFadeRunFrames);
        for (int c = 0; c < channels; ++c)
        {
            before[c] = crossFadeRuns.as<float>() + static_cast<std::ptrdiff_t> (c) * crossFadeRunFrames;
            into[c] = outputs[c] + done;
        }
        renderBlock (block.bank, before, n, channels, block.ratio, static_cast<std::int64_t> (block.read),
            static_cast<std::int64_t> (block.write), fade.continuation);
        fade.mix (into, before, channels, n);
        done += n;
    }
    // The frames it reads next.
    return static_cast<std::int64_t> (fade.continuation) - block.history;
}

void FeasibilityAudioBridge::commitPhase (HostBlock& block, juce::AudioBuffer<float>& buffer) noexcept
{
    // The stream may have changed under the rendering: then the block is discarded.
    if (streamGeneration.load() == block.generationAtStart && activeBank.load() == block.bank)
    {
        reader.position = block.position;
        banks[(size_t) block.bank].readPosition.store (
            static_cast<std::uint64_t> (block.newRead), std::memory_order_release);
        lastBlockContainedInput.store (true, std::memory_order_relaxed);
        lastBlockFellShort.store (block.shortfall, std::memory_order_relaxed);
        lastBlockStartedInGap.store (block.lead > 0, std::memory_order_relaxed);
        block.delivered = true;
        // The audio now plays at the reported latency: the host hears of each one it played at.
        if (const auto latency = reportedLatency.load (std::memory_order_relaxed); latency != reader.latencyPlayed)
        {
            reader.latencyPlayed = latency;
            latenciesPlayed.played (latency);
        }
    }
    else
    {
        buffer.clear();
        countPerStream (perStream.transitionUnderruns, block.serial);
    }
}

} // namespace audio_quorvelin
