/*
 * Reads the platform's audio devices into input and output records, sets a device's native buffer
 * size and watches a device's alive property. The scans walk the system device list, and each
 * property read fails softly, leaving a record field at its default. A liveness monitor registers
 * a listener block on the alive property. The block, confirmAlive and stopMonitoring share one
 * callback state: its armed flag lets at most one of them report a loss, and its inFlight count
 * lets stopping wait out a report under way. A monitor is handed out only after it has been armed
 * and then confirmed alive.
 */
#include "input/CoreAudioDeviceIdentity.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace audio_quorvelin
{
using namespace coreaudio;

namespace
{
// Devices whose name starts with this prefix are left out of both scans and both visibility
// checks.
const juce::String privateAggregatePrefix ("_JucePrivateAggregateDevice_");

AudioObjectPropertyAddress address (AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
    AudioObjectPropertyElement element = kAudioObjectPropertyElementMain)
{
    return { selector, scope, element };
}

/** A fixed-size property, read only when the object says it has it. */
template <typename T>
bool readScalar (AudioObjectID object, const AudioObjectPropertyAddress& a, T& value)
{
    // The property is checked first, so a missing one returns false without a read. A read of any
    // other size than T also fails and leaves value untouched.
    if (! AudioObjectHasProperty (object, &a))
        return false;
    T read {};
    std::uint32_t size = sizeof (T);
    if (AudioObjectGetPropertyData (object, &a, 0, nullptr, &size, &read) != noErr || size != sizeof (T))
        return false;
    value = read;
    return true;
}

/** A variable-size property: its bytes, or nothing on any error. */
std::vector<std::byte> readBytes (AudioObjectID object, const AudioObjectPropertyAddress& a)
{
    std::uint32_t size = 0;
    // A zero size is treated as having no data.
    if (AudioObjectGetPropertyDataSize (object, &a, 0, nullptr, &size) != noErr || size == 0)
        return {};
    std::vector<std::byte> bytes (size);
    if (AudioObjectGetPropertyData (object, &a, 0, nullptr, &size, bytes.data()) != noErr)
        return {};
    // The vector is trimmed to the size the second read reports.
    bytes.resize (size);
    return bytes;
}

std::int32_t toInt32 (std::uint32_t value)
{
    // Values above the int32 maximum clamp to it instead of turning negative.
    return std::int32_t (std::min<std::uint32_t> (value, std::uint32_t (std::numeric_limits<std::int32_t>::max())));
}

/** The device's alive property: true/false when readable, nothing otherwise. */
std::optional<bool> readAlive (AudioObjectID device)
{
    std::uint32_t alive = 0;
    if (! readScalar (device, address (kAudioDevicePropertyDeviceIsAlive), alive))
        return std::nullopt;
    return alive != 0;
}

/** What the listener block does once called: a device that still reads alive is left alone;
    the first of the block and the monitor's stop to clear `armed` decides whether the
    listener hears of the loss. */
void reportIfGone (detail::CoreAudioDeviceLivenessCallbackState& state, AudioObjectID device)
{
    // A failed read counts as gone, the same as a device that reports itself not alive.
    if (readAlive (device).value_or (false))
        return;
    // inFlight is raised before armed is tested. stopMonitoring clears armed and then waits for
    // this count to reach zero, so it cannot detach the listener while a report is in progress.
    state.inFlight.fetch_add (1);
    bool expected = true;
    // compare_exchange lets only the first caller that finds armed true clear it and report; every
    // later call, and any call after stopping, does nothing.
    if (state.armed.compare_exchange_strong (expected, false))
        if (auto* listener = state.listener.load())
            listener->coreAudioDeviceBecameUnavailable (state.generation, state.role);
    state.inFlight.fetch_sub (1);
}

void waitUntilNoCallbackRuns (detail::CoreAudioDeviceLivenessCallbackState& state)
{
    // Yields until every report under way has left reportIfGone.
    while (state.inFlight.load() != 0)
        std::this_thread::yield();
}

class CoreAudioDeviceLivenessMonitorImpl final : public CoreAudioDeviceLivenessMonitor
{
public:
    CoreAudioDeviceLivenessMonitorImpl (AudioObjectID device, std::uint64_t generation,
        CoreAudioDeviceLivenessRole role, CoreAudioDeviceLivenessListener& listener)
        : deviceId (device)
        , state (std::make_shared<detail::CoreAudioDeviceLivenessCallbackState>())
        , aliveAddress (address (kAudioDevicePropertyDeviceIsAlive))
    {
        // The state is held through a shared pointer so that the listener block can keep it alive
        // independently of the monitor.
        state->generation = generation;
        state->role = role;
        state->listener.store (&listener);
    }

    ~CoreAudioDeviceLivenessMonitorImpl() override
    {
        stopMonitoring();
        // Stopping runs first, so the block is removed from the device before the monitor drops
        // its references.
        block.reset();
        state.reset();
    }

    juce::Result arm()
    {
        if (! AudioObjectHasProperty (deviceId, &aliveAddress))
            return juce::Result::fail ("The selected Core Audio device does not expose its device-alive property.");

        // armed is set before registration, so a notification that arrives right after
        // registration is already reported.
        state->armed.store (true);
        auto sharedState = state;
        const auto device = deviceId;
        try
        {
            // The block captures the shared state and the device id by value, not the monitor, so
            // a late call touches only the shared state.
            block = std::make_shared<const AudioObjectPropertyListenerFunction> (
                [sharedState, device] (std::uint32_t, const AudioObjectPropertyAddress*) {
                    if (sharedState->armed.load())
                        reportIfGone (*sharedState, device);
                });
        }
        catch (...)
        {
            // On this failure, and on a registration failure, armed and the listener are cleared,
            // so nothing can report afterwards.
            disarm();
            return juce::Result::fail ("The Core Audio device-alive callback could not be retained.");
        }

        if (AudioObjectAddPropertyListenerBlock (deviceId, &aliveAddress, nullptr, block) != noErr)
        {
            disarm();
            return juce::Result::fail ("Core Audio rejected the device-alive property listener.");
        }
        state->registered = true;
        return juce::Result::ok();
    }

    /** The last part of establishing the monitor: one direct read after registration. */
    juce::Result confirmAlive()
    {
        // A loss that happened before registration raised no notification, so one direct read
        // covers that interval.
        if (readAlive (deviceId).value_or (false))
        {
            // The device reads alive but armed is already false: a notification since registration
            // found it gone and reported it, so establishing the monitor fails.
            if (state->armed.load())
                return juce::Result::ok();
            return juce::Result::fail (
                "The selected Core Audio device became unavailable while its liveness monitor was being established.");
        }
        // A loss found by this read is reported too, unless the block has already reported it.
        reportIfGone (*state, deviceId);
        return juce::Result::fail ("The selected Core Audio device became unavailable before its stream could start.");
    }

    juce::Result stopMonitoring() override
    {
        if (state == nullptr)
            return juce::Result::ok();

        auto result = juce::Result::ok();
        // armed is cleared before removal, so a notification delivered during removal does not
        // report.
        state->armed.store (false);
        if (state->registered)
        {
            const auto status = AudioObjectRemovePropertyListenerBlock (deviceId, &aliveAddress, nullptr, block);
            // If removal fails, registered stays true, and a later stopMonitoring (the
            // destructor's included) tries the removal again.
            if (status != noErr)
                result =
                    juce::Result::fail ("Core Audio could not remove the device-alive property listener (OSStatus " +
                        juce::String (status) + ").");
            else
                state->registered = false;
        }
        // The listener is cleared only after every report under way has finished.
        waitUntilNoCallbackRuns (*state);
        state->listener.store (nullptr);
        return result;
    }

private:
    void disarm()
    {
        state->armed.store (false);
        waitUntilNoCallbackRuns (*state);
        state->listener.store (nullptr);
    }

    AudioObjectID deviceId;
    std::shared_ptr<detail::CoreAudioDeviceLivenessCallbackState> state;
    AudioObjectPropertyListenerBlock block;
    AudioObjectPropertyAddress aliveAddress;
};

class CoreAudioDeviceIdentityProviderImpl final : public CoreAudioDeviceIdentityProvider
{
public:
    explicit CoreAudioDeviceIdentityProviderImpl (CoreAudioPollSleep sleepToUse)
        : sleep (std::move (sleepToUse))
    {}

    std::vector<CoreAudioInputDeviceRecord> scanInputDevices() override
    {
        std::vector<CoreAudioInputDeviceRecord> records;
        // Devices with no input channels are skipped before any other property is read.
        for (auto device : detail::readDeviceIds())
        {
            const int channels = detail::readChannelCount (device, kAudioObjectPropertyScopeInput);
            if (channels <= 0)
                continue;

            CoreAudioInputDeviceRecord record;
            record.inputChannelCount = channels;
            record.uid = detail::readStringProperty (device, kAudioDevicePropertyDeviceUID,
                kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain);
            record.name = detail::readStringProperty (
                device, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain);
            if (record.name.startsWith (privateAggregatePrefix))
                continue;

            // Each optional property that cannot be read leaves the record's default in place.
            readScalar (device, address (kAudioDevicePropertyNominalSampleRate), record.nominalSampleRate);
            record.sampleRates = detail::readAvailableSampleRates (device);
            record.bufferSizes = detail::readAvailableBufferSizes (device);
            std::uint32_t value = 0;
            if (readScalar (device, address (kAudioDevicePropertyBufferFrameSize), value))
                record.bufferFrameSize = toInt32 (value);
            if (readScalar (device, address (kAudioDevicePropertyLatency, kAudioObjectPropertyScopeInput), value))
                record.deviceLatencyFrames = toInt32 (value);
            if (readScalar (device, address (kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput), value))
                record.safetyOffsetFrames = toInt32 (value);
            // The recorded stream latency is the largest across the device's input streams.
            record.streamLatencyFrames = readLargestInputStreamLatency (device);

            std::int32_t hogPid = -1;
            // The owner pid is copied only when the hog-mode property reads successfully.
            if (readScalar (device, address (kAudioDevicePropertyHogMode), hogPid))
                record.hogModeOwnerPid = hogPid;
            if (readScalar (device, address (kAudioDevicePropertyDeviceIsRunningSomewhere), value))
                record.runningSomewhere = value != 0;

            // Channel elements are numbered from 1, and an unnamed channel is given a name such as
            // "Input 3".
            for (int channel = 1; channel <= channels; ++channel)
            {
                auto channelName = detail::readStringProperty (device, kAudioObjectPropertyElementName,
                    kAudioObjectPropertyScopeInput, AudioObjectPropertyElement (channel));
                record.channelNames.push_back (
                    channelName.isNotEmpty() ? channelName : "Input " + juce::String (channel));
            }
            records.push_back (std::move (record));
        }
        return records;
    }

    std::vector<CoreAudioOutputDeviceRecord> scanOutputDevices() override
    {
        std::vector<CoreAudioOutputDeviceRecord> records;
        for (auto device : detail::readDeviceIds())
        {
            const int channels = detail::readChannelCount (device, kAudioObjectPropertyScopeOutput);
            if (channels <= 0)
                continue;

            CoreAudioOutputDeviceRecord record;
            record.outputChannelCount = channels;
            record.identity.uid = detail::readStringProperty (device, kAudioDevicePropertyDeviceUID,
                kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain);
            record.name = detail::readStringProperty (
                device, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain);
            record.identity.name = record.name;
            // An output device must have a valid identity and a name without the private prefix.
            if (! isJuceVisibleCoreAudioOutputDevice (record))
                continue;

            readScalar (device, address (kAudioDevicePropertyNominalSampleRate), record.nominalSampleRate);
            record.sampleRates = detail::readAvailableSampleRates (device);
            record.bufferSizes = detail::readAvailableBufferSizes (device);
            std::uint32_t frames = 0;
            if (readScalar (device, address (kAudioDevicePropertyBufferFrameSize), frames))
                record.bufferFrameSize = toInt32 (frames);

            // A device that lists no rates or sizes still offers its nominal rate and current
            // buffer size, when those are known.
            if (record.sampleRates.empty() && record.nominalSampleRate > 0.0)
                record.sampleRates.push_back (record.nominalSampleRate);
            if (record.bufferSizes.empty() && record.bufferFrameSize > 0)
                record.bufferSizes.push_back (record.bufferFrameSize);
            records.push_back (std::move (record));
        }
        return records;
    }

    juce::Result configureBufferFrameSize (const juce::String& uid, int frames) override
    {
        // A nonpositive size or an empty UID is refused before the device list is read.
        if (frames <= 0 || uid.isEmpty())
            return juce::Result::fail ("The native Core Audio buffer request was invalid.");
        const auto device = findDeviceByUid (uid);
        if (device == kAudioObjectUnknown)
            return juce::Result::fail ("The selected Core Audio device was not found by UID.");

        const auto sizeAddress = address (kAudioDevicePropertyBufferFrameSize);
        std::uint32_t current = 0;
        if (! readScalar (device, sizeAddress, current))
            return juce::Result::fail ("The selected Core Audio device did not report its native buffer size.");
        const auto wanted = std::uint32_t (frames);
        // Asking for the size already in effect succeeds without setting anything.
        if (current == wanted)
            return juce::Result::ok();

        bool settable = false;
        if (AudioObjectIsPropertySettable (device, &sizeAddress, &settable) != noErr || ! settable)
            return juce::Result::fail (
                "The selected Core Audio device does not permit its native buffer size to be changed.");
        if (AudioObjectSetPropertyData (device, &sizeAddress, 0, nullptr, sizeof (wanted), &wanted) != noErr)
            return juce::Result::fail ("Core Audio rejected the requested native buffer size.");

        // The device applies a new size asynchronously; poll until it reports it.
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            // This polls up to 200 times with a 10 ms sleep between reads, about two seconds with
            // the default sleep, before failing.
            std::uint32_t applied = 0;
            if (readScalar (device, sizeAddress, applied) && applied == wanted)
                return juce::Result::ok();
            sleep (10);
        }
        return juce::Result::fail ("The selected Core Audio device did not apply the requested native buffer size.");
    }

    CoreAudioDeviceLivenessMonitorResult monitorDeviceLiveness (const juce::String& uid, std::uint64_t generation,
        CoreAudioDeviceLivenessRole role, CoreAudioDeviceLivenessListener& listener) override
    {
        CoreAudioDeviceLivenessMonitorResult outcome;
        // A generation of 0 is refused, as is an empty UID.
        if (generation == 0 || uid.isEmpty())
        {
            outcome.result = juce::Result::fail ("The Core Audio liveness monitor request was invalid.");
            return outcome;
        }
        const auto device = findDeviceByUid (uid);
        if (device == kAudioObjectUnknown)
        {
            outcome.result = juce::Result::fail (
                "The selected Core Audio device was not found by UID while establishing its liveness monitor.");
            return outcome;
        }

        auto monitor = std::make_unique<CoreAudioDeviceLivenessMonitorImpl> (device, generation, role, listener);
        auto result = monitor->arm();
        // confirmAlive runs only after arm succeeded, so the direct read always follows
        // registration.
        if (result.wasOk())
            result = monitor->confirmAlive();

        if (result.failed())
        {
            // A failed monitor is stopped before returning; if stopping also fails, both messages
            // are joined.
            const auto stopped = monitor->stopMonitoring();
            outcome.result = stopped.wasOk()
                ? result
                : juce::Result::fail (result.getErrorMessage() + " " + stopped.getErrorMessage());
            return outcome;
        }
        outcome.monitor = std::move (monitor);
        return outcome;
    }

private:
    static std::int32_t readLargestInputStreamLatency (AudioObjectID device)
    {
        const auto streamsAddress = address (kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
        if (! AudioObjectHasProperty (device, &streamsAddress))
            return 0;
        const auto bytes = readBytes (device, streamsAddress);
        // The data must hold a whole number of stream ids; anything else reads as zero latency.
        if (bytes.empty() || bytes.size() % sizeof (AudioObjectID) != 0)
            return 0;

        std::uint32_t largest = 0;
        for (size_t offset = 0; offset < bytes.size(); offset += sizeof (AudioObjectID))
        {
            AudioObjectID stream;
            std::memcpy (&stream, bytes.data() + offset, sizeof (stream));
            std::uint32_t latency = 0;
            // Streams whose latency cannot be read are ignored, and with none readable the result
            // is 0.
            if (readScalar (stream, address (kAudioStreamPropertyLatency), latency))
                largest = std::max (largest, latency);
        }
        return toInt32 (largest);
    }

    CoreAudioPollSleep sleep;
};
} // namespace

//==============================================================================
std::unique_ptr<CoreAudioDeviceIdentityProvider> makeCoreAudioDeviceIdentityProvider()
{
    return makeCoreAudioDeviceIdentityProvider (
        [] (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); });
}

