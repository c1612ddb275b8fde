#pragma once

// A stand-in for the audio server: loads the driver bundle with dlopen, hands it
// a host interface, reads and sets properties, and runs IO cycles on a real-time
// thread paced by the driver's own zero timestamps. The server's side of the
// protocol is the shared one of coreaudio_server/AudioServerDriver.h; this adds
// what tests look at: recorded host callbacks and checked IO runs.

#include "coreaudio_server/AudioServerDriver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace audio_quorvelin::driver_test
{

inline constexpr UInt32 fourCC (const char (&code)[5])
{
    return (UInt32 (UInt8 (code[0])) << 24) | (UInt32 (UInt8 (code[1])) << 16) | (UInt32 (UInt8 (code[2])) << 8) |
        UInt32 (UInt8 (code[3]));
}

using audio_server::fourCCText;

inline constexpr AudioObjectID kPlugIn = 1, kDevice = 2, kInputStream = 3, kOutputStream = 4;
inline constexpr UInt32 kChannels = 8;

inline AudioObjectPropertyAddress address (
    UInt32 selector, UInt32 scope = kAudioObjectPropertyScopeGlobal, UInt32 element = kAudioObjectPropertyElementMain)
{
    return { selector, scope, element };
}

struct PropertyChange
{
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
};

/** One process holds one driver (its state is static), so there is one harness. */
class ServerHarness
{
public:
    static ServerHarness& instance();

    /** Loads the bundle (once) and calls Initialize with this harness's host. */
    void initialize();

    /** Before anything is loaded: load the bundle at this path instead of the built one. */
    void useBundle (std::string path);

    /** Loads the bundle and queries its driver interface without initialising it. */
    void load();

    /** Puts the driver back to a neutral state between tests: no IO, no clients,
        512-frame buffers, active streams, nothing pending or recorded. */
    void restoreNeutralState();

    AudioServerPlugInDriverRef driver() const { return calls.ref(); }
    AudioServerPlugInDriverInterface& ops() const { return calls.ops(); }
    AudioServerPlugInHostRef host() const { return hostInterface.ref(); }
    void* bundleHandle() const { return handle; }
    CFPlugInFactoryFunction factory() const { return factoryFunction; }
    const std::string& bundlePath() const { return bundle; }

    // ---- host callbacks' records ----
    std::vector<PropertyChange> takePropertyChanges();
    std::vector<UInt64> takeConfigurationRequests();
    /** What RequestDeviceConfigurationChange answers from now on. */
    void setConfigurationRequestAnswer (OSStatus answer) { requestAnswer.store (answer); }
    /** Runs the tasks that the driver posted to the global queue. */
    size_t drainPostedTasks();
    /** Applies (or aborts) every recorded request, like the server does once its
        clients have stopped; returns each call's status. */
    std::vector<OSStatus> performRequestedChanges();
    std::vector<OSStatus> abortRequestedChanges();

    // ---- properties ----
    OSStatus get (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 capacity, UInt32& size,
        void* data, UInt32 qualifierSize = 0, const void* qualifier = nullptr)
    {
        return calls.get (object, where, capacity, size, data, qualifierSize, qualifier);
    }
    OSStatus getSize (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32& size)
    {
        return calls.getSize (object, where, size);
    }
    OSStatus set (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 size, const void* data)
    {
        return calls.set (object, where, size, data);
    }
    template <typename T>
    OSStatus get (AudioObjectID object, const AudioObjectPropertyAddress& where, T& value)
    {
        return calls.get (object, where, value);
    }
    template <typename T>
    OSStatus set (AudioObjectID object, const AudioObjectPropertyAddress& where, const T& value)
    {
        return calls.set (object, where, value);
    }
    /** A string property's text (releasing the string); empty on failure. */
    std::string getString (AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* status = nullptr)
    {
        return calls.getString (object, where, status);
    }
    /** The 'zkds' snapshot's bytes; empty on failure. */
    std::vector<uint8_t> diagnostics();
    OSStatus clearDiagnostics (SInt32 value = 1);

    // ---- clients and IO ----
    OSStatus addClient (UInt32 clientID) { return calls.addClient (kDevice, clientID); }
    OSStatus removeClient (UInt32 clientID) { return calls.removeClient (kDevice, clientID); }
    OSStatus startIO (UInt32 clientID = 1) { return calls.startIO (kDevice, clientID); }
    OSStatus stopIO (UInt32 clientID = 1) { return calls.stopIO (kDevice, clientID); }
    OSStatus zeroTimeStamp (Float64& sampleTime, UInt64& hostTime, UInt64& seed)
    {
        return calls.zeroTimeStamp (kDevice, 1, sampleTime, hostTime, seed);
    }

    /** One cycle's records at sample time t for both directions. */
    static AudioServerPlugInIOCycleInfo cycleAt (double sampleTime, UInt64 counter, UInt32 frames, UInt64 hostTime);
    OSStatus writeOutput (const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount)
    {
        return calls.writeOutput (kDevice, kOutputStream, 1, cycle, frames, frameCount);
    }
    OSStatus readInput (const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount)
    {
        return calls.readInput (kDevice, kInputStream, 1, cycle, frames, frameCount);
    }

    struct IORun
    {
        UInt32 cycles = 0;
        UInt32 framesPerCycle = 512;
        /** Fills the output for sample time t (interleaved, 8 channels). */
        std::function<void (int64_t t, float* out, UInt32 frames)> produce;
        /** Looks at the input read back at sample time t; returns the number of bad samples. */
        std::function<uint64_t (int64_t t, const float* in, UInt32 frames)> check;
        /** Called once per cycle on the IO thread after the operations, outside pacing (may be empty). */
        std::function<void (UInt32 cycleIndex)> afterCycle;
    };

    struct IOResult
    {
        UInt32 cyclesRun = 0;
        uint64_t badSamples = 0;
        OSStatus firstError = 0;
        int64_t firstSampleTime = -1;
        bool realtimePriority = false;
        bool realtimeClean = true;
        std::string realtimeReport;
    };

    /** Runs IO cycles on a new real-time thread (SCHED_FIFO when the system allows
        it) and waits for it. Each cycle asks the driver for its zero timestamp,
        waits until the cycle's last frame is due, then writes the output stream at
        sample time t and reads the input stream at t. */
    IOResult runIOCycles (const IORun& run);

private:
    ServerHarness() = default;

    void recordPropertiesChanged (AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses);
    OSStatus recordConfigurationRequest (AudioObjectID device, UInt64 action);

    audio_server::DriverHost hostInterface { [this] (AudioObjectID object,
                                                 std::vector<AudioObjectPropertyAddress> addresses) {
                                                recordPropertiesChanged (object, std::move (addresses));
                                            },
        [this] (AudioObjectID device, UInt64 action) { return recordConfigurationRequest (device, action); } };
    std::string bundle;
    void* handle = nullptr;
    CFPlugInFactoryFunction factoryFunction = nullptr;
    audio_server::DriverCalls calls;

    std::mutex recordLock;
    std::vector<PropertyChange> changes;
    std::vector<UInt64> requests;
    std::atomic<OSStatus> requestAnswer { 0 };
};

// ---- the diagnostics snapshot, decoded ----
struct DecodedEvent
{
    uint64_t sequence, operationSequence, hostTime, epoch;
    int64_t a, b, difference, readHead, writeHead;
    uint64_t underruns, overruns, discontinuities, resets;
    uint32_t kind, operation, resetReason, frameCount, clientID, firstSampleBits;
};

struct DecodedSnapshot
{
    uint32_t version, capacity, count, reserved;
    uint64_t dropped, sequence, epoch;
    int64_t readHead, writeHead;
    uint64_t runningClients, deviceClients, seed, zeroTimestampQueries, ioOperations;
    double hostTicksPerFrame;
    uint64_t counters[11];
    uint64_t resetsByReason[8];
    std::vector<DecodedEvent> events; // all 64 slots
};

DecodedSnapshot decodeSnapshot (const std::vector<uint8_t>& bytes);

} // namespace audio_quorvelin::driver_test
