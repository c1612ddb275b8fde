#include "coreaudio_hardware/DriverFolder.h"

#include "common/MachTime.h"
#include "coreaudio_server/AudioServerDriver.h"
#include "untrusted/UntrustedText.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

namespace audio_quorvelin::coreaudio
{
namespace
{
namespace server = audio_server;

// The driver's own object ids are the server interface's (global) types; the stand-in's
// device ids are ours.
using DriverObjectID = ::AudioObjectID;
// The object that loadBundle asks for the driver's device list.
constexpr DriverObjectID driverPlugInObject = 1;

/** The driver's objects behind one stand-in device. */
struct DriverObjects
{
    // The driver's id for the device; the stream ids below are 0 when the device has no stream in
    // that direction.
    DriverObjectID device = 0;
    DriverObjectID inputStream = 0;
    DriverObjectID outputStream = 0;
    // The larger of the input and output channel counts; readDevice refuses a device whose two
    // non-zero counts differ.
    std::uint32_t channelsPerFrame = 0;
};

class DriverDevice final : public DeviceBackend, private server::ServerDriver::Observer
{
public:
    DriverDevice (server::ServerDriver& serverDriver, DriverObjects driverObjects)
        : driver (serverDriver)
        , calls (serverDriver.calls())
        , objects (driverObjects)
    {
        // Observation begins here and ends in the destructor, so driverDeviceChanged can arrive
        // before loadBundle has assigned standInId.
        driver.observe (*this);
    }

    ~DriverDevice() override { driver.unobserve (*this); }

    AudioObjectID standInId = kAudioObjectUnknown;

    OSStatus setNominalSampleRate (double rate) override
    {
        const Float64 value = rate;
        return driver.setDeviceProperty (
            objects.device, server::propertyAddress (kAudioDevicePropertyNominalSampleRate), sizeof (value), &value);
    }

    OSStatus setBufferFrameSize (std::uint32_t frames) override
    {
        const UInt32 value = frames;
        return driver.setDeviceProperty (
            objects.device, server::propertyAddress (kAudioDevicePropertyBufferFrameSize), sizeof (value), &value);
    }

    void attach (IOClient& client) override
    {
        // The driver is given a reference to the adapter, so the adapter is kept in `adapters`
        // until detach has taken it back from the driver.
        auto adapter = std::make_unique<ClientAdapter> (client);
        driver.attach (objects.device, *adapter);
        const std::lock_guard<std::mutex> guard (adaptersLock);
        adapters.push_back (std::move (adapter));
    }

    void detach (IOClient& client) override
    {
        std::unique_ptr<ClientAdapter> adapter;
        {
            const std::lock_guard<std::mutex> guard (adaptersLock);
            for (auto it = adapters.begin(); it != adapters.end(); ++it)
                if (&(*it)->client == &client)
                {
                    adapter = std::move (*it);
                    adapters.erase (it);
                    break;
                }
        }
        if (adapter != nullptr)
            driver.detach (*adapter);
    }

    std::uint32_t channelsPerFrame() const noexcept override { return objects.channelsPerFrame; }

    bool startIO (std::uint32_t& clientId) override
    {
        // Each start gets a new client id from the driver. If startIO fails, the client is removed
        // again, so a failed start leaves no registered client behind.
        clientId = driver.newClientId();
        if (calls.addClient (objects.device, clientId) != noErr)
            return false;
        if (calls.startIO (objects.device, clientId) != noErr)
        {
            calls.removeClient (objects.device, clientId);
            return false;
        }
        return true;
    }

    void stopIO (std::uint32_t clientId) override
    {
        calls.stopIO (objects.device, clientId);
        calls.removeClient (objects.device, clientId);
    }

