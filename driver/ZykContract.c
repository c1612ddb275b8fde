/*
 * Holds the fixed property table and answers lookups in it by a linear scan. Each row gives the
 * object, selector, allowed scopes, element rule, whether the property is settable, and its fixed
 * data size. A request's scope becomes one bit, which is tested against the row's mask, and its
 * element is then checked against the row's rule. Also holds the supported sample rates, with
 * exact-match lookup by value and bounded access by index.
 */
#include "ZykContract.h"
#include "ZykTransport.h"

// Short aliases that keep each table row on one line.
#define G kZykScopeBitGlobal
#define IN kZykScopeBitInput
#define OUT kZykScopeBitOutput
#define GIO (G | IN | OUT)
#define MAIN kZykElementMainOnly
#define CHANNELS kZykElementChannels

#define P kZykObjectPlugIn
#define D kZykObjectDevice
#define I kZykObjectInputStream
#define O kZykObjectOutputStream

// clang-format off
/* Rows 42-55 and 56-69 describe the two streams identically. */
#define STREAM_ROWS(obj)                                                 \
    { obj, kAudioObjectPropertyBaseClass, G, MAIN, 0, 4 },               \
    { obj, kAudioObjectPropertyClass, G, MAIN, 0, 4 },                   \
    { obj, kAudioObjectPropertyOwner, G, MAIN, 0, 4 },                   \
    { obj, kAudioObjectPropertyOwnedObjects, G, MAIN, 0, 0 },            \
    { obj, kAudioObjectPropertyName, G, MAIN, 0, 8 },                    \
    { obj, kAudioStreamPropertyIsActive, G, MAIN, 1, 4 },                \
    { obj, kAudioStreamPropertyDirection, G, MAIN, 0, 4 },               \
    { obj, kAudioStreamPropertyTerminalType, G, MAIN, 0, 4 },            \
    { obj, kAudioStreamPropertyStartingChannel, G, MAIN, 0, 4 },         \
    { obj, kAudioStreamPropertyLatency, G, MAIN, 0, 4 },                 \
    { obj, kAudioStreamPropertyVirtualFormat, G, MAIN, 1, 40 },          \
    { obj, kAudioStreamPropertyPhysicalFormat, G, MAIN, 1, 40 },         \
    { obj, kAudioStreamPropertyAvailableVirtualFormats, G, MAIN, 0, 224 }, \
    { obj, kAudioStreamPropertyAvailablePhysicalFormats, G, MAIN, 0, 224 }

// The array bound is ZYK_PROPERTY_COUNT: 8 plug-in rows, 34 device rows and 14 per stream make 70.
// A dataSize of 0 means the size is computed at query time. Only these rows are settable: nominal
// rate, buffer frame size, diagnostics clear, and each stream's IsActive, VirtualFormat and
// PhysicalFormat.
static const ZykPropertyRow kZykProperties[ZYK_PROPERTY_COUNT] = {
    /* the plug-in */
    { P, kAudioObjectPropertyBaseClass, G, MAIN, 0, 4 },
    { P, kAudioObjectPropertyClass, G, MAIN, 0, 4 },
    { P, kAudioObjectPropertyOwner, G, MAIN, 0, 4 },
    { P, kAudioObjectPropertyManufacturer, G, MAIN, 0, 8 },
    { P, kAudioObjectPropertyOwnedObjects, G, MAIN, 0, 4 },
    { P, kAudioPlugInPropertyDeviceList, G, MAIN, 0, 4 },
    { P, kAudioPlugInPropertyTranslateUIDToDevice, G, MAIN, 0, 4 },
    { P, kAudioPlugInPropertyResourceBundle, G, MAIN, 0, 8 },
    /* the device */
    { D, kAudioObjectPropertyBaseClass, G, MAIN, 0, 4 },
    { D, kAudioObjectPropertyClass, G, MAIN, 0, 4 },
    { D, kAudioObjectPropertyOwner, G, MAIN, 0, 4 },
    { D, kAudioObjectPropertyCustomPropertyInfoList, G, MAIN, 0, 24 },
    { D, kAudioObjectPropertyName, G, MAIN, 0, 8 },
    { D, kAudioObjectPropertyManufacturer, G, MAIN, 0, 8 },
    { D, kAudioObjectPropertyOwnedObjects, GIO, MAIN, 0, 0 },
    { D, kAudioObjectPropertyElementName, IN | OUT, CHANNELS, 0, 8 },
    { D, kAudioDevicePropertyDeviceUID, G, MAIN, 0, 8 },
    { D, kAudioDevicePropertyModelUID, G, MAIN, 0, 8 },
    { D, kAudioDevicePropertyTransportType, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyRelatedDevices, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyClockDomain, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyClockAlgorithm, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyClockIsStable, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyDeviceIsAlive, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyDeviceIsRunning, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyDeviceCanBeDefaultDevice, IN | OUT, MAIN, 0, 4 },
    { D, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, IN | OUT, MAIN, 0, 4 },
    { D, kAudioDevicePropertyLatency, IN | OUT, MAIN, 0, 4 },
    { D, kAudioDevicePropertySafetyOffset, IN | OUT, MAIN, 0, 4 },
    { D, kAudioDevicePropertyStreams, GIO, MAIN, 0, 0 },
    { D, kAudioObjectPropertyControlList, G, MAIN, 0, 0 },
    { D, kAudioDevicePropertyNominalSampleRate, GIO, MAIN, 1, 8 },
    { D, kAudioDevicePropertyAvailableNominalSampleRates, G, MAIN, 0, 64 },
    { D, kAudioDevicePropertyIcon, G, MAIN, 0, 8 },
    { D, kAudioDevicePropertyBufferFrameSize, G, MAIN, 1, 4 },
    { D, kAudioDevicePropertyBufferFrameSizeRange, G, MAIN, 0, 16 },
    { D, kAudioDevicePropertyIsHidden, G, MAIN, 0, 4 },
    { D, kAudioDevicePropertyPreferredChannelsForStereo, IN | OUT, MAIN, 0, 8 },
    { D, kAudioDevicePropertyPreferredChannelLayout, IN | OUT, MAIN, 0, 0 },
    { D, kAudioDevicePropertyZeroTimeStampPeriod, G, MAIN, 0, 4 },
    { D, kZykPropertyDiagnosticsSnapshot, G, MAIN, 0, 8 },
    { D, kZykPropertyDiagnosticsClear, G, MAIN, 1, 8 },
    /* the streams */
    STREAM_ROWS (I),
    STREAM_ROWS (O),
};
// clang-format on

