/* IO lifecycle, the zero-timestamp clock and the IO operations. The IO
   operations run on the server's real-time thread: no lock, no allocation, no
   system call beyond reading the clock. */
#include "ZykDriverState.h"

#include "ZykClock.h"
#include "common/MachTime.h"

#include <math.h>
#include <string.h>

/* Tells the host that DeviceIsRunning changed; it is called only when the running count goes from
   0 to 1 or from 1 to 0. */
static void announceRunningChanged (void)
{
    const AudioObjectPropertyAddress running = { kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
        kAudioObjectPropertyElementMain };
    ZykDriver_AnnounceChange (kZykObjectDevice, 1, &running);
}

static ZykTransportContext lifecycleContext (UInt32 clientID)
{
    /* Lifecycle events carry the current IO operation count as their sequence and 0 as the
       operation. */
    const ZykTransportContext context = { atomic_load (&gIOOperationCount), mach_absolute_time(), 0, clientID };
    return context;
}

OSStatus ZykDriver_StartIO (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID)
{
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;

    /* Saturating increment of the running clients. previous keeps the count before this client, so
       0 means this client is the first. */
    uint64_t previous = atomic_load (&gRunningClientCount);
    do
    {
        if (previous == UINT64_MAX)
            return kAudioHardwareIllegalOperationError;
    } while (! atomic_compare_exchange_weak (&gRunningClientCount, &previous, previous + 1));

    const ZykTransportContext context = lifecycleContext (clientID);
    ZykTransport_NoteStartWithContext (&gTransport, &context);

    if (previous == 0)
    {
        /* The first client starts a fresh timeline: a new ring generation and a
           new anchor, announced through a new seed. */
        ZykTransport_ResetWithReason (&gTransport, kZykResetFirstClientStarted, &context);
        atomic_store (&gLastInputIOCycleCounter, 0);
        atomic_store (&gLastOutputIOCycleCounter, 0);
        atomic_store (&gAnchorHostTime, mach_absolute_time());
        atomic_fetch_add (&gTimestampSeed, 1);
        announceRunningChanged();
    }
    return ZYK_OK;
}

OSStatus ZykDriver_StopIO (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID)
{
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;

    /* The decrement refuses to go below 0, so an unmatched StopIO fails with the count unchanged. */
    uint64_t previous = atomic_load (&gRunningClientCount);
    do
    {
        if (previous == 0)
            return kAudioHardwareIllegalOperationError;
    } while (! atomic_compare_exchange_weak (&gRunningClientCount, &previous, previous - 1));

    const ZykTransportContext context = lifecycleContext (clientID);
    ZykTransport_NoteStopWithContext (&gTransport, &context);

    /* When the last client stops, the transport is reset and the cycle counters cleared. The
       anchor and seed stay as they are until the next first start. */
    if (previous == 1)
    {
        ZykTransport_ResetWithReason (&gTransport, kZykResetLastClientStopped, &context);
        atomic_store (&gLastInputIOCycleCounter, 0);
        atomic_store (&gLastOutputIOCycleCounter, 0);
        announceRunningChanged();
    }
    return ZYK_OK;
}

OSStatus ZykDriver_GetZeroTimeStamp (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed)
{
    (void) clientID;
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID) || outSampleTime == NULL || outHostTime == NULL ||
        outSeed == NULL)
        return kAudioHardwareBadObjectError;

    /* The negated comparison also rejects NaN, not only zero and negative values. */
    const double ticksPerFrame = ZykDriver_HostTicksPerFrame();
    if (! (ticksPerFrame > 0.0))
        return kAudioHardwareUnspecifiedError;

    ZykZeroTimestamp stamp;
    /* The period is fixed at ZYK_ZERO_TIMESTAMP_PERIOD frames, so at 48000 Hz each period spans
       about 341 ms of host time. */
    if (! ZykClock_ComputeZeroTimestamp (
            atomic_load (&gAnchorHostTime), mach_absolute_time(), ZYK_ZERO_TIMESTAMP_PERIOD, &stamp, ticksPerFrame))
        return kAudioHardwareUnspecifiedError;

    *outSampleTime = stamp.sampleTime;
    *outHostTime = stamp.hostTime;
    *outSeed = atomic_load (&gTimestampSeed);
    /* Relaxed ordering is enough because this counter orders no other data. */
    atomic_fetch_add_explicit (&gZeroTimestampQueryCount, 1, memory_order_relaxed);
    return ZYK_OK;
}

static bool isLoopbackOperation (UInt32 operationID)
{
    /* Only ReadInput and WriteMix are handled, and both in place; every other operation is
       declined. */
    return operationID == kAudioServerPlugInIOOperationReadInput ||
        operationID == kAudioServerPlugInIOOperationWriteMix;
}

OSStatus ZykDriver_WillDoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace)
{
    (void) clientID;
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;

    const bool willDo = isLoopbackOperation (operationID);
    if (outWillDo != NULL)
        *outWillDo = willDo;
    if (outWillDoInPlace != NULL)
        *outWillDoInPlace = willDo;
    return ZYK_OK;
}

static bool validFrameCount (UInt32 frames)
{
    return frames >= ZYK_MIN_BUFFER_FRAMES && frames <= ZYK_MAX_BUFFER_FRAMES;
}

static uint64_t cycleHostTime (const AudioServerPlugInIOCycleInfo* cycle)
{
    /* Falls back to reading the clock when the cycle's host-time flag is clear. */
    return (cycle->mCurrentTime.mFlags & kAudioTimeStampHostTimeValid) != 0 ? cycle->mCurrentTime.mHostTime
                                                                            : mach_absolute_time();
}

