/* The device's object and property contract: which object answers which
   property in which scope and element, and the supported sample rates and buffer sizes. */
#pragma once

#include "ZykExport.h"

#include "coreaudio_server/AudioServerPlugIn.h"

#include <stdbool.h>
#include <stdint.h>

ZYK_EXTERN_C_BEGIN

enum
{
    kZykObjectPlugIn = 1,
    kZykObjectDevice = 2,
    kZykObjectInputStream = 3,
    kZykObjectOutputStream = 4
};

enum
{
    kZykScopeBitGlobal = 1,
    kZykScopeBitInput = 2,
    kZykScopeBitOutput = 4
};

enum
{
    kZykElementMainOnly = 0,
    kZykElementChannels = 1 /* elements 1 to ZYK_CHANNELS */
};

#define ZYK_PROPERTY_COUNT 70
#define ZYK_SAMPLE_RATE_COUNT 4
/* The IO cycle's frames the device takes (its buffer frame size range). */
#define ZYK_MIN_BUFFER_FRAMES 32u
#define ZYK_MAX_BUFFER_FRAMES 4096u

/* Custom device properties: the diagnostics snapshot and its clear. */
#define kZykPropertyDiagnosticsSnapshot ZQ_FOURCC ('z', 'k', 'd', 's')
#define kZykPropertyDiagnosticsClear ZQ_FOURCC ('z', 'k', 'd', 'c')

typedef struct ZykPropertyRow
{
    uint32_t objectID;
    uint32_t selector;
    uint32_t scopeMask;
    uint32_t elementRule;
    uint32_t settable;
    uint32_t dataSize; /* 0: computed */
} ZykPropertyRow;

/* The table and (when rowCount is not null) its row count. */
ZYK_EXPORT const ZykPropertyRow* ZykContract_Properties (uint32_t* rowCount);
/* The first row for this object, selector, scope and element; null when none. */
ZYK_EXPORT const ZykPropertyRow* ZykContract_Find (AudioObjectID objectID, const AudioObjectPropertyAddress* address);
ZYK_EXPORT bool ZykContract_ObjectIsValid (AudioObjectID objectID);

ZYK_EXPORT extern const double kZykSupportedSampleRates[ZYK_SAMPLE_RATE_COUNT];
/* The index of a supported rate (exact match), or -1. */
ZYK_EXPORT int32_t ZykSampleRate_FindIndex (double rate);
ZYK_EXPORT double ZykSampleRate_AtIndex (int32_t index);
ZYK_EXPORT double ZykSampleRate_Default (void);

ZYK_EXTERN_C_END
