// The loopback ring on a state of the test's own.
#include "DriverTestSupport.h"

#include "ZykTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace audio_quorvelin::driver_test
{
namespace
{

class TransportTest : public ::testing::Test
{
protected:
    // Each test gets a fresh heap state. The member initializer below runs before SetUp, so
    // Initialize always receives a live pointer.
    void SetUp() override { ZykTransport_Initialize (state.get()); }

    std::vector<float> ramp (int64_t t, UInt32 frames)
    {
        // The buffer holds frames × kChannels interleaved floats. It is filled for sample time t,
        // so countRampMismatches with the same t verifies it.
        std::vector<float> data (size_t (frames) * kChannels);
        fillRamp (t, data.data(), frames);
        return data;
    }

    DecodedSnapshot snapshot()
    {
        // The buffer is prefilled with 0xAB so that any byte the snapshot leaves unwritten stands
        // out. EmptySnapshotHasItsHeaderAndNoRecords relies on this to prove zeros were written.
        std::vector<uint8_t> bytes (ZYK_TRANSPORT_SNAPSHOT_BYTES, 0xAB);
        ZykTransport_GetDiagnosticSnapshot (state.get(), bytes.data());
        return decodeSnapshot (bytes);
    }

    ZykTransportStats stats()
    {
        ZykTransportStats s;
        ZykTransport_GetStats (&s, state.get());
        return s;
    }

    std::unique_ptr<ZykTransportState> state = std::make_unique<ZykTransportState>();
};

TEST_F (TransportTest, WrittenFramesReadBackExactlyAndOnlyAtTheirOwnSampleTime)
{
    const auto written = ramp (0, 512);
    // Write answers the number of frames it stored, here all 512.
    EXPECT_EQ (ZykTransport_Write (state.get(), 0, written.data(), 512), 512u);

    std::vector<float> read (written.size(), 1.0f);
    EXPECT_EQ (ZykTransport_Read (state.get(), 0, read.data(), 512), 512u);
    EXPECT_EQ (countRampMismatches (0, read.data(), 512), 0u);
    EXPECT_EQ (stats().underruns, 0u);

    // The same slots, one ring length later: another sample time, so silence.
    EXPECT_EQ (ZykTransport_Read (state.get(), 65536, read.data(), 512), 512u);
    EXPECT_TRUE (allZero (read.data(), read.size()));
    const auto s = snapshot();
    EXPECT_EQ (s.counters[underruns], 1u);
    // The underrun record's b matches the write head, which is 512 after writing frames 0–511.
    // difference is a − b = 65536 − 512 = 65024.
    const auto& underrun = s.events[size_t (s.count - 1)];
    EXPECT_EQ (underrun.kind, uint32_t (kZykEventUnderrun));
    EXPECT_EQ (underrun.a, 65536);
    EXPECT_EQ (underrun.b, 512);
    EXPECT_EQ (underrun.difference, 65536 - 512);
}

TEST_F (TransportTest, NeverWrittenOrResetFramesAreSilentUnderruns)
{
    // The buffer is prefilled with 1.0f so that allZero proves the read wrote silence rather than
    // leaving memory untouched.
    std::vector<float> read (size_t (256) * kChannels, 1.0f);
    ZykTransport_Read (state.get(), 1000, read.data(), 256);
    EXPECT_TRUE (allZero (read.data(), read.size()));
    auto s = snapshot();
    ASSERT_EQ (s.count, 1u);
    EXPECT_EQ (s.events[0].kind, uint32_t (kZykEventUnderrun));
    EXPECT_EQ (s.events[0].a, 1000);
    // Nothing has been written yet, so b is the unset sentinel and difference is 0 rather than a −
    // sentinel.
    EXPECT_EQ (s.events[0].b, ZYK_TRANSPORT_UNSET_SAMPLE_TIME);
    EXPECT_EQ (s.events[0].difference, 0);

    const auto written = ramp (2048, 256);
    ZykTransport_Write (state.get(), 2048, written.data(), 256);
    // The reset drops the frames just written at 2048, so reading them back underruns. The reset
    // is counted under kZykResetPlain.
    ZykTransport_Reset (state.get());
    std::fill (read.begin(), read.end(), 1.0f);
    ZykTransport_Read (state.get(), 2048, read.data(), 256);
    EXPECT_TRUE (allZero (read.data(), read.size()));
    s = snapshot();
    // Counters survive the reset, so the first underrun plus this one make 2.
    EXPECT_EQ (s.counters[underruns], 2u);
    EXPECT_EQ (s.events[s.count - 1].a, 2048);
    EXPECT_EQ (s.resetsByReason[kZykResetPlain], 1u);
}

TEST_F (TransportTest, PartlyMissingReadKeepsTheFramesThatArePresent)
{
    const auto written = ramp (0, 100);
    ZykTransport_Write (state.get(), 0, written.data(), 100);
    std::vector<float> read (size_t (200) * kChannels, 1.0f);
    // Only frames 0–99 exist, so a 200-frame read copies those and silences 100–199.
    ZykTransport_Read (state.get(), 0, read.data(), 200);
    EXPECT_EQ (countRampMismatches (0, read.data(), 100), 0u);
    EXPECT_TRUE (allZero (read.data() + 100 * kChannels, 100 * kChannels));
    const auto s = snapshot();
    EXPECT_EQ (s.events[0].a, 100); // the first missing frame
    // b is the write head, 100, the same as the first missing frame here.
    EXPECT_EQ (s.events[0].b, 100);
}

TEST_F (TransportTest, WriteDiscontinuitiesAreCountedAsJumps)
{
    // Writes at 0, 1024 and 256, each 512 frames long. After the first, the head is 512, so 1024
    // skips 512 frames: a forward jump with a = 1024, b = 512, difference 512. That raises the
    // head to 1536, so 256 is a backward jump with difference 256 − 1536 = −1280.
    const auto block = ramp (0, 512);
    ZykTransport_Write (state.get(), 0, block.data(), 512);
    ZykTransport_Write (state.get(), 1024, block.data(), 512);
    ZykTransport_Write (state.get(), 256, block.data(), 512);

    const auto s = snapshot();
    EXPECT_EQ (s.counters[discontinuities], 2u);
    EXPECT_EQ (s.counters[forwardJumps], 1u);
    EXPECT_EQ (s.counters[backwardJumps], 1u);
    ASSERT_EQ (s.count, 2u);
    EXPECT_EQ (s.events[0].kind, uint32_t (kZykEventForwardJump));
    EXPECT_EQ (s.events[0].a, 1024);
    EXPECT_EQ (s.events[0].b, 512);
    EXPECT_EQ (s.events[0].difference, 512);
    EXPECT_EQ (s.events[0].frameCount, 512u);
    EXPECT_EQ (s.events[1].kind, uint32_t (kZykEventBackwardJump));
    EXPECT_EQ (s.events[1].difference, 256 - 1536);
    // The write head only rises.
    EXPECT_EQ (s.writeHead, 1536);
}

TEST_F (TransportTest, ShorterRewriteOfFreshFramesStoresNothing)
{
    const auto longWrite = ramp (0, 512);
    ZykTransport_Write (state.get(), 0, longWrite.data(), 512);

    std::vector<float> other (size_t (256) * kChannels, 0.75f);
    // A shorter write over 512 frames that have not been read past stores nothing and answers 0.
    // framesWritten stays at 512 and the ramp still reads back intact.
    EXPECT_EQ (ZykTransport_Write (state.get(), 0, other.data(), 256), 0u);
    EXPECT_EQ (stats().framesWritten, 512u);

    std::vector<float> read (longWrite.size());
    ZykTransport_Read (state.get(), 0, read.data(), 512);
    EXPECT_EQ (countRampMismatches (0, read.data(), 512), 0u);

    // An equal-length rewrite replaces them.
    EXPECT_EQ (ZykTransport_Write (state.get(), 0, std::vector<float> (longWrite.size(), 0.25f).data(), 512), 512u);
}

TEST_F (TransportTest, RepeatedReadOfOneStartMovesNothing)
{
    const auto block = ramp (0, 1024);
    ZykTransport_Write (state.get(), 0, block.data(), 1024);
    std::vector<float> read (size_t (512) * kChannels);
    // The first read moves the read head to 512. A second read from the same start is not a
    // discontinuity and does not move the head.
    ZykTransport_Read (state.get(), 0, read.data(), 512);
    ZykTransport_Read (state.get(), 0, read.data(), 256);
    auto s = snapshot();
    EXPECT_EQ (s.readHead, 512);
    EXPECT_EQ (s.counters[discontinuities], 0u);

    ZykTransport_Read (state.get(), 512, read.data(), 512);
    // After the read at 512 the head is 1024, so 2048 is one forward jump, and the head becomes
    // 2048 + 512 = 2560.
    ZykTransport_Read (state.get(), 2048, read.data(), 512);
    s = snapshot();
    EXPECT_EQ (s.counters[discontinuities], 1u);
    EXPECT_EQ (s.counters[forwardJumps], 1u);
    EXPECT_EQ (s.readHead, 2560);
}

TEST_F (TransportTest, WritesFarAheadOfTheReaderAreStoredAndCountedAsOverruns)
{
    std::vector<float> read (size_t (512) * kChannels);
    // The write limit is the read head plus one ring length: 512 + 65536 = 66048.
    ZykTransport_Read (state.get(), 0, read.data(), 512); // read head 512

    // Ending exactly one ring past the read head still fits.
    const auto fits = ramp (65536, 512);
    EXPECT_EQ (ZykTransport_Write (state.get(), 65536, fits.data(), 512), 512u);
    EXPECT_EQ (snapshot().counters[overruns], 0u);

    const auto beyond = ramp (65537, 512);
    // This write ends at 65537 + 512 = 66049, one frame past the limit. It is counted as an
    // overrun with a = 66049, b = 66048, difference 1, yet its 512 frames are still stored.
    EXPECT_EQ (ZykTransport_Write (state.get(), 65537, beyond.data(), 512), 512u);
    const auto s = snapshot();
    EXPECT_EQ (s.counters[overruns], 1u);
    const auto& overrun = s.events[s.count - 1];
    EXPECT_EQ (overrun.kind, uint32_t (kZykEventOverrun));
    EXPECT_EQ (overrun.a, 66049);
    EXPECT_EQ (overrun.b, 512 + 65536);
    EXPECT_EQ (overrun.difference, 1);
    EXPECT_EQ (overrun.frameCount, 512u);
}

TEST_F (TransportTest, InvalidArgumentsDoNothing)
{
    const auto block = ramp (0, 16);
    std::vector<float> read (block.size());
    // Each call has one bad argument. Negative start times, a null buffer, zero frames, a null
    // state and starts whose end would pass INT64_MAX all answer 0 and record nothing.
    EXPECT_EQ (ZykTransport_Write (state.get(), -1, block.data(), 16), 0u);
    EXPECT_EQ (ZykTransport_Write (state.get(), 0, nullptr, 16), 0u);
    EXPECT_EQ (ZykTransport_Write (state.get(), 0, block.data(), 0), 0u);
    EXPECT_EQ (ZykTransport_Write (state.get(), INT64_MAX - 8, block.data(), 16), 0u);
    EXPECT_EQ (ZykTransport_Write (nullptr, 0, block.data(), 16), 0u);
    EXPECT_EQ (ZykTransport_Read (state.get(), -5, read.data(), 16), 0u);
    EXPECT_EQ (ZykTransport_Read (state.get(), INT64_MAX - 8, read.data(), 16), 0u);
    EXPECT_EQ (ZykTransport_Read (nullptr, 0, read.data(), 16), 0u);
    // Reset reasons 0 and 8 are refused with 0 and count no reset, while reasons 3, 4 and 7 are
    // accepted elsewhere in this file. Trace kind 5 leaves no record.
    EXPECT_EQ (ZykTransport_ResetWithReason (state.get(), 0, nullptr), 0);
    EXPECT_EQ (ZykTransport_ResetWithReason (state.get(), 8, nullptr), 0);
    ZykTransport_TraceIOOperation (state.get(), 5, 0, 16, nullptr, 1.0f);

    const auto s = snapshot();
    EXPECT_EQ (s.count, 0u);
    EXPECT_EQ (s.counters[framesWritten] + s.counters[framesRead] + s.counters[resets], 0u);

    ZykTransportStats zero;
    // With a null state, GetStats must still fill the output: zero starts uninitialized, and its
    // sums have to read 0.
    ZykTransport_GetStats (&zero, nullptr);
    EXPECT_EQ (zero.framesWritten + zero.resets, 0u);
}

TEST_F (TransportTest, EmptySnapshotHasItsHeaderAndNoRecords)
{
    std::vector<uint8_t> bytes (ZYK_TRANSPORT_SNAPSHOT_BYTES, 0xAB);
    ZykTransport_GetDiagnosticSnapshot (state.get(), bytes.data());
    // A fresh state reports version 1, capacity 64, no events, epoch 1 and both heads unset. Bytes
    // 12–31 (reserved, dropped and sequence) and everything from 56 on (clients, counters,
    // records) must be zero despite the 0xAB prefill.
    const auto s = decodeSnapshot (bytes);
    EXPECT_EQ (s.version, 1u);
    EXPECT_EQ (s.capacity, 64u);
    EXPECT_EQ (s.count, 0u);
    EXPECT_EQ (s.epoch, 1u);
    EXPECT_EQ (s.readHead, ZYK_TRANSPORT_UNSET_SAMPLE_TIME);
    EXPECT_EQ (s.writeHead, ZYK_TRANSPORT_UNSET_SAMPLE_TIME);
    for (size_t i = 12; i < 32; ++i)
        ASSERT_EQ (bytes[i], 0) << "byte " << i;
    for (size_t i = 56; i < bytes.size(); ++i)
        ASSERT_EQ (bytes[i], 0) << "byte " << i;
}

// Diagnostics tools read the snapshot by these offsets: they are a file format.
TEST (TransportSnapshotLayout, FieldsKeepTheirByteOffsets)
{
    // The header is 256 bytes and is followed by 64 event records of 128 bytes each, 8448 bytes in
    // all.
    const std::pair<int, int> offsets[] = {
        { kZykSnapshotVersion, 0 },
        { kZykSnapshotEventCapacity, 4 },
        { kZykSnapshotEventCount, 8 },
        { kZykSnapshotReserved, 12 },
        { kZykSnapshotDroppedEvents, 16 },
        { kZykSnapshotEventSequence, 24 },
        { kZykSnapshotEpoch, 32 },
        { kZykSnapshotReadHead, 40 },
        { kZykSnapshotWriteHead, 48 },
        { kZykSnapshotRunningClients, 56 },
        { kZykSnapshotDeviceClients, 64 },
        { kZykSnapshotTimestampSeed, 72 },
        { kZykSnapshotZeroTimestampQueries, 80 },
        { kZykSnapshotIOOperations, 88 },
        { kZykSnapshotHostTicksPerFrame, 96 },
        { kZykSnapshotCounters, 104 },
        { kZykSnapshotResetsByReason, 192 },
        { ZYK_TRANSPORT_SNAPSHOT_HEADER_BYTES, 256 },
        { ZYK_TRANSPORT_SNAPSHOT_BYTES, 256 + 64 * 128 },
    };
    for (const auto& [offset, expected] : offsets)
        EXPECT_EQ (offset, expected);
}

TEST_F (TransportTest, ResetsStartGenerationsAndSkipEpochZero)
{
    const ZykTransportContext context { 7, 123456, fourCC ("read"), 42 };
    // The answer is the reset event's sequence number, 1, as the first event logged. The context's
    // four fields are copied into that record.
    EXPECT_EQ (ZykTransport_ResetWithReason (state.get(), kZykResetConfigurationChange, &context), 1);
    auto s = snapshot();
    // The first reset raises the epoch from 1 to 2. kZykResetConfigurationChange is counted in
    // slot 4.
    EXPECT_EQ (s.epoch, 2u);
    EXPECT_EQ (s.resetsByReason[4], 1u);
    const auto& reset = s.events[0];
    EXPECT_EQ (reset.kind, uint32_t (kZykEventReset));
    EXPECT_EQ (reset.resetReason, 4u);
    EXPECT_EQ (reset.epoch, 2u);
    EXPECT_EQ (reset.a, ZYK_TRANSPORT_UNSET_SAMPLE_TIME);
    EXPECT_EQ (reset.b, ZYK_TRANSPORT_UNSET_SAMPLE_TIME);
    EXPECT_EQ (reset.difference, 0);
    EXPECT_EQ (reset.operationSequence, 7u);
    EXPECT_EQ (reset.hostTime, 123456u);
    EXPECT_EQ (reset.operation, fourCC ("read"));
    EXPECT_EQ (reset.clientID, 42u);
    EXPECT_EQ (reset.resets, 1u);

    // With the epoch forced to UINT64_MAX, the next reset wraps past 0 straight to 1.
    state->epoch.store (UINT64_MAX);
    ZykTransport_ResetWithReason (state.get(), 7, nullptr);
    EXPECT_EQ (snapshot().epoch, 1u);
    EXPECT_EQ (snapshot().resetsByReason[7], 1u);
}

TEST_F (TransportTest, LogKeepsTheFirst64EventsThenCountsDrops)
{
    // 70 start notes: the log keeps sequences 1–64, counts 6 drops, and the sequence counter
    // reaches 70.
    for (int i = 0; i < 70; ++i)
        ZykTransport_NoteStart (state.get());
    auto s = snapshot();
    EXPECT_EQ (s.count, 64u);
    EXPECT_EQ (s.dropped, 6u);
    EXPECT_EQ (s.sequence, 70u);
    EXPECT_EQ (s.events[63].sequence, 64u);
    EXPECT_EQ (s.counters[starts], 70u);
    // A reset into a full log answers the sequence number before its own.
    EXPECT_EQ (ZykTransport_ResetWithReason (state.get(), 3, nullptr), 70);

    // Clearing empties the log and zeroes counters and drops, but keeps the epoch and the sequence
    // counter.
    ZykTransport_ClearDiagnostics (state.get());
    s = snapshot();
    EXPECT_EQ (s.count, 0u);
    EXPECT_EQ (s.dropped, 0u);
    EXPECT_EQ (s.counters[starts], 0u);
    EXPECT_EQ (s.counters[resets], 0u);
    EXPECT_EQ (s.epoch, 2u); // generation kept

    ZykTransport_NoteStop (state.get());
    s = snapshot();
    EXPECT_EQ (s.count, 1u);
    EXPECT_EQ (s.events[0].kind, uint32_t (kZykEventStop));
    // 71 went to the unlogged reset, so the stop is 72.
    EXPECT_EQ (s.events[0].sequence, 72u); // sequence numbers continue
}

TEST_F (TransportTest, OnlyTheFirst24OperationsAreTraced)
{
    // 30 traces alternate kinds 10 and 11. Only the first 24 are recorded, and for i = 3 both a
    // and b are 3 × 512 = 1536.
    for (int i = 0; i < 30; ++i)
        ZykTransport_TraceIOOperation (state.get(), i % 2 == 0 ? 10 : 11, i * 512, 512, nullptr, 0.5f);
    auto s = snapshot();
    EXPECT_EQ (s.count, 24u);
    EXPECT_EQ (s.events[0].kind, 10u);
    EXPECT_EQ (s.events[1].kind, 11u);
    EXPECT_EQ (s.events[3].a, 3 * 512);
    EXPECT_EQ (s.events[3].b, 3 * 512);
    EXPECT_EQ (s.events[3].frameCount, 512u);
    // This is the bit pattern of the 0.5f passed as the first sample.
    EXPECT_EQ (s.events[3].firstSampleBits, 0x3F000000u);

    // Clearing also restores the trace quota, so one more trace is logged.
    ZykTransport_ClearDiagnostics (state.get());
    ZykTransport_TraceIOOperation (state.get(), 10, 0, 512, nullptr, 0.0f);
    EXPECT_EQ (snapshot().count, 1u);
}

TEST_F (TransportTest, CycleResyncSaturatesItsValues)
{
    // Arguments (6, 1) give a = 1, b = 6 and difference a − b = −5.
    ZykTransport_NoteCycleResync (state.get(), 6, 1, nullptr);
    ZykTransport_NoteCycleResync (state.get(), UINT64_MAX, 1, nullptr);
    const auto s = snapshot();
    EXPECT_EQ (s.counters[cycleResyncs], 2u);
    EXPECT_EQ (s.events[0].kind, uint32_t (kZykEventCycleResync));
    EXPECT_EQ (s.events[0].a, 1);
    EXPECT_EQ (s.events[0].b, 6);
    EXPECT_EQ (s.events[0].difference, -5);
    // UINT64_MAX saturates to INT64_MAX in b. The difference 1 − INT64_MAX then fits without
    // overflow.
    EXPECT_EQ (s.events[1].b, INT64_MAX);
    EXPECT_EQ (s.events[1].difference, 1 - INT64_MAX);
}

} // namespace
} // namespace audio_quorvelin::driver_test