    bool cycleInProgress (std::uint32_t frames, std::int64_t& t) noexcept override
    {
        // Fails whenever the driver's rate or zero timestamp cannot be read; then `t` is left
        // unchanged.
        Clock clock;
        if (! readClock (clock))
            return false;
        t = server::io_pacing::cycleInProgress (
            clock.zeroSample, clock.zeroHost, mach_absolute_time(), clock.ticksPerFrame, frames);
        return true;
    }

    bool cycleAt (std::int64_t t, std::uint32_t frames, Cycle& cycle) noexcept override
    {
        Clock clock;
        if (! readClock (clock))
            return false;
        // The input side covers [t, end) and the output side starts at end. For example, t = 4800
        // and frames = 128 give input sample time 4800 and output sample time 4928, each turned
        // into host time on the same clock.
        const auto end = t + std::int64_t (frames);
        cycle.inputSampleTime = t;
        cycle.inputHostTime = server::io_pacing::hostTimeOf (clock.zeroSample, clock.zeroHost, t, clock.ticksPerFrame);
        cycle.outputSampleTime = end;
        cycle.outputHostTime =
            server::io_pacing::hostTimeOf (clock.zeroSample, clock.zeroHost, end, clock.ticksPerFrame);
        cycle.dueHostTime =
            server::io_pacing::dueHostTime (clock.zeroSample, clock.zeroHost, t, frames, clock.ticksPerFrame);
        return true;
    }

    OSStatus readInput (std::uint32_t clientId, const Cycle& cycle, std::uint64_t counter, float* frames,
        std::uint32_t frameCount) noexcept override
    {
        // A stream id of 0 means the device has no input, so the read is refused rather than
        // passed to the driver.
        return objects.inputStream == 0 ? kAudioHardwareUnsupportedOperationError
                                        : calls.readInput (objects.device, objects.inputStream, clientId,
                                              cycleInfo (cycle, counter, frameCount), frames, frameCount);
    }

    OSStatus writeOutput (std::uint32_t clientId, const Cycle& cycle, std::uint64_t counter, float* frames,
        std::uint32_t frameCount) noexcept override
    {
        return objects.outputStream == 0 ? kAudioHardwareUnsupportedOperationError
                                         : calls.writeOutput (objects.device, objects.outputStream, clientId,
                                               cycleInfo (cycle, counter, frameCount), frames, frameCount);
    }

    void sleepUntilDue (const Cycle& cycle) const noexcept override
    {
        // Sleeps only when the due time is still ahead; a cycle that is already late returns at
        // once.
        if (cycle.dueHostTime > mach_absolute_time())
            server::io_pacing::sleepUntil (cycle.dueHostTime);
    }

    std::optional<std::int64_t> sampleTimeAt (std::uint64_t hostTime) const noexcept override
    {
        Clock clock;
        if (! readClock (clock))
            return std::nullopt;
        // Maps a host time onto the driver's clock line and rounds to the nearest frame. For
        // example, zeroSample 1000, zeroHost 5000 and 500 ticks per frame give 1000 + round((10000
        // − 5000) / 500) = 1010 for host time 10000.
        return std::int64_t (clock.zeroSample) +
            std::llround ((double (hostTime) - double (clock.zeroHost)) / clock.ticksPerFrame);
    }

private:
    struct Clock
    {
        Float64 zeroSample = 0.0;
        UInt64 zeroHost = 0;
        double ticksPerFrame = 0.0;
    };

    /** The driver's latest zero timestamp and the host ticks per frame at its current rate. */
    bool readClock (Clock& clock) const noexcept
    {
        // The rate is read first because ticks per frame depend on it. The check that ticks per
        // frame is positive short-circuits before the timestamp call, so callers never divide by
        // zero. The seed is read but not used.
        Float64 rate = 0.0;
        if (calls.get (objects.device, server::propertyAddress (kAudioDevicePropertyNominalSampleRate), rate) != noErr)
            return false;
        clock.ticksPerFrame = server::io_pacing::ticksPerFrame (rate);
        UInt64 seed = 0;
        return clock.ticksPerFrame > 0.0 &&
            calls.zeroTimeStamp (objects.device, 0, clock.zeroSample, clock.zeroHost, seed) == noErr;
    }

