#pragma once

#include <cstdint>

namespace audio_quorvelin
{

/** When the host says a block's first sample is due, in nanoseconds on the bridge's monotonic
    time base; 0: the host gave none. A type of its own so that no other count (a sample
    position, a frame count) can be passed where a host time is meant. */
struct HostTimeStamp
{
    std::uint64_t nanoseconds = 0;
};

/** Where a host block starts in time, in seconds on the bridge's monotonic time base.

    A host that stamps its blocks (VST3's system time) says when each block's first sample is
    due; the moment the plug-in is called comes later by however long the host's thread was
    delayed, so the stamp is the better reading. A stamp is taken only while it looks like
    one: given (not 0), within `windowSeconds` of the call either way (another time base, or a
    stamp from another block, is far off) and later than the last stamp taken (a repeated or
    stale stamp is not). Otherwise the block is timed by the call.

    Host audio thread only: no lock, no allocation. */
class HostBlockTime
{
public:
    struct Moment
    {
        double seconds = 0.0;
        bool fromHost = false;
    };

    /** `hostTimeNanoseconds` 0: the host gave none. */
    Moment choose (double callSeconds, std::uint64_t hostTimeNanoseconds, double windowSeconds) noexcept;

private:
    std::uint64_t lastTaken = 0; // 0: none taken yet (a stamp of 0 is none)
};

} // namespace audio_quorvelin
