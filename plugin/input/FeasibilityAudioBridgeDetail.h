#pragma once

// Small helpers shared by the bridge's source files; not part of its interface.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace audio_quorvelin::bridge_detail
{

inline std::int64_t ticksNow() noexcept { return juce::Time::getHighResolutionTicks(); }

inline bool isEven (std::uint64_t v) noexcept { return (v & 1u) == 0; }

inline int ceilToInt (double v) noexcept { return static_cast<int> (std::ceil (v)); }

/** Device frames the ring must hold before a host block of up to `maxHostBlock` frames
    may render: the block's span in device frames, the kernel's taps, the margin and the
    buffered part of one device block. Stream planning and the host's priming both use
    it, so a stream accepted under the backlog cap always primes under it. */
inline int primingFrames (int maxHostBlock, double deviceRate, double hostRate, int taps, int margin, int bufferSize,
    double bufferFactor) noexcept
{
    return ceilToInt ((maxHostBlock - 1) * deviceRate / hostRate) + taps + margin +
        ceilToInt (bufferSize * bufferFactor);
}

/** Unpins a realtime thread's bank when the block ends, whichever way it ends. */
struct BankPin
{
    std::atomic<int>& slot;
    ~BankPin() { slot.store (-1, std::memory_order_release); }
};

} // namespace audio_quorvelin::bridge_detail
