/* Property operations: answers every row of the contract table. */
#include "ZykDriverState.h"

#include "ZykClock.h"
#include "driver/ZykLoopbackDeviceUid.h"

#include <string.h>

/* Builds interleaved, packed 32-bit float linear PCM with one frame per packet, so bytes per
   packet and bytes per frame are both ZYK_CHANNELS × 4. The struct is zeroed first, so any field
   not set here, such as mReserved, reads 0. setStreamFormat compares a client's request against
   this same result, so a change here changes what a set accepts. */
AudioStreamBasicDescription ZykDriver_StreamFormat (double rate)
{
    AudioStreamBasicDescription format;
    memset (&format, 0, sizeof format);
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = ZYK_BYTES_PER_FRAME;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = ZYK_BYTES_PER_FRAME;
    format.mChannelsPerFrame = ZYK_CHANNELS;
    format.mBitsPerChannel = 32;
    return format;
}

/* Maps the active index, not gPendingSampleRateIndex, to a rate. Nominal rate, virtual format and
   physical format all report through it. */
static double activeRate (void) { return ZykSampleRate_AtIndex (atomic_load (&gActiveSampleRateIndex)); }

/* True only for the two stream object IDs. computedSize uses it so that a stream's owned-object
   list is sized as empty. */
static bool isStream (AudioObjectID object)
{
    return object == kZykObjectInputStream || object == kZykObjectOutputStream;
}

/* Common entry checks of the property operations. A missing caller buffer or an
   object the driver does not publish is a bad object; a property it does not list
   is unknown. */
static OSStatus findRow (const void* driver, AudioObjectID object, const AudioObjectPropertyAddress* address,
    bool haveBuffers, const ZykPropertyRow** outRow)
{
    /* Every one of these four failures returns the same bad-object status. Only after they pass
       can a missing row be told apart as an unknown property. */
    if (! haveBuffers || ! ZykDriver_IsOurs (driver) || address == NULL || ! ZykContract_ObjectIsValid (object))
        return kAudioHardwareBadObjectError;

    *outRow = ZykContract_Find (object, address);
    /* The row pointer is written even on failure: it is NULL then, and callers return before they
       use it. */
    return *outRow != NULL ? ZYK_OK : kAudioHardwareUnknownPropertyError;
}

/* Answers from the contract table alone and returns no error code. The client process is ignored
   here and in every other property operation. */
Boolean ZykDriver_HasProperty (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address)
{
    (void) clientProcessID;
    return ZykDriver_IsOurs (driver) && ZykContract_Find (objectID, address) != NULL;
}

/* The answer is the row's settable flag. ZykDriver_SetPropertyData checks the same flag before it
   does anything, so the two always agree. */
OSStatus ZykDriver_IsPropertySettable (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, Boolean* outIsSettable)
{
    (void) clientProcessID;
    const ZykPropertyRow* row = NULL;
    /* A NULL outIsSettable is reported as a bad object, the same as a foreign driver reference. */
    const OSStatus status = findRow (driver, objectID, address, outIsSettable != NULL, &row);
    if (status != ZYK_OK)
        return status;

    *outIsSettable = row->settable != 0;
    return ZYK_OK;
}

/* A nonzero dataSize in the row is a fixed size and wins. Zero marks a size that depends on the
   object or scope, which is worked out here to match what the getters write. */
static UInt32 computedSize (const ZykPropertyRow* row, const AudioObjectPropertyAddress* address)
{
    if (row->dataSize != 0)
        return row->dataSize;

    switch (row->selector)
    {
        case kAudioObjectPropertyOwnedObjects:
        case kAudioDevicePropertyStreams:
            /* A stream owns nothing, so its list is empty: 0 bytes. */
            if (isStream (row->objectID))
                return 0;
            /* The device lists both streams in global scope (2 × 4 = 8 bytes) and one stream in
               input or output scope (4 bytes), which matches putOwnedStreams. */
            return address->mScope == kAudioObjectPropertyScopeGlobal ? 2 * sizeof (AudioObjectID)
                                                                      : sizeof (AudioObjectID);
        case kAudioDevicePropertyPreferredChannelLayout:
            /* The header up to the description array, plus one AudioChannelDescription per
               channel. This is the same size that putChannelLayout builds. */
            return (UInt32) (offsetof (AudioChannelLayout, mChannelDescriptions) +
                ZYK_CHANNELS * sizeof (AudioChannelDescription));
        default: return 0; /* the control list: empty */
    }
}

