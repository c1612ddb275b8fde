/*
 * Keeps a lock-free ring of multichannel frames, each tagged with its sample time, between writers
 * and readers, plus counters and a fixed-capacity event log for diagnostics. A writer stores each
 * frame in the slot at its sample time masked by the ring size, tagging it with the current epoch,
 * its sample time and a write sequence. A reader accepts a slot only when these tags are stable
 * and match, zero-fills anything else and counts an underrun. A reset bumps the epoch, which
 * invalidates every slot at once, and unsets both heads. Notable events are appended to the log
 * until it fills; the snapshot serializes counters and committed records into a little-endian
 * image, and a clear empties both.
 */
#include "ZykTransport.h"

#include <string.h>

_Static_assert(sizeof (ZykTransportSlot) == 56, "a slot stays 56 bytes");
/* GetDiagnosticSnapshot reads the stats as eleven consecutive uint64_t values. This size check
   keeps that cast in step with the struct. */
_Static_assert(sizeof (ZykTransportStats) == 88, "the stats are the 11 counters");

/* Ordering: the counters and heads are diagnostics and hand-off hints, so they
   use relaxed atomics. Slots and log entries are published seqlock-style without
   fences: the marker is cleared, the data stored with release (so no data store
   is seen before the cleared marker), then the marker set; readers load the data
   with acquire (so the re-check of the marker cannot move before it). On x86-64
   all of these are plain moves. */
#define RELAXED memory_order_relaxed

/* Marks a head, or a slot's sample time, as not yet set. Every head comparison checks for it
   first. */
#define UNSET ZYK_TRANSPORT_UNSET_SAMPLE_TIME

static uint64_t loadU64 (const ZYK_ATOMIC (uint64_t) * p) { return atomic_load_explicit (p, RELAXED); }
static int64_t loadI64 (const ZYK_ATOMIC (int64_t) * p) { return atomic_load_explicit (p, RELAXED); }
/* Relaxed, so counts may be seen slightly out of order with other stores; they are diagnostics
   only. */
static void bump (ZYK_ATOMIC (uint64_t) * p) { atomic_fetch_add_explicit (p, 1, RELAXED); }

/* Every counter a diagnostics clear zeroes: the statistics, the reset reasons and
   the event log's claim, trace and drop counts. The event sequence is not among
   them: it numbers records for the life of the state. */
static void clearCounters (ZykTransportState* state)
{
    /* Fourteen counters. Zeroing eventWriteIndex is what empties the log: the next record claims
       index 0 again. */
    ZYK_ATOMIC (uint64_t) * counters[] = { &state->framesWritten, &state->framesRead, &state->underruns,
        &state->overruns, &state->discontinuities, &state->forwardJumps, &state->backwardJumps, &state->cycleResyncs,
        &state->starts, &state->stops, &state->resets, &state->eventWriteIndex, &state->tracedOperations,
        &state->droppedEvents };
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i)
        atomic_store_explicit (counters[i], 0, RELAXED);
    /* All eight reason slots are zeroed, including slot 0, which ResetWithReason never bumps. */
    for (int r = 0; r < 8; ++r)
        atomic_store_explicit (&state->resetsByReason[r], 0, RELAXED);
}

/* Clamps instead of wrapping on overflow. For example, INT64_MAX minus -1 gives INT64_MAX, and
   INT64_MIN minus 1 gives INT64_MIN. */
static int64_t saturatingDifference (int64_t a, int64_t b)
{
    int64_t d;
    if (__builtin_sub_overflow (a, b, &d))
        return a < b ? INT64_MIN : INT64_MAX;
    return d;
}

/* Counters above INT64_MAX are clamped so that they fit a signed event field; 2^63 becomes
   INT64_MAX. */
static int64_t capToInt64 (uint64_t v) { return v > (uint64_t) INT64_MAX ? INT64_MAX : (int64_t) v; }

