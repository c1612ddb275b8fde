#include "coreaudio_hardware/DriverFolder.h"

#include "common/Dispatch.h"
#include "common/MachTime.h"
#include "coreaudio_server/AudioServerDriver.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace audio_quorvelin::coreaudio
{
namespace
{
namespace server = audio_server;

// The driver's own object ids are the server interface's (global) types; the stand-in's
// device ids are ours.
using DriverObjectID = ::AudioObjectID;
constexpr DriverObjectID driverPlugInObject = 1;

std::atomic<std::uint32_t> nextClientId { 1 };

/** One loaded driver bundle, kept for the process's life. */
struct LoadedDriver
{
    explicit LoadedDriver (server::DriverCalls driverCalls)
        : calls (driverCalls)
    {}

    std::vector<std::pair<DriverObjectID, UInt64>> takeRequests (DriverObjectID device)
    {
        const std::lock_guard<std::mutex> guard (requestLock);
        std::vector<std::pair<DriverObjectID, UInt64>> taken, kept;
        for (auto& request : requests)
            (request.first == device ? taken : kept).push_back (request);
        requests = std::move (kept);
        return taken;
    }

    server::DriverCalls calls;
    std::mutex requestLock;
    std::vector<std::pair<DriverObjectID, UInt64>> requests;
    // Applied changes are read back from the driver afterwards, so its announcements need no
    // handling of their own; a request is recorded and applied by the client that set the
    // property, once the driver's posted task has run.
    server::DriverHost host { [] (DriverObjectID, std::vector<::AudioObjectPropertyAddress>) {},
        [this] (DriverObjectID device, UInt64 action) {
            const std::lock_guard<std::mutex> guard (requestLock);
            requests.emplace_back (device, action);
            return OSStatus (noErr);
        } };
    std::vector<std::weak_ptr<DeviceBackend>> published;
};

/** The driver's objects behind one stand-in device. */
struct DriverObjects
{
    DriverObjectID device = 0;
    DriverObjectID inputStream = 0;
    DriverObjectID outputStream = 0;
    std::uint32_t channelsPerFrame = 0;
};

class DriverDevice final : public DeviceBackend
{
public:
    DriverDevice (LoadedDriver& loaded, DriverObjects driverObjects)
        : driver (loaded)
        , objects (driverObjects)
    {}

    AudioObjectID standInId = kAudioObjectUnknown;

    OSStatus setNominalSampleRate (double rate) override
    {
        const std::lock_guard<std::mutex> change (changeLock);
        const Float64 value = rate;
        if (auto s = driver.calls.set (
                objects.device, server::propertyAddress (kAudioDevicePropertyNominalSampleRate), value);
            s != noErr)
            return s;
        return applyRequestedChanges();
    }

    OSStatus setBufferFrameSize (std::uint32_t frames) override
    {
        const std::lock_guard<std::mutex> change (changeLock);
        const UInt32 value = frames;
        if (auto s =
                driver.calls.set (objects.device, server::propertyAddress (kAudioDevicePropertyBufferFrameSize), value);
            s != noErr)
            return s;
        return applyRequestedChanges();
    }

    void attach (IOClient& client) override
    {
        const std::lock_guard<std::mutex> guard (clientsLock);
        clients.push_back (&client);
    }

    void detach (IOClient& client) override
    {
        const std::lock_guard<std::mutex> guard (clientsLock);
        clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
    }

    std::uint32_t channelsPerFrame() const noexcept override { return objects.channelsPerFrame; }

    bool startIO (std::uint32_t& clientId) override
    {
        clientId = nextClientId.fetch_add (1);
        if (driver.calls.addClient (objects.device, clientId) != noErr)
            return false;
        if (driver.calls.startIO (objects.device, clientId) != noErr)
        {
            driver.calls.removeClient (objects.device, clientId);
            return false;
        }
        return true;
    }

    void stopIO (std::uint32_t clientId) override
    {
        driver.calls.stopIO (objects.device, clientId);
        driver.calls.removeClient (objects.device, clientId);
    }

    bool cycleInProgress (std::uint32_t frames, std::int64_t& t) noexcept override
    {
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
        return objects.inputStream == 0 ? kAudioHardwareUnsupportedOperationError
                                        : driver.calls.readInput (objects.device, objects.inputStream, clientId,
                                              cycleInfo (cycle, counter, frameCount), frames, frameCount);
    }

    OSStatus writeOutput (std::uint32_t clientId, const Cycle& cycle, std::uint64_t counter, float* frames,
        std::uint32_t frameCount) noexcept override
    {
        return objects.outputStream == 0 ? kAudioHardwareUnsupportedOperationError
                                         : driver.calls.writeOutput (objects.device, objects.outputStream, clientId,
                                               cycleInfo (cycle, counter, frameCount), frames, frameCount);
    }

    void sleepUntilDue (const Cycle& cycle) const noexcept override
    {
        if (cycle.dueHostTime > mach_absolute_time())
            server::io_pacing::sleepUntil (cycle.dueHostTime);
    }

    std::optional<std::int64_t> sampleTimeAt (std::uint64_t hostTime) const noexcept override
    {
        Clock clock;
        if (! readClock (clock))
            return std::nullopt;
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
        Float64 rate = 0.0;
        if (driver.calls.get (objects.device, server::propertyAddress (kAudioDevicePropertyNominalSampleRate), rate) !=
            noErr)
            return false;
        clock.ticksPerFrame = server::io_pacing::ticksPerFrame (rate);
        UInt64 seed = 0;
        return clock.ticksPerFrame > 0.0 &&
            driver.calls.zeroTimeStamp (objects.device, 0, clock.zeroSample, clock.zeroHost, seed) == noErr;
    }

    static AudioServerPlugInIOCycleInfo cycleInfo (const Cycle& cycle, std::uint64_t counter, std::uint32_t frames)
    {
        return server::io_pacing::cycleInfo (double (cycle.inputSampleTime), cycle.inputHostTime,
            double (cycle.outputSampleTime), cycle.outputHostTime, counter, frames, mach_absolute_time());
    }

    /** What the server does with the requests a property change made: run the driver's posted
        task, stop the device's IO, apply (or, when the driver refuses, abort) each change,
        read the device back so that listeners hear of what changed, and restart the IO. */
    OSStatus applyRequestedChanges()
    {
        zq_dispatch_drain();
        const auto requests = driver.takeRequests (objects.device);
        if (requests.empty())
            return noErr;

        const std::lock_guard<std::mutex> guard (clientsLock);
        for (auto* client : clients)
            client->pauseForConfigurationChange();
        auto& ops = driver.calls.ops();
        OSStatus result = noErr;
        for (const auto& request : requests)
        {
            const auto status =
                ops.PerformDeviceConfigurationChange (driver.calls.ref(), objects.device, request.second, nullptr);
            if (status != noErr)
            {
                ops.AbortDeviceConfigurationChange (driver.calls.ref(), objects.device, request.second, nullptr);
                if (result == noErr)
                    result = status;
            }
        }
        followDriver();
        for (auto* client : clients)
            client->resumeAfterConfigurationChange();
        return result;
    }

    void followDriver();

    LoadedDriver& driver;
    const DriverObjects objects;
    std::mutex changeLock; // one configuration change at a time
    std::mutex clientsLock;
    std::vector<IOClient*> clients;
};

//==============================================================================
juce::String textOf (const std::string& utf8) { return juce::String::fromUTF8 (utf8.c_str()); }

/** A direction's one stream and its channel count; interleaved 32-bit float only. */
bool readStream (const server::DriverCalls& calls, DriverObjectID device, UInt32 scope, DriverObjectID& stream,
    std::uint32_t& channels, juce::String& why)
{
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
    if (inputs == 0 && outputs == 0)
        return (why = "publishes a device without streams."), false;
    if (inputs != 0 && outputs != 0 && inputs != outputs)
        return (why = "publishes a device whose input and output differ in channels, which the stand-in cannot run."),
               false;
    objects.channelsPerFrame = std::max (inputs, outputs);

    description.uid = textOf (calls.getString (device, server::propertyAddress (kAudioDevicePropertyDeviceUID)));
    description.name = textOf (calls.getString (device, server::propertyAddress (kAudioObjectPropertyName)));
    if (description.uid.trim().isEmpty() || description.name.trim().isEmpty())
        return (why = "publishes a device without a UID or a name."), false;
    description.inputChannels = int (inputs);
    description.outputChannels = int (outputs);

    UInt32 bytes = 0;
    const auto ratesAddress = server::propertyAddress (kAudioDevicePropertyAvailableNominalSampleRates);
    std::vector<::AudioValueRange> ranges;
    if (calls.getSize (device, ratesAddress, bytes) == noErr && bytes % sizeof (::AudioValueRange) == 0)
    {
        ranges.resize (bytes / sizeof (::AudioValueRange));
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

    UInt32 latency = 0, safetyOffset = 0;
    calls.get (device, server::propertyAddress (kAudioDevicePropertyLatency, kAudioObjectPropertyScopeInput), latency);
    calls.get (device, server::propertyAddress (kAudioDevicePropertySafetyOffset, kAudioObjectPropertyScopeInput),
        safetyOffset);
    description.latencyFrames = latency;
    description.safetyOffsetFrames = safetyOffset;
    description.inputChannelNames.clear();
    for (std::uint32_t channel = 1; channel <= inputs; ++channel)
        description.inputChannelNames.push_back (textOf (calls.getString (device,
            server::propertyAddress (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, channel))));
    return true;
}

void DriverDevice::followDriver()
{
    ScriptedDevice now;
    DriverObjects ignored;
    juce::String why;
    if (! readDevice (driver.calls, objects.device, ignored, now, why))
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
/** Every bundle loaded in this process. Never destroyed: a driver has no teardown. */
struct DriverRegistry
{
    static DriverRegistry& get()
    {
        static auto* registry = new DriverRegistry();
        return *registry;
    }

    std::mutex lock;
    std::map<std::string, std::unique_ptr<LoadedDriver>> drivers;
};

void addProblem (DriverFolderReport& report, const juce::String& problem)
{
    std::fprintf (stderr, "Audio stand-in: %s\n", problem.toRawUTF8());
    report.problems.add (problem);
}

bool uidIsListed (const juce::String& uid)
{
    for (auto id : scripted::deviceIds())
        if (auto listed = scripted::device (id); listed.has_value() && listed->uid == uid)
            return true;
    return false;
}

void loadBundle (const juce::File& bundle, DriverFolderReport& report)
{
    const auto path = bundle.getFullPathName().toStdString();
    const auto named = "The driver bundle " + bundle.getFullPathName() + " ";
    auto& registry = DriverRegistry::get();
    const std::lock_guard<std::mutex> guard (registry.lock);

    auto& driver = registry.drivers[path];
    if (driver == nullptr)
    {
        const auto loaded = server::loadDriverBundle (path);
        if (! loaded.ok())
        {
            registry.drivers.erase (path);
            return addProblem (report, textOf (loaded.error));
        }
        driver = std::make_unique<LoadedDriver> (server::DriverCalls (loaded.driver));
    }
    for (auto& device : driver->published)
        if (! device.expired())
            return addProblem (report, named + "is already loaded.");
    driver->published.clear();

    if (const auto status = driver->calls.ops().Initialize (driver->calls.ref(), driver->host.ref()); status != noErr)
        return addProblem (
            report, named + "failed to initialise (status " + textOf (server::fourCCText (UInt32 (status))) + ").");

    const auto devices =
        driver->calls.getList (driverPlugInObject, server::propertyAddress (kAudioPlugInPropertyDeviceList));
    if (devices.empty())
        return addProblem (report, named + "publishes no device.");

    for (auto device : devices)
    {
        DriverObjects objects;
        ScriptedDevice description;
        juce::String why;
        if (! readDevice (driver->calls, device, objects, description, why))
        {
            addProblem (report, named + why);
            continue;
        }
        if (uidIsListed (description.uid))
        {
            addProblem (report, named + "publishes the device UID " + description.uid + ", which is already listed.");
            continue;
        }
        auto backend = std::make_shared<DriverDevice> (*driver, objects);
        description.backend = backend;
        backend->standInId = scripted::addDevice (description);
        driver->published.push_back (backend);
        report.devices.push_back (backend->standInId);
    }
}
} // namespace

DriverFolderReport loadDriverFolder (const juce::File& folder)
{
    DriverFolderReport report;
    if (! folder.isDirectory())
    {
        addProblem (report, "The driver folder " + folder.getFullPathName() + " does not exist.");
        return report;
    }
    auto bundles = folder.findChildFiles (juce::File::findDirectories, false, "*.driver");
    bundles.sort();
    for (const auto& bundle : bundles)
        loadBundle (bundle, report);
    return report;
}

} // namespace audio_quorvelin::coreaudio
