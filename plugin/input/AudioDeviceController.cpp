#include "input/AudioDeviceController.h"

#include "routing/ThreadRoles.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace audio_quorvelin
{
namespace
{
template <typename Number>
std::vector<std::int32_t> toInt32List (const std::vector<Number>& values)
{
    return std::vector<std::int32_t> (values.begin(), values.end());
}

bool isValidUid (const juce::String& uid) { return DeviceIdentity { uid, {} }.isValid(); }

/** The records JUCE's device type lists too, in Core Audio's order. */
template <typename Record>
std::vector<Record> juceVisible (std::vector<Record> records, bool (*visible) (const Record&))
{
    records.erase (
        std::remove_if (records.begin(), records.end(), [visible] (const Record& r) { return ! visible (r); }),
        records.end());
    return records;
}

/** Matches JUCE's device names of one direction with Core Audio's records by
    position and replaces `list` with a snapshot of each pair. `snapshotOf` fills a
    snapshot from a record and its JUCE name and returns null, or the text of the
    rule the record breaks; `checkList` may refuse the finished list the same way.
    Any failure empties `list`. */
template <typename Snapshot, typename Record, typename SnapshotOf, typename CheckList>
juce::Result replaceMatchedList (std::vector<Snapshot>& list, const juce::StringArray& juceNames,
    const std::vector<Record>& records, const char* countMismatch, SnapshotOf snapshotOf, CheckList checkList)
{
    const char* failure = size_t (juceNames.size()) != records.size() ? countMismatch : nullptr;

    std::vector<Snapshot> matched;
    for (size_t i = 0; failure == nullptr && i < records.size(); ++i)
        failure = snapshotOf (records[i], juceNames[int (i)], matched.emplace_back());
    if (failure == nullptr)
        failure = checkList (matched);

    if (failure != nullptr)
    {
        list.clear();
        return juce::Result::fail (failure);
    }
    list = std::move (matched);
    return juce::Result::ok();
}

const char* outputSnapshotOf (
    const CoreAudioOutputDeviceRecord& r, const juce::String& juceName, AudioOutputDeviceSnapshot& snapshot)
{
    if (! r.identity.isValid() || r.outputChannelCount < 1)
        return "Core Audio reported an output device without valid identity.";
    snapshot.uid = r.identity.uid;
    snapshot.name = r.name;
    snapshot.juceDeviceName = juceName;
    snapshot.sampleRates = r.sampleRates;
    snapshot.bufferSizes = toInt32List (r.bufferSizes);
    snapshot.currentSampleRate = r.nominalSampleRate;
    snapshot.currentBufferSize = r.bufferFrameSize;
    snapshot.channelCount = r.outputChannelCount;
    return nullptr;
}

const char* anyOutputList (const std::vector<AudioOutputDeviceSnapshot>&) { return nullptr; }

const char* inputSnapshotOf (
    const CoreAudioInputDeviceRecord& r, const juce::String& juceName, AudioDeviceSnapshot& snapshot)
{
    if (! isValidUid (r.uid) || r.inputChannelCount < 1)
        return "Core Audio reported an input device without valid identity.";
    if (r.channelNames.size() != size_t (r.inputChannelCount))
        return "Core Audio reported inconsistent input-channel metadata.";

    snapshot.uid = r.uid;
    snapshot.name = r.name;
    snapshot.juceDeviceName = juceName;
    for (int channel = 0; channel < r.inputChannelCount; ++channel)
        snapshot.channels.push_back (
            { r.uid, r.name, channel, r.channelNames[size_t (channel)], r.nominalSampleRate, r.inputChannelCount });
    snapshot.sampleRates = r.sampleRates;
    if (snapshot.sampleRates.empty() && r.nominalSampleRate > 0.0)
        snapshot.sampleRates.push_back (r.nominalSampleRate);
    snapshot.bufferSizes = toInt32List (r.bufferSizes);
    if (snapshot.bufferSizes.empty() && r.bufferFrameSize > 0)
        snapshot.bufferSizes.push_back (r.bufferFrameSize);
    snapshot.currentSampleRate = r.nominalSampleRate;
    snapshot.currentBufferSize = r.bufferFrameSize;
    return nullptr;
}

const char* uniqueInputUids (const std::vector<AudioDeviceSnapshot>& list)
{
    std::set<juce::String> seen;
    for (const auto& snapshot : list)
        if (! seen.insert (snapshot.uid).second)
            return "Core Audio reported a duplicate persistent device UID.";
    return nullptr;
}
} // namespace

AudioDeviceController::AudioDeviceController (std::unique_ptr<juce::AudioIODeviceType> type,
    std::unique_ptr<CoreAudioDeviceIdentityProvider> provider, AudioInputEngine& engineToUse,
    AudioInputStreamLifecycle* lifecycleToUse)
    : deviceType (std::move (type))
    , identityProvider (std::move (provider))
    , engine (engineToUse)
    , lifecycle (lifecycleToUse)
{
    if (deviceType != nullptr)
        deviceType->addListener (this);
}

AudioDeviceController::~AudioDeviceController()
{
    close();
    if (deviceType != nullptr)
        deviceType->removeListener (this);
}

void AudioDeviceController::audioDeviceListChanged() { deviceListChangeRequested.store (true); }

bool AudioDeviceController::consumeDeviceListChangeRequest() { return deviceListChangeRequested.exchange (false); }

//==============================================================================
juce::Result AudioDeviceController::refreshOutputDevices()
{
    deviceType->scanForDevices();
    const auto records = juceVisible (identityProvider->scanOutputDevices(), &isJuceVisibleCoreAudioOutputDevice);
    return replaceMatchedList (outputDevices, deviceType->getDeviceNames (false), records,
        "JUCE and Core Audio reported different output-device counts.", &outputSnapshotOf, &anyOutputList);
}

juce::Result AudioDeviceController::refreshDeviceList()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (deviceType == nullptr || identityProvider == nullptr)
        return juce::Result::fail ("No Core Audio device type and device identity provider are available to list "
                                   "devices with.");

    if (auto outputs = refreshOutputDevices(); outputs.failed())
        return outputs;

    const auto records = juceVisible (identityProvider->scanInputDevices(), &isJuceVisibleCoreAudioInputDevice);
    return replaceMatchedList (inputDevices, deviceType->getDeviceNames (true), records,
        "JUCE and Core Audio reported different input-device counts.", &inputSnapshotOf, &uniqueInputUids);
}