OSStatus ZykDriver_GetPropertyDataSize (AudioServerPlugInDriverRef driver, AudioObjectID objectID,
    pid_t clientProcessID, const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
    const void* qualifierData, UInt32* outDataSize)
{
    (void) clientProcessID;
    (void) qualifierDataSize;
    (void) qualifierData;
    const ZykPropertyRow* row = NULL;
    /* Only the out pointer is required; the qualifier is ignored, so a size that depends on a
       qualifier must come from the row. */
    const OSStatus status = findRow (driver, objectID, address, outDataSize != NULL, &row);
    if (status != ZYK_OK)
        return status;

    *outDataSize = computedSize (row, address);
    return ZYK_OK;
}

/* ---- value writers: each checks room first and writes nothing without it ---- */

typedef struct Output
{
    /* The caller's buffer size in bytes. Each writer compares against it before it stores
       anything. */
    UInt32 capacity;
    /* The caller's outDataSize. put sets it only on success, to the number of bytes written. */
    UInt32* size;
    /* The caller's buffer. It may be too small; it is never written past capacity. */
    void* data;
} Output;

/* Fails with a size error and leaves both the buffer and *size untouched when the value does not
   fit. For example, a Float64 (8 bytes) into a 4-byte buffer fails, while a UInt32 fits. A zero
   size skips memcpy, so value may be NULL for empty lists. */
static OSStatus put (const Output* out, const void* value, UInt32 size)
{
    if (out->capacity < size)
        return kAudioHardwareBadPropertySizeError;

    if (size > 0)
        memcpy (out->data, value, size);
    *out->size = size;
    return ZYK_OK;
}

/* The value goes through a local, so a constant can be passed; 4 bytes are written. */
static OSStatus putU32 (const Output* out, UInt32 value) { return put (out, &value, sizeof value); }

/* Writes 8 bytes; a buffer sized for a UInt32 is rejected. */
static OSStatus putF64 (const Output* out, Float64 value) { return put (out, &value, sizeof value); }

/* Copies the reference itself, pointer-sized, not the object it names. Nothing is retained here,
   so only constant strings are passed to it directly. */
static OSStatus putCF (const Output* out, CFTypeRef value) { return put (out, &value, sizeof value); }

/* A created object goes to the caller only when it fits; otherwise it is released. */
static OSStatus putCreated (const Output* out, CFTypeRef value)
{
    const OSStatus status = putCF (out, value);
    /* On success the reference now sits in the caller's buffer, and the caller owns it. */
    if (status != ZYK_OK)
        CFRelease (value);
    return status;
}

static OSStatus putOwnedStreams (const Output* out, AudioObjectPropertyScope scope)
{
    /* Input scope gives only the input stream and output scope only the output stream. Any other
       scope, global included, falls through to both. */
    if (scope == kAudioObjectPropertyScopeInput)
        return putU32 (out, kZykObjectInputStream);
    if (scope == kAudioObjectPropertyScopeOutput)
        return putU32 (out, kZykObjectOutputStream);

    const AudioObjectID both[2] = { kZykObjectInputStream, kZykObjectOutputStream };
    return put (out, both, sizeof both);
}

static OSStatus putTranslatedUID (const Output* out, UInt32 qualifierSize, const void* qualifier)
{
    /* The qualifier must be exactly one CFStringRef. Any other size is rejected before the
       qualifier is read. */
    if (qualifierSize != sizeof (CFStringRef))
        return kAudioHardwareBadPropertySizeError;
    /* Room is checked before the qualifier, so a short buffer is a size error even when the
       qualifier is also bad. */
    if (out->capacity < sizeof (AudioObjectID))
        return kAudioHardwareBadPropertySizeError;

    /* The qualifier comes from a client: check what it holds before using it
       as a string. */
    if (qualifier == NULL)
        return kAudioHardwareBadObjectError;
    CFStringRef uid;
    /* Copied with memcpy because the qualifier buffer need not be aligned for a pointer. */
    memcpy (&uid, qualifier, sizeof uid);
    if (uid == NULL)
        return kAudioHardwareBadObjectError;
    if (CFGetTypeID (uid) != CFStringGetTypeID())
        return kAudioHardwareIllegalOperationError;

    /* An unknown UID is not an error: it answers kAudioObjectUnknown with a success status. */
    return putU32 (out, CFEqual (uid, CFSTR (ZYK_LOOPBACK_DEVICE_UID)) ? kZykObjectDevice : kAudioObjectUnknown);
}

