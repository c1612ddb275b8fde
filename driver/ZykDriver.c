/* The driver object: factory, COM plumbing, initialisation, device clients and
   the configuration-change protocol. */
#include "ZykDriverState.h"

#include "common/Dispatch.h"
#include "common/MachTime.h"

/* These globals have external linkage so the IO and property code can share them. They are atomic
   because property calls, change tasks on a dispatch queue and the real-time IO thread all reach
   them. */
_Atomic uint32_t gReferenceCount = 0;
_Atomic (AudioServerPlugInHostRef) gHost = NULL;
ZykTransportState gTransport;
/* Index 1 into kZykSupportedSampleRates is 48000. The pending index is -1 when no rate change is
   in flight; otherwise it holds the single index being requested. */
_Atomic int32_t gActiveSampleRateIndex = 1;
_Atomic int32_t gPendingSampleRateIndex = -1;
_Atomic uint32_t gBufferFrameSize = 512;
/* Incremented on every timeline restart (first client start, rate change, buffer change) and
   reported as the zero-timestamp seed. */
_Atomic uint64_t gTimestampSeed = 1;
_Atomic bool gInputStreamActive = true;
_Atomic bool gOutputStreamActive = true;
/* Prebuilt change-action words, one per frame count and one per rate index. Their addresses serve
   as dispatch contexts, so no allocation is needed; entries below ZYK_MIN_BUFFER_FRAMES stay 0. */
_Atomic uint64_t gBufferChangeActions[ZYK_MAX_BUFFER_FRAMES + 1];
_Atomic uint64_t gSampleRateChangeActions[ZYK_SAMPLE_RATE_COUNT];
_Atomic double gHostTicksPerSecond = 0.0;
_Atomic uint64_t gAnchorHostTime = 0;
_Atomic uint32_t gDeviceClientCount = 0;
_Atomic uint64_t gRunningClientCount = 0;
_Atomic uint64_t gLastInputIOCycleCounter = 0;
_Atomic uint64_t gLastOutputIOCycleCounter = 0;
_Atomic uint64_t gZeroTimestampQueryCount = 0;
_Atomic uint64_t gIOOperationCount = 0;

AudioServerPlugInDriverInterface gDriverInterface = {
    NULL,
    ZykDriver_QueryInterface,
    ZykDriver_AddRef,
    ZykDriver_Release,
    ZykDriver_Initialize,
    ZykDriver_CreateDevice,
    ZykDriver_DestroyDevice,
    ZykDriver_AddDeviceClient,
    ZykDriver_RemoveDeviceClient,
    ZykDriver_PerformDeviceConfigurationChange,
    ZykDriver_AbortDeviceConfigurationChange,
    ZykDriver_HasProperty,
    ZykDriver_IsPropertySettable,
    ZykDriver_GetPropertyDataSize,
    ZykDriver_GetPropertyData,
    ZykDriver_SetPropertyData,
    ZykDriver_StartIO,
    ZykDriver_StopIO,
    ZykDriver_GetZeroTimeStamp,
    ZykDriver_WillDoIOOperation,
    ZykDriver_BeginIOOperation,
    ZykDriver_DoIOOperation,
    ZykDriver_EndIOOperation,
};

AudioServerPlugInDriverInterface* gDriverInterfacePointer = &gDriverInterface;

/* A COM object is a pointer to its table pointer: the server calls
   (*ref)->Operation (ref, ...). So the reference handed out is the address of
   gDriverInterfacePointer, never the table's own address. */
static AudioServerPlugInDriverRef driverReference (void) { return &gDriverInterfacePointer; }

bool ZykDriver_IsOurs (const void* driver) { return driver == (const void*) driverReference(); }

bool ZykDriver_IsOursWithDevice (const void* driver, AudioObjectID device)
{
    return ZykDriver_IsOurs (driver) && device == kZykObjectDevice;
}

void* ZykQuorvelin_Create (CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID)
{
    (void) allocator;
    /* Only the audio server plug-in type gets the driver reference; the allocator goes unused
       because nothing is allocated. */
    if (requestedTypeUUID == NULL || ! CFEqual (requestedTypeUUID, kAudioServerPlugInTypeUUID))
        return NULL;
    return driverReference();
}

