/*
 * Implements the router's message-thread side (adopting and replacing configurations, listing
 * devices, starting and stopping the dispatch thread) and its audio-thread sink entry points.
 * Audio-thread calls only compare atomic keys, copy blocks into the queue and set flags.
 * Message-thread changes happen under the mutex and raise the configuration epoch, so blocks
 * stamped with an older epoch fail the key check and the dispatch thread drops them. A recovery is
 * requested by raising a counter that the dispatch thread compares with the count it last served;
 * dropRecovery and truncationRecoveryAfter are extra one-shot requests. restoreConfiguration only
 * takes effect before initialise, and the destructor runs shutdown itself.
 */
#include "midi/MidiOutputRouter.h"
#include "foundation/ThreadRoles.h"
#include "midi/MidiOutputRouterDispatchThread.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
const char* const savedSettingsInvalidMessage = "Saved MIDI output settings were invalid and were not applied.";
const char* const dispatchLeftRunningMessage =
    "The MIDI dispatch thread did not stop within 2000 ms and was left running.";
} // namespace

// The dispatch thread is only constructed here; initialise starts it. The status is built at once
// so getStatus has a value before initialise.
MidiOutputRouter::MidiOutputRouter (std::unique_ptr<MidiOutputBackend> backendToUse)
    : backend (std::move (backendToUse))
    , queue (HostedMidiEventQueue::create())
    , dispatchThread (std::make_unique<DispatchThread> (*this))
{
    const Lock lock (mutex);
    rebuildStatus();
}

MidiOutputRouter::~MidiOutputRouter()
{
    shutdown();

    // A thread left running by a shutdown still uses this router: wait for it to finish its
    // send. It is never killed, so it cannot die holding a lock.
    for (auto& stranded : strandedThreads)
        stranded->waitForThreadToExit (-1);
    // A shutdown that could not take the lock left the outputs open; recover releases their held
    // notes before they are closed.
    strandedThreads.clear();

    const Lock lock (mutex);
    if (virtualHandle != nullptr || ! openDestinations.empty())
    {
        recover();
        closeAllOutputs();
    }
}

void MidiOutputRouter::restoreConfiguration (
    const MidiOutputConfiguration& restored, bool persistedStateInvalid, const juce::String& message)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const Lock lock (mutex);
    if (initialised)
        return;

    invalidPersistence = persistedStateInvalid;
    persistenceMessage = message;
    // A persisted state marked invalid wins: every output is disabled even if the restored
    // configuration would validate.
    if (persistedStateInvalid)
    {
        configuration = MidiOutputConfiguration::allOutputsDisabled();
        if (persistenceMessage.isEmpty())
            persistenceMessage = savedSettingsInvalidMessage;
    }
    else if (const auto validation = restored.validate(); validation.succeeded())
    {
        configuration = restored;
        persistenceMessage.clear();
    }
    else
    {
        invalidPersistence = true;
        persistenceMessage = validation.message;
        configuration = MidiOutputConfiguration::allOutputsDisabled();
    }
    rebuildStatus();
}

void MidiOutputRouter::initialise()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (initialised || backend == nullptr)
        return;

    initialised = true;
    // A replacement made before initialise has already raised the epoch past 0, so it is kept;
    // otherwise the epoch starts at 1.
    if (configurationEpoch == 0)
        configurationEpoch = 1;

    // Runs outside the block below because updateInventory takes the lock itself, and only when
    // the list changed.
    updateInventory();
    {
        const Lock lock (mutex);
        // With initialised already true this only records the left-running error; the outputs are
        // left to reconcile.
        finishStrandedShutdown();
        reconcile();
    }

    // The exchange keeps a second initialise from starting the thread twice.
    if (! dispatchRunning.exchange (true))
    {
        // Stranded threads that have since exited are dropped; running ones stay so the destructor
        // can wait for them.
        strandedThreads.erase (std::remove_if (strandedThreads.begin(), strandedThreads.end(),
                                   [] (const auto& thread) { return ! thread->isThreadRunning(); }),
            strandedThreads.end());
        // Whatever waits in the queue was queued while nothing dispatched: it can no longer go
        // out on time. A thread that shutdown left running no longer touches the queue once
        // reconciliation above has had the lock.
        discardQueuedBlocks (true);
        // The thread starts with the current request count as served, so requests raised while
        // nothing dispatched cause no extra recovery.
        dispatchThread->prepareToStart (recoveryRequests.load());
        dispatchThread->startThread (juce::Thread::Priority::normal);
    }
}

