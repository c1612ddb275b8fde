#pragma once

#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace audio_quorvelin::driver_test
{

/** Every driver test starts from a freshly initialised driver with no clients,
    no IO and cleared diagnostics, and leaves it that way. */
class DriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.restoreNeutralState();
        h.initialize();
        ASSERT_EQ (h.clearDiagnostics(), 0);
    }

    void TearDown() override { h.restoreNeutralState(); }

    ServerHarness& h = ServerHarness::instance();
};

inline constexpr OSStatus kBadObject = kAudioHardwareBadObjectError;
inline constexpr OSStatus kUnknownProperty = kAudioHardwareUnknownPropertyError;
inline constexpr OSStatus kBadSize = kAudioHardwareBadPropertySizeError;
inline constexpr OSStatus kIllegal = kAudioHardwareIllegalOperationError;
inline constexpr OSStatus kUnsupported = kAudioHardwareUnsupportedOperationError;
inline constexpr OSStatus kUnspecified = kAudioHardwareUnspecifiedError;
inline constexpr OSStatus kBadFormat = kAudioDeviceUnsupportedFormatError;

/** A distinct, exactly representable ramp per channel, by sample time. */
inline float rampSample (int64_t sampleTime, UInt32 channel)
{
    const auto step = uint32_t ((uint64_t (sampleTime) * 3 + channel * 1021u) % 8191u);
    return float (step) / 8192.0f - 0.5f + float (channel) * 0.0625f;
}

inline void fillRamp (int64_t t, float* out, UInt32 frames)
{
    for (UInt32 k = 0; k < frames; ++k)
        for (UInt32 c = 0; c < kChannels; ++c)
            out[k * kChannels + c] = rampSample (t + k, c);
}

/** Samples that differ bit for bit from the ramp. */
inline uint64_t countRampMismatches (int64_t t, const float* in, UInt32 frames)
{
    uint64_t bad = 0;
    for (UInt32 k = 0; k < frames; ++k)
        for (UInt32 c = 0; c < kChannels; ++c)
        {
            const float expected = rampSample (t + k, c);
            if (std::memcmp (&expected, &in[k * kChannels + c], sizeof (float)) != 0)
                ++bad;
        }
    return bad;
}

inline bool allZero (const float* data, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (data[i] != 0.0f)
            return false;
    return true;
}

// Snapshot counter indexes, in the record's order.
enum Counter
{
    framesWritten,
    framesRead,
    underruns,
    overruns,
    discontinuities,
    forwardJumps,
    backwardJumps,
    cycleResyncs,
    starts,
    stops,
    resets
};

} // namespace audio_quorvelin::driver_test
