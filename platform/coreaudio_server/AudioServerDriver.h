#pragma once

// The audio server's side of a driver bundle: loading it as the server does (its property
// list, its executable, the factory registered for the server plug-in type, the driver
// interface), the host interface that the driver receives in Initialize, and the calls that
// the server makes on the driver: properties, clients, IO cycles paced by the driver's zero
// timestamps, and configuration changes. The driver's test harness and the Core Audio
// stand-in both drive bundles through it.

#include "coreaudio_server/AudioServerPlugIn.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace audio_quorvelin::audio_server
{

/** 'abcd' as text, with its quotes. */
std::string fourCCText (UInt32 code);

/** A loaded bundle's driver interface, or the one sentence that says why there is none. */
struct DriverBundleLoad
{
    std::string error; // empty on success
    void* handle = nullptr;
    CFPlugInFactoryFunction factory = nullptr;
    AudioServerPlugInDriverRef driver = nullptr;

    bool ok() const { return error.empty(); }
};

/** Loads the bundle folder at bundlePath: Contents/Info.plist names the executable (in
    Contents/Linux) and the factory registered for the server plug-in type; the factory is
    asked for that type and the object for the driver interface. Loading the same bundle again
    gives the same driver (the loader shares a loaded object); a bundle is never unloaded, as a
    driver has no teardown. Never throws. */
DriverBundleLoad loadDriverBundle (const std::string& bundlePath);

/** The host interface handed to a driver's Initialize. The handlers are set before Initialize
    and never changed, since the driver calls them from any of its threads. */
class DriverHost
{
public:
    using PropertiesChangedHandler = std::function<void (AudioObjectID, std::vector<AudioObjectPropertyAddress>)>;
    using ConfigurationChangeHandler = std::function<OSStatus (AudioObjectID device, UInt64 action)>;

    DriverHost (PropertiesChangedHandler propertiesChanged, ConfigurationChangeHandler configurationChangeRequested);

    DriverHost (const DriverHost&) = delete;
    DriverHost& operator= (const DriverHost&) = delete;

    AudioServerPlugInHostRef ref() const { return &block.host; }

private:
    struct Block
    {
        AudioServerPlugInHostInterface host;
        DriverHost* owner;
    };

    static OSStatus propertiesChanged (
        AudioServerPlugInHostRef, AudioObjectID, UInt32, const AudioObjectPropertyAddress[]);
    static OSStatus copyFromStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef*);
    static OSStatus writeToStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef);
    static OSStatus deleteFromStorage (AudioServerPlugInHostRef, CFStringRef);
    static OSStatus requestConfigurationChange (AudioServerPlugInHostRef, AudioObjectID, UInt64, void*);

    PropertiesChangedHandler onPropertiesChanged;
    ConfigurationChangeHandler onConfigurationChangeRequested;
    Block block;
};

inline AudioObjectPropertyAddress propertyAddress (
    UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal, UInt32 element = kAudioObjectPropertyElementMain)
{
    return { selector, scope, element };
}

/** The calls the server makes on one driver, on its device and its two streams. */
class DriverCalls
{
public:
    explicit DriverCalls (AudioServerPlugInDriverRef driverRef = nullptr)
        : driver (driverRef)
    {}

    AudioServerPlugInDriverRef ref() const { return driver; }
    AudioServerPlugInDriverInterface& ops() const { return **driver; }

    // ---- properties (as client process 1) ----
    OSStatus get (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 capacity, UInt32& size,
        void* data, UInt32 qualifierSize = 0, const void* qualifier = nullptr) const;
    OSStatus getSize (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32& size) const;
    OSStatus set (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 size, const void* data) const;
    template <typename T>
    OSStatus get (AudioObjectID object, const AudioObjectPropertyAddress& where, T& value) const
    {
        UInt32 size = 0;
        return get (object, where, sizeof (T), size, &value);
    }
    template <typename T>
    OSStatus set (AudioObjectID object, const AudioObjectPropertyAddress& where, const T& value) const
    {
        return set (object, where, sizeof (T), &value);
    }
    /** A string property's UTF-8 text (releasing the string); empty on failure. */
    std::string getString (
        AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* status = nullptr) const;
    /** A list property of 32-bit object ids or values; empty on failure. */
    std::vector<UInt32> getList (AudioObjectID object, const AudioObjectPropertyAddress& where) const;

    // ---- clients ----
    OSStatus addClient (AudioObjectID device, UInt32 clientID) const;
    OSStatus removeClient (AudioObjectID device, UInt32 clientID) const;
    OSStatus startIO (AudioObjectID device, UInt32 clientID) const { return ops().StartIO (driver, device, clientID); }
    OSStatus stopIO (AudioObjectID device, UInt32 clientID) const { return ops().StopIO (driver, device, clientID); }
    OSStatus zeroTimeStamp (
        AudioObjectID device, UInt32 clientID, Float64& sampleTime, UInt64& hostTime, UInt64& seed) const noexcept
    {
        return ops().GetZeroTimeStamp (driver, device, clientID, &sampleTime, &hostTime, &seed);
    }

