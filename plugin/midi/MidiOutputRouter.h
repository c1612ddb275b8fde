#pragma once

#include "hosting/HostedMidiOutputSink.h"
#include "midi/BoundedRealtimeMeasurement.h"
#include "midi/HostedMidiEventQueue.h"
#include "midi/MidiOutputBackend.h"
#include "midi/MidiOutputConfiguration.h"
#include "midi/MidiOutputStatus.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace audio_quorvelin
{

/** The result of MidiOutputRouter::replaceConfiguration. */
struct MidiOutputConfigurationResult
{
    enum Outcome
    {
        accepted = 0,
        alreadyActive = 1,
        rejected = 2
    };

    int outcome = accepted;
    MidiOutputConfigurationErrorCode validationCode = MidiOutputConfigurationErrorCode::none;
    std::uint64_t configurationEpoch = 0; // after the call
    juce::String message;

    bool succeeded() const noexcept { return outcome == accepted || outcome == alreadyActive; }
};

/** Delivers the hosted plug-in's MIDI output on time to the process's shared virtual source and
    the configured physical destinations.

    Threads:
    - message thread (or a thread holding the message manager's lock, see ThreadRoles.h):
      configuration, inventory, reconciliation, status, panic and shutdown;
    - the host's audio thread: enqueuePostProcessMidi and reportTruncatedMidiOutput, lock-free and
      allocation-free (they compare keys, copy the block into the preallocated queue and set
      flags; they never wake the dispatch thread, since waking takes a lock: it polls every 1 ms);
    - whichever thread prepares and releases the hosted stream: the other two sink operations,
      atomics only;
    - the dispatch thread: takes blocks from the queue, waits for each event's due time and sends
      it. It takes the router's lock per send and per recovery, never while it waits.

    Whatever could leave a note hanging leads to a recovery: exact note-offs for every note an
    output holds, then the channel resets on all 16 channels, before anything newer is sent.

    Lock order: the router's lock, then the process-wide MIDI registry's. */
class MidiOutputRouter final : public HostedMidiOutputSink
{
public:
    /** How long shutdown waits for the dispatch thread before it leaves it running. */
    static constexpr int dispatchStopTimeoutMilliseconds = 2000;
    /** An event later than this is sent after a recovery, and later events are timed from it. */
    static constexpr std::int64_t recoveryLatenessMicroseconds = 100000;

    explicit MidiOutputRouter (std::unique_ptr<MidiOutputBackend> backend);
    ~MidiOutputRouter() override;

    MidiOutputRouter (const MidiOutputRouter&) = delete;
    MidiOutputRouter& operator= (const MidiOutputRouter&) = delete;

    // Message thread ------------------------------------------------------------------------

    /** Adopts a saved configuration without opening anything; ignored once initialised. An
        invalid or refused one disables every output and is reported. */
    void restoreConfiguration (
        const MidiOutputConfiguration& configuration, bool persistedStateInvalid, const juce::String& message);

    /** Lists the endpoints, opens what the configuration asks for and starts the dispatch
        thread. Does nothing when already initialised or without a backend. */
    void initialise();

    MidiOutputConfigurationResult replaceConfiguration (const MidiOutputConfiguration& configuration);

    /** When initialised: lists the endpoints again and reconciles the outputs with them. */
    void refreshDevices();
    void pollDevices();

    /** When initialised: drops queued blocks and has the dispatch thread release every held
        note; the outputs stay open. */
    void panicAndRetainEndpoints();

    const std::vector<MidiEndpointDescriptor>& getInventory() const;
    MidiOutputConfiguration getConfiguration() const;
    MidiOutputStatus getStatus() const;

    /** Rebuilds the status when the dispatch or audio thread flagged a change. */
    void serviceDispatchStatus();

    /** Stops the dispatch thread (waiting at most 2000 ms, never killing it), releases held
        notes and closes every output. A dispatch thread that does not stop in time, because a
        send blocks, is left to finish on its own and reported; the router can be initialised
        again all the same. */
    void shutdown();

    // Hosted MIDI sink ----------------------------------------------------------------------

    void prepareHostedMidiOutput (std::uint64_t streamKey, std::uint64_t outputKey, double sampleRate) override;
    void releaseHostedMidiOutput (std::uint64_t outputKey) override;
    void enqueuePostProcessMidi (const juce::MidiBuffer& events, const AudioInputBlockContext& context,
        std::uint64_t outputKey, int numSamples) noexcept override;
    void reportTruncatedMidiOutput (std::uint64_t outputKey, int droppedEventCount) noexcept override;

private:
    struct ActiveNoteState
    {
        std::array<std::array<std::uint8_t, 128>, 16> counts {}; // at most 8 per note

        void track (const juce::uint8* data, int size) noexcept;
        bool anySounding() const noexcept;
    };

    struct OpenPhysicalDestination
    {
        juce::String identifier;
        std::unique_ptr<MidiOutputHandle> handle;
        ActiveNoteState notes;
    };

    struct PhysicalFailure
    {
        juce::String identifier;
        MidiOutputLifecycleErrorCode code = MidiOutputLifecycleErrorCode::none;
        juce::String message;
    };

    class DispatchThread;
    friend class DispatchThread;

    using Lock = std::unique_lock<std::recursive_timed_mutex>;

    // Under the lock.
    void recover();
    bool recoverOutput (MidiOutputHandle& handle, ActiveNoteState& notes, juce::String& error);
    bool sendToAllOutputs (const juce::uint8* data, int size);
    void dropVirtualHandle();
    void failVirtualSource (const juce::String& error);
    void failPhysicalDestination (size_t openIndex, const juce::String& error);
    void setPhysicalFailure (
        const juce::String& identifier, MidiOutputLifecycleErrorCode code, const juce::String& message);
    void clearPhysicalFailure (const juce::String& identifier);
    void reconcile();
    void reconcileVirtualSource();
    void reconcilePhysicalDestinations();
    void closeAllOutputs();
    void finishStrandedShutdown();
    void rebuildStatus();
    void fillDynamicFields (MidiOutputStatus& status) const;

    void updateInventory();
    void raiseRecoveryRequest() noexcept;
    bool blockMatchesPreparedKeys (const HostedMidiEventBlock& block) const noexcept;
    void discardQueuedBlocks (bool countAsStale) noexcept;

    std::unique_ptr<MidiOutputBackend> backend;
    std::unique_ptr<HostedMidiEventQueue> queue;
    std::unique_ptr<DispatchThread> dispatchThread;
    std::vector<std::unique_ptr<DispatchThread>> strandedThreads; // left running by a shutdown

    MidiOutputConfiguration configuration;
    bool invalidPersistence = false;
    juce::String persistenceMessage;
    std::uint64_t configurationEpoch = 0;
    std::uint64_t appliedEpoch = 0;
    std::atomic<std::uint64_t> dispatchEpoch { 0 };

    std::vector<MidiEndpointDescriptor> inventory;
    std::uint64_t inventoryGeneration = 0;
    MidiOutputLifecycleErrorCode inventoryErrorCode = MidiOutputLifecycleErrorCode::none;
    juce::String inventoryMessage;

    std::unique_ptr<MidiOutputHandle> virtualHandle;
    ActiveNoteState virtualNotes;
    juce::String activeVirtualName;
    MidiOutputLifecycleErrorCode virtualErrorCode = MidiOutputLifecycleErrorCode::none;
    juce::String virtualMessage;

    std::vector<OpenPhysicalDestination> openDestinations; // in the order they were opened
    std::vector<PhysicalFailure> physicalFailures;

    std::atomic<std::uint64_t> preparedStreamKey { 0 };
    std::atomic<std::uint64_t> preparedOutputKey { 0 };

    std::atomic<std::uint64_t> recoveryRequests { 0 };
    std::atomic<bool> dropRecovery { false };
    std::atomic<bool> dispatchRunning { false };
    std::atomic<bool> statusDirty { false };

    // A truncated block is followed by a recovery once every block up to it has been sent:
    // the audio thread arms it, the next enqueue publishes the count of blocks queued so far.
    bool truncationArmed = false; // audio thread only
    std::atomic<std::uint64_t> blocksQueued { 0 }; // raised by the audio thread
    std::atomic<std::uint64_t> blocksConsumed { 0 }; // raised by the consumer
    std::atomic<std::uint64_t> truncationRecoveryAfter { 0 }; // 0 = none

    std::atomic<std::uint64_t> dispatchedEvents { 0 };
    std::atomic<std::uint64_t> droppedEvents { 0 };
    std::atomic<std::uint64_t> staleBlocks { 0 };
    std::atomic<std::uint64_t> lateEvents { 0 };
    std::atomic<std::uint64_t> recoveries { 0 };
    std::atomic<std::uint64_t> outputFailures { 0 };
    std::atomic<std::uint64_t> maxLatenessMicroseconds { 0 };
    std::atomic<std::uint64_t> dispatchThreadsLeftRunning { 0 };

    // Lateness of every sent event, and how long each block waited in the queue before the
    // dispatch thread took it up; both in microseconds.
    BoundedRealtimeMeasurement<10000> latenessMeasurement;
    BoundedRealtimeMeasurement<10000> queueWaitMeasurement;
    juce::String lastDispatchError;

    bool initialised = false;
    bool strandedShutdownPending = false; // a shutdown could not close the outputs: message thread
    MidiOutputStatus cachedStatus;
    mutable std::recursive_timed_mutex mutex;
};

} // namespace audio_quorvelin
