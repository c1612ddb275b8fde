#pragma once

#include <array>

namespace audio_quorvelin
{

/** The physical buffer sizes (frames) Zyk Quorvelin offers and accepts for an input device. */
inline constexpr std::array<int, 6> supportedPhysicalBufferSizes { 16, 32, 64, 128, 256, 512 };

/** The physical sample rates (Hz) Zyk Quorvelin offers and accepts; 0 elsewhere means "the
    device's own rate". */
inline constexpr std::array<double, 4> supportedPhysicalSampleRates { 44100.0, 48000.0, 88200.0, 96000.0 };

} // namespace audio_quorvelin