static OSStatus putElementName (const Output* out, const AudioObjectPropertyAddress* address)
{
    /* Room is checked before the string is created, so nothing is allocated that cannot be handed
       out. */
    if (out->capacity < sizeof (CFStringRef))
        return kAudioHardwareBadPropertySizeError;

    /* Any scope other than input is named as output. For example, input scope element 3 gives
       "Input 3", and global scope element 0 gives "Output 0". */
    CFStringRef direction = address->mScope == kAudioObjectPropertyScopeInput ? CFSTR ("Input") : CFSTR ("Output");
    CFStringRef name = CFStringCreateWithFormat (NULL, NULL, CFSTR ("%@ %u"), direction, (unsigned) address->mElement);
    if (name == NULL)
        return kAudioHardwareUnspecifiedError;
    return putCreated (out, name);
}

/* Finds this driver's own bundle by its identifier and resolves the icon resource in it. Each step
   that fails returns an unspecified error. */
static OSStatus putIcon (const Output* out)
{
    if (out->capacity < sizeof (CFURLRef))
        return kAudioHardwareBadPropertySizeError;

    CFBundleRef bundle = CFBundleGetBundleWithIdentifier (CFSTR (ZYK_BUNDLE_IDENTIFIER));
    if (bundle == NULL)
        return kAudioHardwareUnspecifiedError;

    CFURLRef url = CFBundleCopyResourceURL (bundle, CFSTR (ZYK_ICON_RESOURCE), CFSTR (ZYK_ICON_TYPE), NULL);
    if (url == NULL)
        return kAudioHardwareUnspecifiedError;
    /* A URL that points at no file is released and not handed out. */
    if (! CFURLResourceIsReachable (url, NULL))
    {
        CFRelease (url);
        return kAudioHardwareUnspecifiedError;
    }
    return putCreated (out, url);
}

/* The transport fills its part of the image first. The driver's own counters are then written into
   their fixed offsets on top of it. */
static OSStatus putDiagnostics (const Output* out)
{
    if (out->capacity < sizeof (CFDataRef))
        return kAudioHardwareBadPropertySizeError;

    uint8_t snapshot[ZYK_TRANSPORT_SNAPSHOT_BYTES];
    /* The buffer is not zeroed here, because GetDiagnosticSnapshot clears the whole image itself
       before it fills it. */
    ZykTransport_GetDiagnosticSnapshot (&gTransport, snapshot);
    ZykPutLE64 (snapshot, kZykSnapshotRunningClients, atomic_load (&gRunningClientCount));
    ZykPutLE64 (snapshot, kZykSnapshotDeviceClients, atomic_load (&gDeviceClientCount));
    ZykPutLE64 (snapshot, kZykSnapshotTimestampSeed, atomic_load (&gTimestampSeed));
    ZykPutLE64 (snapshot, kZykSnapshotZeroTimestampQueries, atomic_load (&gZeroTimestampQueryCount));
    ZykPutLE64 (snapshot, kZykSnapshotIOOperations, atomic_load (&gIOOperationCount));
    const double ticksPerFrame = ZykDriver_HostTicksPerFrame();
    uint64_t ticksBits;
    /* The image holds only integers, so the double is stored as its raw IEEE 754 bits in
       little-endian order. A reader must turn those bits back into a double. */
    memcpy (&ticksBits, &ticksPerFrame, sizeof ticksBits);
    ZykPutLE64 (snapshot, kZykSnapshotHostTicksPerFrame, ticksBits);

    /* CFDataCreate copies the bytes, so the stack buffer may go out of scope after this call. */
    CFDataRef data = CFDataCreate (NULL, snapshot, (CFIndex) sizeof snapshot);
    if (data == NULL)
        return kAudioHardwareUnspecifiedError;
    return putCreated (out, data);
}