OSStatus ZykDriver_BeginIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo)
{
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;
    if (! isLoopbackOperation (operationID))
        return ZYK_OK;
    if (! validFrameCount (ioBufferFrameSize) || ioCycleInfo == NULL)
        return kAudioHardwareIllegalOperationError;

    const uint64_t counter = ioCycleInfo->mIOCycleCounter;
    /* The exchange stores this cycle's counter for its direction and returns the last one seen.
       That value is 0 after a first start, a last stop or a rate change. */
    const uint64_t previous = atomic_exchange (
        operationID == kAudioServerPlugInIOOperationReadInput ? &gLastInputIOCycleCounter : &gLastOutputIOCycleCounter,
        counter);

    /* A counter of 1 after a previous value of 2 or more means the host restarted its count. For
       example, a previous 900 with counter 1 records expected 901; a previous of 0 or 1 never
       counts as a restart. */
    if (previous >= 2 && counter == 1)
    {
        /* The host restarted its cycle count. */
        const uint64_t expected = previous == UINT64_MAX ? UINT64_MAX : previous + 1;
        /* The sequence is the next operation number, count plus 1, read without claiming it. */
        const ZykTransportContext context = { atomic_load (&gIOOperationCount) + 1, cycleHostTime (ioCycleInfo),
            operationID, clientID };
        ZykTransport_NoteCycleResync (&gTransport, expected, counter, &context);
    }
    return ZYK_OK;
}

/* The cycle's sample time for an operation as a ring position, or false when it
   is not a whole, non-negative time with room for the frames after it. */
static bool ioSampleTime (const AudioTimeStamp* stamp, UInt32 frames, int64_t* outSampleTime)
{
    if ((stamp->mFlags & kAudioTimeStampSampleTimeValid) == 0)
        return false;

    const double t = stamp->mSampleTime;
    /* Rejects negative, NaN, too-large and fractional times; for example, 1024.5 fails while
       1024.0 gives 1024. */
    if (! (t >= 0.0 && t < 0x1p63) || floor (t) != t)
        return false;

    const int64_t whole = (int64_t) t;
    /* Keeps sampleTime plus frames within int64. */
    if (whole > INT64_MAX - (int64_t) frames)
        return false;

    *outSampleTime = whole;
    return true;
}

OSStatus ZykDriver_DoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
    AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
    const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer)
{
    (void) ioSecondaryBuffer;
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;
    if (! validFrameCount (ioBufferFrameSize) || ioMainBuffer == NULL)
        return kAudioHardwareIllegalOperationError;

    const bool read = operationID == kAudioServerPlugInIOOperationReadInput;
    const bool write = operationID == kAudioServerPlugInIOOperationWriteMix;
    /* A read must target the input stream and a write the output stream. Any other operation
       passes this check and is then reported as unsupported. */
    if ((read && streamObjectID != kZykObjectInputStream) || (write && streamObjectID != kZykObjectOutputStream))
        return kAudioHardwareBadObjectError;
    if (! read && ! write)
        return kAudioHardwareUnsupportedOperationError;
    if (ioCycleInfo == NULL)
        return kAudioHardwareIllegalOperationError;

    int64_t sampleTime;
    if (! ioSampleTime (read ? &ioCycleInfo->mInputTime : &ioCycleInfo->mOutputTime, ioBufferFrameSize, &sampleTime))
        return kAudioHardwareIllegalOperationError;

    /* Each accepted read or write gets a unique sequence number starting at 1. */
    const uint64_t sequence = atomic_fetch_add_explicit (&gIOOperationCount, 1, memory_order_relaxed) + 1;
    const ZykTransportContext context = { sequence, cycleHostTime (ioCycleInfo), operationID, clientID };
    float* buffer = ioMainBuffer;

    if (read)
    {
        /* An inactive input stream yields silence of frames * ZYK_BYTES_PER_FRAME bytes in place
           of ring data. */
        if (atomic_load_explicit (&gInputStreamActive, memory_order_relaxed))
        {
            ZykTransport_ReadWithContext (&gTransport, sampleTime, buffer, ioBufferFrameSize, &context);
            ZykTransport_TraceIOOperation (
                &gTransport, kZykEventTracedRead, sampleTime, ioBufferFrameSize, &context, buffer[0]);
        }
        else
            memset (buffer, 0, (size_t) ioBufferFrameSize * ZYK_BYTES_PER_FRAME);
    }
    else if (atomic_load_explicit (&gOutputStreamActive, memory_order_relaxed))
    {
        /* Writes are traced before the ring is written and reads after, so each trace records
           buffer[0] as exchanged with the client. An inactive output stream drops the write
           untraced. */
        ZykTransport_TraceIOOperation (
            &gTransport, kZykEventTracedWrite, sampleTime, ioBufferFrameSize, &context, buffer[0]);
        ZykTransport_WriteWithContext (&gTransport, sampleTime, buffer, ioBufferFrameSize, &context);
    }
    return ZYK_OK;
}

OSStatus ZykDriver_EndIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo)
{
    (void) clientID;
    (void) operationID;
    (void) ioBufferFrameSize;
    (void) ioCycleInfo;
    /* No per-operation work remains; only the driver and device are checked. */
    return ZykDriver_IsOursWithDevice (driver, deviceObjectID) ? ZYK_OK : kAudioHardwareBadObjectError;
}
