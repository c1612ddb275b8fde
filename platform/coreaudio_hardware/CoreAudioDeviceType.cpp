#include "coreaudio_hardware/CoreAudioDeviceType.h"

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace audio_quorvelin::coreaudio
{
namespace
{
const juce::String privateAggregatePrefix ("_JucePrivateAggregateDevice_");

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
    static LiveDevices& get()
    {
        static LiveDevices live;
        return live;
    }

    std::mutex lock;
    std::vector<ScriptedAudioIODevice*> devices;
};

class ScriptedAudioIODevice final : public juce::AudioIODevice
{
public:
    ScriptedAudioIODevice (const juce::String& deviceName, AudioObjectID id)
        : juce::AudioIODevice (deviceName, "CoreAudio")
        , objectId (id)
    {
        if (auto description = scripted::device (id))
        {
            const int count = description->juceInputChannelCount >= 0 ? description->juceInputChannelCount
                                                                      : description->inputChannels;
            for (int i = 0; i < count; ++i)
            {
                const auto& names = description->inputChannelNames;
                const auto name = size_t (i) < names.size() ? names[size_t (i)] : juce::String();
                inputNames.add (name.isNotEmpty() ? name : "Input " + juce::String (i + 1));
            }
            rates = {};
            for (auto& range : description->sampleRateRanges)
                rates.addIfNotAlreadyThere (range.mMinimum);
            defaultBufferSize = int (description->bufferFrameSize);
        }
        const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
        LiveDevices::get().devices.push_back (this);
    }

    ~ScriptedAudioIODevice() override
    {
        {
            const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
            auto& all = LiveDevices::get().devices;
            all.erase (std::remove (all.begin(), all.end(), this), all.end());
        }
        close();
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 16, 32, 64, 128, 256, 512 }; }
    int getDefaultBufferSize() override { return defaultBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger&, double sampleRate,
        int bufferSizeSamples) override
    {
        close();
        auto description = scripted::device (objectId);
        runtime = scripted::runtime (objectId);
        if (! description.has_value() || runtime == nullptr || ! runtime->alive.load())
            return lastError = "The device is no longer available.";
        if (description->openError.isNotEmpty())
            return lastError = description->openError;

        activeInputs = inputChannels;
        if (activeInputs.getHighestBit() >= description->inputChannels)
            activeInputs.setRange (
                description->inputChannels, activeInputs.getHighestBit() + 1 - description->inputChannels, false);
        if (description->activatedInputMask.has_value())
            activeInputs = *description->activatedInputMask;

        currentRate = description->openedSampleRate > 0.0 ? description->openedSampleRate
            : sampleRate > 0.0                            ? sampleRate
                                                          : description->nominalSampleRate;
        currentBufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : int (description->bufferFrameSize);
        clockOffsetPpm = description->clockOffsetPpm;
        jitterMicroseconds = description->jitterMicroseconds;
        virtualClock = description->virtualClock;
        xruns = description->xrunCount;
        refuseToStart = description->refuseToStart;
        startError = description->startError;

        std::uint32_t streamLatency = 0;
        for (auto l : description->inputStreamLatencies)
            streamLatency = std::max (streamLatency, l);
        inputLatency = int (description->latencyFrames + description->safetyOffsetFrames + streamLatency);

        activeIndices.clear();
        signals.clear();
        for (int bit = activeInputs.findNextSetBit (0); bit >= 0; bit = activeInputs.findNextSetBit (bit + 1))
        {
            activeIndices.push_back (bit);
            const auto& s = description->inputSignals;
            signals.push_back (size_t (bit) < s.size() ? s[size_t (bit)] : ScriptedChannelSignal {});
        }
        buffers.setSize (juce::jmax (1, int (activeIndices.size())), juce::jmax (1, currentBufferSize));
        channelPointers.assign (activeIndices.size(), nullptr);
        for (size_t i = 0; i < activeIndices.size(); ++i)
            channelPointers[i] = buffers.getWritePointer (int (i));

        const auto rate = currentRate;
        const auto frames = std::uint32_t (currentBufferSize);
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
        stop();
        if (opened)
            scripted::updateDevice (objectId, [] (ScriptedDevice& d) { d.runningSomewhere = false; });
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == nullptr)
            return;
        stop();
        if (refuseToStart)
        {
            lastError = startError;
            return;
        }
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        stopRequested = false;
        stopFlag.store (false);
        stopInjected.store (false);
        playing.store (true);
        thread = std::thread ([this] { run(); });
    }

    void stop() override
    {
        if (thread.joinable())
        {
            {
                const std::lock_guard<std::mutex> guard (wakeLock);
                stopRequested = true;
            }
            stopFlag.store (true);
            wake.notify_all();
            thread.join();
            if (callback != nullptr && ! stoppedByItself)
                callback->audioDeviceStopped();
        }
        callback = nullptr;
        stoppedByItself = false;
        playing.store (false);
    }

    bool isPlaying() override { return playing.load() && runtime != nullptr && runtime->alive.load(); }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return currentBufferSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return inputLatency; }
    int getXRunCount() const noexcept override { return xruns; }

    AudioObjectID objectId;
    std::atomic<bool> stopInjected { false };
    std::atomic<bool> errorPending { false };
    juce::String pendingError; // written before errorPending is set, read after it is seen
    std::atomic<bool> threadRunning { false };