static OSStatus putChannelLayout (const Output* out)
{
    /* A byte buffer is used because AudioChannelLayout declares room for only one description.
       This one is sized for ZYK_CHANNELS of them. */
    uint8_t
        bytes[offsetof (AudioChannelLayout, mChannelDescriptions) + ZYK_CHANNELS * sizeof (AudioChannelDescription)];
    /* Zeroing leaves every description's flags and coordinates at 0; only the labels are set
       afterwards. */
    memset (bytes, 0, sizeof bytes);
    AudioChannelLayout* layout = (AudioChannelLayout*) (void*) bytes;
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mChannelBitmap = 0;
    layout->mNumberChannelDescriptions = ZYK_CHANNELS;
    for (UInt32 c = 0; c < ZYK_CHANNELS; ++c)
        layout->mChannelDescriptions[c].mChannelLabel = kAudioChannelLabel_Discrete_0 + c;
    return put (out, bytes, sizeof bytes);
}

static OSStatus putFormatList (const Output* out)
{
    /* One entry per supported rate. Minimum equals maximum, so each entry allows exactly one rate,
       not a span between rates. */
    AudioStreamRangedDescription formats[ZYK_SAMPLE_RATE_COUNT];
    for (int32_t i = 0; i < ZYK_SAMPLE_RATE_COUNT; ++i)
    {
        formats[i].mFormat = ZykDriver_StreamFormat (kZykSupportedSampleRates[i]);
        formats[i].mSampleRateRange.mMinimum = kZykSupportedSampleRates[i];
        formats[i].mSampleRateRange.mMaximum = kZykSupportedSampleRates[i];
    }
    return put (out, formats, sizeof formats);
}

/* Only the selectors listed here are answered. Anything else is an unknown property, even where
   the contract table has a row for it. */
static OSStatus getPlugInProperty (
    const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier, const Output* out)
{
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass: return putU32 (out, kAudioObjectClassID);
        case kAudioObjectPropertyClass: return putU32 (out, kAudioPlugInClassID);
        case kAudioObjectPropertyOwner: return putU32 (out, kAudioObjectSystemObject);
        case kAudioObjectPropertyManufacturer: return putCF (out, CFSTR (ZYK_MANUFACTURER));
        case kAudioObjectPropertyOwnedObjects:
        /* Owned objects and the device list are the same answer: exactly one device, 4 bytes. */
        case kAudioPlugInPropertyDeviceList: return putU32 (out, kZykObjectDevice);
        case kAudioPlugInPropertyTranslateUIDToDevice: return putTranslatedUID (out, qualifierSize, qualifier);
        case kAudioPlugInPropertyResourceBundle: return putCF (out, CFSTR (""));
        default: return kAudioHardwareUnknownPropertyError;
    }
}