typedef struct EventValues
{
    /* One of the kZykEvent kinds; the rest are the values that kind records. */
    uint32_t kind;
    int64_t a;
    int64_t b;
    int64_t difference;
    uint32_t resetReason;
    /* The frame count of the operation that raised the event, or 0 for events without one. */
    uint32_t frameCount;
    /* The first sample's raw float bits, set only by traced I/O. */
    uint32_t firstSampleBits;
} EventValues;

/* Claims a log slot and writes the record; returns the sequence number handed
   out, or the one before it when the log was full. */
static int64_t recordEvent (ZykTransportState* state, const EventValues* values, const ZykTransportContext* context)
{
    /* The sequence is taken before the capacity check, so it keeps counting while records are
       dropped. It starts at 1, which keeps a committed record's marker nonzero. */
    const uint64_t sequence = atomic_fetch_add_explicit (&state->eventSequence, 1, RELAXED) + 1;
    const uint64_t index = atomic_fetch_add_explicit (&state->eventWriteIndex, 1, RELAXED);
    /* Once every slot is claimed, each further event is counted as dropped until a clear resets
       the index. */
    if (index >= ZYK_TRANSPORT_EVENT_CAPACITY)
    {
        bump (&state->droppedEvents);
        return (int64_t) (sequence - 1);
    }

    ZykTransportEvent event;
    /* Zeroed so that padding, and the context fields when context is NULL, read as 0 in the
       snapshot. */
    memset (&event, 0, sizeof event);
    event.sequence = sequence;
    if (context != NULL)
    {
        event.operationSequence = context->operationSequence;
        event.hostTime = context->hostTime;
        event.operation = context->operation;
        event.clientID = context->clientID;
    }
    /* The epoch, heads and counters are copied as they are at record time with relaxed loads, so
       they can trail stores made on other threads. */
    event.epoch = loadU64 (&state->epoch);
    event.valueA = values->a;
    event.valueB = values->b;
    event.difference = values->difference;
    event.readHead = loadI64 (&state->readHead);
    event.writeHead = loadI64 (&state->writeHead);
    event.underruns = loadU64 (&state->underruns);
    event.overruns = loadU64 (&state->overruns);
    event.discontinuities = loadU64 (&state->discontinuities);
    event.resets = loadU64 (&state->resets);
    event.kind = values->kind;
    event.resetReason = values->resetReason;
    event.frameCount = values->frameCount;
    event.firstSampleBits = values->firstSampleBits;

    uint64_t words[16];
    _Static_assert(sizeof (ZykTransportEvent) == 128, "event records are 128 bytes");
    /* The record is split into sixteen 64-bit words, because the log stores only atomic words. */
    memcpy (words, &event, sizeof words);

    ZykTransportLogEntry* entry = &state->events[index];
    /* Marking the entry uncommitted first makes a concurrent snapshot skip it while the words
       change. */
    atomic_store_explicit (&entry->commit, 0, RELAXED);
    for (int i = 0; i < 16; ++i)
        atomic_store_explicit (&entry->words[i], words[i], memory_order_release);
    /* Publishing the sequence as the marker commits the record; a reader checks that it is
       unchanged after copying. */
    atomic_store_explicit (&entry->commit, sequence, memory_order_release);
    return (int64_t) sequence;
}

void ZykTransport_Initialize (ZykTransportState* state)
{
    if (state == NULL)
        return;

    /* Every slot starts with epoch 0 and an unset sample time, so it can never match a live
       generation until it is written. */
    for (uint32_t i = 0; i < ZYK_TRANSPORT_RING_FRAMES; ++i)
    {
        ZykTransportSlot* slot = &state->slots[i];
        atomic_store_explicit (&slot->epoch, 0, RELAXED);
        atomic_store_explicit (&slot->sampleTime, UNSET, RELAXED);
        atomic_store_explicit (&slot->writeFrames, 0, RELAXED);
        atomic_store_explicit (&slot->writeSequence, 0, RELAXED);
        for (uint32_t c = 0; c < ZYK_CHANNELS; ++c)
            atomic_store_explicit (&slot->samples[c], 0, RELAXED);
    }

    /* The first generation is 1, because 0 means a slot is being written. */
    atomic_store_explicit (&state->epoch, 1, RELAXED);
    atomic_store_explicit (&state->writeHead, UNSET, RELAXED);
    atomic_store_explicit (&state->lastReadStart, UNSET, RELAXED);
    atomic_store_explicit (&state->readHead, UNSET, RELAXED);

    clearCounters (state);
    /* The only place the event sequence is zeroed; clearCounters leaves it running. */
    atomic_store_explicit (&state->eventSequence, 0, RELAXED);

    for (int e = 0; e < ZYK_TRANSPORT_EVENT_CAPACITY; ++e)
    {
        atomic_store_explicit (&state->events[e].commit, 0, RELAXED);
        for (int w = 0; w < 16; ++w)
            atomic_store_explicit (&state->events[e].words[w], 0, RELAXED);
    }
}

