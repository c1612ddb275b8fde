/*
 * Reads CLOCK_MONOTONIC as whole nanoseconds and reports a 1/1 timebase, so converting ticks with
 * numer/denom leaves them unchanged.
 */
#include "common/MachTime.h"

#include <time.h>

uint64_t mach_absolute_time (void)
{
    struct timespec now;
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (uint64_t) now.tv_sec * 1000000000ull + (uint64_t) now.tv_nsec;
}

kern_return_t mach_timebase_info (mach_timebase_info_t info)
{
    if (info == NULL)
        return KERN_INVALID_ARGUMENT;

    info->numer = 1;
    info->denom = 1;
    return KERN_SUCCESS;
}
