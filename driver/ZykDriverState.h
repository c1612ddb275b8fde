/* The driver's one instance: static state shared by the operation files.
   Everything here is touched only through atomics; nothing is locked. */
#pragma once

#include "ZykContract.h"
#include "ZykDriver.h"
#include "ZykTransport.h"

#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

/* The name the device property getter answers with. */
#define ZYK_DEVICE_NAME "Zyk Quorvelin 8ch"
#define ZYK_MANUFACTURER "Drenn Wiltome"
/* The model UID the device property getter answers with. */
#define ZYK_MODEL_UID "com.drennwiltome.quorvelin.loopback8ch.model"
/* Must equal CFBundleIdentifier in Info.plist.in: the icon is found through it. */
#define ZYK_BUNDLE_IDENTIFIER "com.drennwiltome.quorvelin.driver"
/* The input stream's name; the output stream's follows. */
#define ZYK_INPUT_STREAM_NAME "Zyk Quorvelin Input Stream"
#define ZYK_OUTPUT_STREAM_NAME "Zyk Quorvelin Output Stream"
/* The icon's resource name and file type, looked up in the bundle that ZYK_BUNDLE_IDENTIFIER
   names. */
#define ZYK_ICON_RESOURCE "ZykQuorvelinIcon"
#define ZYK_ICON_TYPE "png"

/* One 4-byte float per channel. The stream format uses it for bytes per frame and also bytes per
   packet. */
#define ZYK_BYTES_PER_FRAME (ZYK_CHANNELS * 4u)

#define ZYK_ACTION_BUFFER ZQ_FOURCC ('Z', 'Y', 'K', 'B')
#define ZYK_ACTION_RATE ZQ_FOURCC ('Z', 'Y', 'K', 'S')

/* Success, as every operation reports it. */
#define ZYK_OK ((OSStatus) kAudioHardwareNoError)

extern _Atomic uint32_t gReferenceCount;
extern _Atomic (AudioServerPlugInHostRef) gHost;
/* The shared ring and diagnostics. Properties read it for the snapshot and clear it on request. */
extern ZykTransportState gTransport;
/* The rate index that properties report. Property code reads this one and never the pending index. */
extern _Atomic int32_t gActiveSampleRateIndex;
extern _Atomic int32_t gPendingSampleRateIndex;
/* Current I/O buffer size in frames. A set compares against it and asks for a change only when the
   value differs. */
extern _Atomic uint32_t gBufferFrameSize;
extern _Atomic uint64_t gTimestampSeed;
/* Per-stream active flags, set with an atomic exchange so a change is detected and announced once. */
extern _Atomic bool gInputStreamActive;
extern _Atomic bool gOutputStreamActive;
/* Entries are written once by Initialize, before the host can post a change. */
extern _Atomic uint64_t gBufferChangeActions[ZYK_MAX_BUFFER_FRAMES + 1];
/* One entry per supported sample-rate index. */
extern _Atomic uint64_t gSampleRateChangeActions[ZYK_SAMPLE_RATE_COUNT];
extern _Atomic double gHostTicksPerSecond;
extern _Atomic uint64_t gAnchorHostTime;
extern _Atomic uint32_t gDeviceClientCount;
/* Nonzero means the device is running. A diagnostics clear is refused while it is nonzero. */
extern _Atomic uint64_t gRunningClientCount;
extern _Atomic uint64_t gLastInputIOCycleCounter;
extern _Atomic uint64_t gLastOutputIOCycleCounter;
/* Both of these are zeroed by a diagnostics clear and written into the snapshot. */
extern _Atomic uint64_t gZeroTimestampQueryCount;
extern _Atomic uint64_t gIOOperationCount;
extern AudioServerPlugInDriverInterface gDriverInterface;
extern AudioServerPlugInDriverInterface* gDriverInterfacePointer;

/* The checks every operation starts with. */
bool ZykDriver_IsOurs (const void* driver);
/* Like ZykDriver_IsOurs, and also checks a device object ID. */
bool ZykDriver_IsOursWithDevice (const void* driver, AudioObjectID device);

/* Host ticks per frame at the active rate, 0 when the rate is not above 0. */
double ZykDriver_HostTicksPerFrame (void);

/* Tells the host that properties of an object changed, when a host is set. */
void ZykDriver_AnnounceChange (AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses);

/* The change requests behind the settable properties. */
OSStatus ZykDriver_RequestSampleRate (double rate);
/* Returns nothing: ZykDriver_SetPropertyData calls it only with a frame count it has already
   range-checked and found different from gBufferFrameSize. */
void ZykDriver_RequestBufferFrameSize (uint32_t frames);

/* The stream format at a rate. */
AudioStreamBasicDescription ZykDriver_StreamFormat (double rate);

/* Operations, one file each group. */
HRESULT ZykDriver_QueryInterface (void* driver, REFIID uuid, LPVOID* outInterface);
ULONG ZykDriver_AddRef (void* driver);
ULONG ZykDriver_Release (void* driver);
OSStatus ZykDriver_Initialize (AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
OSStatus ZykDriver_CreateDevice (AudioServerPlugInDriverRef driver, CFDictionaryRef description,
    const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
OSStatus ZykDriver_DestroyDevice (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
OSStatus ZykDriver_AddDeviceClient (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, const AudioServerPlugInClientInfo* clientInfo);
OSStatus ZykDriver_RemoveDeviceClient (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, const AudioServerPlugInClientInfo* clientInfo);
OSStatus ZykDriver_PerformDeviceConfigurationChange (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo);
OSStatus ZykDriver_AbortDeviceConfigurationChange (
    AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo);
Boolean ZykDriver_HasProperty (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address);
OSStatus ZykDriver_IsPropertySettable (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
OSStatus ZykDriver_GetPropertyDataSize (AudioServerPlugInDriverRef driver, AudioObjectID objectID,
    pid_t clientProcessID, const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
    const void* qualifierData, UInt32* outDataSize);
OSStatus ZykDriver_GetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
    UInt32* outDataSize, void* outData);
OSStatus ZykDriver_SetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
    const void* data);
OSStatus ZykDriver_StartIO (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
OSStatus ZykDriver_StopIO (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
OSStatus ZykDriver_GetZeroTimeStamp (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
OSStatus ZykDriver_WillDoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
OSStatus ZykDriver_BeginIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo);
OSStatus ZykDriver_DoIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
    AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
    const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer);
OSStatus ZykDriver_EndIOOperation (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
    UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo);