int64_t ZykTransport_ResetWithReason (ZykTransportState* state, uint32_t reason, const ZykTransportContext* context)
{
    /* Reasons 1 to 7 are accepted. Anything else, or a NULL state, returns 0 and changes nothing. */
    if (state == NULL || reason < 1 || reason > 7)
        return 0;

    /* A new generation: 0 is reserved for "slot being written", so the epoch
       skips it when it wraps. */
    uint64_t current = loadU64 (&state->epoch);
    uint64_t next;
    do
    {
        /* For example, current UINT64_MAX wraps to 1, not 0. The loop retries if another reset
           moved the epoch meanwhile. */
        next = current + 1 == 0 ? 1 : current + 1;
    } while (! atomic_compare_exchange_weak_explicit (&state->epoch, &current, next, memory_order_release, RELAXED));

    /* With the heads unset, the first write and the first read after a reset do not count a
       discontinuity. */
    atomic_store_explicit (&state->writeHead, UNSET, RELAXED);
    atomic_store_explicit (&state->lastReadStart, UNSET, RELAXED);
    atomic_store_explicit (&state->readHead, UNSET, RELAXED);
    bump (&state->resets);
    bump (&state->resetsByReason[reason]);

    /* A reset has no operands, so both values are recorded as unset. */
    const EventValues values = { kZykEventReset, UNSET, UNSET, 0, reason, 0, 0 };
    return recordEvent (state, &values, context);
}

void ZykTransport_Reset (ZykTransportState* state) { ZykTransport_ResetWithReason (state, kZykResetPlain, NULL); }

/* A start or a stop: its counter and its event. */
static void noteIO (
    ZykTransportState* state, ZYK_ATOMIC (uint64_t) * counter, uint32_t kind, const ZykTransportContext* context)
{
    /* The counter is bumped before the event, so a dropped event still counts. */
    bump (counter);
    const EventValues values = { kind, 0, 0, 0, 0, 0, 0 };
    recordEvent (state, &values, context);
}

void ZykTransport_NoteStartWithContext (ZykTransportState* state, const ZykTransportContext* context)
{
    if (state != NULL)
        noteIO (state, &state->starts, kZykEventStart, context);
}

void ZykTransport_NoteStopWithContext (ZykTransportState* state, const ZykTransportContext* context)
{
    if (state != NULL)
        noteIO (state, &state->stops, kZykEventStop, context);
}

void ZykTransport_NoteStart (ZykTransportState* state) { ZykTransport_NoteStartWithContext (state, NULL); }

void ZykTransport_NoteStop (ZykTransportState* state) { ZykTransport_NoteStopWithContext (state, NULL); }

void ZykTransport_NoteCycleResync (
    ZykTransportState* state, uint64_t expectedCounter, uint64_t observedCounter, const ZykTransportContext* context)
{
    if (state == NULL)
        return;

    bump (&state->cycleResyncs);
    /* Both counters are clamped before the subtraction. For example, observed 10 and expected 8
       record a difference of 2. */
    const int64_t a = capToInt64 (observedCounter);
    const int64_t b = capToInt64 (expectedCounter);
    const EventValues values = { kZykEventCycleResync, a, b, saturatingDifference (a, b), 0, 0, 0 };
    recordEvent (state, &values, context);
}