    // Packs a cycle's times for the driver's IO calls, stamping it with the current host time.
    static AudioServerPlugInIOCycleInfo cycleInfo (const Cycle& cycle, std::uint64_t counter, std::uint32_t frames)
    {
        return server::io_pacing::cycleInfo (double (cycle.inputSampleTime), cycle.inputHostTime,
            double (cycle.outputSampleTime), cycle.outputHostTime, counter, frames, mach_absolute_time());
    }

    /** The stand-in's IO device as a client of the server. */
    struct ClientAdapter final : server::ServerDriver::IOClient
    {
        explicit ClientAdapter (DeviceBackend::IOClient& standInClient)
            : client (standInClient)
        {}
        void pauseForConfigurationChange() override { client.pauseForConfigurationChange(); }
        void resumeAfterConfigurationChange() override { client.resumeAfterConfigurationChange(); }
        // The identity detach compares against to find this adapter.
        DeviceBackend::IOClient& client;
    };

    // The observer hears about every device of the driver, so only notices for this device are
    // acted on.
    void driverDeviceChanged (DriverObjectID device) override
    {
        if (device == objects.device)
            followDriver();
    }

    void followDriver();

    server::ServerDriver& driver;
    const server::DriverCalls& calls;
    // Fixed at construction; followDriver re-reads the device but discards the stream ids it
    // finds.
    const DriverObjects objects;
    std::mutex adaptersLock;
    std::vector<std::unique_ptr<ClientAdapter>> adapters;
};

//==============================================================================
/** A driver's text, or no value when its bytes are not UTF-8. */
std::optional<juce::String> textOf (const std::string& utf8) { return stringFromUntrustedUtf8 (utf8); }

/** A direction's one stream and its channel count; interleaved 32-bit float only. */
bool readStream (const server::DriverCalls& calls, DriverObjectID device, UInt32 scope, DriverObjectID& stream,
    std::uint32_t& channels, juce::String& why)
{
    // Zero streams in a direction is not an error: it leaves stream 0 and 0 channels. More than
    // one stream is refused.
    const auto streams = calls.getList (device, server::propertyAddress (kAudioDevicePropertyStreams, scope));
    stream = 0;
    channels = 0;
    if (streams.empty())
        return true;
    if (streams.size() > 1)
    {
        why = "publishes a device with more than one stream in a direction, which the stand-in cannot run.";
        return false;
    }
    ::AudioStreamBasicDescription format {};
    // The stream must be linear PCM, float, interleaved, 32 bits per channel and carry at least
    // one channel, with a frame size of exactly 4 bytes per channel; for example, 2 channels
    // require 8 bytes per frame.
    if (calls.get (streams[0], server::propertyAddress (kAudioStreamPropertyVirtualFormat), format) != noErr ||
        format.mFormatID != kAudioFormatLinearPCM || (format.mFormatFlags & kAudioFormatFlagIsFloat) == 0 ||
        (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 || format.mBitsPerChannel != 32 ||
        format.mChannelsPerFrame == 0 || format.mBytesPerFrame != 4 * format.mChannelsPerFrame)
    {
        why = "publishes a stream that is not interleaved 32-bit float.";
        return false;
    }
    stream = streams[0];
    channels = format.mChannelsPerFrame;
    return true;
}

/** A driver device as the stand-in lists it: everything read from the driver's properties. */
bool readDevice (const server::DriverCalls& calls, DriverObjectID device, DriverObjects& objects,
    ScriptedDevice& description, juce::String& why)
{
    objects.device = device;
    std::uint32_t inputs = 0, outputs = 0;
    if (! readStream (calls, device, kAudioObjectPropertyScopeInput, objects.inputStream, inputs, why) ||
        ! readStream (calls, device, kAudioObjectPropertyScopeOutput, objects.outputStream, outputs, why))
        return false;
    // With 8 inputs and no outputs, channelsPerFrame is 8. Two and two give 2, while two inputs
    // and eight outputs are refused.
    if (inputs == 0 && outputs == 0)
        return (why = "publishes a device without streams."), false;
    if (inputs != 0 && outputs != 0 && inputs != outputs)
        return (why = "publishes a device whose input and output differ in channels, which the stand-in cannot run."),
               false;
    objects.channelsPerFrame = std::max (inputs, outputs);

    const auto uid = textOf (calls.getString (device, server::propertyAddress (kAudioDevicePropertyDeviceUID)));
    const auto name = textOf (calls.getString (device, server::propertyAddress (kAudioObjectPropertyName)));
    if (! uid.has_value() || ! name.has_value())
        return (why = "publishes a device whose UID or name is not UTF-8 text."), false;
    description.uid = *uid;
    description.name = *name;
    // A UID or name made only of whitespace counts as missing.
    if (description.uid.trim().isEmpty() || description.name.trim().isEmpty())
        return (why = "publishes a device without a UID or a name."), false;
    description.inputChannels = int (inputs);
    description.outputChannels = int (outputs);

    UInt32 bytes = 0;
    const auto ratesAddress = server::propertyAddress (kAudioDevicePropertyAvailableNominalSampleRates);
    std::vector<::AudioValueRange> ranges;
    // A size that is not a whole number of ranges leaves `ranges` empty, and the device is then
    // refused below.
    if (calls.getSize (device, ratesAddress, bytes) == noErr && bytes % sizeof (::AudioValueRange) == 0)
    {
        ranges.resize (bytes / sizeof (::AudioValueRange));
        // On return, `bytes` holds the size the driver actually wrote; a failed read empties the
        // list and the device is refused.
        if (calls.get (device, ratesAddress, bytes, bytes, ranges.data()) != noErr)
            ranges.clear();
    }
    Float64 nominal = 0.0;
    UInt32 bufferFrames = 0;
    ::AudioValueRange bufferRange {};
    if (ranges.empty() ||
        calls.get (device, server::propertyAddress (kAudioDevicePropertyNominalSampleRate), nominal) != noErr ||
        calls.get (device, server::propertyAddress (kAudioDevicePropertyBufferFrameSize), bufferFrames) != noErr ||
        calls.get (device, server::propertyAddress (kAudioDevicePropertyBufferFrameSizeRange), bufferRange) != noErr)
        return (why = "publishes a device without its sample rates or buffer sizes."), false;
    description.sampleRateRanges.clear();
    for (const auto& range : ranges)
        description.sampleRateRanges.push_back ({ range.mMinimum, range.mMaximum });
    description.nominalSampleRate = nominal;
    description.bufferFrameSize = bufferFrames;
    description.bufferFrameSizeRange = AudioValueRange { bufferRange.mMinimum, bufferRange.mMaximum };

    // Latency and safety offset are read for the input scope. A failed read is ignored and leaves
    // 0.
    UInt32 latency = 0, safetyOffset = 0;
    calls.get (device, server::propertyAddress (kAudioDevicePropertyLatency, kAudioObjectPropertyScopeInput), latency);
    calls.get (device, server::propertyAddress (kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput),
        safetyOffset);
    description.latencyFrames = latency;
    description.safetyOffsetFrames = safetyOffset;
    description.inputChannelNames.clear();
    // Channel elements are numbered from 1, one name per input channel. Any name that is not UTF-8
    // refuses the whole device.
    for (std::uint32_t channel = 1; channel <= inputs; ++channel)
    {
        const auto channelName = textOf (calls.getString (device,
            server::propertyAddress (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, channel)));
        if (! channelName.has_value())
            return (why = "publishes a channel name that is not UTF-8 text."), false;
        description.inputChannelNames.push_back (*channelName);
    }
    return true;
}

void DriverDevice::followDriver()
{
    ScriptedDevice now;
    DriverObjects ignored;
    juce::String why;
    if (! readDevice (calls, objects.device, ignored, now, why))
        return;
    const auto before = scripted::device (standInId);
    if (! before.has_value())
        return;
    std::vector<AudioObjectPropertySelector> changed;
    if (before->nominalSampleRate != now.nominalSampleRate)
        changed.push_back (kAudioDevicePropertyNominalSampleRate);
    if (before->bufferFrameSize != now.bufferFrameSize)
        changed.push_back (kAudioDevicePropertyBufferFrameSize);
    scripted::updateDevice (
        standInId,
        [&now] (ScriptedDevice& d) {
            d.nominalSampleRate = now.nominalSampleRate;
            d.bufferFrameSize = now.bufferFrameSize;
        },
        changed);
}

//==============================================================================
void addProblem (DriverFolderReport& report, const juce::String& problem)
{
    // Each problem is one sentence, printed at once and also kept in the report.
    std::fprintf (stderr, "Audio stand-in: %s\n", problem.toRawUTF8());
    report.problems.add (problem);
}

// A linear scan over every device already listed, whether from the script or from an earlier
// bundle.
bool uidIsListed (const juce::String& uid)
{
    for (auto id : scripted::deviceIds())
        if (auto listed = scripted::device (id); listed.has_value() && listed->uid == uid)
            return true;
    return false;
}

void loadBundle (const juce::File& bundle, DriverFolderReport& report)
{
    // The start of each problem sentence about this bundle, for example "The driver bundle
    // /x/A.driver publishes no device."
    const auto named = "The driver bundle " + bundle.getFullPathName() + " ";
    std::string error;
    // On failure, the loader's own message becomes the problem, or a fixed sentence if that
    // message is not UTF-8.
    auto* driver = server::ServerDriver::open (bundle.getFullPathName().toStdString(), error);
    if (driver == nullptr)
        return addProblem (
            report, textOf (error).value_or (named + "could not be loaded (the loader's message is not UTF-8 text)."));

    const auto devices =
        driver->calls().getList (driverPlugInObject, server::propertyAddress (kAudioPlugInPropertyDeviceList));
    // An empty list, whether the driver has no devices or the call failed, is reported as a bundle
    // with no device.
    if (devices.empty())
        return addProblem (report, named + "publishes no device.");

    for (auto device : devices)
    {
        DriverObjects objects;
        ScriptedDevice description;
        juce::String why;
        if (! readDevice (driver->calls(), device, objects, description, why))
        {
            addProblem (report, named + why);
            continue;
        }
        // When two devices share a UID, the one listed first is kept and the later one is reported
        // and skipped.
        if (uidIsListed (description.uid))
        {
            addProblem (report, named + "publishes the device UID " + description.uid + ", which is already listed.");
            continue;
        }
        // The backend is owned through the description; its id is filled in once the device has
        // been added.
        auto backend = std::make_shared<DriverDevice> (*driver, objects);
        description.backend = backend;
        backend->standInId = scripted::addDevice (description);
        report.devices.push_back (backend->standInId);
    }
}
} // namespace

DriverFolderReport loadDriverFolder (const juce::File& folder)
{
    DriverFolderReport report;
    // A missing folder is itself a problem, and the report then lists no devices.
    if (! folder.isDirectory())
    {
        addProblem (report, "The driver folder " + folder.getFullPathName() + " does not exist.");
        return report;
    }
    // Only directories named *.driver directly inside the folder count. Sorting makes the load
    // order, and so which of two devices with the same UID is kept, independent of the order the
    // filesystem lists them in.
    auto bundles = folder.findChildFiles (juce::File::findDirectories, false, "*.driver");
    bundles.sort();
    for (const auto& bundle : bundles)
        loadBundle (bundle, report);
    return report;
}

} // namespace audio_quorvelin::coreaudio