/* The qualifier is not passed in, because no device selector uses one. */
static OSStatus getDeviceProperty (const AudioObjectPropertyAddress* address, const Output* out)
{
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass: return putU32 (out, kAudioObjectClassID);
        case kAudioObjectPropertyClass: return putU32 (out, kAudioDeviceClassID);
        case kAudioObjectPropertyOwner: return putU32 (out, kZykObjectPlugIn);
        case kAudioObjectPropertyCustomPropertyInfoList:
        {
            /* Two custom properties are advertised, each with a CFPropertyList value and no
               qualifier. The snapshot is read through putDiagnostics, and the clear is set through
               setDiagnosticsClear. */
            const AudioServerPlugInCustomPropertyInfo infos[2] = {
                { kZykPropertyDiagnosticsSnapshot, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
                    kAudioServerPlugInCustomPropertyDataTypeNone },
                { kZykPropertyDiagnosticsClear, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
                    kAudioServerPlugInCustomPropertyDataTypeNone },
            };
            return put (out, infos, sizeof infos);
        }
        case kAudioObjectPropertyName: return putCF (out, CFSTR (ZYK_DEVICE_NAME));
        case kAudioObjectPropertyManufacturer: return putCF (out, CFSTR (ZYK_MANUFACTURER));
        case kAudioObjectPropertyOwnedObjects:
        /* Shares putOwnedStreams with computedSize's sizing, so the size and the data agree for
           every scope. */
        case kAudioDevicePropertyStreams: return putOwnedStreams (out, address->mScope);
        case kAudioObjectPropertyElementName: return putElementName (out, address);
        case kAudioDevicePropertyDeviceUID: return putCF (out, CFSTR (ZYK_LOOPBACK_DEVICE_UID));
        case kAudioDevicePropertyModelUID: return putCF (out, CFSTR (ZYK_MODEL_UID));
        case kAudioDevicePropertyTransportType: return putU32 (out, kAudioDeviceTransportTypeVirtual);
        case kAudioDevicePropertyRelatedDevices: return putU32 (out, kZykObjectDevice);
        case kAudioDevicePropertyClockDomain: return putU32 (out, 0);
        case kAudioDevicePropertyClockAlgorithm: return putU32 (out, kAudioDeviceClockAlgorithmRaw);
        case kAudioDevicePropertyClockIsStable:
        case kAudioDevicePropertyDeviceIsAlive: return putU32 (out, 1);
        /* The device is running while any client is running; the value is read once, with no lock. */
        case kAudioDevicePropertyDeviceIsRunning: return putU32 (out, atomic_load (&gRunningClientCount) != 0 ? 1 : 0);
        case kAudioDevicePropertyDeviceCanBeDefaultDevice:
        case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice: return putU32 (out, 1);
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset: return putU32 (out, 0);
        /* An empty list: zero bytes, success, and *outDataSize set to 0. */
        case kAudioObjectPropertyControlList: return put (out, NULL, 0);
        case kAudioDevicePropertyNominalSampleRate: return putF64 (out, activeRate());
        case kAudioDevicePropertyAvailableNominalSampleRates:
        {
            /* Each supported rate becomes a range with equal ends, in table order. */
            AudioValueRange ranges[ZYK_SAMPLE_RATE_COUNT];
            for (int32_t i = 0; i < ZYK_SAMPLE_RATE_COUNT; ++i)
                ranges[i].mMinimum = ranges[i].mMaximum = kZykSupportedSampleRates[i];
            return put (out, ranges, sizeof ranges);
        }
        case kAudioDevicePropertyIcon: return putIcon (out);
        case kAudioDevicePropertyBufferFrameSize: return putU32 (out, atomic_load (&gBufferFrameSize));
        case kAudioDevicePropertyBufferFrameSizeRange:
        {
            /* Inclusive bounds; ZykDriver_SetPropertyData enforces the same two limits. */
            const AudioValueRange range = { ZYK_MIN_BUFFER_FRAMES, ZYK_MAX_BUFFER_FRAMES };
            return put (out, &range, sizeof range);
        }
        case kAudioDevicePropertyIsHidden: return putU32 (out, 0);
        case kAudioDevicePropertyPreferredChannelsForStereo:
        {
            /* Channel numbers here are 1-based: the first two channels are the stereo pair. */
            const UInt32 pair[2] = { 1, 2 };
            return put (out, pair, sizeof pair);
        }
        case kAudioDevicePropertyPreferredChannelLayout: return putChannelLayout (out);
        case kAudioDevicePropertyZeroTimeStampPeriod: return putU32 (out, ZYK_ZERO_TIMESTAMP_PERIOD);
        case kZykPropertyDiagnosticsSnapshot: return putDiagnostics (out);
        /* The clear is a command: it has no value to read. */
        case kZykPropertyDiagnosticsClear:
        default: return kAudioHardwareUnknownPropertyError;
    }
}