std::unique_ptr<CoreAudioDeviceIdentityProvider> makeCoreAudioDeviceIdentityProvider (CoreAudioPollSleep sleep)
{
    // An empty sleep function falls back to the default one, which blocks the calling thread.
    if (! sleep)
        return makeCoreAudioDeviceIdentityProvider();
    return std::make_unique<CoreAudioDeviceIdentityProviderImpl> (std::move (sleep));
}

bool isJuceVisibleCoreAudioInputDevice (const CoreAudioInputDeviceRecord& record)
{
    return ! record.name.startsWith (privateAggregatePrefix);
}

bool isJuceVisibleCoreAudioOutputDevice (const CoreAudioOutputDeviceRecord& record)
{
    return record.identity.isValid() && ! record.name.startsWith (privateAggregatePrefix);
}

AudioObjectID findDeviceByUid (const juce::String& uid)
{
    // Walks the whole device list on each call and returns the first device whose UID matches
    // exactly, or kAudioObjectUnknown.
    for (auto device : detail::readDeviceIds())
        if (detail::readStringProperty (device, kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal,
                kAudioObjectPropertyElementMain) == uid)
            return device;
    return kAudioObjectUnknown;
}

namespace detail
{
std::vector<AudioObjectID> readDeviceIds()
{
    const auto devicesAddress = address (kAudioHardwarePropertyDevices);
    std::uint32_t size = 0;
    // A size smaller than one id means no devices and returns an empty list.
    if (AudioObjectGetPropertyDataSize (kAudioObjectSystemObject, &devicesAddress, 0, nullptr, &size) != noErr ||
        size < sizeof (AudioObjectID))
        return {};
    std::vector<AudioObjectID> ids (size / sizeof (AudioObjectID));
    size = std::uint32_t (ids.size() * sizeof (AudioObjectID));
    if (AudioObjectGetPropertyData (kAudioObjectSystemObject, &devicesAddress, 0, nullptr, &size, ids.data()) != noErr)
        return {};
    // The list is trimmed to the count the read itself reports.
    ids.resize (size / sizeof (AudioObjectID));
    return ids;
}

int readChannelCount (AudioObjectID device, AudioObjectPropertyScope scope)
{
    const auto bytes = readBytes (device, address (kAudioDevicePropertyStreamConfiguration, scope));
    // Data shorter than the header up to mBuffers counts as no channels.
    if (bytes.size() < offsetof (AudioBufferList, mBuffers))
        return 0;
    const auto* list = reinterpret_cast<const AudioBufferList*> (bytes.data());
    // Only buffer entries that fit in the bytes read are counted, even if mNumberBuffers claims
    // more. For example, two stereo buffers give 4 channels.
    const size_t available = (bytes.size() - offsetof (AudioBufferList, mBuffers)) / sizeof (AudioBuffer);
    std::int64_t total = 0;
    for (size_t i = 0; i < std::min<size_t> (list->mNumberBuffers, available); ++i)
        total += list->mBuffers[i].mNumberChannels;
    // The total is summed in 64 bits and clamped to int.
    return int (std::min<std::int64_t> (total, std::numeric_limits<int>::max()));
}

juce::String readStringProperty (AudioObjectID object, AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope, AudioObjectPropertyElement element)
{
    const auto a = address (selector, scope, element);
    if (! AudioObjectHasProperty (object, &a))
        return {};
    AudioStringRef value = nullptr;
    std::uint32_t size = sizeof (value);
    if (AudioObjectGetPropertyData (object, &a, 0, nullptr, &size, &value) != noErr || value == nullptr)
        return {};
    auto text = audioStringToJuce (value);
    audioStringRelease (value);
    return text;
}

std::vector<double> readAvailableSampleRates (AudioObjectID device)
{
    const auto ratesAddress = address (kAudioDevicePropertyAvailableNominalSampleRates);
    if (! AudioObjectHasProperty (device, &ratesAddress))
        return {};
    const auto bytes = readBytes (device, ratesAddress);
    if (bytes.empty() || bytes.size() % sizeof (AudioValueRange) != 0)
        return {};

    std::vector<double> rates;
    for (size_t offset = 0; offset < bytes.size(); offset += sizeof (AudioValueRange))
    {
        AudioValueRange range;
        std::memcpy (&range, bytes.data() + offset, sizeof (range));
        // Ranges with a nonpositive or NaN minimum, or a minimum above the maximum, are skipped.
        if (! (range.mMinimum > 0.0) || range.mMinimum > range.mMaximum)
            continue;
        // A range narrower than 0.5 Hz is treated as one discrete rate, its minimum.
        if (range.mMaximum - range.mMinimum < 0.5)
        {
            rates.push_back (range.mMinimum);
            continue;
        }
        // A continuous range offers the standard rates of the three families within it.
        for (double base : { 8000.0, 11025.0, 12000.0 })
            for (double rate = base; rate <= 768000.0; rate *= 2.0)
                if (rate >= range.mMinimum && rate <= range.mMaximum)
                    rates.push_back (rate);
    }
    // Rates from all ranges are sorted and duplicates removed. For example, a continuous range
    // from 44100 to 96000 gives 44100, 48000, 64000, 88200 and 96000.
    std::sort (rates.begin(), rates.end());
    rates.erase (std::unique (rates.begin(), rates.end()), rates.end());
    return rates;
}

std::vector<int> readAvailableBufferSizes (AudioObjectID device)
{
    AudioValueRange range;
    if (! readScalar (device, address (kAudioDevicePropertyBufferFrameSizeRange), range))
        return {};
    if (! (range.mMinimum > 0.0) || range.mMinimum > range.mMaximum)
        return {};

    // The range is rounded inward and capped at the largest int, and only powers of two inside it
    // are offered.
    const auto lo = std::int64_t (std::ceil (range.mMinimum));
    const auto hi = std::int64_t (std::floor (std::min (range.mMaximum, double (std::numeric_limits<int>::max()))));
    std::vector<int> sizes;
    std::int64_t size = 1;
    // For example, a range from 14 to 4096 starts at 16 and yields 16, 32 and so on up to 4096.
    while (size < lo)
        size *= 2;
    for (; size <= hi; size *= 2)
        sizes.push_back (int (size));
    // A range holding no power of two, such as 100 to 120, offers only its rounded-up minimum,
    // 100.
    if (sizes.empty())
        sizes.push_back (int (std::min<std::int64_t> (lo, std::numeric_limits<int>::max())));
    return sizes;
}
} // namespace detail

} // namespace audio_quorvelin