MidiOutputConfigurationResult MidiOutputRouter::replaceConfiguration (const MidiOutputConfiguration& replacement)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto validation = replacement.validate();
    // A rejected configuration changes nothing and reports the unchanged epoch.
    if (! validation.succeeded())
        return { MidiOutputConfigurationResult::rejected, validation.code, configurationEpoch, validation.message };

    // Equality ignores the stored order of destinations. An invalid persisted state forces
    // acceptance even of an equal configuration, so its error is cleared.
    if (replacement == configuration && ! invalidPersistence)
        return { MidiOutputConfigurationResult::alreadyActive, MidiOutputConfigurationErrorCode::none,
            configurationEpoch, "The MIDI output configuration is already active." };

    const Lock lock (mutex);
    configuration = replacement;
    invalidPersistence = false;
    persistenceMessage.clear();
    ++configurationEpoch;
    // Held notes are released both now, on the outputs as they are before reconcile changes them,
    // and again by the dispatch thread once it serves the request.
    raiseRecoveryRequest();
    recover();
    dispatchEpoch.store (configurationEpoch); // queued blocks of the old epoch are stale now

    if (initialised)
        reconcile();
    else
        rebuildStatus();

    return { MidiOutputConfigurationResult::accepted, MidiOutputConfigurationErrorCode::none, configurationEpoch,
        "The MIDI output configuration was accepted." };
}

void MidiOutputRouter::refreshDevices() { pollDevices(); }

void MidiOutputRouter::pollDevices()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! initialised)
        return;
    updateInventory();
    const Lock lock (mutex);
    reconcile();
}

// Zeroed keys make every queued or in-flight block fail the key check, and make enqueue count new
// blocks as stale until the next prepare.
void MidiOutputRouter::panicAndRetainEndpoints()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! initialised)
        return;
    preparedStreamKey.store (0);
    preparedOutputKey.store (0);
    raiseRecoveryRequest();
    // Wakes the dispatch thread now instead of after its 1 ms wait.
    dispatchThread->notify();
}

const std::vector<MidiEndpointDescriptor>& MidiOutputRouter::getInventory() const { return inventory; }

MidiOutputConfiguration MidiOutputRouter::getConfiguration() const
{
    const Lock lock (mutex);
    return configuration;
}

MidiOutputStatus MidiOutputRouter::getStatus() const
{
    const Lock lock (mutex);
    // The cached part changes only when rebuildStatus runs; the counters are filled in at read
    // time.
    auto status = cachedStatus;
    fillDynamicFields (status);
    return status;
}

void MidiOutputRouter::serviceDispatchStatus()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! statusDirty.exchange (false))
        return;
    // A send that blocks holds the lock: try again at the next tick rather than stall the
    // message thread behind it.
    Lock lock (mutex, std::try_to_lock);
    if (! lock.owns_lock())
    {
        // The flag is set again so the next tick retries.
        statusDirty.store (true);
        return;
    }
    // After a shutdown left a thread running, the first tick that gets the lock closes the
    // outputs.
    if (! initialised)
        finishStrandedShutdown();
    rebuildStatus();
}

