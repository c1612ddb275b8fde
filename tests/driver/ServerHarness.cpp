/*
 * Stands in for the audio server around one loaded driver bundle. A single static harness loads
 * the bundle once and gives the driver a host whose callbacks record property changes and
 * configuration requests under one lock. Tests call initialize or load first and
 * restoreNeutralState between tests, then take, apply or abort what was recorded. runIOCycles
 * paces write-then-read cycles from the driver's own zero timestamps on a separate thread, and
 * decodeSnapshot unpacks the little-endian diagnostics bytes into fixed fields plus 64 event
 * slots.
 */
#include "ServerHarness.h"

#include "ZykTransport.h"
#include "common/Dispatch.h"
#include "common/MachTime.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <thread>

#ifndef ZQ_DRIVER_BUNDLE_PATH
#error "ZQ_DRIVER_BUNDLE_PATH must name the built driver bundle"
#endif

namespace audio_quorvelin::driver_test
{

ServerHarness& ServerHarness::instance()
{
    // A function-local static is built on the first call, and C++ makes that construction
    // thread-safe; the private constructor leaves this as the only instance.
    static ServerHarness harness;
    return harness;
}

void ServerHarness::load()
{
    // A non-null driver reference means a load already succeeded, so initialize and
    // restoreNeutralState can call this repeatedly.
    if (calls.ref() != nullptr)
        return;

    // With no path set by useBundle beforehand, the compile-time bundle path is used.
    if (bundle.empty())
        bundle = ZQ_DRIVER_BUNDLE_PATH;
    const auto loaded = audio_server::loadDriverBundle (bundle);
    // Nothing is stored on failure, so calls stays null and a later load tries again.
    if (! loaded.ok())
        throw std::runtime_error (loaded.error);
    handle = loaded.handle;
    factoryFunction = loaded.factory;
    calls = audio_server::DriverCalls (loaded.driver);
}

void ServerHarness::useBundle (std::string path)
{
    // The path can only change before loading, because the driver's state lasts for the whole
    // process.
    if (calls.ref() != nullptr)
        throw std::logic_error ("a driver bundle is already loaded");
    bundle = std::move (path);
}

void ServerHarness::initialize()
{
    load();
    const auto status = ops().Initialize (driver(), host());
    if (status != 0)
        throw std::runtime_error ("Initialize failed: " + fourCCText (UInt32 (status)));
    // Discards the callbacks raised during Initialize, so tests see only those caused by their own
    // calls.
    takePropertyChanges();
    takeConfigurationRequests();
}

void ServerHarness::restoreNeutralState()
{
    load();
    // Stops client 1 until the driver refuses, so any number of nested starts are unwound.
    while (stopIO (1) == 0) {}
    AudioServerPlugInClientInfo info { 1, 1, true, nullptr };
    // The client info is client 1 as a native-endian client with no bundle ID; removal repeats
    // until it fails, which clears duplicate adds.
    while (ops().RemoveDeviceClient (driver(), kDevice, &info) == 0) {}
    drainPostedTasks();
    const UInt32 on = 1;
    set (kInputStream, address (kAudioStreamPropertyIsActive), on);
    set (kOutputStream, address (kAudioStreamPropertyIsActive), on);
    // The action holds a four-character code in its upper 32 bits and 512 frames in its lower 32;
    // it is performed directly, without going through a request.
    ops().PerformDeviceConfigurationChange (driver(), kDevice, (UInt64 (fourCC ("ZYKB")) << 32) | 512, nullptr);
    // Resets the answer to 0, so the requests of later tests are accepted and recorded.
    setConfigurationRequestAnswer (0);
    takePropertyChanges();
    takeConfigurationRequests();
}

void ServerHarness::recordPropertiesChanged (AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses)
{
    std::lock_guard lock (recordLock);
    changes.push_back ({ object, std::move (addresses) });
}

OSStatus ServerHarness::recordConfigurationRequest (AudioObjectID device, UInt64 action)
{
    // Requests for any other device are refused and not recorded.
    if (device != kDevice)
        return kAudioHardwareBadDeviceError;

    // A nonzero answer refuses the request and leaves it unrecorded, so performRequestedChanges
    // and abortRequestedChanges only act on accepted ones.
    const OSStatus answer = requestAnswer.load();
    if (answer == 0)
    {
        std::lock_guard lock (recordLock);
        requests.push_back (action);
    }
    return answer;
}

std::vector<PropertyChange> ServerHarness::takePropertyChanges()
{
    std::lock_guard lock (recordLock);
    // Swapping in an empty vector under the lock returns each record exactly once, even while
    // callbacks keep arriving.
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
    // The list is taken before the loop, so requests raised while changes are performed wait for
    // the next take.
    for (auto action : takeConfigurationRequests())
        results.push_back (ops().PerformDeviceConfigurationChange (driver(), kDevice, action, nullptr));
    return results;
}

std::vector<OSStatus> ServerHarness::abortRequestedChanges()
{
    std::vector<OSStatus> results;
    for (auto action : takeConfigurationRequests())
        results.push_back (ops().AbortDeviceConfigurationChange (driver(), kDevice, action, nullptr));
    return results;
}

std::vector<uint8_t> ServerHarness::diagnostics()
{
    CFDataRef data = nullptr;
    // Returns empty both on a failed get and on a null result; the returned data is released here
    // after its bytes are copied.
    if (get (kDevice, address (fourCC ("zkds")), data) != 0 || data == nullptr)
        return {};

    std::vector<uint8_t> bytes (CFDataGetBytePtr (data), CFDataGetBytePtr (data) + CFDataGetLength (data));
    CFRelease (data);
    return bytes;
}

OSStatus ServerHarness::clearDiagnostics (SInt32 value)
{
    // The number created here is released after the set, whatever its status.
    CFNumberRef number = CFNumberCreate (nullptr, kCFNumberSInt32Type, &value);
    const auto status = set (kDevice, address (fourCC ("zkdc")), number);
    CFRelease (number);
    return status;
}

AudioServerPlugInIOCycleInfo ServerHarness::cycleAt (double sampleTime, UInt64 counter, UInt32 frames, UInt64 hostTime)
{
    // The same sample time and host time fill both directions' timing, so the output written at t
    // and the input read at t refer to one cycle.
    return audio_server::io_pacing::cycleInfo (sampleTime, hostTime, sampleTime, hostTime, counter, frames, hostTime);
}

namespace
{
struct ThreadStart
{
    std::function<void()> body;
};

void* runThread (void* arg)
{
    // pthread passes only a void pointer, so the body travels inside a ThreadStart that lives on
    // the creator's stack until the join.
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
    // Ten steps above the lowest SCHED_FIFO priority.
    priority.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
    pthread_attr_setschedparam (&attributes, &priority);

    pthread_t thread;
    // Creating the thread with SCHED_FIFO fails where real-time scheduling is not allowed; the
    // default attributes are then tried, and the returned flag reports which one ran.
    bool realtime = pthread_create (&thread, &attributes, runThread, &start) == 0;
    pthread_attr_destroy (&attributes);
    if (! realtime && pthread_create (&thread, nullptr, runThread, &start) != 0)
        throw std::runtime_error ("cannot start the IO thread");

    // Joining keeps start, and everything the body captures by reference, alive until the body
    // returns.
    pthread_join (thread, nullptr);
    return realtime;
}
} // namespace

ServerHarness::IOResult ServerHarness::runIOCycles (const IORun& run)
{
    IOResult result;
    const UInt32 frames = run.framesPerCycle;
    // Interleaved buffers of frames times 8 floats each: 512 frames give 4096 floats.
    std::vector<float> output (size_t (frames) * kChannels), input (size_t (frames) * kChannels);

    Float64 rate = 0;
    get (kDevice, address (kAudioDevicePropertyNominalSampleRate), rate);
    namespace pacing = audio_server::io_pacing;
    const double ticksPerFrame = pacing::ticksPerFrame (rate);

    result.realtimePriority = runOnRealtimeThread ([&] {
        using audio_quorvelin::test::RealtimeGuard;
        RealtimeGuard::Scope guard ("driver IO cycle");

        Float64 zeroSample = 0;
        UInt64 zeroHost = 0, seed = 0;
        // A failed first timestamp ends the run with no cycles, and firstSampleTime stays -1.
        if (auto s = zeroTimeStamp (zeroSample, zeroHost, seed); s != 0)
        {
            result.firstError = s;
            result.realtimeReport = guard.finish().describe();
            return;
        }

        // Start at the whole cycle that is being played now.
        int64_t t = pacing::cycleInProgress (zeroSample, zeroHost, mach_absolute_time(), ticksPerFrame, frames);
        result.firstSampleTime = t;

        // t advances one cycle per step: starting at 1024 with 512 frames, the cycles run at 1024,
        // 1536 and 2048.
        for (UInt32 i = 0; i < run.cycles; ++i, t += frames)
        {
            // The timestamp is read again every cycle so pacing follows the driver's latest
            // anchor; only the first error of the run is kept.
            if (auto s = zeroTimeStamp (zeroSample, zeroHost, seed); s != 0 && result.firstError == 0)
                result.firstError = s;

            // The cycle is due once its last frame's time has come, by the
            // driver's latest zero timestamp.
            const auto due = pacing::dueHostTime (zeroSample, zeroHost, t, frames, ticksPerFrame);
            // A cycle that is already late runs at once, without sleeping.
            if (due > mach_absolute_time())
                pacing::sleepUntil (due);

            // The cycle counter starts at 1.
            const auto cycle = cycleAt (double (t), i + 1, frames, mach_absolute_time());
            if (run.produce)
                run.produce (t, output.data(), frames);
            else
                std::fill (output.begin(), output.end(), 0.0f);

            // The output is written before the input is read, so check can see at t what produce
            // wrote for t.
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

        // Reached only after every cycle has run; the early return above reports without setting
        // realtimeClean.
        const auto counts = guard.finish();
        result.realtimeClean = counts.clean();
        result.realtimeReport = counts.describe();
    });
    return result;
}

DecodedSnapshot decodeSnapshot (const std::vector<uint8_t>& bytes)
{
    // All offsets are fixed, so any other length is refused before a single byte is read.
    if (bytes.size() != ZYK_TRANSPORT_SNAPSHOT_BYTES)
        throw std::runtime_error ("snapshot of " + std::to_string (bytes.size()) + " bytes");

    // The lowest address holds the least significant byte: bytes 01 00 00 00 decode to 1.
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
    // Copies the 64 stored bits into the double rather than converting the integer's value.
    std::memcpy (&s.hostTicksPerFrame, &ticksBits, sizeof ticksBits);
    for (size_t i = 0; i < 11; ++i)
        s.counters[i] = u64 (kZykSnapshotCounters + 8 * i);
    for (size_t r = 0; r < 8; ++r)
        s.resetsByReason[r] = u64 (kZykSnapshotResetsByReason + 8 * r);

    // All 64 slots are decoded whatever count says; slot i starts 128 × i bytes past the header,
    // so slot 2 starts 256 bytes in.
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