void ZykTransport_TraceIOOperation (ZykTransportState* state, uint32_t kind, int64_t sampleTime, uint32_t frameCount,
    const ZykTransportContext* context, float firstSample)
{
    if (state == NULL || (kind != kZykEventTracedRead && kind != kZykEventTracedWrite))
        return;

    /* The attempt is counted even past the limit. Tracing stops after ZYK_TRANSPORT_TRACE_LIMIT
       calls until a clear resets the count. */
    if (atomic_fetch_add_explicit (&state->tracedOperations, 1, RELAXED) >= ZYK_TRANSPORT_TRACE_LIMIT)
        return;

    uint32_t bits;
    /* The float's raw bits are kept, so any value, NaN included, is recorded exactly. */
    memcpy (&bits, &firstSample, sizeof bits);
    const EventValues values = { kind, sampleTime, sampleTime, 0, 0, frameCount, bits };
    recordEvent (state, &values, context);
}

/* Counts a start that is not where the previous operation ended. */
static void noteDiscontinuity (
    ZykTransportState* state, int64_t sampleTime, int64_t head, uint32_t frameCount, const ZykTransportContext* context)
{
    bump (&state->discontinuities);
    /* Callers reach this only when the two times differ, so an equal start is never counted here.
       For example, a start at 600 against a head at 512 is a forward jump of 88. */
    const bool forward = sampleTime > head;
    bump (forward ? &state->forwardJumps : &state->backwardJumps);
    const EventValues values = { forward ? kZykEventForwardJump : kZykEventBackwardJump, sampleTime, head,
        saturatingDifference (sampleTime, head), 0, frameCount, 0 };
    recordEvent (state, &values, context);
}

static bool validRange (int64_t sampleTime, uint32_t frameCount)
{
    /* Rejects negative times and empty calls, and makes sure the end sampleTime + frameCount
       cannot overflow. For example, sampleTime INT64_MAX - 10 with 11 frames is refused. */
    return sampleTime >= 0 && frameCount > 0 && sampleTime <= INT64_MAX - (int64_t) frameCount;
}

