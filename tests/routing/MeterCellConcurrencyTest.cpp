#include "routing/MeterReading.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace audio_quorvelin
{

// The writer always publishes a pair whose rms is half its peak; a reader that ever
// saw a peak from one publication and an rms from another would break that.
TEST (MeterCellConcurrency, AReaderNeverSeesATornPair)
{
    MeterCell cell;
    std::atomic<bool> stop { false };

    std::thread writer ([&] {
        test::RealtimeGuard::Scope scope ("meter writer");
        float value = 0.0f;
        while (! stop.load (std::memory_order_relaxed))
        {
            value = value > 1000.0f ? 0.0f : value + 1.0f;
            cell.publish (value, value * 0.5f);
        }
    });

    std::uint64_t lastCount = 0, torn = 0, complete = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    while (std::chrono::steady_clock::now() < until)
    {
        const auto reading = cell.read (true);
        if (reading.rms != reading.peak * 0.5f)
            ++torn;
        if (reading.updateCount != 0)
        {
            ++complete;
            EXPECT_GE (reading.updateCount, lastCount); // counts never go backwards
            lastCount = reading.updateCount;
        }
    }

    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0u);
    EXPECT_GT (complete, 0u);
}

} // namespace audio_quorvelin
