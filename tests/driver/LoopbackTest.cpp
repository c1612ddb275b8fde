// Output written at sample time t comes back at the input at t, through the
// loaded bundle, on a real-time IO thread paced by the device's own clock.
#include "DriverTestSupport.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace audio_quorvelin::driver_test
{
namespace
{

// Fixture that adds two helpers to DriverTest. Each test starts with a freshly initialised driver
// and cleared diagnostics, so the counters asserted below count only what that test did.
class LoopbackTest : public DriverTest
{
protected:
    // Setting the nominal rate does not apply it by itself. The posted tasks are drained first,
    // and then exactly one requested configuration change is expected, returning 0. Without the
    // drain the request would not be performed and the device would stay at its starting rate.
    void switchTo96k()
    {
        ASSERT_EQ (h.set (kDevice, address (kAudioDevicePropertyNominalSampleRate), Float64 (96000.0)), 0);
        h.drainPostedTasks();
        ASSERT_EQ (h.performRequestedChanges(), std::vector<OSStatus> { 0 });
    }

    // Builds one interleaved block of frames * kChannels samples holding the ramp from sample time
    // t. These are the same values that countRampMismatches later expects for that t.
    std::vector<float> ramp (int64_t t, UInt32 frames)
    {
        std::vector<float> data (size_t (frames) * kChannels);
        fillRamp (t, data.data(), frames);
        return data;
    }
};

TEST_F (LoopbackTest, TwoThousandCyclesComeBackBitExactWithoutUnderruns)
{
    switchTo96k(); // the same cycles in half the wall time
    ASSERT_EQ (h.addClient (1), 0);
    ASSERT_EQ (h.startIO (1), 0);

    // The harness runs the cycles on its own IO thread. produce fills each cycle's output from its
    // sample time, and check counts the samples that come back different from the ramp at that
    // time; the counts are summed into badSamples.
    ServerHarness::IORun run;
    run.cycles = 2000;
    run.framesPerCycle = 512;
    run.produce = fillRamp;
    run.check = countRampMismatches;
    const auto result = h.runIOCycles (run);

    EXPECT_EQ (result.firstError, 0) << fourCCText (UInt32 (result.firstError));
    EXPECT_EQ (result.cyclesRun, 2000u);
    EXPECT_EQ (result.badSamples, 0u);
    EXPECT_TRUE (result.realtimeClean) << result.realtimeReport;
    // A missing SCHED_FIFO only prints a note, so the test still passes on hosts that refuse
    // real-time priority. realtimeClean is checked either way.
    if (! result.realtimePriority)
        std::printf ("note: the IO thread ran without SCHED_FIFO (not permitted here)\n");

    const auto s = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (s.counters[underruns], 0u);
    EXPECT_EQ (s.counters[overruns], 0u);
    EXPECT_EQ (s.counters[discontinuities], 0u);
    // 2000 cycles of 512 frames make 1,024,000 frames in each direction. One write plus one read
    // per cycle gives the 4000 IO operations.
    EXPECT_EQ (s.counters[framesWritten], 2000u * 512u);
    EXPECT_EQ (s.counters[framesRead], 2000u * 512u);
    EXPECT_EQ (s.ioOperations, 4000u);
    // Both heads must end exactly one full run past the first sample time (firstSampleTime +
    // 1,024,000), so no cycle was skipped or repeated.
    EXPECT_EQ (s.writeHead, result.firstSampleTime + 2000 * 512);
    EXPECT_EQ (s.readHead, result.firstSampleTime + 2000 * 512);
    EXPECT_EQ (h.stopIO (1), 0);
}

TEST_F (LoopbackTest, ReadsBeyondTheRingOrAfterAResetAreSilent)
{
    ASSERT_EQ (h.startIO (1), 0);
    auto written = ramp (4096, 512);
    ASSERT_EQ (h.writeOutput (ServerHarness::cycleAt (4096, 1, 512, 1), written.data(), 512), 0);

    // Prefilled with 1.0, so allZero can pass only if the driver wrote the silence itself and did
    // not just leave the buffer untouched.
    std::vector<float> read (written.size(), 1.0f);
    // This read is 65536 frames past the stored block and is expected to come back silent.
    ASSERT_EQ (h.readInput (ServerHarness::cycleAt (4096 + 65536, 1, 512, 1), read.data(), 512), 0);
    EXPECT_TRUE (allZero (read.data(), read.size()));
    // Reading the written time afterwards still returns the ramp bit for bit, so the silent far
    // read left the stored frames in place.
    ASSERT_EQ (h.readInput (ServerHarness::cycleAt (4096, 2, 512, 1), read.data(), 512), 0);
    EXPECT_EQ (countRampMismatches (4096, read.data(), 512), 0u);

    // The last stop and the next first start each begin a new generation.
    ASSERT_EQ (h.stopIO (1), 0);
    // Restarting the same client is a first start after the last stop. The block written at 4096
    // in the previous generation must therefore read as silence.
    ASSERT_EQ (h.startIO (1), 0);
    std::fill (read.begin(), read.end(), 1.0f);
    ASSERT_EQ (h.readInput (ServerHarness::cycleAt (4096, 3, 512, 1), read.data(), 512), 0);
    EXPECT_TRUE (allZero (read.data(), read.size()));

    // So does an applied buffer-size change.
    ASSERT_EQ (h.writeOutput (ServerHarness::cycleAt (8192, 4, 512, 1), written.data(), 512), 0);
    // The packed action is applied directly through PerformDeviceConfigurationChange, with no
    // draining. After it, the block just written at 8192 reads back as silence.
    ASSERT_EQ (
        h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, (UInt64 (fourCC ("ZYKB")) << 32) | 256, nullptr),
        0);
    std::fill (read.begin(), read.end(), 1.0f);
    ASSERT_EQ (h.readInput (ServerHarness::cycleAt (8192, 5, 512, 1), read.data(), 512), 0);
    EXPECT_TRUE (allZero (read.data(), read.size()));

    // Each of the three silent reads above counts as one underrun. The bit-exact read does not.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).counters[underruns], 3u);
}

TEST_F (LoopbackTest, IOOperationsNeitherAllocateNorLock)
{
    ASSERT_EQ (h.startIO (1), 0);
    auto written = ramp (0, 4096);
    std::vector<float> read (written.size());
    const auto cycle = ServerHarness::cycleAt (0, 1, 4096, 1);
    auto noHostTime = cycle;
    // Clearing mFlags leaves the cycle's current time without a valid host time. Alternating
    // iterations therefore cover both paths.
    noHostTime.mCurrentTime.mFlags = 0;
    Float64 sampleTime;
    UInt64 hostTime, seed;
    Boolean willDo, inPlace;
    auto& d = h.ops();

    // Enough operations to pass the traced ones and fill the event log too.
    for (int i = 0; i < 40; ++i)
        ZQ_EXPECT_REALTIME_SAFE (
            d.GetZeroTimeStamp (h.driver(), kDevice, 1, &sampleTime, &hostTime, &seed);
            d.WillDoIOOperation (h.driver(), kDevice, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace);
            h.writeOutput (i % 2 ? cycle : noHostTime, written.data(), 4096);
            h.readInput (i % 2 ? cycle : noHostTime, read.data(), 4096);
            h.readInput (ServerHarness::cycleAt (65536 * 3, 1, 4096, 1), read.data(), 4096));
    // Forty iterations of five calls each are far more than 64 operations, so the log is expected
    // to end exactly full at its 64-entry capacity.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).count, 64u);
}

TEST_F (LoopbackTest, DiagnosticsSnapshotDescribesWhatHappened)
{
    ASSERT_EQ (h.addClient (7), 0);
    ASSERT_EQ (h.startIO (7), 0);
    Float64 zeroSample;
    UInt64 zeroHost, seed;
    // This single zero-timestamp query is the one that zeroTimestampQueries and the seed check
    // below expect.
    ASSERT_EQ (h.zeroTimeStamp (zeroSample, zeroHost, seed), 0);

    for (int cycle = 0; cycle < 2; ++cycle)
    {
        const int64_t t = cycle * 512;
        auto out = ramp (t, 512);
        std::vector<float> in (out.size());
        // The fourth argument becomes the cycle's host time: 1000 for the first cycle, which is
        // checked on the first write event below.
        const auto info = ServerHarness::cycleAt (double (t), UInt64 (cycle + 1), 512, 1000 + UInt64 (cycle));
        ASSERT_EQ (h.writeOutput (info, out.data(), 512), 0);
        ASSERT_EQ (h.readInput (info, in.data(), 512), 0);
    }
    ASSERT_EQ (h.stopIO (7), 0);

    const auto bytes = h.diagnostics();
    ASSERT_EQ (bytes.size(), 8448u);
    const auto s = decodeSnapshot (bytes);
    EXPECT_EQ (s.version, 1u);
    EXPECT_EQ (s.capacity, 64u);
    EXPECT_EQ (s.reserved, 0u);
    EXPECT_EQ (s.dropped, 0u);
    EXPECT_EQ (s.runningClients, 0u);
    EXPECT_EQ (s.deviceClients, 1u);
    EXPECT_EQ (s.seed, seed);
    EXPECT_EQ (s.zeroTimestampQueries, 1u);
    EXPECT_EQ (s.ioOperations, 4u);
    // The device is still at its starting 48000 Hz, so the expected value is 1e9 / 48000, about
    // 20833.3 host ticks per frame.
    EXPECT_DOUBLE_EQ (s.hostTicksPerFrame, 1e9 / 48000.0);
    EXPECT_EQ (s.counters[framesWritten], 1024u);
    EXPECT_EQ (s.counters[framesRead], 1024u);
    EXPECT_EQ (s.counters[starts], 1u);
    EXPECT_EQ (s.counters[stops], 1u);
    // The start and the stop each reset the transport, one under reason index 1 and one under
    // reason index 2. After the stop both heads sit at INT64_MIN.
    EXPECT_EQ (s.counters[resets], 2u);
    EXPECT_EQ (s.resetsByReason[1], 1u);
    EXPECT_EQ (s.resetsByReason[2], 1u);
    EXPECT_EQ (s.readHead, INT64_MIN);
    EXPECT_EQ (s.writeHead, INT64_MIN);

    // start, reset 1, write 0, read 0, write 512, read 512, stop, reset 2
    struct Expected
    {
        // Field a holds the operation's sample time for IO events and INT64_MIN for resets.
        // operationSequence numbers the IO operations 1 to 4, and later events keep the last
        // value.
        uint32_t kind, operation, resetReason, frames;
        int64_t a;
        uint64_t operationSequence;
    };
    const Expected expected[] = {
        { 1, 0, 0, 0, 0, 0 },
        { 7, 0, 1, 0, INT64_MIN, 0 },
        { 11, fourCC ("rite"), 0, 512, 0, 1 },
        { 10, fourCC ("read"), 0, 512, 0, 2 },
        { 11, fourCC ("rite"), 0, 512, 512, 3 },
        { 10, fourCC ("read"), 0, 512, 512, 4 },
        { 2, 0, 0, 0, 0, 4 },
        { 7, 0, 2, 0, INT64_MIN, 4 },
    };
    ASSERT_EQ (s.count, 8u);
    // The snapshot's sequence equals the newest event's, and events are numbered consecutively
    // from the first.
    EXPECT_EQ (s.sequence, s.events[7].sequence);
    for (size_t i = 0; i < 8; ++i)
    {
        const auto& e = s.events[i];
        SCOPED_TRACE (i);
        EXPECT_EQ (e.kind, expected[i].kind);
        EXPECT_EQ (e.operation, expected[i].operation);
        EXPECT_EQ (e.resetReason, expected[i].resetReason);
        EXPECT_EQ (e.frameCount, expected[i].frames);
        EXPECT_EQ (e.a, expected[i].a);
        EXPECT_EQ (e.operationSequence, expected[i].operationSequence);
        // The four IO events are expected to carry client 1, while the start, stop and resets
        // carry client 7, the one that was added and started.
        EXPECT_EQ (e.clientID, i >= 2 && i <= 5 ? 1u : 7u);
        if (i > 0)
        {
            EXPECT_EQ (e.sequence, s.events[i - 1].sequence + 1);
        }
    }
    // Traced operations carry the first sample's bits; a write's before it is stored.
    const float first = rampSample (512, 0);
    uint32_t firstBits;
    std::memcpy (&firstBits, &first, 4);
    EXPECT_EQ (s.events[4].firstSampleBits, firstBits);
    EXPECT_EQ (s.events[5].firstSampleBits, firstBits);
    EXPECT_EQ (s.events[2].hostTime, 1000u);
    // Each reset begins a new generation, so the stop's reset has an epoch exactly one above the
    // start's.
    EXPECT_EQ (s.events[1].epoch + 1, s.events[7].epoch);
    // Slots past the eighth event were never used and read with sequence 0.
    for (size_t i = 8; i < 64; ++i)
        EXPECT_EQ (s.events[i].sequence, 0u);
}

TEST_F (LoopbackTest, DiagnosticsClearEmptiesTheLogAndCountersOnlyWhenAllowed)
{
    ASSERT_EQ (h.startIO (1), 0);
    auto out = ramp (0, 512);
    ASSERT_EQ (h.writeOutput (ServerHarness::cycleAt (0, 1, 512, 1), out.data(), 512), 0);
    // The clear is refused with kIllegal while IO runs, even with the accepted value 1.
    EXPECT_EQ (h.clearDiagnostics (1), kIllegal); // IO runs
    ASSERT_EQ (h.stopIO (1), 0);

    const auto before = decodeSnapshot (h.diagnostics());
    ASSERT_GT (before.count, 0u);
    ASSERT_GT (before.ioOperations, 0u);

    // Only the value 1 clears; 0 and 2 are refused.
    EXPECT_EQ (h.clearDiagnostics (2), kIllegal);
    EXPECT_EQ (h.clearDiagnostics (0), kIllegal);
    const auto where = address (fourCC ("zkdc"));
    CFStringRef text = CFSTR ("1");
    EXPECT_EQ (h.set (kDevice, where, text), kIllegal);
    // The clear takes a CFNumber. A null reference is a bad object. A string, a fractional value,
    // and 2^32 + 1 (whose low 32 bits equal 1) are all illegal. A bare 4-byte integer fails on
    // size.
    CFNumberRef nothing = nullptr;
    EXPECT_EQ (h.set (kDevice, where, nothing), kBadObject);
    const Float64 oneAndAHalf = 1.5;
    CFNumberRef fractional = CFNumberCreate (nullptr, kCFNumberFloat64Type, &oneAndAHalf);
    EXPECT_EQ (h.set (kDevice, where, fractional), kIllegal);
    CFRelease (fractional);
    const SInt64 wraps = (SInt64 (1) << 32) + 1;
    CFNumberRef wide = CFNumberCreate (nullptr, kCFNumberSInt64Type, &wraps);
    EXPECT_EQ (h.set (kDevice, where, wide), kIllegal);
    CFRelease (wide);
    EXPECT_EQ (h.set (kDevice, where, UInt32 (1)), kBadSize);
    // None of the refused attempts touched the log.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).count, before.count);

    ASSERT_EQ (h.clearDiagnostics (1), 0);
    const auto after = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (after.count, 0u);
    EXPECT_EQ (after.ioOperations, 0u);
    EXPECT_EQ (after.zeroTimestampQueries, 0u);
    for (auto c : after.counters)
        EXPECT_EQ (c, 0u);
    for (auto r : after.resetsByReason)
        EXPECT_EQ (r, 0u);
    // Clearing empties the counters and the log but keeps the epoch and the event sequence. The
    // next event therefore continues the numbering, as the start below shows.
    EXPECT_EQ (after.epoch, before.epoch);
    EXPECT_EQ (after.sequence, before.sequence);

    ASSERT_EQ (h.startIO (1), 0);
    const auto next = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (next.events[0].sequence, before.sequence + 1);
}

} // namespace
} // namespace audio_quorvelin::driver_test