uint32_t ZykTransport_WriteWithContext (ZykTransportState* state, int64_t sampleTime, const float* frames,
    uint32_t frameCount, const ZykTransportContext* context)
{
    if (state == NULL || frames == NULL || ! validRange (sampleTime, frameCount))
        return 0;

    const int64_t writeHead = loadI64 (&state->writeHead);
    /* Only a start that differs from the previous write's end counts; the first write after a
       reset does not. */
    if (writeHead != UNSET && sampleTime != writeHead)
        noteDiscontinuity (state, sampleTime, writeHead, frameCount, context);

    const int64_t end = sampleTime + (int64_t) frameCount;
    const int64_t readHead = loadI64 (&state->readHead);
    /* Counted when this write would end more than a whole ring past the read head. For example,
       with readHead 1000 and an end of 1000 + ring size + 1, the write is an overrun. The frames
       are still written. */
    if (readHead != UNSET && end - readHead > ZYK_TRANSPORT_RING_FRAMES)
    {
        bump (&state->overruns);
        /* The limit saturates instead of overflowing when the read head is near INT64_MAX. */
        const int64_t limit =
            readHead > INT64_MAX - ZYK_TRANSPORT_RING_FRAMES ? INT64_MAX : readHead + ZYK_TRANSPORT_RING_FRAMES;
        const EventValues values = { kZykEventOverrun, end, limit, saturatingDifference (end, limit), 0, frameCount,
            0 };
        recordEvent (state, &values, context);
    }

    /* One epoch for the whole call. A reset during the write makes these slots stale for readers
       of the new generation. */
    const uint64_t epoch = atomic_load_explicit (&state->epoch, memory_order_acquire);
    uint32_t stored = 0;
    for (uint32_t k = 0; k < frameCount; ++k)
    {
        const int64_t s = sampleTime + (int64_t) k;
        /* validRange keeps s non-negative, so the cast and the mask pick a slot in the ring. */
        ZykTransportSlot* slot = &state->slots[(uint64_t) s & ZYK_TRANSPORT_RING_MASK];

        /* A longer write of the same frames in this generation wins: a second,
           shorter client write must not cut into it. */
        if (atomic_load_explicit (&slot->epoch, RELAXED) == epoch &&
            atomic_load_explicit (&slot->sampleTime, RELAXED) == s &&
            atomic_load_explicit (&slot->writeFrames, RELAXED) > frameCount)
            continue;

        /* An odd writeSequence and epoch 0 mark the slot as busy. A reader that sees either mark,
           or a sequence that changed, treats the frame as missing. */
        const uint32_t sequence = atomic_load_explicit (&slot->writeSequence, RELAXED);
        atomic_store_explicit (&slot->writeSequence, sequence + 1, RELAXED);
        atomic_store_explicit (&slot->epoch, 0, RELAXED);
        atomic_store_explicit (&slot->sampleTime, s, memory_order_release);
        atomic_store_explicit (&slot->writeFrames, frameCount, memory_order_release);
        const float* source = frames + (size_t) k * ZYK_CHANNELS;
        for (uint32_t c = 0; c < ZYK_CHANNELS; ++c)
        {
            uint32_t bits;
            memcpy (&bits, &source[c], sizeof bits);
            atomic_store_explicit (&slot->samples[c], bits, memory_order_release);
        }
        /* The epoch is restored and the sequence made even again only after every sample is
           stored, which ends the write. */
        atomic_store_explicit (&slot->epoch, epoch, memory_order_release);
        atomic_store_explicit (&slot->writeSequence, sequence + 2, memory_order_release);
        ++stored;
    }

    /* A call whose frames were all skipped leaves both the head and the counter untouched. */
    if (stored > 0)
    {
        int64_t head = loadI64 (&state->writeHead);
        /* The head only moves forward, to this write's end. A weak compare-exchange can fail
           spuriously, so it is retried at most eight times; the loop also stops once another
           writer has moved the head to this end or past it. */
        for (int attempt = 0; attempt < 8 && (head == UNSET || head < end); ++attempt)
            if (atomic_compare_exchange_weak_explicit (&state->writeHead, &head, end, RELAXED, RELAXED))
                break;

        atomic_fetch_add_explicit (&state->framesWritten, stored, RELAXED);
    }
    return stored;
}

uint32_t ZykTransport_Write (ZykTransportState* state, int64_t sampleTime, const float* frames, uint32_t frameCount)
{
    return ZykTransport_WriteWithContext (state, sampleTime, frames, frameCount, NULL);
}

