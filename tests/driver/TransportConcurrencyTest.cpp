// The loopback ring and the driver with an IO thread and a property thread at
// once. Also run under ThreadSanitizer.
#include "DriverTestSupport.h"

#include "ZykContract.h"
#include "ZykTransport.h"
#include "common/Dispatch.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace audio_quorvelin::driver_test
{
namespace
{

using audio_quorvelin::test::RealtimeGuard;

TEST (TransportConcurrencyTest, ReaderTrailingAWriterGetsEveryFrameExactlyWhileDiagnosticsAreRead)
{
    // The state is shared by raw pointer with all three threads. Every thread is joined before
    // this scope ends, so the state outlives them.
    auto state = std::make_unique<ZykTransportState>();
    ZykTransport_Initialize (state.get());

    // The writer is held to at most 101 blocks ahead of the reader: 101 × 256 = 25856 frames. That
    // is well under the 65536-frame ring length used in TransportTest, so no block is overwritten
    // before it is read.
    constexpr UInt32 frames = 256;
    constexpr int blocks = 3000;
    std::atomic<int> published { 0 };
    std::atomic<int> consumed { 0 };
    std::atomic<bool> done { false };
    // This is a plain counter because only the reader thread adds to it, and the main thread reads
    // it only after joining that thread.
    uint64_t mismatches = 0;
    RealtimeGuard::Counts writerCounts, readerCounts;

    std::thread writer ([&] {
        std::vector<float> block (size_t (frames) * kChannels);
        // Everything this thread does until finish() is recorded by the guard. The test later
        // requires the returned counts to be clean.
        RealtimeGuard::Scope guard ("transport writer");
        for (int b = 0; b < blocks; ++b)
        {
            // Stay well inside the ring ahead of the reader.
            while (b - consumed.load (std::memory_order_acquire) > 100)
                std::this_thread::yield();
            // Each block's ramp is keyed to its own sample time, b × 256. The reader can then
            // check every frame with countRampMismatches at the same start.
            fillRamp (int64_t (b) * frames, block.data(), frames);
            ZykTransport_Write (state.get(), int64_t (b) * frames, block.data(), frames);
            // The release store publishes the block the writer just filled. The reader's acquire
            // load of this counter at the wait below pairs with it.
            published.store (b + 1, std::memory_order_release);
        }
        writerCounts = guard.finish();
    });

    std::thread reader ([&] {
        std::vector<float> block (size_t (frames) * kChannels);
        RealtimeGuard::Scope guard ("transport reader");
        for (int b = 0; b < blocks; ++b)
        {
            // The reader waits until block b is published, so it never reads ahead of the writer
            // and no read should underrun.
            while (published.load (std::memory_order_acquire) <= b)
                std::this_thread::yield();
            ZykTransport_Read (state.get(), int64_t (b) * frames, block.data(), frames);
            mismatches += countRampMismatches (int64_t (b) * frames, block.data(), frames);
            // Releasing consumed lets the writer's wait loop move forward by one block.
            consumed.store (b + 1, std::memory_order_release);
        }
        readerCounts = guard.finish();
    });

    std::thread properties ([&] {
        std::vector<uint8_t> snapshot (ZYK_TRANSPORT_SNAPSHOT_BYTES);
        ZykTransportStats stats;
        // This thread runs diagnostics, stats, start notes and traces against the same state for
        // as long as the data threads run. The ring contents must come through unchanged despite
        // it.
        while (! done.load())
        {
            ZykTransport_GetDiagnosticSnapshot (state.get(), snapshot.data());
            ZykTransport_GetStats (&stats, state.get());
            ZykTransport_NoteStart (state.get());
            ZykTransport_TraceIOOperation (state.get(), 10, 0, 1, nullptr, 0.0f);
            std::this_thread::yield();
        }
    });

    writer.join();
    reader.join();
    // done is set only after both data threads have finished, so the property thread overlaps the
    // whole transfer.
    done.store (true);
    properties.join();

    EXPECT_EQ (mismatches, 0u);
    EXPECT_TRUE (writerCounts.clean()) << writerCounts.describe();
    EXPECT_TRUE (readerCounts.clean()) << readerCounts.describe();
    ZykTransportStats stats;
    ZykTransport_GetStats (&stats, state.get());
    EXPECT_EQ (stats.underruns, 0u);
    // 3000 blocks × 256 frames = 768000 frames. Every write must have been stored.
    EXPECT_EQ (stats.framesWritten, uint64_t (blocks) * frames);
}

// The writer rewrites the same 128 frames at sample time 0, with every channel of every frame set
// to the generation number. If a frame is read with channels that disagree, the read saw parts of
// two different writes.
TEST (TransportConcurrencyTest, FramesRewrittenDuringAReadAreNeverTorn)
{
    auto state = std::make_unique<ZykTransportState>();
    ZykTransport_Initialize (state.get());

    constexpr UInt32 frames = 128;
    std::atomic<bool> done { false };
    uint64_t torn = 0, valid = 0;

    std::thread writer ([&] {
        std::vector<float> block (size_t (frames) * kChannels);
        // Generations start at 1, so a stored frame never reads as 0.0f, the value a silent read
        // produces.
        for (int generation = 1; generation <= 4000; ++generation)
        {
            std::fill (block.begin(), block.end(), float (generation));
            ZykTransport_Write (state.get(), 0, block.data(), frames);
        }
        done.store (true);
    });

    std::thread reader ([&] {
        std::vector<float> block (size_t (frames) * kChannels);
        while (! done.load())
        {
            ZykTransport_Read (state.get(), 0, block.data(), frames);
            for (UInt32 k = 0; k < frames; ++k)
            {
                // Frames are interleaved, so frame k's channels start at k × kChannels.
                const float* f = &block[k * kChannels];
                bool same = true;
                for (UInt32 c = 1; c < kChannels; ++c)
                    same = same && f[c] == f[0];
                torn += same ? 0 : 1;
                valid += same && f[0] != 0.0f ? 1 : 0;
            }
        }
    });

    writer.join();
    reader.join();
    EXPECT_EQ (torn, 0u);
    (void) valid;
}

class DriverConcurrencyTest : public DriverTest
{};

TEST_F (DriverConcurrencyTest, LoopbackStaysExactWhilePropertiesAreReadOnAnotherThread)
{
    // Client 1 is added and IO is running before the property thread starts. That is why
    // DeviceIsRunning must read 1 on every pass.
    ASSERT_EQ (h.addClient (1), 0);
    ASSERT_EQ (h.startIO (1), 0);

    std::atomic<bool> done { false };
    std::atomic<uint64_t> propertyErrors { 0 };
    std::thread properties ([&] {
        while (! done.load())
        {
            // 8448 = the 256-byte header + 64 records × 128 bytes, the
            // ZYK_TRANSPORT_SNAPSHOT_BYTES checked in TransportSnapshotLayout.
            if (h.diagnostics().size() != 8448)
                ++propertyErrors;
            UInt32 running = 0;
            if (h.get (kDevice, address (kAudioDevicePropertyDeviceIsRunning), running) != 0 || running != 1)
                ++propertyErrors;
            Float64 sampleTime;
            UInt64 hostTime, seed;
            if (h.zeroTimeStamp (sampleTime, hostTime, seed) != 0)
                ++propertyErrors;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    ServerHarness::IORun run;
    run.cycles = 150;
    run.produce = fillRamp;
    run.check = countRampMismatches;
    // runIOCycles drives 150 cycles, producing ramps with fillRamp and checking them with
    // countRampMismatches, while the property thread polls every 200 µs.
    const auto result = h.runIOCycles (run);
    done.store (true);
    properties.join();

    EXPECT_EQ (result.firstError, 0);
    EXPECT_EQ (result.cyclesRun, 150u);
    EXPECT_EQ (result.badSamples, 0u);
    EXPECT_TRUE (result.realtimeClean) << result.realtimeReport;
    EXPECT_EQ (propertyErrors.load(), 0u);
    ASSERT_EQ (h.stopIO (1), 0);
    // The underrun counter is read after stopIO, so it covers the whole run.
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).counters[underruns], 0u);
}

TEST_F (DriverConcurrencyTest, RacingRateRequestsLeaveExactlyOnePending)
{
    constexpr int threads = 4;
    const Float64 rates[threads] = { 44100.0, 88200.0, 96000.0, 96000.0 };
    std::atomic<int> start { 0 };
    OSStatus results[threads] {};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back ([&, i] {
            ++start;
            while (start.load() < threads) {}
            results[i] = h.set (kDevice, address (kAudioDevicePropertyNominalSampleRate), rates[i]);
        });
    for (auto& w : workers)
        w.join();

    // Only one configuration change is left posted, however many of the racing calls asked for
    // one.
    EXPECT_EQ (zq_dispatch_pending_count(), 1u);
    h.drainPostedTasks();
    const auto requests = h.takeConfigurationRequests();
    ASSERT_EQ (requests.size(), 1u);
    // The low 32 bits of the single request index kZykSupportedSampleRates. Every thread that
    // asked for that rate must have returned 0 and every other thread kIllegal. For example, if
    // 96000 wins, threads 2 and 3 get 0 and threads 0 and 1 get kIllegal.
    const auto index = int (requests[0] & 0xFFFFFFFF);
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ (results[i], rates[i] == kZykSupportedSampleRates[index] ? 0 : kIllegal) << i;
}

} // namespace
} // namespace audio_quorvelin::driver_test