void MidiOutputRouter::shutdown()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! initialised)
        return;

    // Never kill the dispatch thread: killed while it holds the router's lock or the process
    // registry's, it would deadlock every later caller in the host.
    auto threadStopped = true;
    // Only a started thread is stopped; the exchange also marks dispatch as not running for a
    // later initialise.
    if (dispatchRunning.exchange (false))
    {
        dispatchThread->signalThreadShouldExit();
        dispatchThread->notify();
        if (! dispatchThread->waitForThreadToExit (dispatchStopTimeoutMilliseconds))
        {
            threadStopped = false;
            dispatchThreadsLeftRunning.fetch_add (1);
            // The stuck thread keeps its own object, and a fresh one lets initialise start
            // dispatch again.
            strandedThreads.push_back (std::move (dispatchThread));
            dispatchThread = std::make_unique<DispatchThread> (*this);
        }
    }

    initialised = false;

    // A left-running thread is stuck in a send and holds the lock: the outputs stay open until
    // it returns, and are closed by the next reconciliation or the destructor.
    Lock lock (mutex, std::defer_lock);
    if (threadStopped)
        lock.lock();
    else if (! lock.try_lock_for (std::chrono::milliseconds (10)))
    {
        // Neither notes nor outputs can be touched without the lock, so the closing is left to
        // finishStrandedShutdown on a later status tick.
        strandedShutdownPending = true;
        statusDirty.store (true);
        return;
    }

    if (! threadStopped)
        lastDispatchError = dispatchLeftRunningMessage;
    recover();
    closeAllOutputs();
    if (threadStopped)
        discardQueuedBlocks (false);
    rebuildStatus();
}

// Under the lock, once a left-running dispatch thread has let go of it.
void MidiOutputRouter::finishStrandedShutdown()
{
    if (! strandedShutdownPending)
        return;
    strandedShutdownPending = false;
    lastDispatchError = dispatchLeftRunningMessage;
    if (! initialised)
    {
        recover();
        closeAllOutputs();
    }
}

// Sends nothing: callers run recover first so no note is left hanging.
void MidiOutputRouter::closeAllOutputs()
{
    openDestinations.clear();
    physicalFailures.clear();
    dropVirtualHandle();
    virtualErrorCode = MidiOutputLifecycleErrorCode::none;
    virtualMessage.clear();
}

// --- Hosted MIDI sink ---------------------------------------------------------------------

void MidiOutputRouter::prepareHostedMidiOutput (std::uint64_t streamKey, std::uint64_t outputKey, double sampleRate)
{
    juce::ignoreUnused (sampleRate); // every block carries its own rate
    preparedStreamKey.store (streamKey);
    preparedOutputKey.store (outputKey);
    // The dispatch thread then clears notes left by the previous stream before sending blocks of
    // the new one.
    raiseRecoveryRequest();
}

void MidiOutputRouter::releaseHostedMidiOutput (std::uint64_t outputKey)
{
    auto expected = outputKey;
    // Clears the key only if it still matches: prepare(5, 7), prepare(5, 8), release(7) leaves 8
    // prepared.
    preparedOutputKey.compare_exchange_strong (expected, 0);
    raiseRecoveryRequest();
}

void MidiOutputRouter::enqueuePostProcessMidi (const juce::MidiBuffer& events, const AudioInputBlockContext& context,
    std::uint64_t outputKey, int numSamples) noexcept
{
    if (! events.isEmpty())
    {
        const auto streamKey = preparedStreamKey.load (std::memory_order_acquire);
        const auto preparedOutput = preparedOutputKey.load (std::memory_order_acquire);
        // A zero key means nothing is prepared, so no block is accepted even if its own key is
        // zero.
        const auto accepted =
            context.streamToken == streamKey && streamKey != 0 && preparedOutput != 0 && outputKey == preparedOutput;

        if (! accepted)
        {
            staleBlocks.fetch_add (1, std::memory_order_relaxed);
            droppedEvents.fetch_add ((std::uint64_t) events.getNumEvents(), std::memory_order_relaxed);
            // Dropped events may include note-offs, so a recovery is requested.
            dropRecovery.store (true, std::memory_order_release);
        }
        else
        {
            // The block is stamped with the current epoch and enqueue time; the epoch later
            // decides whether it is stale, the time measures its wait in the queue.
            const auto result = queue->enqueue (events, streamKey, outputKey,
                dispatchEpoch.load (std::memory_order_acquire), (std::uint64_t) context.firstSamplePosition,
                context.sampleRate, numSamples, juce::Time::getHighResolutionTicks());
            if (result == HostedMidiEnqueueResult::queued)
                blocksQueued.fetch_add (1, std::memory_order_release);
            else if (result != HostedMidiEnqueueResult::empty)
                dropRecovery.store (true, std::memory_order_release);
        }
        statusDirty.store (true, std::memory_order_release);
    }

    // A truncation reported in this callback (before or after its block) is served once every
    // block queued so far has been sent, so the truncated block's own notes are released too.
    if (truncationArmed)
    {
        truncationArmed = false;
        // Example: with 41 blocks queued so far, the recovery is served once blocksConsumed
        // reaches 41. With none queued yet, it is requested at once.
        if (const auto queued = blocksQueued.load (std::memory_order_acquire); queued != 0)
            truncationRecoveryAfter.store (queued, std::memory_order_release);
        else
            dropRecovery.store (true, std::memory_order_release);
    }
}