//==============================================================================
AudioDeviceOpenResult AudioDeviceController::open (const AudioDeviceOpenRequest& request)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    close();

    AudioDeviceOpenResult outcome;
    auto fail = [&outcome] (const juce::String& text) {
        outcome.result = juce::Result::fail (text);
        outcome.format.reset();
        outcome.meters.reset();
        return outcome;
    };

    const AudioDeviceSnapshot* snapshot = nullptr;
    for (const auto& candidate : inputDevices)
        if (candidate.uid == request.deviceUid)
        {
            snapshot = &candidate;
            break;
        }
    if (snapshot == nullptr || deviceType == nullptr)
        return fail ("The selected device is not currently available.");

    const int channelCount = int (snapshot->channels.size());
    if (request.inputChannels.isZero())
        return fail ("No input channels are enabled.");
    if (request.inputChannels.getHighestBit() >= channelCount)
        return fail ("A requested input channel is not available.");

    if (request.sampleRate > 0.0)
    {
        const bool listed = std::any_of (snapshot->sampleRates.begin(), snapshot->sampleRates.end(),
            [&] (double rate) { return std::abs (rate - request.sampleRate) < 0.5; });
        if (! listed)
            return fail ("The requested sample rate is not available.");
    }
    if (request.bufferSize < 1 ||
        std::find (snapshot->bufferSizes.begin(), snapshot->bufferSizes.end(), request.bufferSize) ==
            snapshot->bufferSizes.end())
        return fail ("The requested buffer size is not available.");

    const double openRate = request.sampleRate > 0.0 ? request.sampleRate : snapshot->currentSampleRate;
    if (! (openRate > 0.0))
        return fail ("The device did not report a usable default format.");

    if (auto configured = identityProvider->configureBufferFrameSize (snapshot->uid, request.bufferSize);
        configured.failed())
        return fail ("The input device's native buffer could not be configured. " + configured.getErrorMessage());

    device.reset (deviceType->createDevice ({}, snapshot->juceDeviceName));
    if (device == nullptr)
        return fail ("The selected input device could not be created.");

    if (device->getInputChannelNames().size() != channelCount)
    {
        destroyDevice();
        return fail ("JUCE and Core Audio reported different channel counts for the selected input device.");
    }

    if (const auto error = device->open (request.inputChannels, {}, openRate, request.bufferSize); error.isNotEmpty())
    {
        destroyDevice();
        return fail ("The input device could not be opened. " + error);
    }

    const double actualRate = device->getCurrentSampleRate();
    if (request.sampleRate > 0.0 && std::abs (actualRate - request.sampleRate) >= 0.5)
    {
        destroyDevice();
        return fail ("Core Audio opened the device at " + juce::String (actualRate, 1) +
            " Hz instead of the explicit Zyk Quorvelin request of " + juce::String (request.sampleRate, 1) + " Hz.");
    }

    const auto activeMask = device->getActiveInputChannels();
    if (activeMask != request.inputChannels)
    {
        destroyDevice();
        return fail ("The device activated a different input-channel mask.");
    }

    std::vector<std::int32_t> indices;
    for (int bit = activeMask.findNextSetBit (0); bit >= 0; bit = activeMask.findNextSetBit (bit + 1))
        indices.push_back (bit);
    meters = std::make_shared<LevelMeterState> (channelCount, activeMask);

    AudioInputStreamPreparation preparation;
    preparation.deviceInputChannelCount = channelCount;
    preparation.activeChannelIndices = indices;
    preparation.sampleRate = actualRate;
    preparation.bufferSize = device->getCurrentBufferSizeSamples();
    preparation.ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();
    preparation.streamToken = ++streamCounter;
    preparation.meters = meters;
    preparation.lifecycle = lifecycle;

    if (lifecycle != nullptr)
    {
        AudioInputStreamFacts facts;
        facts.deviceUid = snapshot->uid;
        facts.deviceInputChannelCount = channelCount;
        facts.activeChannelIndices = std::vector<int> (indices.begin(), indices.end());
        facts.activeChannelMask = activeMask;
        facts.sampleRate = actualRate;
        facts.bufferSize = preparation.bufferSize;
        facts.streamToken = preparation.streamToken;
        lifecycle->prepareForStream (facts); // acceptance is checked by the caller through the consumer
        preparation.consumer = lifecycle->getRealtimeInputConsumer();
    }

    engine.prepare (preparation);
    unavailableToken.store (0);
    inputLossToken.store (0);
    monitoredStreamToken.store (preparation.streamToken);

    auto monitored = identityProvider->monitorDeviceLiveness (
        snapshot->uid, preparation.streamToken, CoreAudioDeviceLivenessRole::input, *this);
    if (monitored.result.failed() || monitored.monitor == nullptr)
    {
        endStream (false);
        return fail ("The selected input device's Core Audio liveness could not be monitored. " +
            monitored.result.getErrorMessage());
    }
    inputLivenessMonitor = std::move (monitored.monitor);

    device->start (&engine);
    if (! device->isPlaying())
    {
        const auto deviceError = device->getLastError();
        const auto released = endStream (true);
        juce::String text ("The input stream could not be started.");
        if (deviceError.isNotEmpty())
            text << " " << deviceError;
        if (released.failed())
            text << " " << released.getErrorMessage();
        return fail (text);
    }

    lastError = {};
    outcome.format = ActiveInputFormat { actualRate, preparation.bufferSize, device->getInputLatencyInSamples(),
        channelCount, activeMask };
    outcome.meters = meters;
    return outcome;
}