uint32_t ZykTransport_ReadWithContext (ZykTransportState* state, int64_t sampleTime, float* frames, uint32_t frameCount,
    const ZykTransportContext* context)
{
    if (state == NULL || frames == NULL || ! validRange (sampleTime, frameCount))
        return 0;

    const int64_t lastReadStart = loadI64 (&state->lastReadStart);
    const int64_t readHead = loadI64 (&state->readHead);
    /* A repeated read of the same start, such as a second client in the same cycle, neither counts
       a discontinuity nor moves the read head. For example, after a read at 512 for 512 frames, a
       read at 1024 is in sequence, and a read at 2048 is a forward jump of 1024. */
    const bool newStart = sampleTime != lastReadStart;
    if (newStart && readHead != UNSET && sampleTime != readHead)
        noteDiscontinuity (state, sampleTime, readHead, frameCount, context);

    const uint64_t epoch = atomic_load_explicit (&state->epoch, memory_order_acquire);
    bool missing = false;
    int64_t firstMissing = 0;
    for (uint32_t k = 0; k < frameCount; ++k)
    {
        const int64_t s = sampleTime + (int64_t) k;
        const ZykTransportSlot* slot = &state->slots[(uint64_t) s & ZYK_TRANSPORT_RING_MASK];
        float* out = frames + (size_t) k * ZYK_CHANNELS;

        /* The tags are read before and after the samples; the slot is accepted only if both
           readings agree. */
        const uint32_t sequenceBefore = atomic_load_explicit (&slot->writeSequence, memory_order_acquire);
        const uint64_t epochBefore = atomic_load_explicit (&slot->epoch, memory_order_acquire);
        const int64_t timeBefore = atomic_load_explicit (&slot->sampleTime, RELAXED);
        uint32_t bits[ZYK_CHANNELS];
        for (uint32_t c = 0; c < ZYK_CHANNELS; ++c)
            bits[c] = atomic_load_explicit (&slot->samples[c], memory_order_acquire);
        const uint64_t epochAfter = atomic_load_explicit (&slot->epoch, RELAXED);
        const int64_t timeAfter = atomic_load_explicit (&slot->sampleTime, RELAXED);
        const uint32_t sequenceAfter = atomic_load_explicit (&slot->writeSequence, RELAXED);

        /* The slot must be in the current generation and hold exactly frame s, with an even
           sequence that did not change during the copy. */
        if (epochBefore == epoch && epochAfter == epoch && timeBefore == s && timeAfter == s &&
            sequenceBefore == sequenceAfter && (sequenceBefore & 1u) == 0)
            memcpy (out, bits, sizeof bits);
        else
        {
            /* A stale, busy or never-written frame reads as silence. Only the first missing time
               is kept, for the event. */
            memset (out, 0, sizeof (float) * ZYK_CHANNELS);
            if (! missing)
            {
                missing = true;
                firstMissing = s;
            }
        }
    }

    /* The head becomes this read's end, so the next in-sequence read starts there. */
    if (newStart)
    {
        atomic_store_explicit (&state->lastReadStart, sampleTime, RELAXED);
        atomic_store_explicit (&state->readHead, sampleTime + (int64_t) frameCount, RELAXED);
    }

    /* One underrun per call, however many frames were missing. The gap to the write head is
       recorded only when that head is set. */
    if (missing)
    {
        bump (&state->underruns);
        const int64_t writeHead = loadI64 (&state->writeHead);
        const EventValues values = { kZykEventUnderrun, firstMissing, writeHead,
            writeHead != UNSET ? saturatingDifference (firstMissing, writeHead) : 0, 0, frameCount, 0 };
        recordEvent (state, &values, context);
    }

    /* Zero-filled frames count as read too. The full frameCount is always returned for a valid
       call. */
    atomic_fetch_add_explicit (&state->framesRead, frameCount, RELAXED);
    return frameCount;
}

uint32_t ZykTransport_Read (ZykTransportState* state, int64_t sampleTime, float* frames, uint32_t frameCount)
{
    return ZykTransport_ReadWithContext (state, sampleTime, frames, frameCount, NULL);
}

void ZykTransport_GetStats (ZykTransportStats* outStats, const ZykTransportState* state)
{
    if (outStats == NULL)
        return;

    /* Zeroed first, so a NULL state reports every count as 0. */
    memset (outStats, 0, sizeof *outStats);
    if (state == NULL)
        return;

    outStats->framesWritten = loadU64 (&state->framesWritten);
    outStats->framesRead = loadU64 (&state->framesRead);
    outStats->underruns = loadU64 (&state->underruns);
    outStats->overruns = loadU64 (&state->overruns);
    outStats->discontinuities = loadU64 (&state->discontinuities);
    outStats->forwardJumps = loadU64 (&state->forwardJumps);
    outStats->backwardJumps = loadU64 (&state->backwardJumps);
    outStats->cycleResyncs = loadU64 (&state->cycleResyncs);
    outStats->starts = loadU64 (&state->starts);
    outStats->stops = loadU64 (&state->stops);
    outStats->resets = loadU64 (&state->resets);
}

