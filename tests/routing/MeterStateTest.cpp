/*
 * Tests the metering pieces from arithmetic up: peak and RMS from measureBlockLevel and both of
 * its kernels, counted publications in a MeterCell, routed meters built from a routing snapshot
 * with one cell per Audio Link and per hosted input channel, and physical-channel meters whose
 * validity follows a selection. meterContents builds snapshots with a chosen link count and bus
 * shape, so each constructor check can be triggered on its own.
 */
#include "routing/LevelMeterState.h"
#include "routing/RoutedActivityMeterState.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace audio_quorvelin
{
namespace
{
// withSlot false leaves hostedProcessorSlotUuid unset, for the no-slot cases.
RoutingSnapshot::Contents meterContents (int links, std::vector<int> busCounts, bool withSlot = true)
{
    RoutingSnapshot::Contents c;
    c.graphGeneration = 3;
    c.streamGeneration = 5;
    c.hostedGeneration = 7;
    c.maximumBlockSize = 64;
    c.requiredLogicalChannelCount = links;
    for (int i = 0; i < links; ++i)
        c.logicalChannelUuids.push_back (juce::Uuid());
    // The clamp keeps a negative link count from becoming a huge size_t length.
    c.logicalClearMask.assign ((size_t) std::max (0, links), 1);
    if (withSlot)
        c.hostedProcessorSlotUuid = juce::Uuid();
    c.requiredHostedInputBusChannelCounts = std::move (busCounts);
    return c;
}
} // namespace

TEST (MeterLevel, PeakIsTheLargestMagnitudeAndRmsIsTheRootOfTheMeanSquare)
{
    // 37 samples so the vector body and the scalar tail both run.
    std::vector<float> samples (37, 0.0f);
    // Peak is 4 from |-4|; the sum of squares is 9 + 16 = 25 over 37 samples.
    samples[0] = 3.0f;
    samples[36] = -4.0f;
    const auto level = measureBlockLevel (samples.data(), (int) samples.size());
    EXPECT_FLOAT_EQ (level.peak, 4.0f);
    EXPECT_FLOAT_EQ (level.rms, (float) std::sqrt (25.0 / 37.0)); // not sqrt (sum) / N

    // For a constant signal the RMS equals its magnitude, and the negative sign must not leak into
    // either value.
    const float constant[] = { -0.5f, -0.5f, -0.5f, -0.5f, -0.5f };
    const auto flat = measureBlockLevel (constant, 5);
    EXPECT_FLOAT_EQ (flat.peak, 0.5f);
    EXPECT_FLOAT_EQ (flat.rms, 0.5f);

    // A null pointer or zero length gives a zero level.
    EXPECT_EQ (measureBlockLevel (nullptr, 8).rms, 0.0f);
    EXPECT_EQ (measureBlockLevel (constant, 0).peak, 0.0f);
}

TEST (MeterLevel, BothCodePathsAgreeWithADoubleReferenceAtEveryLength)
{
    // A fixed seed keeps the samples the same on every run.
    juce::Random random (42);
    std::vector<float> samples (1031);
    for (auto& v : samples)
        v = random.nextFloat() * 2.0f - 1.0f;
    // The only magnitude above 1, so it sets the peak only for length 1031; length 513 stops
    // before index 517.
    samples[517] = -1.5f;

    // Lengths on both sides of 8 and 16 reach each kernel's vector body and tail.
    for (int length : { 1, 7, 8, 15, 16, 17, 64, 128, 513, 1031 })
    {
        SCOPED_TRACE (length);
        float peak = 0.0f;
        // The reference sums squares in double, so only the kernels' float rounding separates
        // them.
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
        {
            peak = std::max (peak, std::abs (samples[(size_t) i]));
            sum += (double) samples[(size_t) i] * samples[(size_t) i];
        }
        const auto rms = (float) std::sqrt (sum / length);

        for (auto kernel : { &meter_kernels::measureBaseline, &meter_kernels::measureAvx2 })
        {
            const auto level = kernel (samples.data(), length);
            // Peak must match exactly; RMS may differ by a few float units.
            EXPECT_EQ (level.peak, peak);
            EXPECT_FLOAT_EQ (level.rms, rms);
        }
    }

    if (! meter_kernels::hasAvx2Path())
        GTEST_LOG_ (INFO) << "this processor runs the baseline path only";
}

TEST (MeterCell, EveryPublicationIsCountedAndAReaderGivesUpWhileAWriterIsInside)
{
    MeterCell cell;
    cell.publish (0.5f, 0.25f);
    cell.publish (0.75f, 0.5f);
    EXPECT_EQ (cell.read (true), (MeterReading { 0.75f, 0.5f, 2, true }));

    // A writer that never leaves: both attempts fail and the reader gets zeros.
    cell.sequence.store (5);
    EXPECT_EQ (cell.read (true), (MeterReading { 0.0f, 0.0f, 0, true }));
}

TEST (RoutedActivityMeterState, ImpossibleShapesThrowTheirSentences)
{
    struct Case
    {
        const char* name;
        RoutingSnapshot::Contents contents;
        std::uint64_t runtimeGeneration;
        bool overflow;
        const char* message;
    };

    auto wrongUuids = meterContents (2, {});
    wrongUuids.logicalChannelUuids.pop_back();
    auto negativeLinks = meterContents (0, {});
    negativeLinks.requiredLogicalChannelCount = -1;

    const Case cases[] = {
        { "runtime generation 0", meterContents (1, {}), 0, false, "The routed meter identity shape is invalid." },
        { "negative Audio Link count", negativeLinks, 1, false, "The routed meter identity shape is invalid." },
        { "UUID list shorter", wrongUuids, 1, false, "The routed meter identity shape is invalid." },
        { "negative bus", meterContents (1, { 2, -1 }), 1, false, "A routed hosted meter capacity is negative." },
        { "too many cells", meterContents (0, { 2147483647, 1 }), 1, true,
            "The routed hosted meter capacity is too large." },
        { "no slot", meterContents (0, { 2 }, false), 1, false,
            "Hosted routed meters require an exact processor identity." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const RoutingSnapshot snapshot (c.contents);
        try
        {
            RoutedActivityMeterState state (snapshot, c.runtimeGeneration);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::overflow_error& e)
        {
            EXPECT_TRUE (c.overflow);
            EXPECT_STREQ (e.what(), c.message);
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_FALSE (c.overflow);
            EXPECT_STREQ (e.what(), c.message);
        }
    }

    // Buses without channels need no slot.
    const RoutingSnapshot emptyBuses (meterContents (1, { 0, 0 }, false));
    // Two buses of 0 channels make no cells, so the missing slot is accepted.
    EXPECT_NO_THROW (RoutedActivityMeterState (emptyBuses, 1));
}

TEST (RoutedActivityMeterState, CellsAreAddressedByLinkUuidAndByBusOffset)
{
    // Buses of 2, 0 and 3 channels start at cell offsets 0, 2 and 2, five cells in all.
    const RoutingSnapshot snapshot (meterContents (2, { 2, 0, 3 }));
    RoutedActivityMeterState meters (snapshot, 9);

    EXPECT_EQ (meters.getRuntimeGeneration(), 9u);
    EXPECT_EQ (meters.getHostedInputBusCount(), 3);
    EXPECT_EQ (meters.getHostedInputChannelCount (2), 3);
    // Bus indices outside 0 to 2 report 0 channels instead of failing.
    EXPECT_EQ (meters.getHostedInputChannelCount (3), 0);
    EXPECT_EQ (meters.getHostedInputChannelCount (-1), 0);

    const float loud[] = { 1.0f, -1.0f };
    const float quiet[] = { 0.25f, 0.25f };
    // Writes to the empty bus 1 and to link -1 are dropped without effect.
    ZQ_EXPECT_REALTIME_SAFE (meters.publishLogicalChannel (1, loud, 2); meters.publishHostedInput (2, 0, quiet, 2);
                             meters.publishHostedInput (0, 1, loud, 2); meters.publishHostedInput (1, 0, loud, 2);
                             meters.publishLogicalChannel (-1, loud, 2));

    // {1, -1} has peak 1 and a mean square of 1, so RMS 1.
    EXPECT_EQ (meters.readLogicalChannel (1), (MeterReading { 1.0f, 1.0f, 1, true }));
    // A link's cell is reachable by its snapshot UUID as well as by index.
    EXPECT_EQ (meters.readLogicalChannel (snapshot.getLogicalChannelUuids()[1]), meters.readLogicalChannel (1));
    EXPECT_EQ (meters.readLogicalChannel (0), (MeterReading { 0.0f, 0.0f, 0, true }));
    EXPECT_EQ (meters.readHostedInput (2, 0), (MeterReading { 0.25f, 0.25f, 1, true }));
    EXPECT_EQ (meters.readHostedInput (0, 1), (MeterReading { 1.0f, 1.0f, 1, true }));
    EXPECT_EQ (meters.readHostedInput (1, 0).valid, false); // the empty bus has no cell
    // Bus 2 channel 1 exists but was never published, so its count is 0.
    EXPECT_EQ (meters.readHostedInput (2, 1).updateCount, 0u);

    // Every out-of-range address gives a default reading.
    for (auto missing :
        { meters.readLogicalChannel (-1), meters.readLogicalChannel (2), meters.readLogicalChannel (juce::Uuid()),
            meters.readHostedInput (0, -1), meters.readHostedInput (-1, 0), meters.readHostedInput (3, 0) })
        EXPECT_EQ (missing, MeterReading {});

    meters.clearAll();
    // clearAll publishes zeros, so link 1's count rises from 1 to 2 and an unpublished cell's
    // count from 0 to 1.
    EXPECT_EQ (meters.readLogicalChannel (1), (MeterReading { 0.0f, 0.0f, 2, true }));
    EXPECT_EQ (meters.readHostedInput (2, 2), (MeterReading { 0.0f, 0.0f, 1, true }));
}

TEST (LevelMeterState, SelectionDecidesValidityAndOutOfRangeIsIgnored)
{
    juce::BigInteger selected;
    selected.setBit (0);
    selected.setBit (2);
    // Bit 7 is beyond the three channels and is ignored.
    selected.setBit (7); // beyond the device: ignored
    LevelMeterState meters (3, selected);

    // Channel 1 is not selected: its levels are stored but read back as not valid.
    meters.publish (1, 0.5f, 0.25f);
    meters.publish (2, 1.0f, 0.5f);
    // Channel 3 and -1 are outside the device, so these writes are dropped.
    meters.publish (3, 1.0f, 1.0f);
    meters.publish (-1, 1.0f, 1.0f);

    // Selected but never published: zeros with valid true.
    EXPECT_EQ (meters.read (0), (MeterReading { 0.0f, 0.0f, 0, true }));
    EXPECT_EQ (meters.read (1), (MeterReading { 0.5f, 0.25f, 1, false }));
    EXPECT_EQ (meters.read (2), (MeterReading { 1.0f, 0.5f, 1, true }));
    EXPECT_EQ (meters.read (3), MeterReading {});
    EXPECT_EQ (meters.read (-1), MeterReading {});

    // A negative channel count yields a state with no channels.
    LevelMeterState none (-4, selected);
    EXPECT_EQ (none.getPhysicalChannelCount(), 0);
    none.publish (0, 1.0f, 1.0f);
    EXPECT_EQ (none.read (0), MeterReading {});
}
} // namespace audio_quorvelin
