/* Declarations of the audio server plug-in interface: what a driver bundle and
   the audio server that loads it agree on. Values are the platform's. */
#pragma once

#include "corefoundation/CoreFoundation.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
/* Gives the declarations C linkage when compiled as C++, so the function-pointer types in the
   tables below have C language linkage and C and C++ sources read the same header. */
extern "C"
{
#endif

    /* ---- scalar types ---- */
    typedef uint8_t UInt8;
    /* Each scalar name maps to a fixed-width stdint type, so every record below has the same size
       and layout in the server and in a separately built driver bundle that shares it only by
       layout. */
    typedef int16_t SInt16;
    typedef uint16_t UInt16;
    typedef int32_t SInt32;
    typedef uint32_t UInt32;
    typedef int64_t SInt64;
    typedef uint64_t UInt64;
    typedef float Float32;
    typedef double Float64;
    /* Zero is success (kAudioHardwareNoError); the error values below are four-character codes
       cast to this signed type. */
    typedef SInt32 OSStatus;

    /* Object ids are plain 32-bit numbers: 0 is kAudioObjectUnknown and 1 the system object, as
       the enum below sets. */
    typedef UInt32 AudioObjectID;
    typedef UInt32 AudioClassID;
    typedef UInt32 AudioObjectPropertySelector;
    typedef UInt32 AudioObjectPropertyScope;
    typedef UInt32 AudioObjectPropertyElement;
    typedef UInt32 AudioFormatID;
    typedef UInt32 AudioFormatFlags;
    typedef UInt32 AudioChannelLayoutTag;
    typedef UInt32 AudioChannelBitmap;
    typedef UInt32 AudioChannelLabel;
    typedef UInt32 AudioChannelFlags;
    /* Holds kAudioServerPlugInCustomPropertyDataTypeNone (0) or one of the four-character data
       type codes declared with the property values below. */
    typedef UInt32 AudioServerPlugInCustomPropertyDataType;

    /* ---- COM ---- */
    typedef SInt32 HRESULT;
    typedef UInt32 ULONG;
    typedef void* LPVOID;
    /* QueryInterface receives the interface UUID by value as its 16 raw bytes rather than as a
       CFUUIDRef, so a caller holding a CFUUIDRef converts it to bytes first. */
    typedef CFUUIDBytes REFIID;

/* Casting 0x80000004 to the signed 32-bit HRESULT makes E_NOINTERFACE negative, so a check for a
   value below zero sees it as a failure while S_OK passes. */
#define S_OK ((HRESULT) 0x00000000)
#define E_NOINTERFACE ((HRESULT) 0x80000004)

/* Each use calls CFUUIDGetConstantUUIDWithBytes, which yields a constant UUID object that the
   caller does not release. */
#define IUnknownUUID                                                                                                   \
    CFUUIDGetConstantUUIDWithBytes (kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00,   \
        0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

    /* Its four slots match the first four fields of AudioServerPlugInDriverInterface below, so a
       driver reference can be handled as a plain COM object for QueryInterface, AddRef and
       Release. */
    typedef struct IUnknownVTbl
    {
        /* The reserved first slot keeps the function pointers at the offsets COM callers expect;
           removing it would shift every entry. */
        void* _reserved;
        /* By COM convention the found interface is written to ppv with S_OK returned, or
           E_NOINTERFACE is returned when the object does not have it. */
        HRESULT (*QueryInterface) (void* thisPointer, REFIID iid, LPVOID* ppv);
        /* AddRef and Release return the new reference count; by COM convention a successful
           QueryInterface adds a reference that the caller later releases. */
        ULONG (*AddRef) (void* thisPointer);
        ULONG (*Release) (void* thisPointer);
    } IUnknownVTbl;

    /* The factory a bundle names in its property list. */
    typedef void* (*CFPlugInFactoryFunction) (CFAllocatorRef allocator, CFUUIDRef typeUUID);

/* ---- four-char codes ---- */
#define ZQ_FOURCC(a, b, c, d)                                                                                          \
    ((UInt32) (((UInt32) (UInt8) (a) << 24) | ((UInt32) (UInt8) (b) << 16) | ((UInt32) (UInt8) (c) << 8) |             \
        (UInt32) (UInt8) (d)))

    /* ---- records ---- */
    typedef struct AudioObjectPropertyAddress
    {
        /* The selector names the property; scope and element narrow it, and the wildcard values
           declared below match any scope or element. */
        AudioObjectPropertySelector mSelector;
        AudioObjectPropertyScope mScope;
        AudioObjectPropertyElement mElement;
    } AudioObjectPropertyAddress;

    /* A closed range of two Float64 values; AudioStreamRangedDescription below uses it for the
       sample rates a format accepts. */
    typedef struct AudioValueRange
    {
        Float64 mMinimum;
        Float64 mMaximum;
    } AudioValueRange;

    /* By Core Audio convention, two interleaved Float32 channels give mBitsPerChannel 32,
       mBytesPerFrame 2 × 4 = 8, mFramesPerPacket 1 and mBytesPerPacket 8. */
    typedef struct AudioStreamBasicDescription
    {
        Float64 mSampleRate;
        AudioFormatID mFormatID;
        AudioFormatFlags mFormatFlags;
        UInt32 mBytesPerPacket;
        UInt32 mFramesPerPacket;
        UInt32 mBytesPerFrame;
        UInt32 mChannelsPerFrame;
        UInt32 mBitsPerChannel;
        UInt32 mReserved;
    } AudioStreamBasicDescription;

    typedef struct AudioStreamRangedDescription
    {
        AudioStreamBasicDescription mFormat;
        AudioValueRange mSampleRateRange;
    } AudioStreamRangedDescription;

    typedef struct AudioChannelDescription
    {
        AudioChannelLabel mChannelLabel;
        AudioChannelFlags mChannelFlags;
        Float32 mCoordinates[3];
    } AudioChannelDescription;

    /* The description array is declared with one entry but the record carries
       mNumberChannelDescriptions of them: with 12 bytes of header and 20-byte descriptions, two
       channels need 12 + 2 × 20 = 52 bytes, not sizeof's 32. */
    typedef struct AudioChannelLayout
    {
        /* kAudioChannelLayoutTag_UseChannelDescriptions (0) says the layout is given by the
           descriptions that follow rather than by the tag. */
        AudioChannelLayoutTag mChannelLayoutTag;
        AudioChannelBitmap mChannelBitmap;
        UInt32 mNumberChannelDescriptions;
        AudioChannelDescription mChannelDescriptions[1];
    } AudioChannelLayout;

    typedef struct SMPTETime
    {
        SInt16 mSubframes;
        SInt16 mSubframeDivisor;
        UInt32 mCounter;
        UInt32 mType;
        UInt32 mFlags;
        SInt16 mHours;
        SInt16 mMinutes;
        SInt16 mSeconds;
        SInt16 mFrames;
    } SMPTETime;

    /* mFlags says which fields hold values, from the kAudioTimeStamp...Valid bits below; a stamp
       with sample and host time set has mFlags = 1 | 2 = 3. */
    typedef struct AudioTimeStamp
    {
        /* Sample time counts frames as a Float64; host time is in host clock ticks, as io_pacing
           uses them. */
        Float64 mSampleTime;
        UInt64 mHostTime;
        /* Ratio of the actual to the nominal rate, meaningful only when
           kAudioTimeStampRateScalarValid is set. */
        Float64 mRateScalar;
        UInt64 mWordClockTime;
        SMPTETime mSMPTETime;
        UInt32 mFlags;
        UInt32 mReserved;
    } AudioTimeStamp;

    enum
    {
        kAudioTimeStampSampleTimeValid = 1u << 0,
        kAudioTimeStampHostTimeValid = 1u << 1,
        kAudioTimeStampRateScalarValid = 1u << 2,
        kAudioTimeStampWordClockTimeValid = 1u << 3,
        kAudioTimeStampSMPTETimeValid = 1u << 4
    };

    /* Describes one custom property: its selector and the types of its data and qualifier, each
       from the custom data type values below. */
    typedef struct AudioServerPlugInCustomPropertyInfo
    {
        AudioObjectPropertySelector mSelector;
        AudioServerPlugInCustomPropertyDataType mPropertyDataType;
        AudioServerPlugInCustomPropertyDataType mQualifierDataType;
    } AudioServerPlugInCustomPropertyInfo;

    /* The server passes this to AddDeviceClient and RemoveDeviceClient; mClientID is the same
       number later given to StartIO, StopIO and the IO operations for that client. */
    typedef struct AudioServerPlugInClientInfo
    {
        UInt32 mClientID;
        pid_t mProcessID;
        Boolean mIsNativeEndian;
        CFStringRef mBundleID;
    } AudioServerPlugInClientInfo;

    /* Passed to BeginIOOperation, each DoIOOperation and EndIOOperation of one cycle;
       io_pacing::cycleInfo fills it from the cycle's input and output sample and host times. */
    typedef struct AudioServerPlugInIOCycleInfo
    {
        UInt64 mIOCycleCounter;
        UInt32 mNominalIOBufferFrameSize;
        AudioTimeStamp mInputTime;
        AudioTimeStamp mOutputTime;
        AudioTimeStamp mMainHostTime;
        AudioTimeStamp mDeviceHostTime;
        AudioTimeStamp mCurrentTime;
    } AudioServerPlugInIOCycleInfo;

    /* ---- the host interface (the server's side) ---- */
    typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
    /* A pointer to the const table; DriverHost keeps the table as the first member of a block that
       also holds its owner, so the pointer the driver passes back leads to that block. */
    typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

    struct AudioServerPlugInHostInterface
    {
        /* The driver reports that numberAddresses properties of objectID changed; DriverHost
           forwards them to its PropertiesChangedHandler as a vector. */
        OSStatus (*PropertiesChanged) (AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
            const AudioObjectPropertyAddress addresses[]);
        /* Follows the Core Foundation copy rule: a value returned through outData belongs to the
           caller, who releases it. */
        OSStatus (*CopyFromStorage) (AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
        OSStatus (*WriteToStorage) (AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
        OSStatus (*DeleteFromStorage) (AudioServerPlugInHostRef host, CFStringRef key);
        /* The driver asks for a change instead of making it; the server stops the device's IO,
           then calls PerformDeviceConfigurationChange, or AbortDeviceConfigurationChange, with the
           same action and info. */
        OSStatus (*RequestDeviceConfigurationChange) (
            AudioServerPlugInHostRef host, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo);
    };

    /* ---- the driver interface (the plug-in's side) ---- */
    typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
    /* A driver reference points to a pointer to the function table, the COM object layout, so each
       call goes through (*driver)->Function (driver, ...), as DriverCalls::ops dereferences it
       twice. */
    typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

    /* The table order is fixed: the server calls entries by position, and the first four mirror
       IUnknownVTbl. */
    struct AudioServerPlugInDriverInterface
    {
        void* _reserved;
        HRESULT (*QueryInterface) (void* driver, REFIID uuid, LPVOID* outInterface);
        ULONG (*AddRef) (void* driver);
        ULONG (*Release) (void* driver);
        /* Hands the driver the host reference it keeps for its callbacks; ServerDriver calls it
           again only once no observer remains. */
        OSStatus (*Initialize) (AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
        OSStatus (*CreateDevice) (AudioServerPlugInDriverRef driver, CFDictionaryRef description,
            const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
        OSStatus (*DestroyDevice) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
        /* A client must be added here before StartIO is called with its mClientID and removed
           after its IO stops. */
        OSStatus (*AddDeviceClient) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
            const AudioServerPlugInClientInfo* clientInfo);
        OSStatus (*RemoveDeviceClient) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
            const AudioServerPlugInClientInfo* clientInfo);
        /* Called only after the server has stopped IO for every client of the device, which
           ServerDriver::setDeviceProperty does before applying each requested change. */
        OSStatus (*PerformDeviceConfigurationChange) (
            AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo);
        OSStatus (*AbortDeviceConfigurationChange) (
            AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt64 changeAction, void* changeInfo);
        /* Answers with a Boolean instead of a status; every property call carries the asking
           process id, which DriverCalls passes as 1. */
        Boolean (*HasProperty) (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
            const AudioObjectPropertyAddress* address);
        OSStatus (*IsPropertySettable) (AudioServerPlugInDriverRef driver, AudioObjectID objectID,
            pid_t clientProcessID, const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
        /* Callers ask for the size first, then read with dataSize as the buffer's capacity;
           outDataSize receives the bytes actually written, and the qualifier narrows the request. */
        OSStatus (*GetPropertyDataSize) (AudioServerPlugInDriverRef driver, AudioObjectID objectID,
            pid_t clientProcessID, const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
            const void* qualifierData, UInt32* outDataSize);
        OSStatus (*GetPropertyData) (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
            const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData,
            UInt32 dataSize, UInt32* outDataSize, void* outData);
        OSStatus (*SetPropertyData) (AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
            const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize, const void* qualifierData,
            UInt32 dataSize, const void* data);
        /* IO starts and stops per client; StopIO must pair with an earlier StartIO for the same
           client id. */
        OSStatus (*StartIO) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
        OSStatus (*StopIO) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
        /* Returns the sample and host time of the device's latest zero point, and a seed that
           changes when the timeline jumps; io_pacing derives each cycle's due time from these. */
        OSStatus (*GetZeroTimeStamp) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
            Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
        /* Tells the server whether the driver takes part in an operation and whether it works in
           place on the main buffer. */
        OSStatus (*WillDoIOOperation) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
            UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
        /* Within one cycle, BeginIOOperation comes first, then DoIOOperation once per stream, then
           EndIOOperation, all with the same cycle info and frame count. */
        OSStatus (*BeginIOOperation) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
            UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo);
        /* ioMainBuffer holds ioBufferFrameSize frames of the stream's samples, which DriverCalls
           hands over as floats. */
        OSStatus (*DoIOOperation) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
            AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
            const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer);
        OSStatus (*EndIOOperation) (AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
            UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    };

/* ---- interface UUIDs ---- */
/* 443ABAB8-E7B3-491A-B985-BEB9187030DB */
#define kAudioServerPlugInTypeUUID                                                                                     \
    CFUUIDGetConstantUUIDWithBytes (kCFAllocatorDefault, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85,   \
        0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB)
/* EEA5773D-CC43-49F1-8E00-8F96E7D23B17 */
#define kAudioServerPlugInDriverInterfaceUUID                                                                          \
    CFUUIDGetConstantUUIDWithBytes (kCFAllocatorDefault, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00,   \
        0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17)

    /* ---- objects and classes ---- */
    enum
    {
        /* 0 means no object, so an id lookup that finds nothing answers with it. */
        kAudioObjectUnknown = 0,
        kAudioObjectSystemObject = 1
    };

    enum
    {
        /* Class ids are four-character codes packed with the first character in the top byte. */
        kAudioObjectClassID = ZQ_FOURCC ('a', 'o', 'b', 'j'),
        kAudioPlugInClassID = ZQ_FOURCC ('a', 'p', 'l', 'g'),
        kAudioDeviceClassID = ZQ_FOURCC ('a', 'd', 'e', 'v'),
        kAudioStreamClassID = ZQ_FOURCC ('a', 's', 't', 'r')
    };

    /* ---- scopes and elements ---- */
    enum
    {
        /* ZQ_FOURCC packs 'g', 'l', 'o', 'b' (0x67, 0x6C, 0x6F, 0x62) into 0x676C6F62. */
        kAudioObjectPropertyScopeGlobal = ZQ_FOURCC ('g', 'l', 'o', 'b'),
        kAudioObjectPropertyScopeInput = ZQ_FOURCC ('i', 'n', 'p', 't'),
        kAudioObjectPropertyScopeOutput = ZQ_FOURCC ('o', 'u', 't', 'p'),
        kAudioObjectPropertyScopePlayThrough = ZQ_FOURCC ('p', 't', 'r', 'u'),
        kAudioObjectPropertyScopeWildcard = ZQ_FOURCC ('*', '*', '*', '*')
    };

/* Element 0 addresses the object as a whole; all ones is the wildcard that matches any element. */
#define kAudioObjectPropertyElementMain ((AudioObjectPropertyElement) 0)
#define kAudioObjectPropertyElementWildcard ((AudioObjectPropertyElement) 0xFFFFFFFFu)

    /* ---- selectors ---- */
    enum
    {
        /* kAudioDevicePropertyLatency and kAudioStreamPropertyLatency share one code, so the
           object asked, device or stream, tells them apart. */
        kAudioObjectPropertyBaseClass = ZQ_FOURCC ('b', 'c', 'l', 's'),
        kAudioObjectPropertyClass = ZQ_FOURCC ('c', 'l', 'a', 's'),
        kAudioObjectPropertyOwner = ZQ_FOURCC ('s', 't', 'd', 'v'),
        kAudioObjectPropertyName = ZQ_FOURCC ('l', 'n', 'a', 'm'),
        kAudioObjectPropertyManufacturer = ZQ_FOURCC ('l', 'm', 'a', 'k'),
        kAudioObjectPropertyElementName = ZQ_FOURCC ('l', 'c', 'h', 'n'),
        kAudioObjectPropertyOwnedObjects = ZQ_FOURCC ('o', 'w', 'n', 'd'),
        kAudioObjectPropertyControlList = ZQ_FOURCC ('c', 't', 'r', 'l'),
        kAudioObjectPropertyCustomPropertyInfoList = ZQ_FOURCC ('c', 'u', 's', 't'),

        /* Plug-in selectors; the device list is answered as a list of 32-bit object ids, which
           DriverCalls::getList reads. */
        kAudioPlugInPropertyDeviceList = ZQ_FOURCC ('d', 'e', 'v', '#'),
        kAudioPlugInPropertyTranslateUIDToDevice = ZQ_FOURCC ('u', 'i', 'd', 'd'),
        kAudioPlugInPropertyResourceBundle = ZQ_FOURCC ('r', 's', 'r', 'c'),

        kAudioDevicePropertyDeviceUID = ZQ_FOURCC ('u', 'i', 'd', ' '),
        kAudioDevicePropertyModelUID = ZQ_FOURCC ('m', 'u', 'i', 'd'),
        kAudioDevicePropertyTransportType = ZQ_FOURCC ('t', 'r', 'a', 'n'),
        kAudioDevicePropertyRelatedDevices = ZQ_FOURCC ('a', 'k', 'i', 'n'),
        kAudioDevicePropertyClockDomain = ZQ_FOURCC ('c', 'l', 'k', 'd'),
        kAudioDevicePropertyClockAlgorithm = ZQ_FOURCC ('c', 'l', 'o', 'k'),
        kAudioDevicePropertyClockIsStable = ZQ_FOURCC ('c', 's', 't', 'b'),
        kAudioDevicePropertyDeviceIsAlive = ZQ_FOURCC ('l', 'i', 'v', 'n'),
        kAudioDevicePropertyDeviceIsRunning = ZQ_FOURCC ('g', 'o', 'i', 'n'),
        kAudioDevicePropertyDeviceCanBeDefaultDevice = ZQ_FOURCC ('d', 'f', 'l', 't'),
        kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = ZQ_FOURCC ('s', 'f', 'l', 't'),
        kAudioDevicePropertyLatency = ZQ_FOURCC ('l', 't', 'n', 'c'),
        kAudioDevicePropertySafetyOffset = ZQ_FOURCC ('s', 'a', 'f', 't'),
        kAudioDevicePropertyStreams = ZQ_FOURCC ('s', 't', 'm', '#'),
        kAudioDevicePropertyNominalSampleRate = ZQ_FOURCC ('n', 's', 'r', 't'),
        kAudioDevicePropertyAvailableNominalSampleRates = ZQ_FOURCC ('n', 's', 'r', '#'),
        kAudioDevicePropertyIcon = ZQ_FOURCC ('i', 'c', 'o', 'n'),
        kAudioDevicePropertyBufferFrameSize = ZQ_FOURCC ('f', 's', 'i', 'z'),
        kAudioDevicePropertyBufferFrameSizeRange = ZQ_FOURCC ('f', 's', 'z', '#'),
        kAudioDevicePropertyIsHidden = ZQ_FOURCC ('h', 'i', 'd', 'n'),
        kAudioDevicePropertyPreferredChannelsForStereo = ZQ_FOURCC ('d', 'c', 'h', '2'),
        kAudioDevicePropertyPreferredChannelLayout = ZQ_FOURCC ('s', 'r', 'n', 'd'),
        kAudioDevicePropertyZeroTimeStampPeriod = ZQ_FOURCC ('r', 'i', 'n', 'g'),

        /* Stream selectors, asked of a stream object id rather than of the device that owns it. */
        kAudioStreamPropertyIsActive = ZQ_FOURCC ('s', 'a', 'c', 't'),
        kAudioStreamPropertyDirection = ZQ_FOURCC ('s', 'd', 'i', 'r'),
        kAudioStreamPropertyTerminalType = ZQ_FOURCC ('t', 'e', 'r', 'm'),
        kAudioStreamPropertyStartingChannel = ZQ_FOURCC ('s', 'c', 'h', 'n'),
        kAudioStreamPropertyLatency = ZQ_FOURCC ('l', 't', 'n', 'c'),
        kAudioStreamPropertyVirtualFormat = ZQ_FOURCC ('s', 'f', 'm', 't'),
        kAudioStreamPropertyPhysicalFormat = ZQ_FOURCC ('p', 'f', 't', ' '),
        kAudioStreamPropertyAvailableVirtualFormats = ZQ_FOURCC ('s', 'f', 'm', 'a'),
        kAudioStreamPropertyAvailablePhysicalFormats = ZQ_FOURCC ('p', 'f', 't', 'a')
    };

    /* ---- property values ---- */
    enum
    {
        kAudioDeviceTransportTypeVirtual = ZQ_FOURCC ('v', 'i', 'r', 't'),
        kAudioDeviceClockAlgorithmRaw = ZQ_FOURCC ('r', 'a', 'w', 'w'),
        kAudioStreamTerminalTypeMicrophone = ZQ_FOURCC ('m', 'i', 'c', 'r'),
        kAudioStreamTerminalTypeSpeaker = ZQ_FOURCC ('s', 'p', 'k', 'r'),
        kAudioServerPlugInCustomPropertyDataTypeNone = 0,
        kAudioServerPlugInCustomPropertyDataTypeCFString = ZQ_FOURCC ('c', 'f', 's', 't'),
        kAudioServerPlugInCustomPropertyDataTypeCFPropertyList = ZQ_FOURCC ('p', 'l', 's', 't')
    };

    enum
    {
        /* The flags combine as bits: a packed, non-interleaved float format has 1 | 8 | 32 = 41. */
        kAudioFormatLinearPCM = ZQ_FOURCC ('l', 'p', 'c', 'm'),
        kAudioFormatFlagIsFloat = 1u << 0,
        kAudioFormatFlagIsBigEndian = 1u << 1,
        kAudioFormatFlagIsSignedInteger = 1u << 2,
        kAudioFormatFlagIsPacked = 1u << 3,
        kAudioFormatFlagIsNonInterleaved = 1u << 5
    };

    enum
    {
        kAudioChannelLayoutTag_UseChannelDescriptions = (0u << 16) | 0u,
        kAudioChannelLabel_Discrete = 1u << 16,
        /* Discrete labels put 1 in bit 16 and the channel index below it, so Discrete_0 is 65536
           and Discrete_7 is 65543. */
        kAudioChannelLabel_Discrete_0 = (1u << 16) | 0u,
        kAudioChannelLabel_Discrete_7 = (1u << 16) | 7u
    };

    /* ---- IO operations ---- */
    enum
    {
        /* Operation ids passed to WillDoIOOperation and the Begin, Do and End calls to say which
           step of the cycle is running. */
        kAudioServerPlugInIOOperationThread = ZQ_FOURCC ('t', 'h', 'r', 'd'),
        kAudioServerPlugInIOOperationCycle = ZQ_FOURCC ('c', 'y', 'c', 'l'),
        kAudioServerPlugInIOOperationReadInput = ZQ_FOURCC ('r', 'e', 'a', 'd'),
        kAudioServerPlugInIOOperationConvertInput = ZQ_FOURCC ('c', 'i', 'n', 'p'),
        kAudioServerPlugInIOOperationProcessInput = ZQ_FOURCC ('p', 'i', 'n', 'p'),
        kAudioServerPlugInIOOperationProcessOutput = ZQ_FOURCC ('p', 'o', 'u', 't'),
        kAudioServerPlugInIOOperationMixOutput = ZQ_FOURCC ('m', 'i', 'x', 'o'),
        kAudioServerPlugInIOOperationProcessMix = ZQ_FOURCC ('p', 'm', 'i', 'x'),
        kAudioServerPlugInIOOperationConvertMix = ZQ_FOURCC ('c', 'm', 'i', 'x'),
        kAudioServerPlugInIOOperationWriteMix = ZQ_FOURCC ('r', 'i', 't', 'e')
    };

    /* ---- errors ---- */
    enum
    {
        /* The error codes cast to OSStatus stay positive because every first character is below
           0x80; 'stop' packs to 0x73746F70, and fourCCText renders such a code back as quoted
           text. */
        kAudioHardwareNoError = 0,
        kAudioHardwareNotRunningError = (OSStatus) ZQ_FOURCC ('s', 't', 'o', 'p'),
        kAudioHardwareUnspecifiedError = (OSStatus) ZQ_FOURCC ('w', 'h', 'a', 't'),
        kAudioHardwareUnknownPropertyError = (OSStatus) ZQ_FOURCC ('w', 'h', 'o', '?'),
        kAudioHardwareBadPropertySizeError = (OSStatus) ZQ_FOURCC ('!', 's', 'i', 'z'),
        kAudioHardwareIllegalOperationError = (OSStatus) ZQ_FOURCC ('n', 'o', 'p', 'e'),
        kAudioHardwareBadObjectError = (OSStatus) ZQ_FOURCC ('!', 'o', 'b', 'j'),
        kAudioHardwareBadDeviceError = (OSStatus) ZQ_FOURCC ('!', 'd', 'e', 'v'),
        kAudioHardwareBadStreamError = (OSStatus) ZQ_FOURCC ('!', 's', 't', 'r'),
        kAudioHardwareUnsupportedOperationError = (OSStatus) ZQ_FOURCC ('u', 'n', 'o', 'p'),
        kAudioDeviceUnsupportedFormatError = (OSStatus) ZQ_FOURCC ('!', 'd', 'a', 't'),
        kAudioDevicePermissionsError = (OSStatus) ZQ_FOURCC ('!', 'h', 'o', 'g')
    };

#ifdef __cplusplus
}
#endif
