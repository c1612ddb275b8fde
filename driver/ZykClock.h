/* The device's zero-timestamp clock: whole periods of frames counted from an
   anchor host time, with no smoothing. */
#pragma once

#include "ZykExport.h"

#include <stdbool.h>
#include <stdint.h>

ZYK_EXTERN_C_BEGIN

#define ZYK_ZERO_TIMESTAMP_PERIOD 16384u

typedef struct ZykZeroTimestamp
{
    double sampleTime;
    uint64_t hostTime;
    uint64_t periodCount;
} ZykZeroTimestamp;

/* The latest zero timestamp at or before nowHostTime; false (out untouched) when
   now is before the anchor, the rate or period is unusable or the result would
   not fit 64 bits. */
ZYK_EXPORT bool ZykClock_ComputeZeroTimestamp (uint64_t anchorHostTime, uint64_t nowHostTime, uint64_t periodFrames,
    ZykZeroTimestamp* out, double hostTicksPerFrame);

ZYK_EXTERN_C_END
