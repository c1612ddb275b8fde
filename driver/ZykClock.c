/*
 * Finds the latest zero timestamp at or before now. It counts the whole periods of periodFrames
 * that have passed since the anchor, then turns them back into host ticks. Any input, or any step
 * along the way, that is unusable or would not fit 64 bits makes it return false.
 */
#include "ZykClock.h"

#include <math.h>
#include <stddef.h>

bool ZykClock_ComputeZeroTimestamp (uint64_t anchorHostTime, uint64_t nowHostTime, uint64_t periodFrames,
    ZykZeroTimestamp* out, double hostTicksPerFrame)
{
    if (out == NULL || nowHostTime < anchorHostTime || periodFrames == 0)
        return false;
    if (! isnormal (hostTicksPerFrame) || hostTicksPerFrame <= 0.0)
        return false;

    const double ticksPerPeriod = hostTicksPerFrame * (double) periodFrames;
    if (ticksPerPeriod < 1.0 || ticksPerPeriod > 0x1p64)
        return false;

    /* Example: with anchor 1000, now 41000, a 16384-frame period and 1.0 tick per frame,
       floor(40000/16384) gives 2 periods, which is 32768 frames at host time 33768. */
    const double elapsedPeriods = floor ((double) (nowHostTime - anchorHostTime) / ticksPerPeriod);
    if (elapsedPeriods >= 0x1p64)
        return false;
    const uint64_t periods = (uint64_t) elapsedPeriods;

    uint64_t frames;
    if (__builtin_mul_overflow (periodFrames, periods, &frames))
        return false;

    const double hostOffset = ticksPerPeriod * (double) periods;
    const uint64_t headroom = UINT64_MAX - anchorHostTime;
    /* The second test catches offsets that only equal the headroom after
       rounding it to a double. */
    if (hostOffset > (double) headroom || hostOffset >= 0x1p64)
        return false;
    const uint64_t offsetTicks = (uint64_t) hostOffset;
    if (offsetTicks > headroom)
        return false;

    out->sampleTime = (double) frames;
    out->hostTime = anchorHostTime + offsetTicks;
    out->periodCount = periods;
    return true;
}
