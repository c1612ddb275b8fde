#pragma once

#include "input/BacklogRelease.h"
#include "input/ConcealmentFades.h"
#include "input/DeviceClockBoard.h"
#include "input/DeviceDriftFit.h"
#include "input/DeviceLag.h"
#include "input/FeasibilityAdaptiveClock.h"
#include "input/FeasibilityAudioBridgeDiagnostics.h"
#include "input/FeasibilityBandlimitedKernel.h"
#include "input/FrameClockLock.h"
#include "input/HostBlockTime.h"
#include "input/HostBurstTracker.h"
#include "input/LetGoCrossFade.h"
#include "input/PlayedLatencies.h"
#include "input/RecurringPeak.h"
#include "input/ResidentBuffer.h"
#include "input/ShortfallRecovery.h"
#include "routing/AudioInputStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace audio_quorvelin
{

namespace bridge_detail
{
/** Per-stream counts live in one word: the stream serial in the high 32 bits and a
    saturating count in the low 32, so a count of an older stream can never leak
    into the current one. */
struct PerStreamCount
{
    /** Counts one event for `serial` (only when it is odd and owns the word);
        true when the count was taken. Stops at 4294967295. */
    static bool increment (std::atomic<std::uint64_t>& word, std::uint64_t serial) noexcept;

    /** The count for `serial`, 0 when the word belongs to another serial. */
    static std::uint64_t read (const std::atomic<std::uint64_t>& word, std::uint64_t serial) noexcept;

    static constexpr std::uint64_t start (std::uint64_t serial) noexcept { return serial << 32; }
};
} // namespace bridge_detail

/** Carries input blocks from the device's IO thread, on the device's clock, into the
    host's audio thread, on the host's clock.

    The device side writes each block into a lock-free ring of monotonic 64-bit frame
    positions; the host side reads it through a band-limited polyphase interpolator
    whose step is steered by FeasibilityAdaptiveClock so that the ring's fill stays near
    a target. Two ring banks alternate between streams, so a new stream is configured
    while the host may still be reading the old one.

    A transition sequence (even while steady, odd while a stream starts, stops or is
    lost) tells steady-state underruns and overruns apart from those a transition
    causes. Everything is counted in atomics and read through getDiagnostics().

    Threads: processInputBlock on the device IO thread (the only producer);
    processHostBlock on the host's audio thread (the only consumer); stream and host
    preparation on the message thread; beginStreamTransition from any thread;
    confirmProducerDeviceLoss from the device-liveness thread. The realtime paths take
    no lock and allocate nothing; all memory is allocated by the constructor.
    */
class FeasibilityAudioBridge : public AudioInputStreamLifecycle, public AudioInputBlockConsumer
{
public:
    /** Host time in nanoseconds, on the time base of the device's timestamps (the
        monotonic clock); read by both realtime threads, so it must neither lock nor
        block. Tests run the bridge on a virtual clock through it. */
    struct HostTimeSource
    {
        std::uint64_t (*now) (void* context) noexcept = nullptr;
        void* context = nullptr;
    };

    /** The machine's monotonic clock. */
    static HostTimeSource monotonicClock() noexcept;

    static constexpr int ringFrames = 65536;
    static constexpr int maxChannels = 32;
    static constexpr int bankCount = 2;
    static constexpr int maxHostBlock = 8192;
    static constexpr int maxDeviceBuffer = 16384;
    static constexpr int maxBacklogCap = 32768;
    static constexpr double latencyBufferFactor = 0.75; // latency profile 0
    static constexpr double halfDeviceBlock = 0.5; // mean age of the newest frame, in device blocks
    static constexpr int consecutiveUnderrunsBeforeReprime = 9;

    /** The cushion above a block's need is the margin, or the device's recurring lateness
        and half the margin where that is more, but never more than the margin and this
        much lateness (s): what a longer stall of the machine leaves missing is concealed. */
    static constexpr double latenessCushionLimitSeconds = 0.008;

    /** Device lateness readings without timestamps this soon (s) after a stream's first
        block are left out: the device's clock is still finding its phase then. */
    static constexpr double latenessSettleSeconds = 0.5;

    /** Priming a stream whose device stamps its blocks waits until the lateness of this
        much of its audio (s) has been read, so the cushion is learned before anything is
        heard. After priming the target is held while the output plays cleanly, and taken
        afresh only right after a block fell short: growing it then would report a delay
        the stream reaches only minutes later, through the clock's slow target return. */
    static constexpr double latenessObservationSeconds = 0.25;

    /** A run of back-to-back host calls counts at most this many prepared maximum blocks. */
    static constexpr int maxBurstBlocks = 4;

    /** Host samples faded out before a concealed gap and in after it, so it does not click. */
    static constexpr int concealmentFadeSamples = ConcealmentFades::fadeSamples;

    FeasibilityAudioBridge();
    explicit FeasibilityAudioBridge (HostTimeSource timeSource);
    ~FeasibilityAudioBridge() override;

    FeasibilityAudioBridge (const FeasibilityAudioBridge&) = delete;
    FeasibilityAudioBridge& operator= (const FeasibilityAudioBridge&) = delete;

    //==============================================================================
    // Device side (AudioInputStreamLifecycle, message / notification threads)

    /** accepted or rejected (the stream stays unprepared and its transition open). */
    AudioInputStreamAcceptance prepareForStream (const AudioInputStreamFacts& facts) override;
    void beginStreamTransition() override;
    void confirmProducerDeviceLoss (std::uint64_t streamToken) override;
    void releaseFromStream() override;
    AudioInputBlockConsumer* getRealtimeInputConsumer() override;

    /** Device IO thread: writes the block into the ring (whole or not at all). */
    int processInputBlock (const float* const* channels, int channelCount, int frameCount,
        const AudioInputBlockContext& context) noexcept override;

    void setDeviceInputLatencySamples (int samples);

    //==============================================================================
    // Host side

    /** Accepts 8000..384000 Hz, blocks of 1..8192 frames and 1..32 channels. */
    bool prepareHost (double hostSampleRate, int maximumBlockSize, int channelCount);
    void releaseHost();

    /** Host audio thread: fills the buffer with resampled input, or silence when `offline`
        (an offline render has no live input to take). `hostTime`: when the host says the
        block's first sample is due, on this bridge's time base (none given by default); the
        block is timed by the call where it is absent or implausible (see HostBlockTime). */
    void processHostBlock (juce::AudioBuffer<float>& buffer, bool offline, HostTimeStamp hostTime = {}) noexcept;

    /** Latency in host samples that the plug-in reports; 0 while no stream is prepared. */
    int getReportedLatencySamples() const;

    /** Message thread, at each report to the host: the latency to report, each the audio played at
        in turn, each for a tick at least, then the reported one (PlayedLatencies). So a latency the
        audio played at is reported even where a later one replaced it before the report. */
    int takeLatencyToReport();

    /** Message thread: the latencies the audio played at so far need no report (the path after
        the bridge did not carry them to the host, as it will from here on). */
    void forgetLatenciesPlayed();

    /** Whether the last host block rendered input from the ring and committed it. */
    bool lastHostBlockContainedInput() const;
    /** The last host block carried device audio but fell short of it: the rest is concealed. */
    bool lastHostBlockFellShort() const;
    /** The last host block carried device audio after a silent start: a concealed gap ended in it. */
    bool lastHostBlockStartedInGap() const;

    /** Any thread: the host put out silence in place of the bridge's audio (its plug-in was
        bypassed, or the path after the bridge dropped a block): whatever plays next fades in,
        as it does after a gap. */
    void restartOutputFromSilence() noexcept;

    FeasibilityAudioBridgeDiagnostics getDiagnostics() const;

    /** The device's clock as the device thread publishes it for the host side: public so a test
        can leave it half-written, as a device thread preempted while publishing does. */
    DeviceClockBoard& deviceClockBoard() noexcept { return deviceClock; }

    /** The steps of one device block's delivery on the device's thread, in the order they run. */
    enum class DeliveryStep
    {
        accepted, // the block is this stream's and the ring has room for it: nothing of it delivered yet
        ringWritten, // its samples are in the ring, beyond the bank's write position
        positionStored, // the bank's write position covers them
        clockPublishing, // the device clock's publication that describes them is under way
        published // the host side reads that publication
    };

    /** A test's seam in the device's delivery: called on the device's thread at each step of every
        block's delivery while set. What it does before it returns (the host's blocks due meanwhile
        played) is what a stop of the device's thread at that step lets happen. Set only while no
        device block runs; unset in production, where a block reads it once and calls nothing. */
    struct DeliverySeam
    {
        void (*reached) (void* context, DeliveryStep step) noexcept = nullptr;
        void* context = nullptr;
    };
    void setDeliverySeamForTest (DeliverySeam seam) noexcept { deliverySeam = seam; }

private:
    using Word = std::atomic<std::uint64_t>;

    struct Bank
    {
        std::atomic<std::uint64_t> writePosition { 0 };
        std::atomic<std::uint64_t> readPosition { 0 };
    };

    struct PerStreamCounters
    {
        Word steadyUnderruns { 0 }, transitionUnderruns { 0 }, steadyOverruns { 0 }, transitionOverruns { 0 },
            rejectedBlocks { 0 }, overloadedCallbacks { 0 };
    };

    /** How the fill at a host block's moment was measured. */
    enum class FillBasis
    {
        writePosition, // the device clock is unknown or disagrees: frames delivered so far
        deviceBehind, // the device stalled or is catching up: frames delivered so far
        deviceWriting, // the device thread is publishing the clock of a block already in the ring: frames delivered so far
        deviceArrivals, // where the device stands by when its blocks arrived
        deviceTimestamps // where the device stands by its own timestamps
    };

    /** Touched only by the host thread. */
    struct HostReader
    {
        std::uint64_t cachedStreamGeneration = 0;
        std::uint64_t cachedConfigurationGeneration = 0;
        int bank = -1;
        bool primed = false;
        double position = 0.0;
        int consecutiveUnderruns = 0;
        bool underrunPending = false; // in a gap: the last block fell short
        // A gap, or a stream that starts, waiting for the device to deliver what it missed while
        // the ring holds what the host's run reads.
        ShortfallRecovery::DeviceWait deviceWait;
        FillBasis steeredBasis = FillBasis::writePosition; // how the fill the clock steered by last was measured

        // The host's own sample clock against host time, so a block's moment is where
        // its first sample falls on that clock rather than when the callback ran.
        FrameClockLock hostClock; // a run's first frame against when it is called
        FrameClockLock hostClockByEnds; // the end of a run's first block against the same
        double startPairingError = 0.0, endPairingError = 0.0; // mean |reading - prediction|, s
        bool timedByEnds = false; // the host calls its blocks when their last sample is due
        bool pairingChanged = false;
        HostBlockTime hostBlockTime;
        std::int64_t hostFrames = 0;

        HostBurstTracker burst;
        ConcealmentFades fades;

        // The burst and cushion the target holds: taken while priming and right after a block
        // fell short, held otherwise, so the target does not creep while nothing is lost.
        int heldBurst = 0;
        double heldCushion = 0.0;
        bool relearnTarget = true;
        // The target grew after a shortfall: the recovery's hold (ShortfallRecovery).
        bool holdForTarget = false;
        // Frames beyond the fill target that persist: let go once they have stood long enough.
        BacklogRelease backlog;
        // The device's lag: device frames the target holds for the device's own standing lateness
        // (captured, not delivered) beyond the cushion, so that the delay of what plays is the
        // reported one however far behind its clock the device delivers (ShortfallRecovery),
        // following the device's lateness as it moves (DeviceLag); what it has to come down faster
        // goes once the device has stood less late for a backlog's window.
        DeviceLag lag;
        BacklogRelease lagRelease;
        // Device frames to let go in the next block that plays, as far as they still stand beyond
        // the target there: what the target dropped by when what a burst or the device's
        // lateness added was given back.
        double letGoNext = 0.0;
        // Where frames were let go while the output played: the audio before them goes on
        // under the audio after them, and the ring's read position stays where it reads.
        LetGoCrossFade crossFade;
        int latencyPlayed = -1; // the reported latency the last delivered block played at
    };

    /** Touched only by the device thread. */
    struct DeviceTiming
    {
        std::uint64_t streamGeneration = ~std::uint64_t { 0 };
        FrameClockLock clock; // write position against host time
        DeviceDriftFit drift;
        RecurringPeak<3> lateness; // seconds from a block's capture to its arrival
        double firstBlockSeconds = 0.0;
        double lastArrivalSeconds = 0.0;
        std::uint64_t observedFrames = 0; // frames whose lateness was read
        // How far behind the clock lock's line each of the last blocks arrived (device frames).
        static constexpr int recentBlocks = 4;
        std::array<double, recentBlocks> recentLateness {};
        int recentKept = 0, recentNext = 0;
    };

    // Transition protocol
    std::uint64_t beginTransition() noexcept;
    void endTransition (std::uint64_t name) noexcept;

    static bool countPerStream (Word& word, std::uint64_t serial) noexcept
    {
        return bridge_detail::PerStreamCount::increment (word, serial);
    }
    // Device-loss provenance
    void advanceProducerProgress() noexcept;
    void completeProducerCallback (std::uint64_t matchedSerial) noexcept;
    void recordSteadyUnderrunProvenance (std::uint64_t serial) noexcept;

    // Work accounting
    void accountWork (std::int64_t startTicks, int frames, double rate, std::uint64_t serial) noexcept;

    /** What a stream with these facts would need before the host may render. */
    struct StreamPlan
    {
        int margin = 1;
        int backlogCap = 0;
        int primingRequirement = 0;
        bool fits = false;
    };
    StreamPlan planStream (double deviceRate, int bufferSize) const noexcept;

    /** The part of a stream preparation after its checks: configures the spare bank and
        makes it active. `transitionName` is the transition the caller began. */
    AudioInputStreamAcceptance configureStream (
        double deviceRate, int channels, int bufferSize, std::uint64_t token, std::uint64_t transitionName);
    void waitUntilBankUnused (int bank) const noexcept;
    void recomputeReportedLatency() noexcept;

    void updateDrift (const AudioInputBlockContext& context, double deviceRate) noexcept;
    void followDeviceClock (std::uint64_t writePosition, int frames, const AudioInputBlockContext& context,
        double deviceRate, std::uint64_t generation, const DeliverySeam& seam) noexcept;
    static void reach (const DeliverySeam& seam, DeliveryStep step) noexcept
    {
        if (seam.reached != nullptr)
            seam.reached (seam.context, step);
    }
    double hostSeconds() const noexcept { return static_cast<double> (timeSource.now (timeSource.context)) * 1.0e-9; }

    /** The fill the clock steers: device frames between the read position and where the
        device stands at the host block's moment, less half a device block, so that it
        moves smoothly instead of stepping by a device block whenever one arrives; `basis`
        says how it was measured. `hostSpan`: device frames of the host's largest run of
        calls, by which a block's moment may lie from its call; `callSeconds`: when the block
        was called, as late after its moment as a host catching up calls it; `clockRead`, where given
        and the device's clock says where it stands (or that it is behind): the clock as read. */
    double fillAtBlockMoment (std::uint64_t writePosition, int history, double blockMoment, double callSeconds,
        int bufferSize, double hostSpan, FillBasis& basis, DeviceClockBoard::State* clockRead = nullptr) noexcept;
    int pinDeviceBank() noexcept;

    /** One host block as it passes through the host side's phases. */
    struct HostBlock
    {
        std::int64_t start = 0; // ticks
        std::uint64_t serial = 0, sequenceAtStart = 0, generationAtStart = 0;
        int frames = 0;
        double hostRate = 0.0;
        std::uint64_t hostTime = 0; // the host's own stamp of the block, nanoseconds; 0: none
        double moment = 0.0; // host time of the block's first sample, in seconds
        double call = 0.0; // host time of the call, in seconds
        int bank = 0;
        std::uint64_t write = 0, read = 0, fill = 0;
        double deviceRate = 0.0;
        int bufferSize = 0, margin = 0, history = 0, lookahead = 0;
        int burst = 0; // host frames the host takes back to back, as learned
        double cushion = 0.0; // device frames the target holds above what a burst needs
        double baseTarget = 0.0; // device frames the largest burst of host blocks needs
        double ratio = 1.0;
        int lead = 0; // host frames held silent at the block's start while a hold runs out
        int renderFrames = 0; // host frames rendered after the lead: fewer than the rest when the ring falls short
        bool shortfall = false;
        bool delivered = false; // the rendered frames were committed
        double position = 0.0; // fractional read position after rendering
        std::int64_t newRead = 0;
    };

    // The host side's phases, in order; each returns false when the block stays silent.
    bool resyncPhase (HostBlock& block) noexcept;
    bool backlogPhase (HostBlock& block) noexcept;
    bool primingPhase (HostBlock& block) noexcept;
    bool steeringPhase (HostBlock& block) noexcept;
    bool rejoinSteadyFill (HostBlock& block, double target, ShortfallRecovery::SkipBasis skipBasis) noexcept;
    /** Where the device stands at a block's moment, as ShortfallRecovery takes it: the fill there,
        and how its deliveries stood against its clock, for the wait. */
    struct DeviceLook
    {
        double fillAtMoment = 0.0;
        ShortfallRecovery::DeviceStanding standing = ShortfallRecovery::DeviceStanding::unknown;
        ShortfallRecovery::DeviceWait::Look delivery;
    };
    DeviceLook lookAtDevice (const HostBlock& block) noexcept;
    /** Follows the wait for a device that stands behind (rejoinSteadyFill) with a look at it. */
    void followAwaitedDevice (const HostBlock& block, const DeviceLook& look) noexcept;
    void followAwaitedDevice (const HostBlock& block) noexcept;
    void letGo (HostBlock& block, std::uint64_t frames) noexcept;
    /** The lag a device standing `latenessFrames` behind its clock asks for, from `held` on. */
    double lagFor (const HostBlock& block, double latenessFrames, double held) const noexcept;
    /** The target holds `frames` of the device's lag from this block on, and the latency with it. */
    void setDeviceLag (HostBlock& block, double frames) noexcept;
    /** The lag follows the device's lateness in a block that plays (DeviceLag), the clock's step
        with it. */
    void followDeviceLag (HostBlock& block, const DeviceClockBoard::State& device, FillBasis basis) noexcept;
    /** Gives back what the device's lag holds beyond its standing lateness once it has persisted. */
    void lowerDeviceLag (HostBlock& block, const DeviceClockBoard::State& device, FillBasis basis) noexcept;
    /** The target's burst and cushion as the block holds them, and the latency they add. */
    void publishTarget (const HostBlock& block) noexcept;
    double spareBeyondBlock (const HostBlock& block) const noexcept;
    /** How long an excess stands before it is let go as a backlog (BacklogRelease). */
    double backlogWindow (const HostBlock& block) const noexcept;
    double releaseBacklog (double steeredFill, HostBlock& block, FillBasis basis) noexcept;
    std::int64_t continueBeforeLetGo (const HostBlock& block, float* const* outputs, int channels) noexcept;
    void learnTarget (HostBlock& block) noexcept;
    bool waitForLatenessObservation (HostBlock& block, int required, bool stamped) noexcept;
    int holdAfterShortfall (double steeredFill, const HostBlock& block) noexcept;
    double momentSpan (const HostBlock& block) const noexcept;
    void followHostClock (
        std::int64_t runStart, int firstBlockFrames, HostBlockTime::Moment moment, double hostRate) noexcept;
    int restOfRun (const HostBlock& block) const noexcept;
    int renderableFrames (const HostBlock& block) const noexcept;
    bool concealShortfall (HostBlock& block) noexcept;
    bool renderingPhase (HostBlock& block, juce::AudioBuffer<float>& buffer) noexcept;
    void commitPhase (HostBlock& block, juce::AudioBuffer<float>& buffer) noexcept;
    void dropRingContents (Bank& bank, std::uint64_t newRead) noexcept;
    void reprimeAtWriter (const HostBlock& block) noexcept;

    void fillWindow (int bank, std::int64_t start, std::int64_t end, std::int64_t readLimit, std::int64_t writeLimit,
        int channels, int stride) noexcept;
    void fillPlanarWindow (int bank, std::int64_t start, std::int64_t end, std::int64_t readLimit,
        std::int64_t writeLimit, int channels, int channelStride) noexcept;
    std::int64_t renderBlock (int bank, float* const* outputs, int frames, int channels, double ratio,
        std::int64_t readPosition, std::int64_t writePosition, double& position) noexcept;

    float* ringChannel (int bank, int channel) noexcept
    {
        return ring.as<float>() +
            (static_cast<std::size_t> (bank) * maxChannels + static_cast<std::size_t> (channel)) * ringFrames;
    }

    //==============================================================================
    // Written by the device thread; like the host thread's window below, resident and
    // writable from the start, even after the process forked a child (see ResidentBuffer).
    ResidentBuffer ring;
    std::array<Bank, bankCount> banks;
    std::array<FeasibilityBandlimitedKernel, bankCount> kernels;
    std::atomic<int> activeBank { 0 };

    // Which bank each realtime thread is working on (-1: none), so a bank is never
    // reconfigured under a thread that still uses it.
    std::atomic<int> deviceBankInUse { -1 };
    std::atomic<int> hostBankInUse { -1 };

    // Stream facts: written on the message thread, read by both realtime threads.
    std::atomic<std::uint64_t> streamToken { 0 };
    std::atomic<double> deviceSampleRate { 0.0 };
    std::atomic<int> streamChannels { 0 };
    std::atomic<int> deviceBufferSize { 0 };
    std::atomic<int> marginFrames { 0 };
    std::atomic<int> backlogCap { 0 };
    std::atomic<int> activeKernelTaps { 96 };
    std::atomic<int> activeKernelLookahead { 48 };
    std::atomic<std::uint8_t> activeKernelKind { FeasibilityBandlimitedKernel::kindUnconfigured };
    std::atomic<bool> streamPrepared { false };

    // Host facts
    std::atomic<double> hostSampleRate { 0.0 };
    std::atomic<int> hostMaxBlock { 0 };
    std::atomic<int> hostChannels { 0 };
    std::atomic<bool> hostPrepared { false };

    std::atomic<int> deviceInputLatency { 0 };
    std::atomic<int> reportedLatency { 0 };
    PlayedLatencies latenciesPlayed;
    // Device frames the learned target holds beyond the prepared one (the host's burst
    // beyond its prepared block, the cushion beyond the margin): part of the latency.
    std::atomic<double> learnedTargetFrames { 0.0 };
    std::atomic<double> deviceLatenessSeconds { 0.0 }; // recurring lateness, device thread
    // The device's lag as the host thread holds it (s): the device thread reads its blocks'
    // lateness beyond it, the jitter the cushion covers.
    std::atomic<double> deviceLagSeconds { 0.0 };
    std::atomic<std::uint64_t> latenessObservedFrames { 0 }; // device frames whose lateness was read
    std::atomic<double> publishedFillTarget { 0.0 };
    std::atomic<int> publishedCushion { 0 };
    std::atomic<int> publishedBurst { 0 };
    static constexpr std::uint8_t latencyProfile = 0;

    // Protocol words
    Word transitionSequence { 1 };
    Word pendingHostCompletion { 0 };
    Word releaseHostTransition { 0 };
    Word streamSerial { 0 };
    Word streamGeneration { 0 };
    Word configurationGeneration { 0 };
    Word producerProgress { 0 };

    // Counters
    Word producerCallbacks { 0 }, hostBlocks { 0 }, framesWritten { 0 }, framesConsumed { 0 }, primingBlocks { 0 },
        overflowDroppedFrames { 0 }, backlogRecoveries { 0 }, backlogDroppedFrames { 0 }, underrunBlocks { 0 },
        underrunRecoveries { 0 }, reprimes { 0 }, lowHeadroomBlocks { 0 }, highFillBlocks { 0 }, releasedBacklogs { 0 },
        releasedBacklogFrames { 0 }, correctionLimitBlocks { 0 }, streamPrepares { 0 }, foreignTokenBlocks { 0 },
        hostRefusedStreams { 0 }, concealedBlocks { 0 }, concealedFrames { 0 }, workTicks { 0 }, budgetTicks { 0 },
        peakWorkTicks { 0 };
    std::array<Word, 101> loadHistogram {};
    PerStreamCounters perStream;

    // Device-side timing
    std::atomic<std::int64_t> lastFirstSamplePosition { 0 };
    std::atomic<std::uint64_t> lastHostTimeNanoseconds { 0 };
    std::atomic<bool> lastHostTimeValid { false };
    std::atomic<std::int64_t> driftAnchorSamplePosition { 0 };
    std::atomic<std::uint64_t> driftAnchorHostTime { 0 };
    std::atomic<std::uint64_t> latestHostTime { 0 };
    std::atomic<double> driftPpm { 0.0 };
    DeviceTiming deviceTiming;
    DeviceClockBoard deviceClock; // the device clock lock's prediction, for the host side
    DeliverySeam deliverySeam;

    // Host-side reader
    HostReader reader;
    std::atomic<bool> publishedPrimed { false };
    std::atomic<bool> lastBlockContainedInput { false };
    std::atomic<bool> lastBlockFellShort { false };
    std::atomic<bool> lastBlockStartedInGap { false };
    std::atomic<bool> outputRestart { false }; // restartOutputFromSilence, for the host thread

    FeasibilityAdaptiveClock clock;
    std::atomic<double> lastRatio { 1.0 };
    std::atomic<double> lastCorrectionPpm { 0.0 };

    // Interpolation: a channel-interleaved window of doubles, so one coefficient row
    // serves all channels, and the fastest interpolator this processor runs.
    static constexpr int windowDoubles = 4096 * maxChannels;
    static constexpr int windowAlignment = 8; // doubles: one cache line
    static constexpr int planarMinimumTaps = 32;
    ResidentBuffer window;

    // The audio before a let-go, rendered in runs of this many host frames per channel, for
    // the cross-fade into the audio after it.
    static constexpr int crossFadeRunFrames = 256;
    ResidentBuffer crossFadeRuns;

    /** The window starts on a page boundary, so planar runs start aligned. */
    double* alignedWindow() const noexcept { return window.as<double>(); }
    FeasibilityInterpolationFunction interpolate = nullptr;

    std::int64_t ticksPerSecond = 0;
    HostTimeSource timeSource;
};

} // namespace audio_quorvelin