private:
    void run()
    {
        // Core Audio runs IO on time-constraint threads; the closest this platform offers
        // is a fixed-priority realtime thread. Without the privilege the thread simply
        // stays a normal one.
        sched_param priority {};
        priority.sched_priority = 40;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

        threadRunning.store (true);
        const double deviceRate = currentRate * (1.0 + clockOffsetPpm * 1.0e-6);
        const auto startNs = hostNanosecondsNow();
        const auto startTime = std::chrono::steady_clock::now();
        std::uint64_t frame = 0;
        juce::Random random;
        const int frames = currentBufferSize;
        const double twoPi = juce::MathConstants<double>::twoPi;

        for (;;)
        {
            const double blockEndSeconds = double (frame + std::uint64_t (frames)) / deviceRate;
            const double lateness = jitterMicroseconds > 0.0 ? random.nextDouble() * jitterMicroseconds * 1.0e-6 : 0.0;
            const auto wakeAt =
                startTime + std::chrono::nanoseconds (std::int64_t ((blockEndSeconds + lateness) * 1.0e9));
            if (virtualClock != nullptr)
            {
                const auto blockEnd = std::uint64_t (blockEndSeconds * 1.0e9);
                virtualClock->setDeviceNextBlockEnd (blockEnd);
                if (! virtualClock->waitUntil (blockEnd, stopFlag))
                    break;
            }
            else
            {
                std::unique_lock<std::mutex> guard (wakeLock);
                if (wake.wait_until (guard, wakeAt, [this] { return stopRequested; }))
                    break;
            }
            if (runtime == nullptr || ! runtime->alive.load())
                break; // an unplugged device simply stops calling back
            const auto wokeLate =
                std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - wakeAt)
                    .count();
            if (virtualClock == nullptr && wokeLate > scripted::DeviceRuntime::lateWakeupMicroseconds)
                runtime->lateWakeups.fetch_add (1);
            if (wokeLate > runtime->maxWakeupLatenessMicroseconds.load())
                runtime->maxWakeupLatenessMicroseconds.store (wokeLate);
            if (errorPending.exchange (false))
                callback->audioDeviceError (pendingError);
            if (stopInjected.exchange (false))
            {
                stoppedByItself = true;
                playing.store (false);
                callback->audioDeviceStopped();
                break;
            }
            if (runtime->callbacksSuspended.load())
            {
                frame += std::uint64_t (frames);
                continue;
            }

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
                            out[n] = signal.periodFrames > 0 &&
                                    (frame + std::uint64_t (n)) % std::uint64_t (signal.periodFrames) == 0
                                ? signal.amplitude
                                : 0.0f;
                            break;
                        case ScriptedChannelSignal::Kind::sine:
                            out[n] = signal.amplitude *
                                float (std::sin (
                                    twoPi * signal.frequencyHz * double (frame + std::uint64_t (n)) / currentRate));
                            break;
                    }
                }
            }

            // On a virtual clock, host time starts one second in, so that no block is stamped 0.
            const std::uint64_t hostTime = (virtualClock != nullptr ? std::uint64_t (1'000'000'000) : startNs) +
                std::uint64_t (double (frame) / deviceRate * 1.0e9);
            juce::AudioIODeviceCallbackContext context;
            context.hostTimeNs = &hostTime;
            callback->audioDeviceIOCallbackWithContext (const_cast<const float* const*> (channelPointers.data()),
                int (channelPointers.size()), nullptr, 0, frames, context);
            frame += std::uint64_t (frames);
        }
        threadRunning.store (false);
    }

    juce::StringArray inputNames;
    juce::Array<double> rates;
    int defaultBufferSize = 0;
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
    bool stoppedByItself = false;
    std::atomic<bool> playing { false };
};

class ScriptedAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    ScriptedAudioIODeviceType()
        : juce::AudioIODeviceType ("CoreAudio")
    {
        relay = std::make_shared<Relay>();
        relay->owner = this;
        std::weak_ptr<Relay> weak = relay;
        listenerBlock = std::make_shared<const AudioObjectPropertyListenerFunction> (
            [weak] (std::uint32_t, const AudioObjectPropertyAddress*) {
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
        inputNames.appendNumbersToDuplicates (false, true);
        outputNames.appendNumbersToDuplicates (false, true);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? inputNames : outputNames;
    }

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

    const AudioObjectPropertyAddress devicesAddress { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
        0 };
    std::shared_ptr<Relay> relay;
    AudioObjectPropertyListenerBlock listenerBlock;
    bool scanned = false;
    juce::StringArray inputNames, outputNames;
    std::vector<AudioObjectID> inputIds, outputIds;
};
} // namespace

std::unique_ptr<juce::AudioIODeviceType> createCoreAudioDeviceType()
{
    return std::make_unique<ScriptedAudioIODeviceType>();
}

namespace scripted
{
void injectIoStop (AudioObjectID device)
{
    const std::lock_guard<std::mutex> guard (LiveDevices::get().lock);
    for (auto* d : LiveDevices::get().devices)
        if (d->objectId == device)
            d->stopInjected.store (true);
}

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