static OSStatus getStreamProperty (AudioObjectID stream, const AudioObjectPropertyAddress* address, const Output* out)
{
    /* Any object that is not the input stream is treated as the output stream. Only the two stream
       IDs can reach this function, because ZykDriver_GetPropertyData sends every other object
       elsewhere. */
    const bool input = stream == kZykObjectInputStream;
    switch (address->mSelector)
    {
        case kAudioObjectPropertyBaseClass: return putU32 (out, kAudioObjectClassID);
        case kAudioObjectPropertyClass: return putU32 (out, kAudioStreamClassID);
        case kAudioObjectPropertyOwner: return putU32 (out, kZykObjectDevice);
        case kAudioObjectPropertyOwnedObjects: return put (out, NULL, 0);
        case kAudioObjectPropertyName:
            return putCF (out, input ? CFSTR (ZYK_INPUT_STREAM_NAME) : CFSTR (ZYK_OUTPUT_STREAM_NAME));
        case kAudioStreamPropertyIsActive:
            /* Reflects the last value set through setStreamActive. */
            return putU32 (out, atomic_load (input ? &gInputStreamActive : &gOutputStreamActive) ? 1 : 0);
        /* Core Audio's convention: 1 means input and 0 means output. */
        case kAudioStreamPropertyDirection: return putU32 (out, input ? 1 : 0);
        case kAudioStreamPropertyTerminalType:
            return putU32 (out, input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
        case kAudioStreamPropertyStartingChannel: return putU32 (out, 1);
        case kAudioStreamPropertyLatency: return putU32 (out, 0);
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
        {
            /* Virtual and physical formats are the same value, at the active rate. */
            const AudioStreamBasicDescription format = ZykDriver_StreamFormat (activeRate());
            return put (out, &format, sizeof format);
        }
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats: return putFormatList (out);
        default: return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus ZykDriver_GetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
    UInt32* outDataSize, void* outData)
{
    (void) clientProcessID;
    const ZykPropertyRow* row = NULL;
    /* Both out pointers are required; a NULL for either is a bad object. */
    const OSStatus status = findRow (driver, objectID, address, outDataSize != NULL && outData != NULL, &row);
    if (status != ZYK_OK)
        return status;

    const Output out = { dataSize, outDataSize, outData };
    /* findRow has already rejected any object that fails ZykContract_ObjectIsValid, so default is
       left with the stream objects. */
    switch (objectID)
    {
        case kZykObjectPlugIn: return getPlugInProperty (address, qualifierDataSize, qualifierData, &out);
        case kZykObjectDevice: return getDeviceProperty (address, &out);
        default: return getStreamProperty (objectID, address, &out);
    }
}

/* ---- setting ---- */

static OSStatus setDiagnosticsClear (UInt32 dataSize, const void* data)
{
    /* The value must be exactly one CFNumberRef; data itself was checked non-NULL by findRow. */
    if (dataSize != sizeof (CFNumberRef))
        return kAudioHardwareBadPropertySizeError;

    /* The value comes from a client: it must really be a number before it is
       read as one. */
    CFNumberRef number;
    memcpy (&number, data, sizeof number);
    if (number == NULL)
        return kAudioHardwareBadObjectError;
    if (CFGetTypeID (number) != CFNumberGetTypeID())
        return kAudioHardwareIllegalOperationError;

    SInt32 value = 0;
    /* Only the integer 1 clears. CFNumberGetValue fails on a lossy conversion, so 1.5 is refused,
       and so is 2. */
    if (! CFNumberGetValue (number, kCFNumberSInt32Type, &value) || value != 1)
        return kAudioHardwareIllegalOperationError;
    /* Refused while any client is running, so counters are never zeroed under live I/O. */
    if (atomic_load (&gRunningClientCount) != 0)
        return kAudioHardwareIllegalOperationError;

    ZykTransport_ClearDiagnostics (&gTransport);
    /* The driver's own diagnostic counters are zeroed after the transport's. The client counts and
       the timestamp seed are left as they are. */
    atomic_store_explicit (&gZeroTimestampQueryCount, 0, memory_order_release);
    atomic_store_explicit (&gIOOperationCount, 0, memory_order_release);
    return ZYK_OK;
}

static OSStatus setStreamFormat (UInt32 dataSize, const void* data)
{
    /* Only a full AudioStreamBasicDescription is accepted. */
    if (dataSize != sizeof (AudioStreamBasicDescription))
        return kAudioHardwareBadPropertySizeError;

    AudioStreamBasicDescription requested;
    memcpy (&requested, data, sizeof requested);
    /* The rate must be one of the supported rates before the other fields are compared. */
    if (ZykSampleRate_FindIndex (requested.mSampleRate) < 0)
        return kAudioDeviceUnsupportedFormatError;

    const AudioStreamBasicDescription supported = ZykDriver_StreamFormat (requested.mSampleRate);
    /* Every field but the rate is compared with the one format this driver has at that rate. For
       example, a request for 16-bit integer samples fails on the flags and the bit depth. */
    if (requested.mFormatID != supported.mFormatID || requested.mFormatFlags != supported.mFormatFlags ||
        requested.mBytesPerPacket != supported.mBytesPerPacket ||
        requested.mFramesPerPacket != supported.mFramesPerPacket ||
        requested.mBytesPerFrame != supported.mBytesPerFrame ||
        requested.mChannelsPerFrame != supported.mChannelsPerFrame ||
        requested.mBitsPerChannel != supported.mBitsPerChannel)
        return kAudioDeviceUnsupportedFormatError;

    /* Any failed rate request is reported as an unsupported format, whatever status it gave. */
    return ZykDriver_RequestSampleRate (requested.mSampleRate) == ZYK_OK ? ZYK_OK : kAudioDeviceUnsupportedFormatError;
}

static OSStatus setStreamActive (AudioObjectID stream, UInt32 dataSize, const void* data)
{
    /* The value is a UInt32, read as a flag: any nonzero value means active. */
    if (dataSize != sizeof (UInt32))
        return kAudioHardwareBadPropertySizeError;

    UInt32 value;
    memcpy (&value, data, sizeof value);
    const bool active = value != 0;
    /* The exchange returns the old value, so the flag is set and the old state read as one atomic
       step. */
    const bool previous =
        atomic_exchange (stream == kZykObjectInputStream ? &gInputStreamActive : &gOutputStreamActive, active);
    /* Only a real change is announced. Setting 1 on a stream that is already active returns
       success with no notification. */
    if (previous != active)
    {
        const AudioObjectPropertyAddress changed = { kAudioStreamPropertyIsActive, kAudioObjectPropertyScopeGlobal,
            kAudioObjectPropertyElementMain };
        ZykDriver_AnnounceChange (stream, 1, &changed);
    }
    return ZYK_OK;
}

OSStatus ZykDriver_SetPropertyData (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
    const void* data)
{
    (void) clientProcessID;
    (void) qualifierDataSize;
    (void) qualifierData;
    const ZykPropertyRow* row = NULL;
    /* Only data is required here; there is no out pointer to check. */
    const OSStatus status = findRow (driver, objectID, address, data != NULL, &row);
    if (status != ZYK_OK)
        return status;
    /* The same flag that ZykDriver_IsPropertySettable reports gates every write, before any
       selector is looked at. */
    if (! row->settable)
        return kAudioHardwareIllegalOperationError;

    switch (address->mSelector)
    {
        case kAudioDevicePropertyNominalSampleRate:
        {
            if (dataSize != sizeof (Float64))
                return kAudioHardwareBadPropertySizeError;
            Float64 rate;
            memcpy (&rate, data, sizeof rate);
            /* The request's own status is returned as it is. */
            return ZykDriver_RequestSampleRate (rate);
        }
        case kAudioDevicePropertyBufferFrameSize:
        {
            if (dataSize != sizeof (UInt32))
                return kAudioHardwareBadPropertySizeError;
            UInt32 frames;
            memcpy (&frames, data, sizeof frames);
            /* Both limits are inclusive; a value outside them is an illegal operation, not a size
               error. */
            if (frames < ZYK_MIN_BUFFER_FRAMES || frames > ZYK_MAX_BUFFER_FRAMES)
                return kAudioHardwareIllegalOperationError;
            /* Asking for the current size is a successful no-op, with no change request. */
            if (frames != atomic_load (&gBufferFrameSize))
                ZykDriver_RequestBufferFrameSize (frames);
            return ZYK_OK;
        }
        case kZykPropertyDiagnosticsClear: return setDiagnosticsClear (dataSize, data);
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat: return setStreamFormat (dataSize, data);
        case kAudioStreamPropertyIsActive: return setStreamActive (objectID, dataSize, data);
        /* A row marked settable with no case here is still refused. */
        default: return kAudioHardwareIllegalOperationError;
    }
}