void ZykTransport_GetDiagnosticSnapshot (const ZykTransportState* state, void* outSnapshot)
{
    if (state == NULL || outSnapshot == NULL)
        return;

    uint8_t* out = outSnapshot;
    memset (out, 0, ZYK_TRANSPORT_SNAPSHOT_BYTES);

    /* The claim index keeps growing past capacity while records are dropped, so it is capped to
       the number of slots that exist. */
    uint64_t count = loadU64 (&state->eventWriteIndex);
    if (count > ZYK_TRANSPORT_EVENT_CAPACITY)
        count = ZYK_TRANSPORT_EVENT_CAPACITY;

    ZykPutLE32 (out, kZykSnapshotVersion, ZYK_TRANSPORT_SNAPSHOT_VERSION);
    ZykPutLE32 (out, kZykSnapshotEventCapacity, ZYK_TRANSPORT_EVENT_CAPACITY);
    ZykPutLE32 (out, kZykSnapshotEventCount, (uint32_t) count);
    ZykPutLE64 (out, kZykSnapshotDroppedEvents, loadU64 (&state->droppedEvents));
    ZykPutLE64 (out, kZykSnapshotEventSequence, loadU64 (&state->eventSequence));
    ZykPutLE64 (out, kZykSnapshotEpoch, loadU64 (&state->epoch));
    ZykPutLE64 (out, kZykSnapshotReadHead, (uint64_t) loadI64 (&state->readHead));
    ZykPutLE64 (out, kZykSnapshotWriteHead, (uint64_t) loadI64 (&state->writeHead));
    /* kZykSnapshotRunningClients to kZykSnapshotHostTicksPerFrame: the driver's own
       fields, filled by the device. */

    ZykTransportStats stats;
    ZykTransport_GetStats (&stats, state);
    /* Relies on the eleven stats fields being consecutive uint64_t values in the order they are
       assigned above. */
    const uint64_t* counters = (const uint64_t*) &stats;
    for (int i = 0; i < 11; ++i)
        ZykPutLE64 (out, kZykSnapshotCounters + 8 * (size_t) i, counters[i]);
    for (int r = 0; r < 8; ++r)
        ZykPutLE64 (out, kZykSnapshotResetsByReason + 8 * (size_t) r, loadU64 (&state->resetsByReason[r]));

    for (uint64_t i = 0; i < count; ++i)
    {
        const ZykTransportLogEntry* entry = &state->events[i];
        const uint64_t commitBefore = atomic_load_explicit (&entry->commit, memory_order_acquire);
        /* An entry never committed since the last clear is left as zeros in the image. */
        if (commitBefore == 0)
            continue;

        uint64_t words[16];
        for (int w = 0; w < 16; ++w)
            words[w] = atomic_load_explicit (&entry->words[w], memory_order_acquire);
        /* A changed marker means a newer record replaced this one during the copy, so it is
           skipped. */
        if (atomic_load_explicit (&entry->commit, RELAXED) != commitBefore)
            continue; /* rewritten while copied: leave the record zero */

        /* Records follow the header, 128 bytes each. For example, record 2 starts 256 bytes past
           the header. */
        const size_t base = ZYK_TRANSPORT_SNAPSHOT_HEADER_BYTES + 128 * (size_t) i;
        /* The first thirteen words, 104 bytes, are written as 64-bit values. */
        for (int w = 0; w < 13; ++w)
            ZykPutLE64 (out, base + 8 * (size_t) w, words[w]);
        /* The six 32-bit fields, in the record's own order. */
        uint32_t small[6];
        /* The last three words hold the six 32-bit fields, 24 bytes, so together with the first
           104 they fill the 128-byte record. */
        memcpy (small, &words[13], sizeof small);
        for (int s = 0; s < 6; ++s)
            ZykPutLE32 (out, base + 104 + 4 * (size_t) s, small[s]);
    }
}

void ZykTransport_ClearDiagnostics (ZykTransportState* state)
{
    if (state == NULL)
        return;

    /* Records first, then the claim index, so a snapshot taken meanwhile never
       shows an old record under the new count. */
    for (int e = 0; e < ZYK_TRANSPORT_EVENT_CAPACITY; ++e)
        atomic_store_explicit (&state->events[e].commit, 0, memory_order_release);
    /* Counters and the claim index are zeroed. The ring, heads, epoch and event sequence are left
       alone, so audio already written stays readable. */
    clearCounters (state);
}
