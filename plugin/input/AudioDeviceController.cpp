/*
 * Keeps the list of Core Audio input devices, and a checked list of output devices, by pairing
 * JUCE's device names with Core Audio's records position by position; any mismatch empties that
 * list. open runs one fixed sequence: look up the snapshot by UID, check the request against it,
 * open the JUCE device, prepare meters, the lifecycle and the engine, then start liveness
 * monitoring and the device. A failure after the device exists ends in endStream or destroyDevice.
 * Each stream gets a fresh token from streamCounter. Liveness reports carry that token, and
 * monitoredStreamToken decides whether a report still belongs to the running stream.
 */
#include "input/AudioDeviceController.h"

#include "foundation/ThreadRoles.h"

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

// Reuses DeviceIdentity's validity rule for a bare UID, with its second member left empty.
bool isValidUid (const juce::String& uid) { return DeviceIdentity { uid, {} }.isValid(); }

/** The records JUCE's device type lists too, in Core Audio's order. */
template <typename Record>
std::vector<Record> juceVisible (std::vector<Record> records, bool (*visible) (const Record&))
{
    // remove_if keeps the surviving records in their order, which the positional pairing with
    // JUCE's names depends on.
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
    // The counts are compared first. With 3 JUCE names and 2 records, no record is inspected and
    // `list` ends up empty.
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
    // `list` changes only here, on full success, or in the clear above.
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

// Output devices have no list-wide rule, so every finished list passes.
const char* anyOutputList (const std::vector<AudioOutputDeviceSnapshot>&) { return nullptr; }

const char* inputSnapshotOf (
    const CoreAudioInputDeviceRecord& r, const juce::String& juceName, AudioDeviceSnapshot& snapshot)
{
    if (! isValidUid (r.uid) || r.inputChannelCount < 1)
        return "Core Audio reported an input device without valid identity.";
    // Each channel descriptor below indexes channelNames, so a size mismatch must be refused
    // before the loop.
    if (r.channelNames.size() != size_t (r.inputChannelCount))
        return "Core Audio reported inconsistent input-channel metadata.";

    snapshot.uid = r.uid;
    snapshot.name = r.name;
    snapshot.juceDeviceName = juceName;
    for (int channel = 0; channel < r.inputChannelCount; ++channel)
        snapshot.channels.push_back (
            { r.uid, r.name, channel, r.channelNames[size_t (channel)], r.nominalSampleRate, r.inputChannelCount });
    snapshot.sampleRates = r.sampleRates;
    // Falls back to the current rate: no listed rates and a nominal rate of 48000 give {48000}, so
    // checkOpenRequest can still accept an explicit 48000.
    if (snapshot.sampleRates.empty() && r.nominalSampleRate > 0.0)
        snapshot.sampleRates.push_back (r.nominalSampleRate);
    snapshot.bufferSizes = toInt32List (r.bufferSizes);
    if (snapshot.bufferSizes.empty() && r.bufferFrameSize > 0)
        snapshot.bufferSizes.push_back (r.bufferFrameSize);
    snapshot.currentSampleRate = r.nominalSampleRate;
    snapshot.currentBufferSize = r.bufferFrameSize;
    return nullptr;
}

// A UID seen twice fails the whole list; findInputDevice would otherwise only ever find the first
// of them.
const char* uniqueInputUids (const std::vector<AudioDeviceSnapshot>& list)
{
    std::set<juce::String> seen;
    for (const auto& snapshot : list)
        if (! seen.insert (snapshot.uid).second)
            return "Core Audio reported a duplicate persistent device UID.";
    return nullptr;
}

AudioDeviceOpenResult failedOpen (const juce::Result& failure) { return { failure, std::nullopt, nullptr }; }

/** The rate a device is opened at: the explicit one, or else the device's current rate. */
double openingRate (const AudioDeviceSnapshot& snapshot, const AudioDeviceOpenRequest& request)
{
    // A request rate of 0 on a device currently at 44100 opens at 44100.
    return request.sampleRate > 0.0 ? request.sampleRate : snapshot.currentSampleRate;
}

/** A request must name at least one listed channel, a listed rate (or none) and a listed buffer
    size; without an explicit rate the device must report a current one. */
juce::Result checkOpenRequest (const AudioDeviceSnapshot& snapshot, const AudioDeviceOpenRequest& request)
{
    if (request.inputChannels.isZero())
        return juce::Result::fail ("No input channels are enabled.");
    // With 2 channels, a mask with bit 2 set has highest bit 2 >= 2 and is refused.
    if (request.inputChannels.getHighestBit() >= int (snapshot.channels.size()))
        return juce::Result::fail ("A requested input channel is not available.");

    if (request.sampleRate > 0.0)
    {
        // Rates match within half a hertz, so a listed 48000.3 satisfies a request for 48000.
        const bool listed = std::any_of (snapshot.sampleRates.begin(), snapshot.sampleRates.end(),
            [&] (double rate) { return std::abs (rate - request.sampleRate) < 0.5; });
        if (! listed)
            return juce::Result::fail ("The requested sample rate is not available.");
    }
    // A buffer size must be listed exactly; 0 or a negative size is always refused.
    if (request.bufferSize < 1 ||
        std::find (snapshot.bufferSizes.begin(), snapshot.bufferSizes.end(), request.bufferSize) ==
            snapshot.bufferSizes.end())
        return juce::Result::fail ("The requested buffer size is not available.");

    // The negated comparison also refuses a NaN rate, which a plain `<= 0.0` test would let
    // through.
    if (! (openingRate (snapshot, request) > 0.0))
        return juce::Result::fail ("The device did not report a usable default format.");
    return juce::Result::ok();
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
    // The listener is removed again in the destructor, after close.
    if (deviceType != nullptr)
        deviceType->addListener (this);
}

AudioDeviceController::~AudioDeviceController()
{
    close();
    if (deviceType != nullptr)
        deviceType->removeListener (this);
}

// Runs on JUCE's device-type side, so it only raises a flag for the message thread to pick up.
void AudioDeviceController::audioDeviceListChanged() { deviceListChangeRequested.store (true); }

// exchange reads and clears in one step, so each raised flag is consumed once.
bool AudioDeviceController::consumeDeviceListChangeRequest() { return deviceListChangeRequested.exchange (false); }

//==============================================================================
juce::Result AudioDeviceController::refreshOutputDevices()
{
    // JUCE rescans first, so its names and Core Audio's records describe the same moment.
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

    // A failed output list returns before the input list is touched, leaving the earlier input
    // list in place.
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
    // Closing first means every failing return below leaves no device open.
    close();

    const auto* snapshot = findInputDevice (request.deviceUid);
    if (snapshot == nullptr || deviceType == nullptr)
        return failedOpen (juce::Result::fail ("The selected device is not currently available."));
    if (auto refusal = checkOpenRequest (*snapshot, request); refusal.failed())
        return failedOpen (refusal);

    double actualRate = 0.0;
    if (auto opened = openDevice (*snapshot, request, actualRate); opened.failed())
        return failedOpen (opened);

    // Runs after openDevice because it reads the opened device's buffer size.
    const auto preparation = prepareStream (*snapshot, request.inputChannels, actualRate);
    if (auto started = startStream (snapshot->uid, preparation.streamToken); started.failed())
        return failedOpen (started);

    lastError = {};
    AudioDeviceOpenResult outcome;
    // Latency comes from the running device, not from the snapshot.
    outcome.format = ActiveInputFormat { actualRate, preparation.bufferSize, device->getInputLatencyInSamples(),
        preparation.deviceInputChannelCount, request.inputChannels };
    outcome.meters = meters;
    return outcome;
}

const AudioDeviceSnapshot* AudioDeviceController::findInputDevice (const juce::String& uid) const
{
    for (const auto& candidate : inputDevices)
        if (candidate.uid == uid)
            return &candidate;
    return nullptr;
}

/** Configures the native buffer, then creates and opens the JUCE device; it must open with the
    listed channels, the explicit rate if there is one, and exactly the requested channels. Any
    failure leaves no device. */
juce::Result AudioDeviceController::openDevice (
    const AudioDeviceSnapshot& snapshot, const AudioDeviceOpenRequest& request, double& actualRate)
{
    // The native buffer size is set before the JUCE device exists, so the device opens onto that
    // setting.
    if (auto configured = identityProvider->configureBufferFrameSize (snapshot.uid, request.bufferSize);
        configured.failed())
        return juce::Result::fail (
            "The input device's native buffer could not be configured. " + configured.getErrorMessage());

    device.reset (deviceType->createDevice ({}, snapshot.juceDeviceName));
    if (device == nullptr)
        return juce::Result::fail ("The selected input device could not be created.");

    // Every later refusal closes and drops the device, so openDevice never returns failure with a
    // device held.
    const auto refuse = [this] (const juce::String& text) {
        destroyDevice();
        return juce::Result::fail (text);
    };

    if (device->getInputChannelNames().size() != int (snapshot.channels.size()))
        return refuse ("JUCE and Core Audio reported different channel counts for the selected input device.");

    if (const auto error =
            device->open (request.inputChannels, {}, openingRate (snapshot, request), request.bufferSize);
        error.isNotEmpty())
        return refuse ("The input device could not be opened. " + error);

    actualRate = device->getCurrentSampleRate();
    // Only an explicit rate is enforced. With a request rate of 0, whatever rate the device opens
    // at is accepted and reported.
    if (request.sampleRate > 0.0 && std::abs (actualRate - request.sampleRate) >= 0.5)
        return refuse ("Core Audio opened the device at " + juce::String (actualRate, 1) +
            " Hz instead of the explicit Zyk Quorvelin request of " + juce::String (request.sampleRate, 1) + " Hz.");

    // Opening must activate exactly the requested channels; a device that enables more or fewer is
    // refused.
    if (device->getActiveInputChannels() != request.inputChannels)
        return refuse ("The device activated a different input-channel mask.");

    return juce::Result::ok();
}

/** Makes the meters, announces the stream to the lifecycle, prepares the engine and starts
    taking liveness reports for the new stream. */
AudioInputStreamPreparation AudioDeviceController::prepareStream (
    const AudioDeviceSnapshot& snapshot, const juce::BigInteger& activeMask, double sampleRate)
{
    const int channelCount = int (snapshot.channels.size());
    std::vector<std::int32_t> indices;
    // A mask of 0b101 gives indices {0, 2}.
    for (int bit = activeMask.findNextSetBit (0); bit >= 0; bit = activeMask.findNextSetBit (bit + 1))
        indices.push_back (bit);
    meters = std::make_shared<LevelMeterState> (channelCount, activeMask);

    AudioInputStreamPreparation preparation;
    preparation.deviceInputChannelCount = channelCount;
    preparation.activeChannelIndices = indices;
    preparation.sampleRate = sampleRate;
    preparation.bufferSize = device->getCurrentBufferSizeSamples();
    preparation.ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();
    // Pre-incrementing from 0 makes the first token 1, so 0 can mean "no stream monitored".
    preparation.streamToken = ++streamCounter;
    preparation.meters = meters;
    preparation.lifecycle = lifecycle;

    if (lifecycle != nullptr)
    {
        AudioInputStreamFacts facts;
        facts.deviceUid = snapshot.uid;
        facts.deviceInputChannelCount = channelCount;
        facts.activeChannelIndices = std::vector<int> (indices.begin(), indices.end());
        facts.activeChannelMask = activeMask;
        facts.sampleRate = sampleRate;
        facts.bufferSize = preparation.bufferSize;
        facts.streamToken = preparation.streamToken;
        lifecycle->prepareForStream (facts); // acceptance is checked by the caller through the consumer
        preparation.consumer = lifecycle->getRealtimeInputConsumer();
    }

    engine.prepare (preparation);
    // The loss tokens are cleared before the new token is published, so the first report for this
    // stream can get through.
    unavailableToken.store (0);
    inputLossToken.store (0);
    monitoredStreamToken.store (preparation.streamToken);
    return preparation;
}

/** Watches the device's liveness, then starts it; a failure ends the stream prepared for it. */
juce::Result AudioDeviceController::startStream (const juce::String& deviceUid, std::uint64_t streamToken)
{
    // Monitoring starts before the device does, so a loss during start-up is reported.
    auto monitored =
        identityProvider->monitorDeviceLiveness (deviceUid, streamToken, CoreAudioDeviceLivenessRole::input, *this);
    if (monitored.result.failed() || monitored.monitor == nullptr)
    {
        // The device has not been started yet, so endStream skips stopping it.
        endStream (false);
        return juce::Result::fail ("The selected input device's Core Audio liveness could not be monitored. " +
            monitored.result.getErrorMessage());
    }
    inputLivenessMonitor = std::move (monitored.monitor);

    // The engine is the device callback; whether the device is playing is checked right after, not
    // assumed.
    device->start (&engine);
    if (device->isPlaying())
        return juce::Result::ok();

    const auto deviceError = device->getLastError();
    // start was called, so this path stops the device; a failure to release the monitor is
    // appended to the message.
    const auto released = endStream (true);
    juce::String text ("The input stream could not be started.");
    if (deviceError.isNotEmpty())
        text << " " << deviceError;
    if (released.failed())
        text << " " << released.getErrorMessage();
    return juce::Result::fail (text);
}

void AudioDeviceController::close()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Without a device, a monitor can still be left over, so it is released anyway.
    if (device == nullptr)
    {
        releaseLivenessMonitors();
        return;
    }
    endStream (true);
}