void AudioDeviceController::close()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (device == nullptr)
    {
        releaseLivenessMonitors();
        return;
    }
    endStream (true);
}

juce::Result AudioDeviceController::endStream (bool deviceStarted)
{
    if (lifecycle != nullptr)
        lifecycle->beginStreamTransition();
    const auto released = releaseLivenessMonitors();
    if (deviceStarted)
        device->stop();
    engine.release();
    if (lifecycle != nullptr)
        lifecycle->releaseFromStream();
    meters.reset();
    destroyDevice();
    return released;
}

void AudioDeviceController::destroyDevice()
{
    if (device == nullptr)
        return;
    if (device->isOpen())
        device->close();
    device.reset();
}

juce::Result AudioDeviceController::releaseLivenessMonitors()
{
    monitoredStreamToken.store (0); // later reports are ignored from here on
    if (inputLivenessMonitor == nullptr)
        return juce::Result::ok();

    const auto stopped = inputLivenessMonitor->stopMonitoring();
    inputLivenessMonitor.reset();
    if (stopped.failed())
    {
        lastError = stopped.getErrorMessage();
        engine.publishDeviceUnavailableFromBackend (false);
        return stopped;
    }
    return juce::Result::ok();
}

void AudioDeviceController::coreAudioDeviceBecameUnavailable (std::uint64_t generation, CoreAudioDeviceLivenessRole)
{
    if (generation == 0 || generation != monitoredStreamToken.load())
        return;
    std::uint64_t expected = 0;
    const bool firstUnavailable = unavailableToken.compare_exchange_strong (expected, generation);
    expected = 0;
    const bool firstInputLoss = inputLossToken.compare_exchange_strong (expected, generation);
    if (firstUnavailable || firstInputLoss)
        engine.publishDeviceUnavailableFromBackend (firstInputLoss);
}

//==============================================================================
RuntimeDeviceMetrics AudioDeviceController::pollRuntimeMetrics()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    RuntimeDeviceMetrics metrics;
    auto events = engine.readAndConsumeEvents();
    metrics.streamStopped = events.streamStopped;
    metrics.deviceError = events.deviceError;
    metrics.formatChanged = events.formatChanged;
    metrics.realtime = std::move (events.realtime);
    metrics.message = lastError;

    if (device != nullptr)
    {
        metrics.deviceOpen = device->isOpen();
        metrics.devicePlaying = device->isPlaying();
        if (const auto error = device->getLastError(); error.isNotEmpty())
        {
            if (metrics.message.isNotEmpty())
                metrics.message << " ";
            metrics.message << error;
        }
        const int xruns = device->getXRunCount();
        metrics.xrunCountAvailable = xruns >= 0;
        metrics.xrunCount = std::max (xruns, 0);
    }
    return metrics;
}

} // namespace audio_quorvelin