HRESULT ZykDriver_QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface)
{
    if (! ZykDriver_IsOurs (driver) || outInterface == NULL)
        return kAudioHardwareBadObjectError;

    *outInterface = NULL;
    /* The raw UUID bytes become a CFUUID so they can be compared with CFEqual; a failed creation
       is reported as an illegal operation. */
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes (NULL, uuid);
    if (requested == NULL)
        return kAudioHardwareIllegalOperationError;

    const bool known = CFEqual (requested, IUnknownUUID) || CFEqual (requested, kAudioServerPlugInDriverInterfaceUUID);
    CFRelease (requested);
    if (! known)
        return E_NOINTERFACE;

    /* A successful query hands out a new reference, so the count is raised before the pointer is
       returned. */
    ZykDriver_AddRef (driver);
    *outInterface = driverReference();
    return S_OK;
}

ULONG ZykDriver_AddRef (void* driver)
{
    if (! ZykDriver_IsOurs (driver))
        return 0;

    /* Saturating increment: at UINT32_MAX the loop stops and the count stays there. A failed
       compare-exchange reloads count and retries. */
    uint32_t count = atomic_load (&gReferenceCount);
    while (count != UINT32_MAX && ! atomic_compare_exchange_weak (&gReferenceCount, &count, count + 1))
        ;
    return count == UINT32_MAX ? UINT32_MAX : count + 1;
}

ULONG ZykDriver_Release (void* driver)
{
    if (! ZykDriver_IsOurs (driver))
        return 0;

    /* The driver lives in static storage: a count of 0 frees nothing. */
    uint32_t count = atomic_load (&gReferenceCount);
    /* The decrement is clamped at 0, so an extra Release returns 0 instead of wrapping. */
    while (count != 0 && ! atomic_compare_exchange_weak (&gReferenceCount, &count, count - 1))
        ;
    return count == 0 ? 0 : count - 1;
}

OSStatus ZykDriver_Initialize (AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host)
{
    if (! ZykDriver_IsOurs (driver) || host == NULL)
        return kAudioHardwareBadObjectError;

    /* The host is stored first, then the transport and action tables are set up, then the clock. A
       timebase failure returns with the host and tables already in place. */
    atomic_store (&gHost, host);
    ZykTransport_Initialize (&gTransport);

    /* Each frame count from 32 to 4096 gets ZYK_ACTION_BUFFER in the high word and the count in
       the low word; for example, 512 becomes (ZYK_ACTION_BUFFER << 32) | 512. */
    for (uint32_t f = 0; f <= ZYK_MAX_BUFFER_FRAMES; ++f)
        atomic_store_explicit (&gBufferChangeActions[f],
            f < ZYK_MIN_BUFFER_FRAMES ? 0 : ((uint64_t) ZYK_ACTION_BUFFER << 32) | f, memory_order_relaxed);
    for (uint32_t i = 0; i < ZYK_SAMPLE_RATE_COUNT; ++i)
        atomic_store_explicit (
            &gSampleRateChangeActions[i], ((uint64_t) ZYK_ACTION_RATE << 32) | i, memory_order_relaxed);

    mach_timebase_info_data_t timebase;
    /* A zero numer would make the ticks-per-second division infinite, so initialisation fails
       instead. */
    if (mach_timebase_info (&timebase) != KERN_SUCCESS || timebase.numer == 0)
        return kAudioHardwareUnspecifiedError;

    /* Since numer/denom converts ticks to nanoseconds, ticks per second is denom/numer * 1e9; with
       numer 125 and denom 3 that gives 24,000,000. */
    atomic_store (&gHostTicksPerSecond, (double) timebase.denom / (double) timebase.numer * 1e9);
    /* Starts at 48000 with no pending change, and anchors the clock at the current host time. */
    atomic_store (&gActiveSampleRateIndex, 1);
    atomic_store_explicit (&gPendingSampleRateIndex, -1, memory_order_release);
    atomic_store (&gAnchorHostTime, mach_absolute_time());
    return ZYK_OK;
}

OSStatus ZykDriver_CreateDevice (AudioServerPlugInDriverRef driver, CFDictionaryRef description,
    const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID)
{
    (void) driver;
    (void) description;
    (void) clientInfo;
    (void) outDeviceObjectID;
    return kAudioHardwareUnsupportedOperationError;
}

OSStatus ZykDriver_DestroyDevice (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID)
{
    (void) driver;
    (void) deviceObjectID;
    return kAudioHardwareUnsupportedOperationError;
}

/* Adds +1 or -1 to the device client count, refusing to pass its limits. */
static OSStatus stepDeviceClients (
    const void* driver, AudioObjectID deviceObjectID, const AudioServerPlugInClientInfo* clientInfo, int step)
{
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID) || clientInfo == NULL)
        return kAudioHardwareBadObjectError;

    /* Adding stops at UINT32_MAX and removing stops at 0, so the count never wraps. Reaching a
       limit returns an illegal-operation error and leaves the count unchanged. */
    const uint32_t limit = step > 0 ? UINT32_MAX : 0;
    uint32_t count = atomic_load (&gDeviceClientCount);
    do
    {
        if (count == limit)
            return kAudioHardwareIllegalOperationError;
    } while (! atomic_compare_exchange_weak (&gDeviceClientCount, &count, step > 0 ? count + 1 : count - 1));
    return ZYK_OK;
}

