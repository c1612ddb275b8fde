// The exported contract and sample-rate functions, called directly.
#include "DriverTestSupport.h"

#include "ZykContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace audio_quorvelin::driver_test
{
namespace
{

// Lookup is by exact equality against the four-entry table, so near misses, zero and NaN all give
// -1.
TEST (ContractTest, SampleRatesMatchExactly)
{
    EXPECT_EQ (kZykSupportedSampleRates[0], 44100.0);
    EXPECT_EQ (kZykSupportedSampleRates[3], 96000.0);
    struct Case
    {
        double rate;
        int32_t index;
    };
    const Case cases[] = { { 44100.0, 0 }, { 48000.0, 1 }, { 88200.0, 2 }, { 96000.0, 3 }, { 47999.0, -1 },
        { 48000.0001, -1 }, { 0.0, -1 }, { std::nan (""), -1 } };
    for (const auto& c : cases)
        EXPECT_EQ (ZykSampleRate_FindIndex (c.rate), c.index) << c.rate;

    EXPECT_EQ (ZykSampleRate_AtIndex (2), 88200.0);
    // Indices outside 0 to 3 give 0.0 rather than a rate.
    EXPECT_EQ (ZykSampleRate_AtIndex (-1), 0.0);
    EXPECT_EQ (ZykSampleRate_AtIndex (4), 0.0);
    // The default is the same 48000 the configuration tests start from.
    EXPECT_EQ (ZykSampleRate_Default(), 48000.0);
}

TEST (ContractTest, OnlyTheFourObjectsAreValid)
{
    // Of the ids probed, exactly 1 to 4 are valid; 0, 5 and the all-ones id are not.
    for (AudioObjectID id : { 0u, 5u, 0xFFFFFFFFu })
        EXPECT_FALSE (ZykContract_ObjectIsValid (id)) << id;
    for (AudioObjectID id : { 1u, 2u, 3u, 4u })
        EXPECT_TRUE (ZykContract_ObjectIsValid (id)) << id;
}

TEST (ContractTest, TableRowsAreUniqueAndLookupsFindTheirOwnRow)
{
    uint32_t count = 0;
    const auto* rows = ZykContract_Properties (&count);
    // The property table has 70 rows, and no object and selector pair appears twice.
    ASSERT_EQ (count, 70u);
    std::set<std::tuple<UInt32, UInt32>> seen;
    for (uint32_t i = 0; i < count; ++i)
    {
        EXPECT_TRUE (seen.insert ({ rows[i].objectID, rows[i].selector }).second) << i;
        // The scope comes from the lowest set bit of scopeMask: bit 1 gives global, bit 2 input,
        // otherwise output. A mask of 3 therefore looks up the global scope.
        const UInt32 scope = rows[i].scopeMask & 1 ? kAudioObjectPropertyScopeGlobal
            : rows[i].scopeMask & 2                ? kAudioObjectPropertyScopeInput
                                                   : kAudioObjectPropertyScopeOutput;
        // Rows with elementRule 1 are looked up at element 8, and all other rows at element 0.
        const auto where = address (rows[i].selector, scope, rows[i].elementRule == 1 ? 8 : 0);
        EXPECT_EQ (ZykContract_Find (rows[i].objectID, &where), &rows[i]) << i;
    }
    // A null address finds no row.
    EXPECT_EQ (ZykContract_Find (kDevice, nullptr), nullptr);
    const auto outputOnly = address (kAudioDevicePropertyLatency, kAudioObjectPropertyScopeOutput);
    // The device's latency queried in the output scope resolves to row 27.
    EXPECT_EQ (ZykContract_Find (kDevice, &outputOnly), &rows[27]);
}

} // namespace
} // namespace audio_quorvelin::driver_test