void MidiOutputRouter::reportTruncatedMidiOutput (std::uint64_t outputKey, int droppedEventCount) noexcept
{
    juce::ignoreUnused (outputKey); // a block under another key is stale and recovered anyway
    if (droppedEventCount > 0)
        droppedEvents.fetch_add ((std::uint64_t) droppedEventCount, std::memory_order_relaxed);
    // Only armed here; the next enqueue call publishes when the recovery is due.
    truncationArmed = true;
    statusDirty.store (true, std::memory_order_release);
}

// --- Helpers ------------------------------------------------------------------------------

void MidiOutputRouter::raiseRecoveryRequest() noexcept
{
    recoveryRequests.fetch_add (1, std::memory_order_acq_rel);
    statusDirty.store (true, std::memory_order_release);
}

bool MidiOutputRouter::blockMatchesPreparedKeys (const HostedMidiEventBlock& block) const noexcept
{
    const auto streamKey = preparedStreamKey.load (std::memory_order_acquire);
    const auto outputKey = preparedOutputKey.load (std::memory_order_acquire);
    // The epoch check rejects blocks queued before the last accepted configuration change.
    return streamKey != 0 && outputKey != 0 && block.streamKey == streamKey && block.outputKey == outputKey &&
        block.configurationEpoch == dispatchEpoch.load (std::memory_order_acquire);
}

// Popping raises blocksConsumed even for discarded blocks, so a pending truncation threshold is
// still reached. countAsStale false, used by shutdown, records no drops and requests no recovery.
void MidiOutputRouter::discardQueuedBlocks (bool countAsStale) noexcept
{
    while (const auto* block = queue->peek())
    {
        if (countAsStale)
        {
            staleBlocks.fetch_add (1, std::memory_order_relaxed);
            droppedEvents.fetch_add (block->eventCount, std::memory_order_relaxed);
            dropRecovery.store (true, std::memory_order_release);
        }
        queue->pop();
        blocksConsumed.fetch_add (1, std::memory_order_release);
    }
}

void MidiOutputRouter::updateInventory()
{
    auto result = backend->enumeratePhysicalOutputs();
    if (result.code != MidiOutputLifecycleErrorCode::none)
    {
        // A failed enumeration keeps the previous inventory.
        inventoryErrorCode = result.code;
        inventoryMessage = result.message;
        return;
    }
    inventoryErrorCode = MidiOutputLifecycleErrorCode::none;
    inventoryMessage.clear();

    std::vector<MidiEndpointDescriptor> listed;
    for (auto& endpoint : result.endpoints)
        if (endpoint.kind == MidiEndpointKind::physicalOutput && endpoint.identifier.isNotEmpty())
            listed.push_back (std::move (endpoint));

    const auto key = [] (const MidiEndpointDescriptor& d) {
        return std::tie (d.kind, d.identifier, d.displayName, d.owner);
    };
    // Sorting on the full tuple and then removing equal (kind, identifier) neighbours keeps the
    // smallest display name: two entries "A" named "Beta" and "Alpha" leave "Alpha".
    std::stable_sort (listed.begin(), listed.end(), [&] (const auto& a, const auto& b) { return key (a) < key (b); });
    listed.erase (std::unique (listed.begin(), listed.end(),
                      [] (const auto& a, const auto& b) { return a.kind == b.kind && a.identifier == b.identifier; }),
        listed.end());

    if (listed != inventory)
    {
        // The lock is taken only for the write, and the generation rises only when the list
        // actually changed.
        const Lock lock (mutex);
        inventory = std::move (listed);
        ++inventoryGeneration;
    }
}

} // namespace audio_quorvelin
