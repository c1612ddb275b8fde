/* The loopback store: output frames stamped by sample time into a ring, read
   back at the same sample times; plus counters, an event log and the
   diagnostics snapshot. Lock-free and allocation-free. */
#pragma once

#include "ZykExport.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

ZYK_EXTERN_C_BEGIN

/* The device's channel count; every channel travels through the ring. */
#define ZYK_CHANNELS 8u
#define ZYK_TRANSPORT_RING_FRAMES 65536
#define ZYK_TRANSPORT_RING_MASK 0xFFFF
#define ZYK_TRANSPORT_EVENT_CAPACITY 64
#define ZYK_TRANSPORT_TRACE_LIMIT 24
#define ZYK_TRANSPORT_SNAPSHOT_BYTES 8448
#define ZYK_TRANSPORT_SNAPSHOT_HEADER_BYTES 256
#define ZYK_TRANSPORT_SNAPSHOT_VERSION 1
#define ZYK_TRANSPORT_UNSET_SAMPLE_TIME INT64_MIN

enum ZykTransportEventKind
{
    kZykEventStart = 1,
    kZykEventStop = 2,
    kZykEventForwardJump = 3,
    kZykEventBackwardJump = 4,
    kZykEventUnderrun = 5,
    kZykEventOverrun = 6,
    kZykEventReset = 7,
    kZykEventCycleResync = 8,
    kZykEventTracedRead = 10,
    kZykEventTracedWrite = 11
};

enum ZykTransportResetReason
{
    kZykResetFirstClientStarted = 1,
    kZykResetLastClientStopped = 2,
    kZykResetPlain = 3,
    kZykResetConfigurationChange = 4
};

/* One frame of the ring. epoch 0 means "being written" or "never written". */
typedef struct ZykTransportSlot
{
    ZYK_ATOMIC (uint64_t) epoch;
    ZYK_ATOMIC (int64_t) sampleTime;
    ZYK_ATOMIC (uint32_t) writeFrames;
    /* The float samples' bits: stored and loaded atomically so that a reader
       racing a writer sees a torn frame as missing instead of a data race. */
    ZYK_ATOMIC (uint32_t) samples[ZYK_CHANNELS];
    /* Odd while the frame is being written. The epoch alone cannot reveal a
       rewrite of the same frame in the same generation that happens entirely
       during one read (it returns to the same value), so readers check this
       too. It lives in what would otherwise be padding. */
    ZYK_ATOMIC (uint32_t) writeSequence;
} ZykTransportSlot;

/* One log record and one record of the snapshot: 128 bytes, little-endian. */
typedef struct ZykTransportEvent
{
    uint64_t sequence;
    uint64_t operationSequence;
    uint64_t hostTime;
    uint64_t epoch;
    int64_t valueA;
    int64_t valueB;
    int64_t difference;
    int64_t readHead;
    int64_t writeHead;
    uint64_t underruns;
    uint64_t overruns;
    uint64_t discontinuities;
    uint64_t resets;
    uint32_t kind;
    uint32_t operation;
    uint32_t resetReason;
    uint32_t frameCount;
    uint32_t clientID;
    uint32_t firstSampleBits;
} ZykTransportEvent;

/* A log entry: the record as 16 words (written word by word, atomically) and its
   commit word, 0 while the record is written, its sequence number once complete. */
typedef struct ZykTransportLogEntry
{
    ZYK_ATOMIC (uint64_t) words[16];
    ZYK_ATOMIC (uint64_t) commit;
} ZykTransportLogEntry;

typedef struct ZykTransportState
{
    ZykTransportSlot slots[ZYK_TRANSPORT_RING_FRAMES];
    ZYK_ATOMIC (uint64_t) epoch;
    ZYK_ATOMIC (int64_t) writeHead;
    ZYK_ATOMIC (int64_t) lastReadStart;
    ZYK_ATOMIC (int64_t) readHead;
    ZYK_ATOMIC (uint64_t) framesWritten;
    ZYK_ATOMIC (uint64_t) framesRead;
    ZYK_ATOMIC (uint64_t) underruns;
    ZYK_ATOMIC (uint64_t) overruns;
    ZYK_ATOMIC (uint64_t) discontinuities;
    ZYK_ATOMIC (uint64_t) forwardJumps;
    ZYK_ATOMIC (uint64_t) backwardJumps;
    ZYK_ATOMIC (uint64_t) cycleResyncs;
    ZYK_ATOMIC (uint64_t) starts;
    ZYK_ATOMIC (uint64_t) stops;
    ZYK_ATOMIC (uint64_t) resets;
    ZYK_ATOMIC (uint64_t) resetsByReason[8];
    ZYK_ATOMIC (uint64_t) eventWriteIndex;
    ZYK_ATOMIC (uint64_t) tracedOperations;
    ZYK_ATOMIC (uint64_t) eventSequence;
    ZYK_ATOMIC (uint64_t) droppedEvents;
    ZykTransportLogEntry events[ZYK_TRANSPORT_EVENT_CAPACITY];
} ZykTransportState;

