/*
 * Provides a scripted Core Audio device type for JUCE. ScriptedAudioIODeviceType lists devices
 * from the scripted hardware registry, and createDevice builds a ScriptedAudioIODevice for a
 * listed name. Once opened and started, each device runs its own IO thread. With a driver backend,
 * the thread is paced by the backend's cycles. Otherwise it synthesises the scripted input signals
 * on a wall or virtual clock, with scripted drift, jitter, stalls and catch-up pace. Each device
 * registers in LiveDevices, so the scripted functions at the end can inject stops and errors and
 * count running IO threads. A device must be opened before start; stop and close join the thread.
 */
#include "coreaudio_hardware/CoreAudioDeviceType.h"

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "coreaudio_hardware/SessionTimeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace audio_quorvelin::coreaudio
{
namespace
{
// scanForDevices skips any device whose name begins with this.
const juce::String privateAggregatePrefix ("_JucePrivateAggregateDevice_");

// Nanoseconds of steady_clock since its epoch; without a virtual clock, the scripted run stamps
// its blocks against this.
std::uint64_t hostNanosecondsNow()
{
    return std::uint64_t (
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class ScriptedAudioIODevice;

/** The live IO devices, so that tests can inject stops and errors into them. */
struct LiveDevices
{
    // A function-local static, so every device, whichever type instance created it, registers in
    // the same list.
    static LiveDevices& get()
    {
        static LiveDevices live;
        return live;
    }

    std::mutex lock;
    // Raw pointers: each device adds itself in its constructor and removes itself in its
    // destructor, both under lock.
    std::vector<ScriptedAudioIODevice*> devices;
};

/** Buffer sizes offered for a driver's device: the powers of two within its range. */
juce::Array<int> powersOfTwoWithin (const std::optional<AudioValueRange>& range)
{
    juce::Array<int> sizes;
    // Sizes double from 1 and stop past the range's maximum or at 1 << 16; sizes below the minimum
    // are skipped. A range of 48 to 600 gives 64, 128, 256, 512, and no range gives an empty list.
    if (range.has_value())
        for (int size = 1; size <= int (range->mMaximum) && size <= 1 << 16; size *= 2)
            if (double (size) >= range->mMinimum)
                sizes.add (size);
    return sizes;
}

/** Notes on the session's time line when each scripted event of one run of an IO thread took
    effect and when it was over: a stall from the due time of its first held block to the
    delivery of the last block it made late, the pace from the first block taken at it until the
    device is back on time. IO thread only: no lock, no allocation. */
class ScriptedEventNotes
{
public:
    // A null timeline makes block() return at once, so nothing is noted.
    explicit ScriptedEventNotes (SessionTimeline* timelineIn) noexcept
        : timeline (timelineIn)
    {}

    /** One block, once delivered: whether the first or the second stall held it, whether the
        device took it at the scripted pace, whether it came late by the script at all (held or
        caught up with), when it was due and when it was delivered. */
    void block (bool heldByFirst, bool heldBySecond, bool paced, bool stalled, std::int64_t dueNs,
        std::int64_t deliveredNs) noexcept
    {
        if (timeline == nullptr)
            return;
        using Event = SessionTimeline::DeviceEvent;
        // The first stall is over once the device is back on time from it, or the second holds it.
        follow (Event::stall, heldByFirst, dueNs, stalled && ! heldBySecond, deliveredNs);
        // The second stall lasts as long as its blocks are late at all.
        follow (Event::stallAgain, heldBySecond, dueNs, stalled, deliveredNs);
        // The pace is timed from the delivery of its first paced block rather than a due time, and
        // ends at the first block that is no longer late.
        follow (Event::pace, paced, deliveredNs, stalled, deliveredNs);
    }

private:
    // Per event: begun once it first takes effect, over once a block is no longer late; lastLateNs
    // is the delivery time of the latest block that was still late.
    struct Followed
    {
        bool begun = false, over = false;
        std::int64_t lastLateNs = 0;
    };

    // Notes the start once, at fromNs, on the first block where takesEffect holds. After that,
    // each block that goes on moves lastLateNs, and the first block that does not closes the event
    // at lastLateNs. Once closed, an event is not noted again in this run.
    void follow (SessionTimeline::DeviceEvent event, bool takesEffect, std::int64_t fromNs, bool goesOn,
        std::int64_t deliveredNs) noexcept
    {
        auto& followed = events[size_t (event)];
        if (! followed.begun && takesEffect)
        {
            followed.begun = true;
            timeline->noteEventFrom (event, fromNs);
        }
        if (! followed.begun || followed.over)
            return;
        if (goesOn)
            followed.lastLateNs = deliveredNs;
        else
        {
            followed.over = true;
            timeline->noteEventTo (event, followed.lastLateNs);
        }
    }

    SessionTimeline* timeline;
    // Indexed by the DeviceEvent's value, so deviceEventCount must cover every event.
    std::array<Followed, SessionTimeline::deviceEventCount> events {};
};

void raiseToRealtimePriority()
{
    // Core Audio runs IO on time-constraint threads; the closest this platform offers
    // is a fixed-priority realtime thread. Without the privilege the thread simply
    // stays a normal one.
    sched_param priority {};
    priority.sched_priority = 40;
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);
}

// An IO device over a scripted description keyed by AudioObjectID. Without a backend it
// synthesises its inputs on its own thread. With one, it follows the driver's rate and buffer size
// and exchanges interleaved blocks with the driver. As an IOClient, it is paused and resumed
// around configuration changes.
class ScriptedAudioIODevice final : public juce::AudioIODevice, private DeviceBackend::IOClient
{
public:
    ScriptedAudioIODevice (const juce::String& deviceName, AudioObjectID id)
        : juce::AudioIODevice (deviceName, "CoreAudio")
        , objectId (id)
    {
        // Names, rates and sizes are read from the description once, here; open reads the
        // description again for everything else.
        if (auto description = scripted::device (id))
        {
            // A juceInputChannelCount of zero or more overrides the channel count used for naming.
            // Missing or empty names become "Input N", counting from 1.
            const int count = description->juceInputChannelCount >= 0 ? description->juceInputChannelCount
                                                                      : description->inputChannels;
            for (int i = 0; i < count; ++i)
            {
                const auto& names = description->inputChannelNames;
                const auto name = size_t (i) < names.size() ? names[size_t (i)] : juce::String();
                inputNames.add (name.isNotEmpty() ? name : "Input " + juce::String (i + 1));
            }
            // Each range contributes only its minimum, and duplicates are dropped.
            rates = {};
            for (auto& range : description->sampleRateRanges)
                rates.addIfNotAlreadyThere (range.mMinimum);
            defaultBufferSize = int (description->bufferFrameSize);
            backend = description->backend;
            // Only driver devices get output names and a buffer size list; the others fall back to
            // the fixed list in getAvailableBufferSizes.
            if (backend != nullptr)
            {
                for (int i = 0; i < description->outputChannels; ++i)
                    outputNames.add ("Output " + juce::String (i + 1));
                bufferSizes = powersOfTwoWithin (description->bufferFrameSizeRange);
            }
        }
        // Registers even when the description is gone; open then fails with "no longer available".
        const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
        LiveDevices::get().devices.push_back (this);
    }

    // Unregisters before closing, so an injection arriving during teardown no longer finds this
    // device; close then joins the IO thread.
    ~ScriptedAudioIODevice() override
    {
        {
            const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
            auto& all = LiveDevices::get().devices;
            all.erase (std::remove (all.begin(), all.end(), this), all.end());
        }
        close();
    }

    juce::StringArray getOutputChannelNames() override { return outputNames; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override
    {
        return backend != nullptr ? bufferSizes : juce::Array<int> { 16, 32, 64, 128, 256, 512 };
    }
    int getDefaultBufferSize() override { return defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
        int bufferSizeSamples) override
    {
        // Reopening closes first, which joins any IO thread and clears runningSomewhere.
        close();
        auto description = scripted::device (objectId);
        runtime = scripted::runtime (objectId);
        // runtime is kept even when open fails; isPlaying and both IO loops check its alive flag.
        if (! description.has_value() || runtime == nullptr || ! runtime->alive.load())
            return lastError = "The device is no longer available.";
        if (description->openError.isNotEmpty())
            return lastError = description->openError;
        if (backend != nullptr)
            return openOnDriver (inputChannels, outputChannels, sampleRate, bufferSizeSamples, *description);

        // Requested inputs beyond the device's channels are cleared. With 2 channels and bits 0
        // and 3 set, setRange(2, 2, false) clears bits 2 and 3, leaving bit 0.
        activeInputs = inputChannels;
        if (activeInputs.getHighestBit() >= description->inputChannels)
            activeInputs.setRange (
                description->inputChannels, activeInputs.getHighestBit() + 1 - description->inputChannels, false);
        // A scripted activation mask replaces the request entirely, even if it names channels the
        // device lacks.
        if (description->activatedInputMask.has_value())
            activeInputs = *description->activatedInputMask;

        // Rate precedence: the scripted opened rate, then the requested rate, then the nominal
        // one. A request of 0 on a 48000 Hz device opens at 48000 unless openedSampleRate is set.
        currentRate = description->openedSampleRate > 0.0 ? description->openedSampleRate
            : sampleRate > 0.0                            ? sampleRate
                                                          : description->nominalSampleRate;
        // A size of zero or less asks for the device's current buffer size.
        currentBufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : int (description->bufferFrameSize);
        clockOffsetPpm = description->clockOffsetPpm;
        jitterMicroseconds = description->jitterMicroseconds;
        ioStallAtSeconds = description->ioStallAtSeconds;
        ioStallSeconds = description->ioStallSeconds;
        ioStallCatchUpSecondsPerBlock = description->ioStallCatchUpSecondsPerBlock;
        ioStallAgainAfterSeconds = description->ioStallAgainAfterSeconds;
        ioStallAgainSeconds = description->ioStallAgainSeconds;
        ioStallPaceFromSeconds = description->ioStallPaceFromSeconds;
        ioStallPaceSecondsPerBlock = description->ioStallPaceSecondsPerBlock;
        virtualClock = description->virtualClock;
        sessionTimeline = description->sessionTimeline;
        xruns = description->xrunCount;
        refuseToStart = description->refuseToStart;
        startError = description->startError;

        // Adds only the largest stream latency, not their sum. A latency of 10 with a safety
        // offset of 5 and streams of 3 and 7 gives 22.
        std::uint32_t streamLatency = 0;
        for (auto l : description->inputStreamLatencies)
            streamLatency = std::max (streamLatency, l);
        inputLatency = int (description->latencyFrames + description->safetyOffsetFrames + streamLatency);

        activeIndices.clear();
        signals.clear();
        // activeIndices and signals run in parallel, one entry per active input in bit order. A
        // channel without a scripted signal gets a default ScriptedChannelSignal.
        for (int bit = activeInputs.findNextSetBit (0); bit >= 0; bit = activeInputs.findNextSetBit (bit + 1))
        {
            activeIndices.push_back (bit);
            const auto& s = description->inputSignals;
            signals.push_back (size_t (bit) < s.size() ? s[size_t (bit)] : ScriptedChannelSignal {});
        }
        // At least one channel and one frame, so the buffer has storage even with no inputs;
        // channelPointers still has exactly one entry per active input.
        buffers.setSize (juce::jmax (1, int (activeIndices.size())), juce::jmax (1, currentBufferSize));
        channelPointers.assign (activeIndices.size(), nullptr);
        for (size_t i = 0; i < activeIndices.size(); ++i)
            channelPointers[i] = buffers.getWritePointer (int (i));

        const auto rate = currentRate;
        const auto frames = std::uint32_t (currentBufferSize);
        // Publishes the opened rate and size to the shared description, so later reads of it see
        // this device's settings.
        scripted::updateDevice (objectId, [rate, frames] (ScriptedDevice& d) {
            d.nominalSampleRate = rate;
            d.bufferFrameSize = frames;
            d.runningSomewhere = true;
        });

        lastError = {};
        opened = true;
        return {};
    }

    void close() override
    {
        // Stops first, so the IO thread is joined before the backend detaches this client.
        stop();
        if (opened && backend != nullptr)
            backend->detach (*this);
        if (opened)
            scripted::updateDevice (objectId, [] (ScriptedDevice& d) { d.runningSomewhere = false; });
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // A closed device or a null callback leaves any current run untouched.
        if (! opened || newCallback == nullptr)
            return;
        stop();
        // A refused start leaves the device open but stopped, with startError as lastError;
        // audioDeviceAboutToStart is not called.
        if (refuseToStart)
        {
            lastError = startError;
            return;
        }
        // Called before the thread exists, so the callback is prepared before its first block
        // arrives.
        newCallback->audioDeviceAboutToStart (this);
        const std::lock_guard<std::mutex> io (ioLock);
        callback = newCallback;
        playing.store (true);
        launchThread();
    }

    void stop() override
    {
        const std::lock_guard<std::mutex> io (ioLock);
        pausedForChange = false;
        // audioDeviceStopped is sent only when this call ends a running thread. A thread that
        // stopped itself on an injected stop has already sent it.
        if (thread.joinable())
        {
            joinThread();
            if (callback != nullptr && ! stoppedByItself)
                callback->audioDeviceStopped();
        }
        // With no thread running, stop only resets this state.
        callback = nullptr;
        stoppedByItself = false;
        playing.store (false);
    }

    // Also false once the scripted device is unplugged, even while the thread object still exists.
    bool isPlaying() override { return playing.load() && runtime != nullptr && runtime->alive.load(); }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return currentBufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return inputLatency; }
    int getXRunCount() const noexcept override { return xruns; }

    // Public for the scripted injection functions, which reach devices through LiveDevices.
    AudioObjectID objectId;
    // Set by injectIoStop and read only by the scripted run. launchThread clears it, so a stop
    // injected while the device is idle does not end the next run.
    std::atomic<bool> stopInjected { false };
    // The run loop reads and clears this with one exchange, so each error is delivered once;
    // injectIoError does not overwrite a message still pending.
    std::atomic<bool> errorPending { false };
    juce::String pendingError; // written before errorPending is set, read after it is seen
    // True from the start of an IO thread's body until it returns; runningIoDevices counts it.
    std::atomic<bool> threadRunning { false };

private:
    // ---- a device that a loaded driver publishes ----

    juce::String openOnDriver (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
        double sampleRate, int bufferSizeSamples, ScriptedDevice description)
    {
        // As Core Audio clients do: ask the device for the rate and buffer size, then run at
        // whatever it reports.
        if (sampleRate > 0.0 && sampleRate != description.nominalSampleRate &&
            backend->setNominalSampleRate (sampleRate) != noErr)
            return lastError = "The device does not run at " + juce::String (sampleRate) + " Hz.";
        // A buffer size the driver refuses fails the open, as a refused rate does, before anything
        // is attached or sized.
        if (bufferSizeSamples > 0 && std::uint32_t (bufferSizeSamples) != description.bufferFrameSize &&
            backend->setBufferFrameSize (std::uint32_t (bufferSizeSamples)) != noErr)
            return lastError =
                       "The device does not run with buffers of " + juce::String (bufferSizeSamples) + " frames.";
        // Re-reads the description, because the set calls above may have changed the rate or size
        // it reports.
        if (auto current = scripted::device (objectId))
            description = *current;

        activeInputs = inputChannels;
        // Clears requested bits from the channel count upward. With 2 channels and bit 3 set, bits
        // 2 to 5 are cleared.
        activeInputs.setRange (description.inputChannels, std::max (0, activeInputs.getHighestBit() + 1), false);
        activeOutputs = outputChannels;
        activeOutputs.setRange (description.outputChannels, std::max (0, activeOutputs.getHighestBit() + 1), false);
        activeIndices.clear();
        for (int bit = activeInputs.findNextSetBit (0); bit >= 0; bit = activeInputs.findNextSetBit (bit + 1))
            activeIndices.push_back (bit);
        outputIndices.clear();
        for (int bit = activeOutputs.findNextSetBit (0); bit >= 0; bit = activeOutputs.findNextSetBit (bit + 1))
            outputIndices.push_back (bit);
        // Unlike the scripted path, no stream latency is added here.
        inputLatency = int (description.latencyFrames + description.safetyOffsetFrames);
        followDriverSettings (description);

        scripted::updateDevice (objectId, [] (ScriptedDevice& d) { d.runningSomewhere = true; });
        // Attached only after the buffers are sized for the driver's settings; close detaches it.
        backend->attach (*this);
        lastError = {};
        opened = true;
        return {};
    }

    /** Takes the device's rate and buffer size and sizes the buffers for them. */
    void followDriverSettings (const ScriptedDevice& description)
    {
        currentRate = description.nominalSampleRate;
        currentBufferSize = int (description.bufferFrameSize);
        const auto frames = std::max (1, currentBufferSize);
        buffers.setSize (juce::jmax (1, int (activeIndices.size())), frames);
        channelPointers.assign (activeIndices.size(), nullptr);
        for (size_t i = 0; i < activeIndices.size(); ++i)
            channelPointers[i] = buffers.getWritePointer (int (i));
        outputBuffers.setSize (juce::jmax (1, int (outputIndices.size())), frames);
        outputPointers.assign (outputIndices.size(), nullptr);
        for (size_t i = 0; i < outputIndices.size(); ++i)
            outputPointers[i] = outputBuffers.getWritePointer (int (i));
        // One block of every channel the backend carries: a 4-channel backend at 256 frames gets
        // 1024 floats, shared by input and output.
        interleaved.assign (size_t (frames) * backend->channelsPerFrame(), 0.0f);
    }

    // Joins the IO thread but keeps the callback, and marks the pause so that resume can restart
    // the thread; stop clears the mark.
    void pauseForConfigurationChange() override
    {
        const std::lock_guard<std::mutex> io (ioLock);
        if (! thread.joinable())
            return;
        joinThread();
        pausedForChange = true;
    }

    void resumeAfterConfigurationChange() override
    {
        const std::lock_guard<std::mutex> io (ioLock);
        // Resumes only a pause this device made, and only while a callback is set, so a stop in
        // between cancels the resume.
        if (! pausedForChange || callback == nullptr)
            return;
        pausedForChange = false;
        auto description = scripted::device (objectId);
        // If the description is gone, the device stays without an IO thread until it is started
        // again.
        if (! description.has_value())
            return;
        // A client hears of a new rate or buffer size as JUCE's Core Audio device tells it:
        // stopped, then about to start at the new settings.
        if (description->nominalSampleRate != currentRate || int (description->bufferFrameSize) != currentBufferSize)
        {
            callback->audioDeviceStopped();
            followDriverSettings (*description);
            callback->audioDeviceAboutToStart (this);
        }
        // Relaunched whether or not the settings changed.
        launchThread();
    }

    // Clears both stop signals before the thread starts: stopRequested under wakeLock for the
    // scripted wait, and stopFlag for the driver loop and the virtual clock.
    void launchThread()
    {
        {
            const std::lock_guard<std::mutex> guard (wakeLock);
            stopRequested = false;
        }
        stopFlag.store (false);
        stopInjected.store (false);
        thread = std::thread ([this] {
            if (backend != nullptr)
                runOnDriver();
            else
                run();
        });
    }

    // Sets stopRequested under wakeLock before notifying, so a scripted thread between its
    // predicate check and its wait still sees it. The driver loop sees stopFlag only after
    // sleepUntilDue returns.
    void joinThread()
    {
        {
            const std::lock_guard<std::mutex> guard (wakeLock);
            stopRequested = true;
        }
        stopFlag.store (true);
        wake.notify_all();
        thread.join();
    }

    /** The IO thread of a driver's device: one cycle per buffer, paced by the driver's zero
        timestamps. Each cycle reads the input block just recorded and writes the output block
        to play next, so another client's output comes back one cycle later at the same sample
        times. */
    void runOnDriver()
    {
        raiseToRealtimePriority();
        threadRunning.store (true);
        std::uint32_t client = 0;
        // If the backend does not start IO, the thread ends at once and the callback is never
        // called.
        if (! backend->startIO (client))
        {
            threadRunning.store (false);
            return;
        }

        const auto frames = std::uint32_t (currentBufferSize);
        const auto channels = backend->channelsPerFrame();
        // t is the sample time asked of each cycle and moves on by one buffer per cycle: at 256
        // frames, t, t + 256, t + 512 and so on.
        std::int64_t t = 0;
        std::uint64_t counter = 0;
        bool running = backend->cycleInProgress (frames, t);
        while (running)
        {
            DeviceBackend::Cycle cycle;
            if (! backend->cycleAt (t, frames, cycle))
                break;
            backend->sleepUntilDue (cycle);
            // Checked after the wait, so a stop or an unplug takes effect at the next cycle
            // boundary, before any callback.
            if (stopFlag.load() || runtime == nullptr || ! runtime->alive.load())
                break;
            // Numbers the cycles from 1; the backend gets it with every read and write.
            ++counter;

            // Deinterleaves by device channel number: active input 3 of a 4-channel frame is read
            // from interleaved[n * 4 + 3].
            if (! activeIndices.empty())
            {
                backend->readInput (client, cycle, counter, interleaved.data(), frames);
                for (size_t c = 0; c < activeIndices.size(); ++c)
                    for (std::uint32_t n = 0; n < frames; ++n)
                        channelPointers[c][n] = interleaved[n * channels + std::uint32_t (activeIndices[c])];
            }
            // Outputs start silent, so a callback that writes nothing plays silence.
            for (auto* out : outputPointers)
                std::fill (out, out + frames, 0.0f);

            // Like JUCE's Core Audio device: the output's host time when there is output.
            const std::uint64_t hostTime = outputIndices.empty() ? cycle.inputHostTime : cycle.outputHostTime;
            juce::AudioIODeviceCallbackContext context;
            context.hostTimeNs = &hostTime;
            callback->audioDeviceIOCallbackWithContext (const_cast<const float* const*> (channelPointers.data()),
                int (channelPointers.size()), outputPointers.data(), int (outputPointers.size()), int (frames),
                context);

            if (! outputIndices.empty())
            {
                // Channels that are not active are sent as zeros rather than left over from the
                // input read.
                std::fill (interleaved.begin(), interleaved.end(), 0.0f);
                for (size_t c = 0; c < outputIndices.size(); ++c)
                    for (std::uint32_t n = 0; n < frames; ++n)
                        interleaved[n * channels + std::uint32_t (outputIndices[c])] = outputPointers[c][n];
                backend->writeOutput (client, cycle, counter, interleaved.data(), frames);
            }
            t += std::int64_t (frames);
        }
        // Reached on every exit from the loop, including a failed cycleAt or a stop.
        backend->stopIO (client);
        threadRunning.store (false);
    }

    // ---- a scripted device ----

    void run()
    {
        raiseToRealtimePriority();
        threadRunning.store (true);
        // The device clock is off by clockOffsetPpm: at 48000 Hz and +100 ppm, frames arrive at
        // 48004.8 per second of host time.
        const double deviceRate = currentRate * (1.0 + clockOffsetPpm * 1.0e-6);
        const auto startNs = hostNanosecondsNow();
        const auto startTime = std::chrono::steady_clock::now();
        // Counts every frame of the run, including blocks skipped while callbacks are suspended,
        // so block times stay on schedule.
        std::uint64_t frame = 0;
        juce::Random random;
        const int frames = currentBufferSize;
        const double twoPi = juce::MathConstants<double>::twoPi;
        // Wake time of the last late block, in this run's seconds. It starts at minus infinity, so
        // no block counts as behind until one has been late.
        double lastLateWakeSeconds = -std::numeric_limits<double>::infinity();
        double stallAgainAtSeconds = -1.0; // known once the first stall is caught up with
        // This run's time zero on the clock it stamps its blocks by.
        const auto originNs = virtualClock != nullptr ? ScriptedVirtualClock::originNanoseconds : startNs;
        // On a session's time line the scripted times count from the session's start, which may
        // come after this start of the IO (the first sound of a host that waits for it); without
        // one, from this start. In this run's seconds; none while the session has not begun.
        auto* const timeline = sessionTimeline != nullptr ? sessionTimeline.get()
            : virtualClock == nullptr                     ? SessionTimeline::ofThisProcess()
                                                          : nullptr;
        if (timeline != nullptr)
            timeline->noteDeviceStarted();
        ScriptedEventNotes notes (timeline);
        std::optional<double> scriptOrigin;
        if (timeline == nullptr)
            scriptOrigin = 0.0;

        for (;;)
        {
            // The first non-zero session start fixes scriptOrigin for the rest of the run. A
            // session starting 1.5 s after originNs puts a stall scripted at 2 s at 3.5 s of this
            // run.
            if (! scriptOrigin.has_value())
                if (const auto sessionStart = timeline->startNanoseconds(); sessionStart != 0)
                    scriptOrigin = (double (sessionStart) - double (originNs)) * 1.0e-9;
            // A negative script time means the event is not scripted, as does an origin not yet
            // known.
            const auto scriptedAt = [&] (double seconds) {
                return seconds >= 0.0 && scriptOrigin.has_value() ? std::optional (*scriptOrigin + seconds)
                                                                  : std::nullopt;
            };
            const auto stallAt = scriptedAt (ioStallAtSeconds), paceFrom = scriptedAt (ioStallPaceFromSeconds);
            // A block is due once its last frame is captured: block 0 of 256 frames at 48000 Hz is
            // due at 5.333 ms.
            const double blockEndSeconds = double (frame + std::uint64_t (frames)) / deviceRate;
            // Jitter only delays, uniformly up to jitterMicroseconds.
            const double lateness = jitterMicroseconds > 0.0 ? random.nextDouble() * jitterMicroseconds * 1.0e-6 : 0.0;
            const double onTimeSeconds = blockEndSeconds + lateness;
            // A scripted stall holds every block due within it until it ends: they then come
            // back to back, each with its own capture time, as far apart as the thread takes
            // over each block it catches up with, until it is back on time.
            const bool heldByFirst =
                stallAt.has_value() && blockEndSeconds >= *stallAt && blockEndSeconds < *stallAt + ioStallSeconds;
            // The thread's pace over each block it catches up with, from its scripted change on.
            const bool pacing = paceFrom.has_value() && lastLateWakeSeconds >= *paceFrom;
            const double catchUpSecondsPerBlock = pacing ? ioStallPaceSecondsPerBlock : ioStallCatchUpSecondsPerBlock;
            // Behind while one catch-up step after the last late wake still lies beyond this
            // block's on-time wake.
            const bool behind = lastLateWakeSeconds + catchUpSecondsPerBlock > onTimeSeconds;
            // Back on time after the first stall: the second one starts from its last late block.
            if (stallAgainAtSeconds < 0.0 && ioStallAgainAfterSeconds >= 0.0 && lastLateWakeSeconds >= 0.0 &&
                ! heldByFirst && ! (catchUpSecondsPerBlock > 0.0 && behind))
                stallAgainAtSeconds = lastLateWakeSeconds + ioStallAgainAfterSeconds;
            // The second stall's start is fixed once, on the first block after the first stall
            // that is neither held nor being caught up. It begins ioStallAgainAfterSeconds after
            // the last late wake.
            const bool heldBySecond = stallAgainAtSeconds >= 0.0 && blockEndSeconds >= stallAgainAtSeconds &&
                blockEndSeconds < stallAgainAtSeconds + ioStallAgainSeconds;
            const bool held = heldByFirst || heldBySecond;
            const bool catchingUp = catchUpSecondsPerBlock > 0.0 && (held || behind);
            const bool stalled = held || catchingUp;
            // Held blocks all wake at the end of their stall, and catching up then spaces them
            // out. With a stall at 1 s for 0.5 s and 0.01 s per block, the held blocks wake at
            // 1.5, 1.51, 1.52 and so on, until a block's on-time wake comes later.
            double wakeSeconds = heldByFirst ? *stallAt + ioStallSeconds
                : heldBySecond               ? stallAgainAtSeconds + ioStallAgainSeconds
                                             : onTimeSeconds;
            if (catchingUp)
                wakeSeconds = std::max (wakeSeconds, lastLateWakeSeconds + catchUpSecondsPerBlock);
            // Only late blocks move lastLateWakeSeconds, so the first on-time block ends the
            // catch-up.
            if (stalled)
                lastLateWakeSeconds = wakeSeconds;
            const auto dueAt = startTime + std::chrono::nanoseconds (std::int64_t (blockEndSeconds * 1.0e9));
            const auto wakeAt = startTime + std::chrono::nanoseconds (std::int64_t (wakeSeconds * 1.0e9));
            // A virtual clock is told when the next block ends and waits on its own time; a false
            // return ends the run.
            if (virtualClock != nullptr)
            {
                const auto wakeEnd = std::uint64_t ((stalled ? wakeSeconds : blockEndSeconds) * 1.0e9);
                virtualClock->setDeviceNextBlockEnd (wakeEnd);
                if (! virtualClock->waitUntil (wakeEnd, stopFlag))
                    break;
            }
            else
            {
                std::unique_lock<std::mutex> guard (wakeLock);
                // wait_until returns true only when the predicate holds, that is, when a stop was
                // requested; a timeout returns false and the block is delivered.
                if (wake.wait_until (guard, wakeAt, [this] { return stopRequested; }))
                    break;
            }
            if (runtime == nullptr || ! runtime->alive.load())
                break; // an unplugged device simply stops calling back
            const auto wokeLate =
                std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - wakeAt)
                    .count();
            // Lateness counts only against the real clock; a virtual clock's wake is taken as
            // exact.
            const bool wokeTooLate =
                virtualClock == nullptr && wokeLate > scripted::DeviceRuntime::lateWakeupMicroseconds;
            if (wokeTooLate)
            {
                runtime->lateWakeups.fetch_add (1);
                if (timeline != nullptr)
                    timeline->noteMachineLateWake (
                        std::chrono::duration_cast<std::chrono::nanoseconds> (wakeAt.time_since_epoch()).count(),
                        wokeLate);
            }
            if (wokeLate > runtime->maxWakeupLatenessMicroseconds.load())
                runtime->maxWakeupLatenessMicroseconds.store (wokeLate);
            // The stall log holds a scripted stall as well, from the block's due time: a host sets
            // it beside the gaps in its output.
            const auto loggedFrom = stalled ? dueAt : wakeAt;
            // On the real clock every block is logged, with the time from its due time (if
            // stalled) or its wake time up to now.
            if (timeline != nullptr && virtualClock == nullptr)
                timeline->noteLateWakeup (
                    std::chrono::duration_cast<std::chrono::nanoseconds> (loggedFrom.time_since_epoch()).count(),
                    std::chrono::duration_cast<std::chrono::microseconds> (
                        std::chrono::steady_clock::now() - loggedFrom)
                        .count());
            // Injected errors and stops are acted on after the wait, so each takes effect at the
            // next block.
            if (errorPending.exchange (false))
                callback->audioDeviceError (pendingError);
            if (stopInjected.exchange (false))
            {
                // Keeps stop() from sending audioDeviceStopped a second time when it joins this
                // thread.
                stoppedByItself = true;
                playing.store (false);
                callback->audioDeviceStopped();
                break;
            }
            // Suspended callbacks skip delivery but still advance frame, so the block after they
            // resume carries the later time.
            if (runtime->callbacksSuspended.load())
            {
                frame += std::uint64_t (frames);
                continue;
            }

            // Block start in host nanoseconds, from the run's frame count at the drifting device
            // rate.
            const double blockStartNs = double (originNs) + double (frame) / deviceRate * 1.0e9;
            for (size_t c = 0; c < activeIndices.size(); ++c)
            {
                const auto& signal = signals[c];
                float* out = channelPointers[c];
                for (int n = 0; n < frames; ++n)
                {
                    switch (signal.kind)
                    {
                        case ScriptedChannelSignal::Kind::silence: out[n] = 0.0f; break;
                        case ScriptedChannelSignal::Kind::constant: out[n] = signal.amplitude; break;
                        case ScriptedChannelSignal::Kind::clickTrain:
                            // A click on every frame whose run-wide index is a multiple of the
                            // period: with a period of 100, clicks fall at frames 0, 100, 200
                            // across block boundaries.
                            out[n] = signal.periodFrames > 0 &&
                                    (frame + std::uint64_t (n)) % std::uint64_t (signal.periodFrames) == 0
                                ? signal.amplitude
                                : 0.0f;
                            break;
                        case ScriptedChannelSignal::Kind::hostTimePulses:
                            // Pulses follow host time rather than the frame count, so the clock
                            // offset shows up as drift against currentRate.
                            out[n] = ScriptedChannelSignal::pulseAt (signal.periodFrames, signal.amplitude, currentRate,
                                blockStartNs + double (n) / deviceRate * 1.0e9);
                            break;
                        case ScriptedChannelSignal::Kind::sine:
                            // The sine's phase uses the nominal currentRate, not the drifting
                            // deviceRate.
                            out[n] = signal.amplitude *
                                float (std::sin (
                                    twoPi * signal.frequencyHz * double (frame + std::uint64_t (n)) / currentRate));
                            break;
                    }
                }
            }

            const auto hostTime = std::uint64_t (blockStartNs);
            juce::AudioIODeviceCallbackContext context;
            context.hostTimeNs = &hostTime;
            // Scripted devices deliver no output: null output pointers and zero channels.
            callback->audioDeviceIOCallbackWithContext (const_cast<const float* const*> (channelPointers.data()),
                int (channelPointers.size()), nullptr, 0, frames, context);
            // A virtual clock's device delivers when the clock says: at its wake-up, to the nanosecond.
            notes.block (heldByFirst, heldBySecond, pacing && catchingUp, stalled,
                std::int64_t (double (originNs) + blockEndSeconds * 1.0e9),
                virtualClock != nullptr ? std::int64_t (double (originNs) + wakeSeconds * 1.0e9)
                                        : std::int64_t (hostNanosecondsNow()));
            // A thread that woke on time can still be held off the processor while it works.
            if (virtualClock == nullptr && ! wokeTooLate &&
                std::chrono::steady_clock::now() - wakeAt >
                    std::chrono::microseconds (scripted::DeviceRuntime::lateWakeupMicroseconds))
                runtime->lateWakeups.fetch_add (1);
            frame += std::uint64_t (frames);
        }
        threadRunning.store (false);
    }

    juce::StringArray inputNames, outputNames;
    juce::Array<double> rates;
    juce::Array<int> bufferSizes;
    int defaultBufferSize = 0;
    std::shared_ptr<DeviceBackend> backend;
    juce::BigInteger activeOutputs;
    std::vector<int> outputIndices;
    juce::AudioBuffer<float> outputBuffers;
    std::vector<float*> outputPointers;
    std::vector<float> interleaved;
    std::mutex ioLock; // start, stop, pause and resume of the IO thread
    bool pausedForChange = false;
    std::shared_ptr<scripted::DeviceRuntime> runtime;
    bool opened = false;
    juce::String lastError;
    juce::BigInteger activeInputs;
    double currentRate = 0.0;
    int currentBufferSize = 0;
    int inputLatency = 0;
    int xruns = 0;
    double clockOffsetPpm = 0.0;
    double jitterMicroseconds = 0.0;
    double ioStallAtSeconds = -1.0;
    double ioStallSeconds = 0.0;
    double ioStallCatchUpSecondsPerBlock = 0.0;
    double ioStallAgainAfterSeconds = -1.0;
    double ioStallAgainSeconds = 0.0;
    double ioStallPaceFromSeconds = -1.0;
    double ioStallPaceSecondsPerBlock = 0.0;
    bool refuseToStart = false;
    juce::String startError;
    std::vector<int> activeIndices;
    std::vector<ScriptedChannelSignal> signals;
    juce::AudioBuffer<float> buffers;
    std::vector<float*> channelPointers;

    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool stopRequested = false;
    std::atomic<bool> stopFlag { false };
    std::shared_ptr<ScriptedVirtualClock> virtualClock;
    std::shared_ptr<SessionTimeline> sessionTimeline;
    bool stoppedByItself = false;
    std::atomic<bool> playing { false };
};

// Lists scripted devices and creates IO devices by name. A property listener on the system device
// list tells change listeners on the message thread.
class ScriptedAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    ScriptedAudioIODeviceType()
        : juce::AudioIODeviceType ("CoreAudio")
    {
        // The listener holds only a weak pointer to the relay, and the relay points back here.
        // Resetting the relay in the destructor makes any notification already queued on the
        // message thread do nothing.
        relay = std::make_shared<Relay>();
        relay->owner = this;
        std::weak_ptr<Relay> weak = relay;
        listenerBlock = std::make_shared<const AudioObjectPropertyListenerFunction> (
            [weak] (std::uint32_t, const AudioObjectPropertyAddress*) {
                // The listener only posts; callDeviceChangeListeners runs later on the message
                // thread, and only while the relay is alive.
                juce::MessageManager::callAsync ([weak] {
                    if (auto r = weak.lock())
                        r->owner->callDeviceChangeListeners();
                });
            });
        AudioObjectAddPropertyListenerBlock (kAudioObjectSystemObject, &devicesAddress, nullptr, listenerBlock);
    }

    ~ScriptedAudioIODeviceType() override
    {
        AudioObjectRemovePropertyListenerBlock (kAudioObjectSystemObject, &devicesAddress, nullptr, listenerBlock);
        relay.reset();
    }

    void scanForDevices() override
    {
        // createDevice asserts that a scan has happened, because it looks names up in these lists.
        scanned = true;
        inputNames.clear();
        outputNames.clear();
        inputIds.clear();
        outputIds.clear();
        for (auto id : scripted::deviceIds())
        {
            auto description = scripted::device (id);
            // JUCE's private aggregates are private to the process that made them.
            if (! description.has_value() || description->hiddenFromJuce ||
                description->name.startsWith (privateAggregatePrefix))
                continue;
            // A device with both inputs and outputs appears in both lists, with its own index in
            // each.
            if (description->inputChannels > 0)
            {
                inputNames.add (description->name);
                inputIds.push_back (id);
            }
            if (description->outputChannels > 0)
            {
                outputNames.add (description->name);
                outputIds.push_back (id);
            }
        }
        // Duplicate names get numbers, including the first: two devices named Mic become "Mic (1)"
        // and "Mic (2)". The ids stay at the same positions.
        inputNames.appendNumbersToDuplicates (false, true);
        outputNames.appendNumbersToDuplicates (false, true);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? inputNames : outputNames;
    }

    // The first listed device is always the default.
    int getDefaultDeviceIndex (bool) const override { return 0; }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        if (device == nullptr)
            return -1;
        return (asInput ? inputNames : outputNames).indexOf (device->getName());
    }

    bool hasSeparateInputsAndOutputs() const override { return true; }

    juce::AudioIODevice* createDevice (
        const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        jassert (scanned);
        const int inputIndex = inputNames.indexOf (inputDeviceName);
        // The input name wins when both names are given and listed; the device then takes the
        // input list's id.
        if (inputDeviceName.isNotEmpty() && inputIndex >= 0)
            return new ScriptedAudioIODevice (inputDeviceName, inputIds[size_t (inputIndex)]);
        const int outputIndex = outputNames.indexOf (outputDeviceName);
        if (outputDeviceName.isNotEmpty() && outputIndex >= 0)
            return new ScriptedAudioIODevice (outputDeviceName, outputIds[size_t (outputIndex)]);
        return nullptr;
    }

private:
    struct Relay
    {
        ScriptedAudioIODeviceType* owner = nullptr;
    };

    // Watches the system object's device list in the global scope.
    const AudioObjectPropertyAddress devicesAddress { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
        0 };
    std::shared_ptr<Relay> relay;
    AudioObjectPropertyListenerBlock listenerBlock;
    bool scanned = false;
    juce::StringArray inputNames, outputNames;
    std::vector<AudioObjectID> inputIds, outputIds;
};
} // namespace

