/*
 * Runs the dispatch thread and sends to, and recovers, the open outputs under the router's lock.
 * Each pass first serves any pending recovery, then takes the oldest queued block, checks its keys
 * and epoch, and maps its sample positions to steady-clock due times through an anchor. Events are
 * sent one at a time under the lock. A block is popped only once all its events are sent or the
 * rest are discarded, and every pop raises blocksConsumed, which truncation recovery waits on.
 * Note counts per output record what a recovery must switch off.
 */
#include "midi/MidiOutputRouterDispatchThread.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace audio_quorvelin
{

std::int64_t steadyNowNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The scratch buffer has the largest block's size, so copying an event never allocates.
MidiOutputRouter::DispatchThread::DispatchThread (MidiOutputRouter& owner)
    : juce::Thread ("Zyk Quorvelin MIDI Dispatch")
    , router (owner)
    , scratch ((size_t) HostedMidiEventBlock::maximumBytes)
{}

void MidiOutputRouter::DispatchThread::prepareToStart (std::uint64_t recoveryRequests) noexcept
{
    anchor.valid = false;
    servedRecoveryRequests = recoveryRequests;
}

void MidiOutputRouter::DispatchThread::run()
{
    // dispatchOne returns false only when idle, with no block and no recovery; the thread then
    // waits 1 ms or until notified.
    while (! threadShouldExit())
        if (! dispatchOne())
            wait (1);
}

void MidiOutputRouter::DispatchThread::recoverUnderLock()
{
    const Lock lock (router.mutex);
    router.recover();
}

bool MidiOutputRouter::DispatchThread::serveRecovery()
{
    const auto requests = router.recoveryRequests.load (std::memory_order_acquire);
    // The exchange consumes the lost-block flag, so one loss causes one recovery.
    const auto blockLost = router.dropRecovery.exchange (false, std::memory_order_acq_rel);

    auto truncatedThrough = router.truncationRecoveryAfter.load (std::memory_order_acquire);
    // The compare-exchange clears only the threshold that was read; one published meanwhile fails
    // it and stays pending for a later pass.
    const auto truncationDue = truncatedThrough != 0 &&
        router.blocksConsumed.load (std::memory_order_acquire) >= truncatedThrough &&
        router.truncationRecoveryAfter.compare_exchange_strong (truncatedThrough, 0, std::memory_order_acq_rel);

    if (requests == servedRecoveryRequests && ! blockLost && ! truncationDue)
        return false;

    recoverUnderLock();
    servedRecoveryRequests = requests;
    // Resetting the anchor makes the next block set the timing afresh.
    anchor.valid = false;
    return true;
}

bool MidiOutputRouter::DispatchThread::recoveryPending() const noexcept
{
    // The same tests as serveRecovery, without consuming anything.
    const auto truncatedThrough = router.truncationRecoveryAfter.load (std::memory_order_acquire);
    return router.recoveryRequests.load (std::memory_order_acquire) != servedRecoveryRequests ||
        router.dropRecovery.load (std::memory_order_acquire) ||
        (truncatedThrough != 0 && router.blocksConsumed.load (std::memory_order_acquire) >= truncatedThrough);
}

bool MidiOutputRouter::DispatchThread::anchorFits (const HostedMidiEventBlock& block) const noexcept
{
    // A rate within 0.5 Hz counts as the same, so 48000 and 48000.3 keep the anchor.
    return anchor.streamKey == block.streamKey && anchor.outputKey == block.outputKey &&
        std::abs (anchor.sampleRate - block.sampleRate) <= 0.5;
}

std::int64_t MidiOutputRouter::DispatchThread::dueTime (std::uint64_t streamSample) const noexcept
{
    // Example: anchor at sample 1000 and time T, rate 48000; sample 1480 is due at T + 10,000,000
    // ns. Samples before the anchor are due at the anchor's time.
    const auto samplesAfterAnchor = streamSample > anchor.sample ? streamSample - anchor.sample : 0;
    return anchor.timeNanoseconds + (std::int64_t) std::floor ((double) samplesAfterAnchor / anchor.sampleRate * 1.0e9);
}

void MidiOutputRouter::DispatchThread::recordLateness (std::int64_t latenessNanoseconds) noexcept
{
    // Early or on-time events are recorded as 0; only positive lateness counts as late.
    const auto microseconds = std::max<std::int64_t> (0, latenessNanoseconds) / 1000;
    router.latenessMeasurement.record (microseconds);
    if (latenessNanoseconds <= 0)
        return;

    router.lateEvents.fetch_add (1, std::memory_order_relaxed);
    auto highest = router.maxLatenessMicroseconds.load (std::memory_order_relaxed);
    // The loop raises the maximum only while this value is higher, retrying when another writer
    // changed it.
    while ((std::uint64_t) microseconds > highest &&
        ! router.maxLatenessMicroseconds.compare_exchange_weak (highest, (std::uint64_t) microseconds))
    {}
}

void MidiOutputRouter::DispatchThread::recordQueueWait (const HostedMidiEventBlock& block) noexcept
{
    const auto waited = juce::Time::getHighResolutionTicks() - block.enqueueTime;
    router.queueWaitMeasurement.record ((std::int64_t) (juce::Time::highResolutionTicksToSeconds (waited) * 1.0e6));
}

void MidiOutputRouter::DispatchThread::discardRest (const HostedMidiEventBlock& block, std::uint32_t fromEvent) noexcept
{
    router.staleBlocks.fetch_add (1, std::memory_order_relaxed);
    // Example: a block of 10 events discarded from event 4 adds 6 dropped events; some were
    // already sent, so a recovery is requested.
    router.droppedEvents.fetch_add (block.eventCount - fromEvent, std::memory_order_relaxed);
    router.queue->pop();
    router.blocksConsumed.fetch_add (1, std::memory_order_release);
    router.dropRecovery.store (true, std::memory_order_release);
    router.statusDirty.store (true, std::memory_order_release);
}

bool MidiOutputRouter::DispatchThread::dispatchOne()
{
    const auto recovered = serveRecovery();
    if (threadShouldExit())
        return true;

    const auto* block = router.queue->peek();
    // Returning the recovery result keeps the loop from sleeping right after a recovery.
    if (block == nullptr)
        return recovered;

    // A recovery asked for after the check above, but before this block was queued, belongs
    // before the block: serve it first.
    if (recoveryPending())
        return true;

    // The negated test also discards a NaN rate, which would make every due time meaningless.
    if (! router.blockMatchesPreparedKeys (*block) || ! (block->sampleRate > 0.0))
    {
        discardRest (*block, 0);
        return true;
    }
    recordQueueWait (*block);

    // A new stream, output or rate may leave notes held under the old timing, so they are released
    // before re-anchoring.
    if (anchor.valid && ! anchorFits (*block))
    {
        recoverUnderLock();
        anchor.valid = false;
        if (threadShouldExit())
            return true;
    }
    if (! anchor.valid)
        anchor = { true, block->firstSamplePosition, block->streamKey, block->outputKey, block->sampleRate,
            steadyNowNanoseconds() + 2000000 };

    for (std::uint32_t index = 0; index < block->eventCount; ++index)
    {
        const auto& event = block->events[index];
        const auto streamSample = block->firstSamplePosition + (std::uint64_t) event.sampleOffset;
        const auto due = dueTime (streamSample);

        for (auto now = steadyNowNanoseconds(); now < due && ! threadShouldExit(); now = steadyNowNanoseconds())
        {
            if (! router.blockMatchesPreparedKeys (*block))
            {
                discardRest (*block, index);
                return true;
            }
            // Steps of at most 2 ms keep a reset within about 2 ms; the last step ends at the due
            // time itself instead of a whole millisecond, which would make events up to 1 ms late.
            std::this_thread::sleep_for (std::chrono::nanoseconds (std::min<std::int64_t> (due - now, 2000000)));
        }
        if (threadShouldExit())
            return true; // the block stays queued; shutdown drops it

        const auto lateness = steadyNowNanoseconds() - due;
        recordLateness (lateness);
        // More than 100000 µs late: notes are released and the anchor moves to this event now, so
        // later events are timed from it instead of all being late.
        if (lateness / 1000 > recoveryLatenessMicroseconds)
        {
            recoverUnderLock();
            if (threadShouldExit())
                return true;
            anchor.sample = streamSample;
            anchor.timeNanoseconds = steadyNowNanoseconds();
        }

        std::memcpy (scratch.data(), block->data.data() + event.dataOffset, (size_t) event.size);
        bool accepted = false;
        {
            const Lock lock (router.mutex);
            // Checked again under the lock because prepare, release, panic or a configuration
            // change may have happened during the wait; the epoch changes under the same lock.
            if (! router.blockMatchesPreparedKeys (*block))
            {
                discardRest (*block, index);
                return true;
            }
            accepted = router.sendToAllOutputs (scratch.data(), event.size);
        }
        (accepted ? router.dispatchedEvents : router.droppedEvents).fetch_add (1, std::memory_order_relaxed);
        if (threadShouldExit())
            return true; // a send that blocked past shutdown: leave the queue to the next thread
    }

    router.queue->pop();
    router.blocksConsumed.fetch_add (1, std::memory_order_release);
    router.statusDirty.store (true, std::memory_order_release);
    return true;
}

// --- Sending and recovery (under the router's lock) ---------------------------------------

void MidiOutputRouter::ActiveNoteState::track (const juce::uint8* data, int size) noexcept
{
    // Only note-on and note-off messages of at least 3 bytes are tracked; a note-on with velocity
    // 0 counts as a note-off.
    if (data == nullptr || size < 3)
        return;
    const auto statusNibble = data[0] & 0xf0;
    if (statusNibble != 0x80 && statusNibble != 0x90)
        return;
    auto& count = counts[(size_t) (data[0] & 0x0f)][(size_t) (data[1] & 0x7f)];
    // Counts stop at 8: after 10 note-ons of one note, a recovery sends 8 note-offs.
    if (statusNibble == 0x90 && data[2] != 0)
        count = (std::uint8_t) std::min (8, count + 1);
    else if (count > 0)
        --count;
}

bool MidiOutputRouter::ActiveNoteState::anySounding() const noexcept
{
    for (const auto& channel : counts)
        for (const auto count : channel)
            if (count != 0)
                return true;
    return false;
}

bool MidiOutputRouter::sendToAllOutputs (const juce::uint8* data, int size)
{
    auto anyAccepted = false;
    juce::String error;
    if (virtualHandle != nullptr)
    {
        if (virtualHandle->sendMessage (data, size, error))
        {
            virtualNotes.track (data, size);
            anyAccepted = true;
        }
        else
        {
            failVirtualSource (error);
        }
    }

    // The index advances only on success, because failing erases the destination and shifts the
    // next one into its place.
    for (size_t index = 0; index < openDestinations.size();)
    {
        error.clear();
        auto& destination = openDestinations[index];
        if (destination.handle->sendMessage (data, size, error))
        {
            destination.notes.track (data, size);
            anyAccepted = true;
            ++index;
        }
        else
        {
            failPhysicalDestination (index, error);
        }
    }
    return anyAccepted;
}

bool MidiOutputRouter::recoverOutput (MidiOutputHandle& handle, ActiveNoteState& notes, juce::String& error)
{
    auto allAccepted = true;
    juce::String sendError;
    // Sending goes on after a failure; only the first error message is kept.
    const auto send = [&] (std::initializer_list<juce::uint8> bytes) {
        if (! handle.sendMessage (bytes.begin(), (int) bytes.size(), sendError) && allAccepted)
        {
            allAccepted = false;
            error = sendError;
        }
    };

    for (int channel = 0; channel < 16; ++channel)
        for (int note = 0; note < 128; ++note)
            for (int held = notes.counts[(size_t) channel][(size_t) note]; held > 0; --held)
                send ({ (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 });
    // Counts are cleared whether or not the note-offs went through.
    notes = {};

    handle.beginRecovery();
    for (int channel = 0; channel < 16; ++channel)
    {
        const auto control = (juce::uint8) (0xb0 | channel);
        // Per channel, controllers 64 (sustain), 120 (all sound off), 121 (reset all controllers),
        // 123 (all notes off) and 74 are set to 0.
        for (const juce::uint8 controller : { 64, 74, 120, 121, 123 })
            send ({ control, controller, 0 });
        send ({ (juce::uint8) (0xd0 | channel), 0 });
        // Pitch bend to centre: LSB 0, MSB 0x40, value 0x2000.
        send ({ (juce::uint8) (0xe0 | channel), 0x00, 0x40 });
    }
    handle.endRecovery();
    return allAccepted;
}

void MidiOutputRouter::recover()
{
    // Counted on every call, even when no output is open.
    recoveries.fetch_add (1, std::memory_order_relaxed);
    juce::String error;
    if (virtualHandle != nullptr && ! recoverOutput (*virtualHandle, virtualNotes, error))
        failVirtualSource (error);

    for (size_t index = 0; index < openDestinations.size();)
    {
        error.clear();
        auto& destination = openDestinations[index];
        if (recoverOutput (*destination.handle, destination.notes, error))
            ++index;
        else
            failPhysicalDestination (index, error);
    }
    statusDirty.store (true, std::memory_order_release);
}

void MidiOutputRouter::dropVirtualHandle()
{
    virtualHandle.reset(); // releases the lease on the shared source
    virtualNotes = {};
    activeVirtualName.clear();
}

void MidiOutputRouter::failVirtualSource (const juce::String& error)
{
    outputFailures.fetch_add (1, std::memory_order_relaxed);
    virtualErrorCode = MidiOutputLifecycleErrorCode::virtualSourceSendFailed;
    virtualMessage = error;
    lastDispatchError = error;
    dropVirtualHandle();
}

void MidiOutputRouter::failPhysicalDestination (size_t openIndex, const juce::String& error)
{
    outputFailures.fetch_add (1, std::memory_order_relaxed);
    lastDispatchError = error;
    setPhysicalFailure (
        openDestinations[openIndex].identifier, MidiOutputLifecycleErrorCode::physicalDestinationSendFailed, error);
    // Erasing invalidates references into openDestinations; callers re-read by index.
    openDestinations.erase (openDestinations.begin() + (std::ptrdiff_t) openIndex);
}

} // namespace audio_quorvelin