    // ---- IO operations: Begin, Do and End of one operation on one stream (realtime) ----
    OSStatus writeOutput (AudioObjectID device, AudioObjectID stream, UInt32 clientID,
        const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount) const noexcept;
    OSStatus readInput (AudioObjectID device, AudioObjectID stream, UInt32 clientID,
        const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount) const noexcept;

private:
    AudioServerPlugInDriverRef driver;
};

/** A driver bundle loaded into this process's audio server. There is one server per process,
    shared through this (shared) library by every module that drives driver bundles, as on macOS
    one server serves every process: a program and a plug-in that it loads each list the
    driver's devices in a hardware stand-in of their own, but the driver is loaded and
    initialised once, and a configuration change stops and restarts the IO of every client of
    the device, in whichever module it runs. */
class ServerDriver
{
public:
    /** An IO client of one of the driver's devices. */
    class IOClient
    {
    public:
        virtual ~IOClient() = default;
        virtual void pauseForConfigurationChange() = 0;
        virtual void resumeAfterConfigurationChange() = 0;
    };

    /** Someone who lists one of the driver's devices and follows its changes. While any
        observer is there, the driver is not initialised again. */
    class Observer
    {
    public:
        virtual ~Observer() = default;
        /** Called on the thread that made the change, while the device's IO is stopped. */
        virtual void driverDeviceChanged (AudioObjectID device) = 0;
    };

    const DriverCalls& calls() const noexcept { return driverCalls; }

    /** Sets a device property that the driver applies as a configuration change (its rate or
        buffer size), as the server does: runs the driver's posted task, and for each change it
        requested stops the device's IO clients, applies the change (aborting it when the
        driver refuses), tells the observers and restarts the clients. Returns the driver's
        answer to the setting, or the first refused change. One change at a time. */
    OSStatus setDeviceProperty (
        AudioObjectID device, const AudioObjectPropertyAddress& where, UInt32 size, const void* data);

    /** A client ID of its own for each IO client, whatever module it runs in. */
    UInt32 newClientId() noexcept { return nextClientId.fetch_add (1); }

    void attach (AudioObjectID device, IOClient& client);
    void detach (IOClient& client);
    void observe (Observer& observer);
    void unobserve (Observer& observer);

    /** Loads the bundle at bundlePath into the process's server once, and initialises its
        driver when nobody observes it (the first time, and again once every observer has gone,
        as a restarted server would). Null, with `error` set to one sentence, when the bundle
        cannot be used. The driver stays loaded for the process's life. */
    static ServerDriver* open (const std::string& bundlePath, std::string& error);

    ServerDriver (const ServerDriver&) = delete;
    ServerDriver& operator= (const ServerDriver&) = delete;

private:
    explicit ServerDriver (AudioServerPlugInDriverRef driver);

    OSStatus recordRequest (AudioObjectID device, UInt64 action);

    DriverCalls driverCalls;
    std::atomic<UInt32> nextClientId { 1 };
    std::mutex requestLock;
    std::vector<std::pair<AudioObjectID, UInt64>> requests;
    DriverHost host;
    std::mutex changeLock; // one configuration change at a time
    std::mutex clientsLock;
    std::vector<std::pair<AudioObjectID, IOClient*>> clients;
    std::mutex observersLock;
    std::vector<Observer*> observers;
};

/** How the server paces IO cycles by a driver's zero timestamps. Host ticks are
    mach_absolute_time's. */
namespace io_pacing
{
/** Host ticks per frame at a nominal rate (0 for a rate that is not above 0). */
double ticksPerFrame (double sampleRate) noexcept;

/** The start of the whole cycle of `frames` that is being played at host time `now`. */
std::int64_t cycleInProgress (
    Float64 zeroSample, UInt64 zeroHost, UInt64 now, double ticksPerFrame, UInt32 frames) noexcept;

/** Host time at which the cycle starting at sample time t is due: its last frame's time. */
UInt64 dueHostTime (Float64 zeroSample, UInt64 zeroHost, std::int64_t t, UInt32 frames, double ticksPerFrame) noexcept;

/** Host time of sample time t by a zero timestamp. */
UInt64 hostTimeOf (Float64 zeroSample, UInt64 zeroHost, std::int64_t t, double ticksPerFrame) noexcept;

/** One cycle's records with both time stamps at the given sample times. */
AudioServerPlugInIOCycleInfo cycleInfo (double inputSampleTime, UInt64 inputHostTime, double outputSampleTime,
    UInt64 outputHostTime, UInt64 counter, UInt32 frames, UInt64 now) noexcept;

/** Sleeps until host time `hostTime` (no earlier). */
void sleepUntil (UInt64 hostTime) noexcept;
} // namespace io_pacing

} // namespace audio_quorvelin::audio_server
