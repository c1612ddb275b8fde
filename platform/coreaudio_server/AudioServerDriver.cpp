/*
 * Loads an audio server plug-in bundle by reading its Info.plist and opening its executable, then
 * hosts the driver through a host block whose callbacks reach std::function handlers. DriverCalls
 * wraps the driver's table of calls for property access, clients and IO operations.
 * ServerDriver::open keeps one ServerDriver per bundle path in a registry that is never freed.
 * setDeviceProperty sets a property, drains the dispatch queue, takes the configuration changes
 * the driver requested for that device, pauses that device's attached clients, performs the
 * changes, tells observers and resumes the clients. io_pacing maps between sample times and host
 * ticks for the IO threads.
 */
#include "coreaudio_server/AudioServerDriver.h"

#include "common/Dispatch.h"
#include "common/MachTime.h"
#include "files/SafeFileRead.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <time.h>

namespace audio_quorvelin::audio_server
{

// Emits the four bytes most significant first between single quotes; for example 0x77686174 gives
// 'what'.
std::string fourCCText (UInt32 code)
{
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char ((code >> shift) & 0xFF);
    return text + "'";
}

namespace
{
constexpr const char* serverPlugInType = "443ABAB8-E7B3-491A-B985-BEB9187030DB";

/** A bundle's Info.plist: a few KiB in practice; a link is followed only to a regular file,
    and a pipe or device in its place is refused instead of blocking the server. */
bool readText (const std::string& path, std::string& text)
{
    // The limit passed here is 1u << 20, that is 1 MiB, well above what a flat Info.plist holds.
    return readFileSafely (path, { 1u << 20, SymbolicLinks::follow }, text).wasRead();
}

/** The first <string> after <key>name</key> (directly, or as the first element of an
    <array>), as a bundle's flat Info.plist holds it; empty when there is none. */
std::string plistString (const std::string& plist, const std::string& name)
{
    // The search stays tied to this key: the value is the first <string> after it, unless another
    // <key> starts before that string. For example "<key>A</key><array><string>x</string></array>"
    // gives "x", while "<key>A</key><true/><key>B</key><string>y</string>" gives empty.
    const auto key = plist.find ("<key>" + name + "</key>");
    if (key == std::string::npos)
        return {};
    const auto open = plist.find ("<string>", key);
    const auto nextKey = plist.find ("<key>", key + 1);
    // When no <string> follows, close is set to npos too, so the check below returns empty rather
    // than searching from npos.
    const auto close = open == std::string::npos ? open : plist.find ("</string>", open);
    if (close == std::string::npos || (nextKey != std::string::npos && nextKey < open))
        return {};
    // 8 is the length of "<string>"; with open at 0 and close at 11 in "<string>abc</string>",
    // substr (8, 3) gives "abc".
    return plist.substr (open + 8, close - open - 8);
}

DriverBundleLoad failure (const std::string& bundlePath, const std::string& why)
{
    DriverBundleLoad load;
    load.error = "The driver bundle " + bundlePath + " " + why;
    return load;
}
} // namespace

DriverBundleLoad loadDriverBundle (const std::string& bundlePath)
{
    std::string plist;
    if (! readText (bundlePath + "/Contents/Info.plist", plist))
        return failure (bundlePath, "has no readable Contents/Info.plist.");

    const auto executable = plistString (plist, "CFBundleExecutable");
    // A name holding '/' is refused, so the path built below always stays inside Contents/Linux.
    if (executable.empty() || executable.find ('/') != std::string::npos)
        return failure (bundlePath, "does not name its executable (CFBundleExecutable) in its Info.plist.");
    // Two lookups: the plug-in type's UUID is a key whose value is a factory UUID, and that UUID
    // is in turn a key whose value is the name the factory function is exported by.
    const auto factoryUuid = plistString (plist, serverPlugInType);
    const auto factoryName = factoryUuid.empty() ? std::string() : plistString (plist, factoryUuid);
    if (factoryName.empty())
        return failure (bundlePath, "registers no factory for the audio server plug-in type in its Info.plist.");

    DriverBundleLoad load;
    const auto objectPath = bundlePath + "/Contents/Linux/" + executable;
    // RTLD_NOW resolves every symbol now, so a missing one fails here with a message and not later
    // during IO; RTLD_LOCAL keeps the bundle's symbols out of the process's global lookup.
    load.handle = dlopen (objectPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (load.handle == nullptr)
    {
        const char* why = dlerror();
        return failure (
            bundlePath, "could not be loaded: " + std::string (why != nullptr ? why : "unknown error") + ".");
    }

    load.factory = reinterpret_cast<CFPlugInFactoryFunction> (dlsym (load.handle, factoryName.c_str()));
    if (load.factory == nullptr)
    {
        dlclose (load.handle); // nothing of it has run but its loading
        return failure (bundlePath, "does not export its factory " + factoryName + ".");
    }

    // The factory returns a pointer to a pointer to an IUnknown-style table; both levels and
    // QueryInterface are checked before the call below goes through them.
    auto** unknown = static_cast<IUnknownVTbl**> (load.factory (kCFAllocatorDefault, kAudioServerPlugInTypeUUID));
    if (unknown == nullptr || *unknown == nullptr || (*unknown)->QueryInterface == nullptr)
        return failure (bundlePath, "refused to make an audio server plug-in.");

    void* driverInterface = nullptr;
    // The interface QueryInterface returns is used directly as the driver reference for every
    // later call.
    if ((*unknown)->QueryInterface (
            unknown, CFUUIDGetUUIDBytes (kAudioServerPlugInDriverInterfaceUUID), &driverInterface) != S_OK ||
        driverInterface == nullptr)
        return failure (bundlePath, "offers no audio server driver interface.");

    load.driver = static_cast<AudioServerPlugInDriverRef> (driverInterface);
    return load;
}

//==============================================================================
DriverHost::DriverHost (
    PropertiesChangedHandler propertiesChanged, ConfigurationChangeHandler configurationChangeRequested)
    : onPropertiesChanged (std::move (propertiesChanged))
    , onConfigurationChangeRequested (std::move (configurationChangeRequested))
    , block { { DriverHost::propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage,
                  requestConfigurationChange },
        this }
{}

OSStatus DriverHost::propertiesChanged (
    AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress addresses[])
{
    // The host reference the driver hands back is the address of block, whose owner field leads
    // back to this DriverHost.
    auto* self = reinterpret_cast<const Block*> (host)->owner;
    // Addresses are copied into a vector for the handler; a nonzero count with null addresses is
    // dropped, while a count of 0 passes an empty vector.
    if (self->onPropertiesChanged && (count == 0 || addresses != nullptr))
        self->onPropertiesChanged (object, std::vector<AudioObjectPropertyAddress> (addresses, addresses + count));
    return 0;
}

// The server keeps no storage for this product's driver.
OSStatus DriverHost::copyFromStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef* out)
{
    // Clears the output so a caller that reads it despite the error sees null.
    if (out != nullptr)
        *out = nullptr;
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus DriverHost::writeToStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef)
{
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus DriverHost::deleteFromStorage (AudioServerPlugInHostRef, CFStringRef)
{
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus DriverHost::requestConfigurationChange (
    AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action, void*)
{
    auto* self = reinterpret_cast<const Block*> (host)->owner;
    // Without a handler every request is refused with the unsupported-operation status.
    return self->onConfigurationChangeRequested ? self->onConfigurationChangeRequested (device, action)
                                                : kAudioHardwareUnsupportedOperationError;
}

//==============================================================================
OSStatus DriverCalls::get (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 capacity, UInt32& size,
    void* data, UInt32 qualifierSize, const void* qualifier) const
{
    // Always one address; capacity bounds what may be written into data, and size receives the
    // bytes actually written.
    return ops().GetPropertyData (driver, object, 1, &where, qualifierSize, qualifier, capacity, &size, data);
}

OSStatus DriverCalls::getSize (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32& size) const
{
    return ops().GetPropertyDataSize (driver, object, 1, &where, 0, nullptr, &size);
}

OSStatus DriverCalls::set (
    AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 size, const void* data) const
{
    return ops().SetPropertyData (driver, object, 1, &where, 0, nullptr, size, data);
}

std::string DriverCalls::getString (
    AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* status) const
{
    CFStringRef text = nullptr;
    const auto result = get (object, where, text);
    if (status != nullptr)
        *status = result;
    if (result != 0 || text == nullptr)
        return {};

    // CFStringGetCStringPtr returns null when the string has no direct UTF-8 storage to point at;
    // that case gives the placeholder text and not a converted copy.
    const char* utf8 = CFStringGetCStringPtr (text, kCFStringEncodingUTF8);
    std::string value = utf8 != nullptr ? utf8 : "<not a string>";
    // Released only after the characters were copied into value, since utf8 points into text's own
    // storage.
    CFRelease (text);
    return value;
}

std::vector<UInt32> DriverCalls::getList (AudioObjectID object, const AudioObjectPropertyAddress& where) const
{
    UInt32 bytes = 0;
    // A failed size query, or a size that is not a whole number of UInt32s, gives an empty list;
    // 12 bytes gives three elements.
    if (getSize (object, where, bytes) != 0 || bytes % sizeof (UInt32) != 0)
        return {};
    std::vector<UInt32> values (bytes / sizeof (UInt32));
    UInt32 written = 0;
    if (get (object, where, bytes, written, values.data()) != 0)
        return {};
    // The driver may write fewer bytes than it reported, so the list is cut down to what was
    // written.
    values.resize (written / sizeof (UInt32));
    return values;
}

OSStatus DriverCalls::addClient (AudioObjectID device, UInt32 clientID) const
{
    // The client is described with process ID 1, native endianness and no bundle ID; removeClient
    // builds the same record.
    AudioServerPlugInClientInfo info { clientID, 1, true, nullptr };
    return ops().AddDeviceClient (driver, device, &info);
}

OSStatus DriverCalls::removeClient (AudioObjectID device, UInt32 clientID) const
{
    AudioServerPlugInClientInfo info { clientID, 1, true, nullptr };
    return ops().RemoveDeviceClient (driver, device, &info);
}

namespace
{
OSStatus runOperation (AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32 clientID,
    UInt32 operation, const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount) noexcept
{
    // Begin, Do and End run in that order; a nonzero status from Begin or Do is returned at once
    // and the steps after it are not called.
    auto& d = **driver;
    if (auto s = d.BeginIOOperation (driver, device, clientID, operation, frameCount, &cycle); s != 0)
        return s;
    // frames is the main buffer and no secondary buffer is passed.
    if (auto s = d.DoIOOperation (driver, device, stream, clientID, operation, frameCount, &cycle, frames, nullptr);
        s != 0)
        return s;
    return d.EndIOOperation (driver, device, clientID, operation, frameCount, &cycle);
}
} // namespace

OSStatus DriverCalls::writeOutput (AudioObjectID device, AudioObjectID stream, UInt32 clientID,
    const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount) const noexcept
{
    return runOperation (
        driver, device, stream, clientID, kAudioServerPlugInIOOperationWriteMix, cycle, frames, frameCount);
}

OSStatus DriverCalls::readInput (AudioObjectID device, AudioObjectID stream, UInt32 clientID,
    const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount) const noexcept
{
    return runOperation (
        driver, device, stream, clientID, kAudioServerPlugInIOOperationReadInput, cycle, frames, frameCount);
}

//==============================================================================
ServerDriver::ServerDriver (AudioServerPlugInDriverRef driver)
    : driverCalls (driver)
    , host ([] (AudioObjectID, std::vector<AudioObjectPropertyAddress>) {},
          [this] (AudioObjectID device, UInt64 action) { return recordRequest (device, action); })
{
    // The driver's announcements need no handling: whoever applied a change reads the device
    // back afterwards.
}

OSStatus ServerDriver::recordRequest (AudioObjectID device, UInt64 action)
{
    // Requests are only queued here and always accepted with 0; setDeviceProperty takes them out
    // under the same lock.
    const std::lock_guard<std::mutex> guard (requestLock);
    requests.emplace_back (device, action);
    return 0;
}

OSStatus ServerDriver::setDeviceProperty (
    AudioObjectID device, const AudioObjectPropertyAddress& where, UInt32 size, const void* data)
{
    // changeLock keeps two calls from interleaving their sets, request collection and
    // configuration changes.
    const std::lock_guard<std::mutex> change (changeLock);
    if (const auto status = driverCalls.set (device, where, size, data); status != 0)
        return status;

    // The dispatch queue is drained before collecting, then every request for this device is taken
    // out in order while requests for other devices stay queued.
    zq_dispatch_drain();
    std::vector<UInt64> actions;
    {
        const std::lock_guard<std::mutex> guard (requestLock);
        for (auto it = requests.begin(); it != requests.end();)
        {
            if (it->first == device)
            {
                actions.push_back (it->second);
                it = requests.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    if (actions.empty())
        return 0; // nothing to change, such as a rate that is already current

    // clientsLock is held from pause through resume, so no client attaches or detaches mid-change;
    // only clients of this device are paused.
    const std::lock_guard<std::mutex> guard (clientsLock);
    for (auto& [clientDevice, client] : clients)
        if (clientDevice == device)
            client->pauseForConfigurationChange();
    OSStatus result = 0;
    auto& d = driverCalls.ops();
    for (const auto action : actions)
    {
        // A failed action is aborted and the first failing status is the one returned, while the
        // remaining actions are still performed.
        if (const auto status = d.PerformDeviceConfigurationChange (driverCalls.ref(), device, action, nullptr);
            status != 0)
        {
            d.AbortDeviceConfigurationChange (driverCalls.ref(), device, action, nullptr);
            if (result == 0)
                result = status;
        }
    }
    {
        // Observers hear of the change while the device's clients are still paused, before they
        // resume.
        const std::lock_guard<std::mutex> observing (observersLock);
        for (auto* observer : observers)
            observer->driverDeviceChanged (device);
    }
    for (auto& [clientDevice, client] : clients)
        if (clientDevice == device)
            client->resumeAfterConfigurationChange();
    return result;
}

void ServerDriver::attach (AudioObjectID device, IOClient& client)
{
    const std::lock_guard<std::mutex> guard (clientsLock);
    clients.emplace_back (device, &client);
}

void ServerDriver::detach (IOClient& client)
{
    const std::lock_guard<std::mutex> guard (clientsLock);
    std::erase_if (clients, [&client] (const auto& entry) { return entry.second == &client; });
}

void ServerDriver::observe (Observer& observer)
{
    const std::lock_guard<std::mutex> guard (observersLock);
    observers.push_back (&observer);
}

void ServerDriver::unobserve (Observer& observer)
{
    const std::lock_guard<std::mutex> guard (observersLock);
    std::erase (observers, &observer);
}

namespace
{
/** Every bundle loaded in this process. Never destroyed: a driver has no teardown. */
struct ServerRegistry
{
    std::mutex lock;
    // Bundle path to its one ServerDriver; entries are never deleted.
    std::map<std::string, ServerDriver*> drivers;
};

ServerRegistry& serverRegistry()
{
    static auto* registry = new ServerRegistry();
    return *registry;
}
} // namespace

ServerDriver* ServerDriver::open (const std::string& bundlePath, std::string& error)
{
    auto& registry = serverRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    // operator[] inserts a null entry on a path's first open; it is erased again on a load
    // failure, so a later open retries. Loading under the registry lock gives two opens of one
    // path the same driver.
    auto& driver = registry.drivers[bundlePath];
    if (driver == nullptr)
    {
        const auto loaded = loadDriverBundle (bundlePath);
        if (! loaded.ok())
        {
            registry.drivers.erase (bundlePath);
            error = loaded.error;
            return nullptr;
        }
        driver = new ServerDriver (loaded.driver);
    }

    bool observed;
    {
        const std::lock_guard<std::mutex> observing (driver->observersLock);
        observed = ! driver->observers.empty();
    }
    // Initialize runs on every open while the driver has no observers, not only the first; when it
    // fails, nullptr is returned but the driver stays registered.
    if (! observed)
    {
        if (const auto status = driver->driverCalls.ops().Initialize (driver->driverCalls.ref(), driver->host.ref());
            status != 0)
        {
            error = "The driver bundle " + bundlePath + " failed to initialise (status " +
                fourCCText (UInt32 (status)) + ").";
            return nullptr;
        }
    }
    return driver;
}

//==============================================================================
namespace io_pacing
{
double ticksPerFrame (double sampleRate) noexcept
{
    // Written as a negated comparison so NaN is rejected along with zero and negative rates.
    if (! (sampleRate > 0.0))
        return 0.0;
    mach_timebase_info_data_t timebase {};
    if (mach_timebase_info (&timebase) != KERN_SUCCESS || timebase.numer == 0)
        return 0.0;
    // Ticks per second is 1e9 * denom / numer; with a 1/1 timebase and 48000 Hz that gives about
    // 20833.33 ticks per frame.
    return 1e9 * double (timebase.denom) / double (timebase.numer) / sampleRate;
}

std::int64_t cycleInProgress (
    Float64 zeroSample, UInt64 zeroHost, UInt64 now, double ticksPerFrame, UInt32 frames) noexcept
{
    // A time at or before zeroHost counts as no elapsed frames, and the result is rounded down to
    // a whole cycle counted from zeroSample: with zeroSample 0, 512-frame cycles and 1300 elapsed
    // frames it is 1024.
    const double elapsedFrames = now > zeroHost ? double (now - zeroHost) / ticksPerFrame : 0.0;
    return std::int64_t (zeroSample) + std::int64_t (elapsedFrames / frames) * frames;
}

UInt64 dueHostTime (Float64 zeroSample, UInt64 zeroHost, std::int64_t t, UInt32 frames, double ticksPerFrame) noexcept
{
    // A cycle is due when its last frame has passed, that is at sample t + frames; t 1024 with 512
    // frames maps sample 1536.
    return hostTimeOf (zeroSample, zeroHost, t + std::int64_t (frames), ticksPerFrame);
}

UInt64 hostTimeOf (Float64 zeroSample, UInt64 zeroHost, std::int64_t t, double ticksPerFrame) noexcept
{
    // A linear map from sample time to host ticks; with zeroSample 0, zeroHost 1,000,000, t 480
    // and 1000 ticks per frame it gives 1,480,000, and anything before host time 0 is clamped to
    // 0.
    const double host = double (zeroHost) + (double (t) - zeroSample) * ticksPerFrame;
    return host > 0.0 ? UInt64 (host) : 0;
}

AudioServerPlugInIOCycleInfo cycleInfo (double inputSampleTime, UInt64 inputHostTime, double outputSampleTime,
    UInt64 outputHostTime, UInt64 counter, UInt32 frames, UInt64 now) noexcept
{
    AudioServerPlugInIOCycleInfo cycle;
    // Zeroing the whole struct leaves every field not set below at 0, such as the current time's
    // sample time.
    std::memset (&cycle, 0, sizeof cycle);
    cycle.mIOCycleCounter = counter;
    cycle.mNominalIOBufferFrameSize = frames;
    const auto stamp = [] (AudioTimeStamp& s, double sampleTime, UInt64 hostTime) {
        s.mSampleTime = sampleTime;
        s.mHostTime = hostTime;
        s.mRateScalar = 1.0;
        s.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    };
    stamp (cycle.mInputTime, inputSampleTime, inputHostTime);
    stamp (cycle.mOutputTime, outputSampleTime, outputHostTime);
    // The current time carries only a host time, and its flags say so.
    cycle.mCurrentTime.mHostTime = now;
    cycle.mCurrentTime.mFlags = kAudioTimeStampHostTimeValid;
    return cycle;
}

void sleepUntil (UInt64 hostTime) noexcept
{
    // Host ticks are monotonic nanoseconds (timebase 1/1).
    timespec when { time_t (hostTime / 1000000000ull), long (hostTime % 1000000000ull) };
    // With TIMER_ABSTIME a retry after a signal waits for the same deadline and not a fresh
    // interval; a deadline already past returns at once.
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {}
}
} // namespace io_pacing

} // namespace audio_quorvelin::audio_server