float ScriptedChannelSignal::pulseAt (
    std::int64_t periodFrames, float amplitude, double rate, double nanoseconds) noexcept
{
    if (periodFrames <= 0 || ! (rate > 0.0))
        return 0.0f;
    // Frames from the nearest multiple of the period, measured in the device's own frames.
    const double periodNs = double (periodFrames) / rate * 1.0e9;
    auto offsetNs = std::fmod (nanoseconds, periodNs);
    // Offsets past half a period are measured from the next pulse, so a pulse also rises before
    // its centre.
    if (offsetNs > periodNs / 2)
        offsetNs -= periodNs;
    const double x = offsetNs * rate * 1.0e-9;
    if (std::abs (x) > pulseHalfWidth)
        return 0.0f;
    return amplitude * float (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * x / (pulseHalfWidth + 1))));
}

std::unique_ptr<juce::AudioIODeviceType> createCoreAudioDeviceType()
{
    return std::make_unique<ScriptedAudioIODeviceType>();
}

namespace scripted
{
// Marks every live device with that id. Only the scripted run reads the mark, at its next block; a
// device without a running thread clears it when its next thread launches.
void injectIoStop (AudioObjectID device)
{
    const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
    for (auto* d : LiveDevices::get().devices)
        if (d->objectId == device)
            d->stopInjected.store (true);
}

// A message sent while an earlier one is still pending for a device is dropped for that device.
void injectIoError (AudioObjectID device, const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
    for (auto* d : LiveDevices::get().devices)
    {
        if (d->objectId == device && ! d->errorPending.load())
        {
            d->pendingError = message;
            d->errorPending.store (true);
        }
    }
}

// Counts the devices on that id whose IO thread body is running, whichever type instance created
// them.
int runningIoDevices (AudioObjectID device)
{
    const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
    int count = 0;
    for (auto* d : LiveDevices::get().devices)
        if (d->objectId == device && d->threadRunning.load())
            ++count;
    return count;
}
} // namespace scripted
} // namespace audio_quorvelin::coreaudio
