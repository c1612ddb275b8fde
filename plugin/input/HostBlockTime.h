#pragma once

#include <cstdint>
#include <optional>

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
    one: given (not 0), within `windowSeconds` either way of the call or of when the host's
    clock says the block is due (a stamp on another time base, or from another block, is far
    off both; a host catching up after a stall of its thread calls the blocks due meanwhile
    back to back, each stamped when it was due), and later than the last stamp taken (a
    repeated or stale stamp is not). Otherwise the block is timed by the call.

    A stamp near the call that does not move on from the last one taken (repeated, or a
    jittered stamp of a block that follows a very short one) says the host keeps time by its
    stamps, but not when this block is due. The call is then no reading of the host's clock
    either: a host that calls its blocks when their last sample is due calls a whole block
    after its stamps' time line. Such a moment is marked stale.

    Host audio thread only: no lock, no allocation. */
class HostBlockTime
{
public:
    enum class Source
    {
        call, // the host gave no stamp, or one on another time base: the call times the block
        hostStamp, // the host's stamp
        staleStamp // a stamp near the call that did not move on: timed by the call, but no reading
    };

    struct Moment
    {
        double seconds = 0.0;
        Source source = Source::call;
    };

    /** `hostTimeNanoseconds` 0: the host gave none. `dueSeconds`: when the host's clock says
        the block's first sample is due, where that clock is known. */
    Moment choose (double callSeconds, std::uint64_t hostTimeNanoseconds, double windowSeconds,
        std::optional<double> dueSeconds = std::nullopt) noexcept;

private:
    std::uint64_t lastTaken = 0; // 0: none taken yet (a stamp of 0 is none)
};

} // namespace audio_quorvelin