OSStatus ZykDriver_AddDeviceClient (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, const AudioServerPlugInClientInfo* clientInfo)
{
    return stepDeviceClients (driver, deviceObjectID, clientInfo, +1);
}

OSStatus ZykDriver_RemoveDeviceClient (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, const AudioServerPlugInClientInfo* clientInfo)
{
    return stepDeviceClients (driver, deviceObjectID, clientInfo, -1);
}

void ZykDriver_AnnounceChange (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses)
{
    AudioServerPlugInHostRef host = atomic_load (&gHost);
    /* Before Initialize, or without a PropertiesChanged callback, the announcement is dropped
       silently. */
    if (host != NULL && host->PropertiesChanged != NULL)
        host->PropertiesChanged (host, object, count, addresses);
}

double ZykDriver_HostTicksPerFrame (void)
{
    const double rate = ZykSampleRate_AtIndex (atomic_load (&gActiveSampleRateIndex));
    /* Ticks per frame is ticks per second divided by the rate; for example, 24,000,000 / 48000 =
       500. An invalid active index gives 0.0, which the zero-timestamp path rejects. */
    return rate > 0.0 ? atomic_load (&gHostTicksPerSecond) / rate : 0.0;
}

/* ---- the change protocol: request through the host, apply in Perform ---- */

static void requestRateChangeTask (void* context)
{
    /* Runs on a global dispatch queue. The context is the address of a static
       gSampleRateChangeActions entry, so it stays valid after the requester returns. */
    AudioServerPlugInHostRef host = atomic_load (&gHost);
    if (host == NULL || context == NULL || host->RequestDeviceConfigurationChange == NULL)
        return;

    const uint64_t action = atomic_load ((_Atomic uint64_t*) context);
    /* The low word is the rate index. On refusal, the compare-exchange clears pending only if it
       still names this index, so any other pending value is left alone. */
    int32_t requested = (int32_t) (action & 0xFFFFFFFFu);
    if (host->RequestDeviceConfigurationChange (host, kZykObjectDevice, action, NULL) != ZYK_OK)
        /* The host refused: the rate stays and another request may follow. */
        atomic_compare_exchange_strong (&gPendingSampleRateIndex, &requested, -1);
}

static void requestBufferChangeTask (void* context)
{
    AudioServerPlugInHostRef host = atomic_load (&gHost);
    if (host == NULL || context == NULL || host->RequestDeviceConfigurationChange == NULL)
        return;

    const uint64_t action = atomic_load ((_Atomic uint64_t*) context);
    /* The result is ignored because buffer requests keep no pending state to roll back. */
    host->RequestDeviceConfigurationChange (host, kZykObjectDevice, action, NULL);
}

/* Requests go out on a user-initiated global queue, so the caller does not wait on the host. */
static dispatch_queue_t changeQueue (void) { return dispatch_get_global_queue (QOS_CLASS_USER_INITIATED, 0); }

OSStatus ZykDriver_RequestSampleRate (double rate)
{
    /* An unsupported rate fails, and asking for the rate already active succeeds without sending a
       request. */
    const int32_t index = ZykSampleRate_FindIndex (rate);
    if (index < 0)
        return kAudioHardwareIllegalOperationError;
    if (index == atomic_load (&gActiveSampleRateIndex))
        return ZYK_OK;

    int32_t expected = -1;
    /* Only one rate change can be pending: the compare-exchange claims the slot only from -1. If a
       different index is pending the call fails. Repeating the pending rate succeeds without a
       second request; for example, with index 2 pending, asking for 88200 again returns OK. */
    if (atomic_compare_exchange_strong (&gPendingSampleRateIndex, &expected, index))
    {
        dispatch_async_f (changeQueue(), (void*) &gSampleRateChangeActions[index], requestRateChangeTask);
        return ZYK_OK;
    }
    return expected == index ? ZYK_OK : kAudioHardwareIllegalOperationError;
}

void ZykDriver_RequestBufferFrameSize (uint32_t frames)
{
    /* Out-of-range sizes are ignored silently. Unlike rates, each valid size dispatches a request
       with no pending-state check. */
    if (frames < ZYK_MIN_BUFFER_FRAMES || frames > ZYK_MAX_BUFFER_FRAMES)
        return;
    dispatch_async_f (changeQueue(), (void*) &gBufferChangeActions[frames], requestBufferChangeTask);
}

