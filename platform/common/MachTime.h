/* Mach absolute time for a machine without Mach: ticks are nanoseconds of the
   monotonic clock, so the timebase is always 1/1. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct mach_timebase_info
    {
        uint32_t numer;
        uint32_t denom;
    } mach_timebase_info_data_t;

    typedef mach_timebase_info_data_t* mach_timebase_info_t;

    typedef int kern_return_t;
#define KERN_SUCCESS 0
#define KERN_INVALID_ARGUMENT 4

    /* Nanoseconds of CLOCK_MONOTONIC. Never blocks, never allocates. */
    uint64_t mach_absolute_time (void);

    /* Writes 1/1; a null info is KERN_INVALID_ARGUMENT. */
    kern_return_t mach_timebase_info (mach_timebase_info_t info);

#ifdef __cplusplus
}
#endif
