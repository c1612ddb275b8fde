#pragma once

#include <cstdint>

namespace audio_quorvelin
{
/** One bucket of an exact histogram: how often `value` was measured. */
struct ExactMeasurementBin
{
    std::int32_t value = 0;
    std::uint64_t count = 0;

    bool operator== (const ExactMeasurementBin&) const = default;
};
} // namespace audio_quorvelin
