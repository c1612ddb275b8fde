// The driver as the server loads it: bundle, factory, COM, object checks, device
// clients and the checks of the IO operations.
#include "DriverTestSupport.h"

#include "ZykContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <vector>

namespace audio_quorvelin::driver_test
{
namespace
{

// Adds nothing to DriverTest; it only names these tests.
class DriverInterfaceTest : public DriverTest
{};

TEST_F (DriverInterfaceTest, BundleExportsOnlyTheNamedFunctions)
{
    // Each listed symbol must resolve through dlsym on the loaded bundle.
    const char* exported[] = { "ZykQuorvelin_Create", "ZykContract_Properties", "ZykContract_Find",
        "ZykContract_ObjectIsValid", "ZykSampleRate_FindIndex", "ZykSampleRate_AtIndex", "ZykSampleRate_Default",
        "kZykSupportedSampleRates", "ZykClock_ComputeZeroTimestamp", "ZykTransport_Initialize",
        "ZykTransport_ResetWithReason", "ZykTransport_Reset", "ZykTransport_NoteStartWithContext",
        "ZykTransport_NoteStopWithContext", "ZykTransport_NoteStart", "ZykTransport_NoteStop",
        "ZykTransport_NoteCycleResync", "ZykTransport_TraceIOOperation", "ZykTransport_WriteWithContext",
        "ZykTransport_Write", "ZykTransport_ReadWithContext", "ZykTransport_Read", "ZykTransport_GetStats",
        "ZykTransport_GetDiagnosticSnapshot", "ZykTransport_ClearDiagnostics" };
    for (auto* name : exported)
        EXPECT_NE (dlsym (h.bundleHandle(), name), nullptr) << name;

    // Internal globals and helpers must not be exported, so dlsym returns null for each of them.
    const char* hidden[] = { "gDriverInterface", "gDriverInterfacePointer", "gTransport", "gHost",
        "ZykDriver_GetPropertyData", "ZykDriver_IsOurs", "kZykProperties", "ZykDriver_RequestSampleRate" };
    for (auto* name : hidden)
        EXPECT_EQ (dlsym (h.bundleHandle(), name), nullptr) << name;

    using RatesFn = double (*) (int32_t);
    // Calling through the looked-up pointer shows the symbol is the working function: index 3
    // gives 96000.
    auto atIndex = reinterpret_cast<RatesFn> (dlsym (h.bundleHandle(), "ZykSampleRate_AtIndex"));
    EXPECT_EQ (atIndex (3), 96000.0);
}

TEST_F (DriverInterfaceTest, FactoryAnswersOnlyTheServerPlugInType)
{
    // The factory hands out the driver only for the server plug-in type uuid.
    EXPECT_EQ (h.factory() (nullptr, kAudioServerPlugInTypeUUID), static_cast<void*> (h.driver()));
    EXPECT_EQ (h.factory() (nullptr, nullptr), nullptr);
    EXPECT_EQ (h.factory() (nullptr, kAudioServerPlugInDriverInterfaceUUID), nullptr);
    // A CFString holding uuid text, cast to CFUUIDRef, is not accepted as the type.
    CFStringRef notAUuid = CFSTR ("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    EXPECT_EQ (h.factory() (nullptr, reinterpret_cast<CFUUIDRef> (notAUuid)), nullptr);
}

TEST_F (DriverInterfaceTest, QueryInterfaceAndReferenceCounting)
{
    auto& d = h.ops();
    // Seeded with a non-null value, so a query that writes null can be told apart from one that
    // writes nothing.
    void* out = reinterpret_cast<void*> (0x1);
    EXPECT_EQ (d.QueryInterface (h.driver(), CFUUIDGetUUIDBytes (IUnknownUUID), &out), S_OK);
    EXPECT_EQ (out, static_cast<void*> (h.driver()));
    // The count after the IUnknown query plus one AddRef; the Release below must return to this
    // value.
    const auto afterIUnknown = d.AddRef (h.driver());

    out = reinterpret_cast<void*> (0x1);
    // The type uuid is not an interface of the driver, so the query fails and clears `out`.
    EXPECT_EQ (d.QueryInterface (h.driver(), CFUUIDGetUUIDBytes (kAudioServerPlugInTypeUUID), &out), E_NOINTERFACE);
    EXPECT_EQ (out, nullptr);
    // A null result pointer is refused with kBadObject.
    EXPECT_EQ (
        d.QueryInterface (h.driver(), CFUUIDGetUUIDBytes (kAudioServerPlugInDriverInterfaceUUID), nullptr), kBadObject);
    EXPECT_EQ (d.QueryInterface (h.driver(), CFUUIDGetUUIDBytes (kAudioServerPlugInDriverInterfaceUUID), &out), S_OK);
    EXPECT_EQ (d.Release (h.driver()), afterIUnknown); // the query added one

    // Release stops at 0 and frees nothing.
    for (ULONG n = d.Release (h.driver()); n > 0; n = d.Release (h.driver())) {}
    EXPECT_EQ (d.Release (h.driver()), 0u);
    EXPECT_EQ (d.AddRef (h.driver()), 1u);
    EXPECT_EQ (d.GetPropertyData != nullptr, true);

    // A pointer that is not the driver is refused: AddRef and Release return 0 and QueryInterface
    // returns kBadObject.
    int foreign = 0;
    EXPECT_EQ (d.AddRef (&foreign), 0u);
    EXPECT_EQ (d.Release (&foreign), 0u);
    EXPECT_EQ (d.QueryInterface (&foreign, CFUUIDGetUUIDBytes (IUnknownUUID), &out), kBadObject);
}

TEST_F (DriverInterfaceTest, ForeignDriverOrDeviceIsABadObject)
{
    auto& d = h.ops();
    // The operation table's address is passed as a driver ref, so every driver-level call must
    // reject it.
    auto foreign = reinterpret_cast<AudioServerPlugInDriverRef> (&d);
    const auto where = address (kAudioObjectPropertyClass);
    UInt32 size = 0, value = 0;
    Boolean flag = false;
    Float64 sampleTime;
    UInt64 hostTime, seed;
    AudioServerPlugInClientInfo info { 1, 1, true, nullptr };
    auto cycle = ServerHarness::cycleAt (0, 1, 512, 1);
    std::vector<float> buffer (512 * kChannels);

    EXPECT_EQ (d.Initialize (foreign, h.host()), kBadObject);
    // A null host is refused just as a foreign driver is.
    EXPECT_EQ (d.Initialize (h.driver(), nullptr), kBadObject);
    // HasProperty returns a Boolean rather than a status, so refusal shows as false.
    EXPECT_FALSE (d.HasProperty (foreign, kDevice, 1, &where));
    EXPECT_EQ (d.IsPropertySettable (foreign, kDevice, 1, &where, &flag), kBadObject);
    EXPECT_EQ (d.GetPropertyDataSize (foreign, kDevice, 1, &where, 0, nullptr, &size), kBadObject);
    EXPECT_EQ (d.GetPropertyData (foreign, kDevice, 1, &where, 0, nullptr, 4, &size, &value), kBadObject);
    EXPECT_EQ (d.SetPropertyData (foreign, kDevice, 1, &where, 0, nullptr, 4, &value), kBadObject);

    // Objects 1 and 3 are valid objects per the contract, and 99 is not, yet all three are refused
    // by every device call, so only kDevice is accepted as the device.
    for (AudioObjectID device : { AudioObjectID (1), AudioObjectID (3), AudioObjectID (99) })
    {
        EXPECT_EQ (d.AddDeviceClient (h.driver(), device, &info), kBadObject);
        EXPECT_EQ (d.RemoveDeviceClient (h.driver(), device, &info), kBadObject);
        EXPECT_EQ (d.StartIO (h.driver(), device, 1), kBadObject);
        EXPECT_EQ (d.StopIO (h.driver(), device, 1), kBadObject);
        EXPECT_EQ (d.GetZeroTimeStamp (h.driver(), device, 1, &sampleTime, &hostTime, &seed), kBadObject);
        EXPECT_EQ (d.WillDoIOOperation (h.driver(), device, 1, kAudioServerPlugInIOOperationReadInput, &flag, &flag),
            kBadObject);
        EXPECT_EQ (d.BeginIOOperation (h.driver(), device, 1, kAudioServerPlugInIOOperationReadInput, 512, &cycle),
            kBadObject);
        EXPECT_EQ (d.DoIOOperation (h.driver(), device, kInputStream, 1, kAudioServerPlugInIOOperationReadInput, 512,
                       &cycle, buffer.data(), nullptr),
            kBadObject);
        EXPECT_EQ (
            d.EndIOOperation (h.driver(), device, 1, kAudioServerPlugInIOOperationReadInput, 512, &cycle), kBadObject);
        EXPECT_EQ (d.PerformDeviceConfigurationChange (h.driver(), device, 0, nullptr), kBadObject);
        EXPECT_EQ (d.AbortDeviceConfigurationChange (h.driver(), device, 0, nullptr), kBadObject);
    }
    EXPECT_EQ (d.StartIO (foreign, kDevice, 1), kBadObject);

    AudioObjectID created = 0;
    // Devices cannot be created or destroyed.
    EXPECT_EQ (d.CreateDevice (h.driver(), nullptr, &info, &created), kUnsupported);
    EXPECT_EQ (d.DestroyDevice (h.driver(), kDevice), kUnsupported);
}

TEST_F (DriverInterfaceTest, DeviceClientsAreCounted)
{
    auto& d = h.ops();
    // Removing a client that was never added is illegal, and null client info is a bad object.
    EXPECT_EQ (h.removeClient (1), kIllegal);
    EXPECT_EQ (d.AddDeviceClient (h.driver(), kDevice, nullptr), kBadObject);
    EXPECT_EQ (d.RemoveDeviceClient (h.driver(), kDevice, nullptr), kBadObject);
    EXPECT_EQ (h.addClient (1), 0);
    EXPECT_EQ (h.addClient (2), 0);
    // The diagnostic snapshot counts both added clients.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).deviceClients, 2u);
    EXPECT_EQ (h.removeClient (1), 0);
    EXPECT_EQ (h.removeClient (2), 0);
    // A second removal of the same client is illegal.
    EXPECT_EQ (h.removeClient (2), kIllegal);
}

TEST_F (DriverInterfaceTest, OnlyReadAndWriteMixAreDoneInPlace)
{
    struct Case
    {
        UInt32 operation;
        bool willDo;
    };
    // Only ReadInput and WriteMix are done. The "rite" row has the same four characters as
    // WriteMix, while "writ" matches no operation.
    const Case cases[] = {
        { kAudioServerPlugInIOOperationReadInput, true },
        { kAudioServerPlugInIOOperationWriteMix, true },
        { fourCC ("rite"), true },
        { fourCC ("writ"), false },
        { kAudioServerPlugInIOOperationThread, false },
        { kAudioServerPlugInIOOperationCycle, false },
        { kAudioServerPlugInIOOperationMixOutput, false },
        { kAudioServerPlugInIOOperationConvertInput, false },
    };
    for (const auto& c : cases)
    {
        // Both flags start opposite to the expected answer, so a call that left them unwritten
        // would fail.
        Boolean willDo = ! c.willDo, inPlace = ! c.willDo;
        EXPECT_EQ (h.ops().WillDoIOOperation (h.driver(), kDevice, 1, c.operation, &willDo, &inPlace), 0);
        EXPECT_EQ (bool (willDo), c.willDo) << fourCCText (c.operation);
        EXPECT_EQ (bool (inPlace), c.willDo) << fourCCText (c.operation);
    }
    // Null flag pointers are tolerated and still return 0.
    EXPECT_EQ (h.ops().WillDoIOOperation (h.driver(), kDevice, 1, fourCC ("read"), nullptr, nullptr), 0);
}

TEST_F (DriverInterfaceTest, IOOperationArgumentsAreChecked)
{
    auto& d = h.ops();
    // Sized for 4097 frames, so even the refused oversized read would stay inside the buffer.
    std::vector<float> buffer (4097 * kChannels, 1.0f);
    const auto read = kAudioServerPlugInIOOperationReadInput;
    const auto write = kAudioServerPlugInIOOperationWriteMix;

    // Builds a cycle at sample time `t` with the given flags on both the input and output times.
    auto withTime = [] (double t, UInt32 flags) {
        auto cycle = ServerHarness::cycleAt (t, 1, 512, 1);
        cycle.mInputTime.mFlags = cycle.mOutputTime.mFlags = flags;
        return cycle;
    };
    const auto good = ServerHarness::cycleAt (1024, 1, 512, 1);
    const UInt32 valid = kAudioTimeStampSampleTimeValid;

    struct Case
    {
        const char* what;
        AudioObjectID stream;
        UInt32 operation;
        UInt32 frames;
        AudioServerPlugInIOCycleInfo cycle;
        bool nullCycle;
        bool nullBuffer;
        OSStatus expected;
    };
    // Frame counts from 32 to 4096 pass, and the stream must match the direction of the operation.
    // A sample time must be flagged valid, integral and non-negative, and its end must stay below
    // 2^63. For example, 2^63 - 1024 plus 2048 frames passes 2^63, while 2^62 plus 512 fits.
    const Case cases[] = {
        { "read of 512", kInputStream, read, 512, good, false, false, 0 },
        { "write of 512", kOutputStream, write, 512, good, false, false, 0 },
        { "read of 32 and 4096", kInputStream, read, 32, good, false, false, 0 },
        { "read of 4096", kInputStream, read, 4096, good, false, false, 0 },
        { "read of 16 frames", kInputStream, read, 16, good, false, false, kIllegal },
        { "read of 4097 frames", kInputStream, read, 4097, good, false, false, kIllegal },
        { "null buffer", kInputStream, read, 512, good, false, true, kIllegal },
        { "read on the output stream", kOutputStream, read, 512, good, false, false, kBadObject },
        { "write on the input stream", kInputStream, write, 512, good, false, false, kBadObject },
        { "the misspelt write code", kOutputStream, fourCC ("writ"), 512, good, false, false, kUnsupported },
        { "mix output", kOutputStream, kAudioServerPlugInIOOperationMixOutput, 512, good, false, false, kUnsupported },
        { "null cycle", kInputStream, read, 512, good, true, false, kIllegal },
        { "fractional sample time", kInputStream, read, 512, withTime (1024.5, valid), false, false, kIllegal },
        { "sample time not valid", kInputStream, read, 512, withTime (1024, kAudioTimeStampHostTimeValid), false, false,
            kIllegal },
        { "negative sample time", kOutputStream, write, 512, withTime (-512, valid), false, false, kIllegal },
        { "sample time 2^63", kInputStream, read, 512, withTime (0x1p63, valid), false, false, kIllegal },
        { "sample time NaN", kInputStream, read, 512, withTime (std::nan (""), valid), false, false, kIllegal },
        { "sample time whose end passes 2^63", kInputStream, read, 2048, withTime (0x1p63 - 1024, valid), false, false,
            kIllegal },
        { "large but fitting sample time", kInputStream, read, 512, withTime (0x1p62, valid), false, false, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (d.DoIOOperation (h.driver(), kDevice, c.stream, 1, c.operation, c.frames,
                       c.nullCycle ? nullptr : &c.cycle, c.nullBuffer ? nullptr : buffer.data(), nullptr),
            c.expected)
            << c.what;

    // Begin checks the frame count and a null cycle for reads and writes. The cycle operation
    // passes with 0 frames and no cycle info, and End accepts a plain read.
    EXPECT_EQ (d.BeginIOOperation (h.driver(), kDevice, 1, read, 16, &good), kIllegal);
    EXPECT_EQ (d.BeginIOOperation (h.driver(), kDevice, 1, write, 512, nullptr), kIllegal);
    EXPECT_EQ (d.BeginIOOperation (h.driver(), kDevice, 1, kAudioServerPlugInIOOperationCycle, 0, nullptr), 0);
    EXPECT_EQ (d.EndIOOperation (h.driver(), kDevice, 1, read, 512, &good), 0);
}

TEST_F (DriverInterfaceTest, RestartedCycleCounterIsRecordedAsAResync)
{
    std::vector<float> buffer (512 * kChannels);
    // The counter restarts at 1 after reaching 5, where 6 was due next.
    for (UInt64 counter : { 1, 2, 3, 4, 5, 1 })
    {
        const auto cycle = ServerHarness::cycleAt (0, counter, 512, 777);
        ASSERT_EQ (
            h.ops().BeginIOOperation (h.driver(), kDevice, 9, kAudioServerPlugInIOOperationReadInput, 512, &cycle), 0);
    }
    const auto s = decodeSnapshot (h.diagnostics());
    // Exactly one resync is counted, and it is the only event recorded.
    EXPECT_EQ (s.counters[cycleResyncs], 1u);
    ASSERT_EQ (s.count, 1u);
    const auto& e = s.events[0];
    EXPECT_EQ (e.kind, 8u);
    EXPECT_EQ (e.a, 1);
    EXPECT_EQ (e.b, 6);
    // The new counter 1 minus the expected 6 gives -5.
    EXPECT_EQ (e.difference, -5);
    // Host time, operation and client are copied from the cycle that restarted.
    EXPECT_EQ (e.hostTime, 777u);
    EXPECT_EQ (e.operation, fourCC ("read"));
    EXPECT_EQ (e.clientID, 9u);
    EXPECT_EQ (e.operationSequence, 1u); // the next operation's number, not counted
    // Begin alone does not count as an IO operation.
    EXPECT_EQ (s.ioOperations, 0u);
}

TEST_F (DriverInterfaceTest, FirstStartAndLastStopResetTheRingAndAnnounceRunning)
{
    ASSERT_EQ (h.addClient (1), 0);
    ASSERT_EQ (h.addClient (2), 0);
    const auto seedAtStart = decodeSnapshot (h.diagnostics()).seed;

    // Only the first of the two starts resets the ring (reason 1) and raises the seed.
    ASSERT_EQ (h.startIO (1), 0);
    ASSERT_EQ (h.startIO (2), 0);
    UInt32 running = 0;
    EXPECT_EQ (h.get (kDevice, address (kAudioDevicePropertyDeviceIsRunning), running), 0);
    EXPECT_EQ (running, 1u);
    auto s = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (s.counters[starts], 2u);
    EXPECT_EQ (s.resetsByReason[1], 1u);
    EXPECT_EQ (s.seed, seedAtStart + 1);
    EXPECT_EQ (s.runningClients, 2u);

    ASSERT_EQ (h.stopIO (1), 0);
    // A stop that leaves another client running resets nothing.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).resetsByReason[2], 0u);
    ASSERT_EQ (h.stopIO (2), 0);
    // A third stop, with no client left running, is illegal.
    EXPECT_EQ (h.stopIO (2), kIllegal);
    s = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (s.counters[stops], 2u);
    EXPECT_EQ (s.resetsByReason[2], 1u);
    EXPECT_EQ (s.seed, seedAtStart + 1); // the last stop keeps the anchor and seed
    EXPECT_EQ (h.get (kDevice, address (kAudioDevicePropertyDeviceIsRunning), running), 0);
    EXPECT_EQ (running, 0u);

    // Events in order: start, reset 1, start, stop, stop, reset 2.
    const uint32_t kinds[] = { 1, 7, 1, 2, 2, 7 };
    ASSERT_EQ (s.count, 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (s.events[i].kind, kinds[i]) << i;
    // Each reset event carries the client whose start or stop triggered it: client 1 for the first
    // start and client 2 for the last stop.
    EXPECT_EQ (s.events[1].resetReason, 1u);
    EXPECT_EQ (s.events[1].clientID, 1u);
    EXPECT_EQ (s.events[5].resetReason, 2u);
    EXPECT_EQ (s.events[5].clientID, 2u);

    const auto changes = h.takePropertyChanges();
    // The running property is announced only when it flips, on the first start and the last stop,
    // in the global scope at element 0.
    ASSERT_EQ (changes.size(), 2u); // first start, last stop
    for (const auto& c : changes)
    {
        EXPECT_EQ (c.object, kDevice);
        ASSERT_EQ (c.addresses.size(), 1u);
        EXPECT_EQ (c.addresses[0].mSelector, kAudioDevicePropertyDeviceIsRunning);
        EXPECT_EQ (c.addresses[0].mScope, kAudioObjectPropertyScopeGlobal);
        EXPECT_EQ (c.addresses[0].mElement, 0u);
    }
}

} // namespace
} // namespace audio_quorvelin::driver_test