juce::Result AudioDeviceController::endStream (bool deviceStarted)
{
    // The lifecycle hears of the transition before anything is torn down, and is released only
    // after the device stops and the engine is released.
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
    // Zeroed before stopping the monitor, so reports racing with the stop fail the token check in
    // coreAudioDeviceBecameUnavailable.
    monitoredStreamToken.store (0); // later reports are ignored from here on
    if (inputLivenessMonitor == nullptr)
        return juce::Result::ok();

    const auto stopped = inputLivenessMonitor->stopMonitoring();
    inputLivenessMonitor.reset();
    if (stopped.failed())
    {
        lastError = stopped.getErrorMessage();
        // A monitor that cannot be stopped is published as the device being unavailable, with
        // false passed.
        engine.publishDeviceUnavailableFromBackend (false);
        return stopped;
    }
    return juce::Result::ok();
}

void AudioDeviceController::coreAudioDeviceBecameUnavailable (std::uint64_t generation, CoreAudioDeviceLivenessRole)
{
    // Drops reports for an earlier stream, and any report while no stream is monitored (token 0).
    if (generation == 0 || generation != monitoredStreamToken.load())
        return;
    std::uint64_t expected = 0;
    // Each compare-exchange from 0 succeeds once per stream. The first report publishes once, with
    // firstInputLoss true, and later reports for the same token publish nothing.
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
    // Reads and clears the engine's events, so each event appears in one poll only.
    auto events = engine.readAndConsumeEvents();
    metrics.streamStopped = events.streamStopped;
    metrics.deviceError = events.deviceError;
    metrics.formatChanged = events.formatChanged;
    metrics.realtime = std::move (events.realtime);
    // lastError comes first, and the device's own last error is appended after a space.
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
        // A negative count means the device cannot report xruns; it is then flagged unavailable
        // and reported as 0.
        metrics.xrunCountAvailable = xruns >= 0;
        metrics.xrunCount = std::max (xruns, 0);
    }
    return metrics;
}

} // namespace audio_quorvelin