/* Who caused a note: passed by the driver, zeros when null. */
typedef struct ZykTransportContext
{
    uint64_t operationSequence;
    uint64_t hostTime;
    uint32_t operation;
    uint32_t clientID;
} ZykTransportContext;

/* The counters from framesWritten to resets, in state order (88 bytes). */
typedef struct ZykTransportStats
{
    uint64_t framesWritten;
    uint64_t framesRead;
    uint64_t underruns;
    uint64_t overruns;
    uint64_t discontinuities;
    uint64_t forwardJumps;
    uint64_t backwardJumps;
    uint64_t cycleResyncs;
    uint64_t starts;
    uint64_t stops;
    uint64_t resets;
} ZykTransportStats;

/* The diagnostics snapshot: ZYK_TRANSPORT_SNAPSHOT_BYTES of little-endian fields
   at these byte offsets, then ZYK_TRANSPORT_EVENT_CAPACITY event records of 128
   bytes from ZYK_TRANSPORT_SNAPSHOT_HEADER_BYTES. The transport fills all but the
   driver's own fields (running clients to host ticks per frame), which the device
   adds. */
enum ZykSnapshotOffset
{
    kZykSnapshotVersion = 0, /* uint32 */
    kZykSnapshotEventCapacity = 4, /* uint32 */
    kZykSnapshotEventCount = 8, /* uint32 */
    kZykSnapshotReserved = 12, /* uint32, zero */
    kZykSnapshotDroppedEvents = 16,
    kZykSnapshotEventSequence = 24,
    kZykSnapshotEpoch = 32,
    kZykSnapshotReadHead = 40, /* int64 */
    kZykSnapshotWriteHead = 48, /* int64 */
    kZykSnapshotRunningClients = 56,
    kZykSnapshotDeviceClients = 64,
    kZykSnapshotTimestampSeed = 72,
    kZykSnapshotZeroTimestampQueries = 80,
    kZykSnapshotIOOperations = 88,
    kZykSnapshotHostTicksPerFrame = 96, /* the double's bits */
    kZykSnapshotCounters = 104, /* the 11 ZykTransportStats counters */
    kZykSnapshotResetsByReason = 192 /* 8 counters, indexed by reset reason */
};

/* Little-endian writers for the snapshot's fields. */
static inline void ZykPutLE32 (uint8_t* bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = (uint8_t) (value >> (8 * i));
}

static inline void ZykPutLE64 (uint8_t* bytes, size_t offset, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[offset + (size_t) i] = (uint8_t) (value >> (8 * i));
}

ZYK_EXPORT void ZykTransport_Initialize (ZykTransportState* state);
ZYK_EXPORT int64_t ZykTransport_ResetWithReason (
    ZykTransportState* state, uint32_t reason, const ZykTransportContext* context);
ZYK_EXPORT void ZykTransport_Reset (ZykTransportState* state);
ZYK_EXPORT void ZykTransport_NoteStartWithContext (ZykTransportState* state, const ZykTransportContext* context);
ZYK_EXPORT void ZykTransport_NoteStopWithContext (ZykTransportState* state, const ZykTransportContext* context);
ZYK_EXPORT void ZykTransport_NoteStart (ZykTransportState* state);
ZYK_EXPORT void ZykTransport_NoteStop (ZykTransportState* state);
ZYK_EXPORT void ZykTransport_NoteCycleResync (
    ZykTransportState* state, uint64_t expectedCounter, uint64_t observedCounter, const ZykTransportContext* context);
ZYK_EXPORT void ZykTransport_TraceIOOperation (ZykTransportState* state, uint32_t kind, int64_t sampleTime,
    uint32_t frameCount, const ZykTransportContext* context, float firstSample);
ZYK_EXPORT uint32_t ZykTransport_WriteWithContext (ZykTransportState* state, int64_t sampleTime, const float* frames,
    uint32_t frameCount, const ZykTransportContext* context);
ZYK_EXPORT uint32_t ZykTransport_Write (
    ZykTransportState* state, int64_t sampleTime, const float* frames, uint32_t frameCount);
ZYK_EXPORT uint32_t ZykTransport_ReadWithContext (ZykTransportState* state, int64_t sampleTime, float* frames,
    uint32_t frameCount, const ZykTransportContext* context);
ZYK_EXPORT uint32_t ZykTransport_Read (
    ZykTransportState* state, int64_t sampleTime, float* frames, uint32_t frameCount);
ZYK_EXPORT void ZykTransport_GetStats (ZykTransportStats* outStats, const ZykTransportState* state);
ZYK_EXPORT void ZykTransport_GetDiagnosticSnapshot (const ZykTransportState* state, void* outSnapshot);
ZYK_EXPORT void ZykTransport_ClearDiagnostics (ZykTransportState* state);

ZYK_EXTERN_C_END