const ZykPropertyRow* ZykContract_Properties (uint32_t* rowCount)
{
    // rowCount may be null; the table pointer is returned either way.
    if (rowCount != NULL)
        *rowCount = ZYK_PROPERTY_COUNT;
    return kZykProperties;
}

static uint32_t scopeBit (AudioObjectPropertyScope scope)
{
    // Any scope other than global, input or output maps to 0, and Find rejects 0 at once.
    switch (scope)
    {
        case kAudioObjectPropertyScopeGlobal: return kZykScopeBitGlobal;
        case kAudioObjectPropertyScopeInput: return kZykScopeBitInput;
        case kAudioObjectPropertyScopeOutput: return kZykScopeBitOutput;
        default: return 0;
    }
}

const ZykPropertyRow* ZykContract_Find (AudioObjectID objectID, const AudioObjectPropertyAddress* address)
{
    if (address == NULL)
        return NULL;

    const uint32_t bit = scopeBit (address->mScope);
    if (bit == 0)
        return NULL;

    // A row is skipped unless its object, selector and scope bit all match.
    for (uint32_t i = 0; i < ZYK_PROPERTY_COUNT; ++i)
    {
        const ZykPropertyRow* row = &kZykProperties[i];
        if (row->objectID != objectID || row->selector != address->mSelector || (row->scopeMask & bit) == 0)
            continue;

        // The first row that matches object, selector and scope decides the result, so a wrong
        // element returns null without trying later rows. Main-only rows accept only the main
        // element. Channel rows accept 1 to ZYK_CHANNELS, so element 0 on ElementName fails.
        if (row->elementRule == kZykElementMainOnly)
            return address->mElement == kAudioObjectPropertyElementMain ? row : NULL;
        return address->mElement >= 1 && address->mElement <= ZYK_CHANNELS ? row : NULL;
    }
    return NULL;
}

bool ZykContract_ObjectIsValid (AudioObjectID objectID)
{
    // Valid IDs are the contiguous range 1 (plug-in) to 4 (output stream); 0 and anything above 4
    // fail.
    return objectID >= kZykObjectPlugIn && objectID <= kZykObjectOutputStream;
}

// Order is part of the contract: index 1 is 48000, which is what ZykSampleRate_Default returns.
const double kZykSupportedSampleRates[ZYK_SAMPLE_RATE_COUNT] = { 44100.0, 48000.0, 88200.0, 96000.0 };

int32_t ZykSampleRate_FindIndex (double rate)
{
    // Exact floating-point equality: 48000.0 matches index 1, while 47999.999 returns -1.
    for (int32_t i = 0; i < ZYK_SAMPLE_RATE_COUNT; ++i)
        if (kZykSupportedSampleRates[i] == rate)
            return i;
    return -1;
}

double ZykSampleRate_AtIndex (int32_t index)
{
    // Out-of-range indices, including -1 from FindIndex, give 0.0, which callers such as
    // ZykDriver_HostTicksPerFrame treat as no usable rate.
    return index >= 0 && index < ZYK_SAMPLE_RATE_COUNT ? kZykSupportedSampleRates[index] : 0.0;
}

double ZykSampleRate_Default (void) { return 48000.0; }
