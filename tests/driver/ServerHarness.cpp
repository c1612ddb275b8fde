#include "ServerHarness.h"

#include "ZykTransport.h"
#include "common/Dispatch.h"
#include "common/MachTime.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <time.h>

#ifndef ZQ_DRIVER_BUNDLE_PATH
#error "ZQ_DRIVER_BUNDLE_PATH must name the built driver bundle"
#endif

namespace audio_quorvelin::driver_test
{

std::string fourCCText (UInt32 code)
{
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char ((code >> shift) & 0xFF);
    return text + "'";
}

ServerHarness& ServerHarness::instance()
{
    static ServerHarness harness;
    return harness;
}

namespace
{
std::string readText (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** The first <string> after <key>name</key> (directly, or as the first element
    of an <array>), as a bundle's flat Info.plist holds it. */
std::string plistString (const std::string& plist, const std::string& name)
{
    const auto key = plist.find ("<key>" + name + "</key>");
    const auto open = key == std::string::npos ? key : plist.find ("<string>", key);
    const auto nextKey = key == std::string::npos ? key : plist.find ("<key>", key + 1);
    const auto close = open == std::string::npos ? open : plist.find ("</string>", open);
    if (close == std::string::npos || (nextKey != std::string::npos && nextKey < open))
        throw std::runtime_error ("Info.plist lacks " + name);
    return plist.substr (open + 8, close - open - 8);
}
} // namespace

void ServerHarness::load()
{
    if (driverRef != nullptr)
        return;

    // What the server does: read the bundle's property list, load its executable,
    // find the factory registered for the server plug-in type, make the object and
    // ask it for the driver interface.
    if (bundle.empty())
        bundle = ZQ_DRIVER_BUNDLE_PATH;
    const auto plist = readText (bundle + "/Contents/Info.plist");
    const auto executable = plistString (plist, "CFBundleExecutable");
    const auto factoryUuid = plistString (plist, "443ABAB8-E7B3-491A-B985-BEB9187030DB");
    const auto factoryName = plistString (plist, factoryUuid);

    const auto objectPath = bundle + "/Contents/Linux/" + executable;
    handle = dlopen (objectPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error (std::string ("dlopen failed: ") + dlerror());

    factoryFunction = reinterpret_cast<CFPlugInFactoryFunction> (dlsym (handle, factoryName.c_str()));
    if (factoryFunction == nullptr)
        throw std::runtime_error ("factory not exported: " + factoryName);

    auto** unknown = static_cast<IUnknownVTbl**> (factoryFunction (kCFAllocatorDefault, kAudioServerPlugInTypeUUID));
    if (unknown == nullptr)
        throw std::runtime_error ("the factory refused the server plug-in type");

    void* interface = nullptr;
    if ((*unknown)->QueryInterface (unknown, CFUUIDGetUUIDBytes (kAudioServerPlugInDriverInterfaceUUID), &interface) !=
        S_OK)
        throw std::runtime_error ("no driver interface");

    driverRef = static_cast<AudioServerPlugInDriverRef> (interface);
}

void ServerHarness::useBundle (std::string path)
{
    if (driverRef != nullptr)
        throw std::logic_error ("a driver bundle is already loaded");
    bundle = std::move (path);
}

void ServerHarness::initialize()
{
    load();
    const auto status = ops().Initialize (driverRef, host());
    if (status != 0)
        throw std::runtime_error ("Initialize failed: " + fourCCText (UInt32 (status)));
    takePropertyChanges();
    takeConfigurationRequests();
}

void ServerHarness::restoreNeutralState()
{
    load();
    while (stopIO (1) == 0) {}
    AudioServerPlugInClientInfo info { 1, 1, true, nullptr };
    while (ops().RemoveDeviceClient (driverRef, kDevice, &info) == 0) {}
    drainPostedTasks();
    const UInt32 on = 1;
    set (kInputStream, address (kAudioStreamPropertyIsActive), on);
    set (kOutputStream, address (kAudioStreamPropertyIsActive), on);
    ops().PerformDeviceConfigurationChange (driverRef, kDevice, (UInt64 (fourCC ("ZYKB")) << 32) | 512, nullptr);
    setConfigurationRequestAnswer (0);
    takePropertyChanges();
    takeConfigurationRequests();
}

OSStatus ServerHarness::propertiesChanged (
    AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress addresses[])
{
    auto* self = reinterpret_cast<const HostBlock*> (host)->owner;
    std::lock_guard lock (self->recordLock);
    self->changes.push_back ({ object, std::vector<AudioObjectPropertyAddress> (addresses, addresses + count) });
    return 0;
}

OSStatus ServerHarness::copyFromStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef* out)
{
    if (out != nullptr)
        *out = nullptr;
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus ServerHarness::writeToStorage (AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef)
{
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus ServerHarness::deleteFromStorage (AudioServerPlugInHostRef, CFStringRef)
{
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus ServerHarness::requestConfigurationChange (
    AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action, void*)
{
    auto* self = reinterpret_cast<const HostBlock*> (host)->owner;
    if (device != kDevice)
        return kAudioHardwareBadDeviceError;

    const OSStatus answer = self->requestAnswer.load();
    if (answer == 0)
    {
        std::lock_guard lock (self->recordLock);
        self->requests.push_back (action);
    }
    return answer;
}

std::vector<PropertyChange> ServerHarness::takePropertyChanges()
{
    std::lock_guard lock (recordLock);
    return std::exchange (changes, {});
}

std::vector<UInt64> ServerHarness::takeConfigurationRequests()
{
    std::lock_guard lock (recordLock);
    return std::exchange (requests, {});
}

size_t ServerHarness::drainPostedTasks() { return zq_dispatch_drain(); }

std::vector<OSStatus> ServerHarness::performRequestedChanges()
{
    std::vector<OSStatus> results;
    for (auto action : takeConfigurationRequests())
        results.push_back (ops().PerformDeviceConfigurationChange (driverRef, kDevice, action, nullptr));
    return results;
}

std::vector<OSStatus> ServerHarness::abortRequestedChanges()
{
    std::vector<OSStatus> results;
    for (auto action : takeConfigurationRequests())
        results.push_back (ops().AbortDeviceConfigurationChange (driverRef, kDevice, action, nullptr));
    return results;
}

OSStatus ServerHarness::get (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 capacity,
    UInt32& size, void* data, UInt32 qualifierSize, const void* qualifier)
{
    return ops().GetPropertyData (driverRef, object, 1, &where, qualifierSize, qualifier, capacity, &size, data);
}

OSStatus ServerHarness::getSize (AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32& size)
{
    return ops().GetPropertyDataSize (driverRef, object, 1, &where, 0, nullptr, &size);
}

OSStatus ServerHarness::set (
    AudioObjectID object, const AudioObjectPropertyAddress& where, UInt32 size, const void* data)
{
    return ops().SetPropertyData (driverRef, object, 1, &where, 0, nullptr, size, data);
}

std::string ServerHarness::getString (AudioObjectID object, const AudioObjectPropertyAddress& where, OSStatus* status)
{
    CFStringRef text = nullptr;
    const auto result = get (object, where, text);
    if (status != nullptr)
        *status = result;
    if (result != 0 || text == nullptr)
        return {};

    std::string value = CFStringGetCStringPtr (text, kCFStringEncodingUTF8) != nullptr
        ? CFStringGetCStringPtr (text, kCFStringEncodingUTF8)
        : "<not a string>";
    CFRelease (text);
    return value;
}

std::vector<uint8_t> ServerHarness::diagnostics()
{
    CFDataRef data = nullptr;
    if (get (kDevice, address (fourCC ("zkds")), data) != 0 || data == nullptr)
        return {};

    std::vector<uint8_t> bytes (CFDataGetBytePtr (data), CFDataGetBytePtr (data) + CFDataGetLength (data));
    CFRelease (data);
    return bytes;
}

OSStatus ServerHarness::clearDiagnostics (SInt32 value)
{
    CFNumberRef number = CFNumberCreate (nullptr, kCFNumberSInt32Type, &value);
    const auto status = set (kDevice, address (fourCC ("zkdc")), number);
    CFRelease (number);
    return status;
}

OSStatus ServerHarness::addClient (UInt32 clientID)
{
    AudioServerPlugInClientInfo info { clientID, 1, true, nullptr };
    return ops().AddDeviceClient (driverRef, kDevice, &info);
}

OSStatus ServerHarness::removeClient (UInt32 clientID)
{
    AudioServerPlugInClientInfo info { clientID, 1, true, nullptr };
    return ops().RemoveDeviceClient (driverRef, kDevice, &info);
}

AudioServerPlugInIOCycleInfo ServerHarness::cycleAt (double sampleTime, UInt64 counter, UInt32 frames, UInt64 hostTime)
{
    AudioServerPlugInIOCycleInfo cycle;
    std::memset (&cycle, 0, sizeof cycle);
    cycle.mIOCycleCounter = counter;
    cycle.mNominalIOBufferFrameSize = frames;
    for (auto* stamp : { &cycle.mInputTime, &cycle.mOutputTime })
    {
        stamp->mSampleTime = sampleTime;
        stamp->mHostTime = hostTime;
        stamp->mRateScalar = 1.0;
        stamp->mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    }
    cycle.mCurrentTime.mHostTime = hostTime;
    cycle.mCurrentTime.mFlags = kAudioTimeStampHostTimeValid;
    return cycle;
}

OSStatus ServerHarness::writeOutput (const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount)
{
    auto& d = ops();
    const UInt32 op = kAudioServerPlugInIOOperationWriteMix;
    if (auto s = d.BeginIOOperation (driverRef, kDevice, 1, op, frameCount, &cycle); s != 0)
        return s;
    if (auto s = d.DoIOOperation (driverRef, kDevice, kOutputStream, 1, op, frameCount, &cycle, frames, nullptr);
        s != 0)
        return s;
    return d.EndIOOperation (driverRef, kDevice, 1, op, frameCount, &cycle);
}

OSStatus ServerHarness::readInput (const AudioServerPlugInIOCycleInfo& cycle, float* frames, UInt32 frameCount)
{
    auto& d = ops();
    const UInt32 op = kAudioServerPlugInIOOperationReadInput;
    if (auto s = d.BeginIOOperation (driverRef, kDevice, 1, op, frameCount, &cycle); s != 0)
        return s;
    if (auto s = d.DoIOOperation (driverRef, kDevice, kInputStream, 1, op, frameCount, &cycle, frames, nullptr); s != 0)
        return s;
    return d.EndIOOperation (driverRef, kDevice, 1, op, frameCount, &cycle);
}

namespace
{
void sleepUntil (UInt64 hostTime)
{
    // Host ticks are monotonic nanoseconds (timebase 1/1).
    timespec when { time_t (hostTime / 1000000000ull), long (hostTime % 1000000000ull) };
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {}
}

struct ThreadStart
{
    std::function<void()> body;
};

void* runThread (void* arg)
{
    static_cast<ThreadStart*> (arg)->body();
    return nullptr;
}

/** Runs body on a SCHED_FIFO thread when allowed, else on a normal one. */
bool runOnRealtimeThread (std::function<void()> body)
{
    ThreadStart start { std::move (body) };
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy (&attributes, SCHED_FIFO);
    sched_param priority {};
    priority.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
    pthread_attr_setschedparam (&attributes, &priority);

    pthread_t thread;
    bool realtime = pthread_create (&thread, &attributes, runThread, &start) == 0;
    pthread_attr_destroy (&attributes);
    if (! realtime && pthread_create (&thread, nullptr, runThread, &start) != 0)
        throw std::runtime_error ("cannot start the IO thread");

    pthread_join (thread, nullptr);
    return realtime;
}
} // namespace

ServerHarness::IOResult ServerHarness::runIOCycles (const IORun& run)
{
    IOResult result;
    const UInt32 frames = run.framesPerCycle;
    std::vector<float> output (size_t (frames) * kChannels), input (size_t (frames) * kChannels);

    Float64 rate = 0;
    get (kDevice, address (kAudioDevicePropertyNominalSampleRate), rate);
    mach_timebase_info_data_t timebase;
    mach_timebase_info (&timebase);
    const double ticksPerFrame = 1e9 * double (timebase.denom) / double (timebase.numer) / rate;

    result.realtimePriority = runOnRealtimeThread ([&] {
        using audio_quorvelin::test::RealtimeGuard;
        RealtimeGuard::Scope guard ("driver IO cycle");

        Float64 zeroSample = 0;
        UInt64 zeroHost = 0, seed = 0;
        if (auto s = zeroTimeStamp (zeroSample, zeroHost, seed); s != 0)
        {
            result.firstError = s;
            result.realtimeReport = guard.finish().describe();
            return;
        }

        // Start at the whole cycle that is being played now.
        const double elapsedFrames = double (mach_absolute_time() - zeroHost) / ticksPerFrame;
        int64_t t = int64_t (zeroSample) + int64_t (elapsedFrames / frames) * frames;
        result.firstSampleTime = t;

        for (UInt32 i = 0; i < run.cycles; ++i, t += frames)
        {
            if (auto s = zeroTimeStamp (zeroSample, zeroHost, seed); s != 0 && result.firstError == 0)
                result.firstError = s;

            // The cycle is due once its last frame's time has come, by the
            // driver's latest zero timestamp.
            const double due = double (zeroHost) + (double (t + frames) - zeroSample) * ticksPerFrame;
            if (due > double (mach_absolute_time()))
                sleepUntil (UInt64 (due));

            const auto cycle = cycleAt (double (t), i + 1, frames, mach_absolute_time());
            if (run.produce)
                run.produce (t, output.data(), frames);
            else
                std::fill (output.begin(), output.end(), 0.0f);

            if (auto s = writeOutput (cycle, output.data(), frames); s != 0 && result.firstError == 0)
                result.firstError = s;
            if (auto s = readInput (cycle, input.data(), frames); s != 0 && result.firstError == 0)
                result.firstError = s;
            if (run.check)
                result.badSamples += run.check (t, input.data(), frames);
            if (run.afterCycle)
                run.afterCycle (i);
            ++result.cyclesRun;
        }

        const auto counts = guard.finish();
        result.realtimeClean = counts.clean();
        result.realtimeReport = counts.describe();
    });
    return result;
}

DecodedSnapshot decodeSnapshot (const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != ZYK_TRANSPORT_SNAPSHOT_BYTES)
        throw std::runtime_error ("snapshot of " + std::to_string (bytes.size()) + " bytes");

    auto u32 = [&] (size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | bytes[at + size_t (i)];
        return v;
    };
    auto u64 = [&] (size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | bytes[at + size_t (i)];
        return v;
    };

    DecodedSnapshot s {};
    s.version = u32 (kZykSnapshotVersion);
    s.capacity = u32 (kZykSnapshotEventCapacity);
    s.count = u32 (kZykSnapshotEventCount);
    s.reserved = u32 (kZykSnapshotReserved);
    s.dropped = u64 (kZykSnapshotDroppedEvents);
    s.sequence = u64 (kZykSnapshotEventSequence);
    s.epoch = u64 (kZykSnapshotEpoch);
    s.readHead = int64_t (u64 (kZykSnapshotReadHead));
    s.writeHead = int64_t (u64 (kZykSnapshotWriteHead));
    s.runningClients = u64 (kZykSnapshotRunningClients);
    s.deviceClients = u64 (kZykSnapshotDeviceClients);
    s.seed = u64 (kZykSnapshotTimestampSeed);
    s.zeroTimestampQueries = u64 (kZykSnapshotZeroTimestampQueries);
    s.ioOperations = u64 (kZykSnapshotIOOperations);
    const uint64_t ticksBits = u64 (kZykSnapshotHostTicksPerFrame);
    std::memcpy (&s.hostTicksPerFrame, &ticksBits, sizeof ticksBits);
    for (size_t i = 0; i < 11; ++i)
        s.counters[i] = u64 (kZykSnapshotCounters + 8 * i);
    for (size_t r = 0; r < 8; ++r)
        s.resetsByReason[r] = u64 (kZykSnapshotResetsByReason + 8 * r);

    for (size_t i = 0; i < 64; ++i)
    {
        const size_t b = ZYK_TRANSPORT_SNAPSHOT_HEADER_BYTES + 128 * i;
        DecodedEvent e {};
        e.sequence = u64 (b);
        e.operationSequence = u64 (b + 8);
        e.hostTime = u64 (b + 16);
        e.epoch = u64 (b + 24);
        e.a = int64_t (u64 (b + 32));
        e.b = int64_t (u64 (b + 40));
        e.difference = int64_t (u64 (b + 48));
        e.readHead = int64_t (u64 (b + 56));
        e.writeHead = int64_t (u64 (b + 64));
        e.underruns = u64 (b + 72);
        e.overruns = u64 (b + 80);
        e.discontinuities = u64 (b + 88);
        e.resets = u64 (b + 96);
        e.kind = u32 (b + 104);
        e.operation = u32 (b + 108);
        e.resetReason = u32 (b + 112);
        e.frameCount = u32 (b + 116);
        e.clientID = u32 (b + 120);
        e.firstSampleBits = u32 (b + 124);
        s.events.push_back (e);
    }
    return s;
}

} // namespace audio_quorvelin::driver_test