static void resetForConfigurationChange (uint64_t hostTime)
{
    /* Only the host time is filled in; the sequence, operation and client fields are 0. */
    const ZykTransportContext context = { 0, hostTime, 0, 0 };
    ZykTransport_ResetWithReason (&gTransport, kZykResetConfigurationChange, &context);
}

/* Common entry of the configuration-change operations: the request must name
   our device. A change action carries its kind in the high word and the rate
   index or frame count in the low word (see ZykDriver_Initialize). */
static OSStatus checkChangeAction (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction,
    uint32_t* outKind, uint32_t* outValue)
{
    if (! ZykDriver_IsOursWithDevice (driver, deviceObjectID))
        return kAudioHardwareBadObjectError;

    *outKind = (uint32_t) (changeAction >> 32);
    *outValue = (uint32_t) (changeAction & 0xFFFFFFFFu);
    return ZYK_OK;
}

OSStatus ZykDriver_PerformDeviceConfigurationChange (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo)
{
    (void) changeInfo;
    uint32_t kind, value;
    const OSStatus status = checkChangeAction (driver, deviceObjectID, changeAction, &kind, &value);
    if (status != ZYK_OK)
        return status;

    /* A rate change is applied only if it matches the pending index and no client is running IO.
       Otherwise the host gets an illegal-operation error and pending stays set. */
    if (kind == ZYK_ACTION_RATE && value < ZYK_SAMPLE_RATE_COUNT)
    {
        if ((int32_t) value != atomic_load_explicit (&gPendingSampleRateIndex, memory_order_acquire) ||
            atomic_load (&gRunningClientCount) != 0)
            return kAudioHardwareIllegalOperationError;

        /* One host time is used for both the transport reset and the new anchor. The seed
           increment marks earlier zero timestamps as void. The active index is written before
           pending is cleared with release ordering. */
        const uint64_t now = mach_absolute_time();
        resetForConfigurationChange (now);
        atomic_store (&gLastInputIOCycleCounter, 0);
        atomic_store (&gLastOutputIOCycleCounter, 0);
        atomic_store (&gAnchorHostTime, now);
        atomic_fetch_add (&gTimestampSeed, 1);
        atomic_store (&gActiveSampleRateIndex, (int32_t) value);
        atomic_store_explicit (&gPendingSampleRateIndex, -1, memory_order_release);

        /* The rate change is announced on the device, and the format change on both streams, each
           at global scope and the main element. */
        const AudioObjectPropertyAddress rate = { kAudioDevicePropertyNominalSampleRate,
            kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain };
        const AudioObjectPropertyAddress formats[2] = {
            { kAudioStreamPropertyVirtualFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain },
            { kAudioStreamPropertyPhysicalFormat, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain },
        };
        ZykDriver_AnnounceChange (kZykObjectDevice, 1, &rate);
        ZykDriver_AnnounceChange (kZykObjectInputStream, 2, formats);
        ZykDriver_AnnounceChange (kZykObjectOutputStream, 2, formats);
        return ZYK_OK;
    }

    /* Buffer changes need no pending match and are applied even while clients run. The seed and
       transport are still reset, but the anchor and cycle counters are kept. */
    if (kind == ZYK_ACTION_BUFFER && value >= ZYK_MIN_BUFFER_FRAMES && value <= ZYK_MAX_BUFFER_FRAMES)
    {
        atomic_store (&gBufferFrameSize, value);
        atomic_fetch_add (&gTimestampSeed, 1);
        resetForConfigurationChange (mach_absolute_time());
        return ZYK_OK;
    }

    return kAudioHardwareIllegalOperationError;
}

OSStatus ZykDriver_AbortDeviceConfigurationChange (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo)
{
    (void) changeInfo;
    uint32_t kind, value;
    const OSStatus status = checkChangeAction (driver, deviceObjectID, changeAction, &kind, &value);
    if (status != ZYK_OK)
        return status;

    /* Buffer requests keep no pending state, so aborting one simply succeeds. */
    if (kind == ZYK_ACTION_BUFFER)
        return ZYK_OK;

    if (kind == ZYK_ACTION_RATE && value < ZYK_SAMPLE_RATE_COUNT)
    {
        /* Pending is cleared only if it still names this index; an abort for any other index
           fails. */
        int32_t expected = (int32_t) value;
        return atomic_compare_exchange_strong (&gPendingSampleRateIndex, &expected, -1)
            ? ZYK_OK
            : kAudioHardwareIllegalOperationError;
    }
    return kAudioHardwareIllegalOperationError;
}
