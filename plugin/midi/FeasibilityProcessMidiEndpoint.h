#pragma once

#include "midi/MidiNoteMessage.h"
#include "midi/MidiOutputBackend.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The name of the one virtual MIDI source that every instance in a host process shares. */
inline const char* const processMidiSourceName = "Zyk Quorvelin MIDI";

/** What leasing produced: the shared endpoint, or a code and a message. Lease id 0 means no
    lease. */
struct ProcessMidiLeaseResult
{
    MidiEndpointDescriptor endpoint;
    MidiOutputLifecycleErrorCode code = MidiOutputLifecycleErrorCode::none;
    juce::String message;
    std::uint64_t leaseId = 0;
};

/** Keeps the one virtual MIDI source of the host process and arbitrates its notes between the
    plug-in instances that lease it: a note-off reaches the port only when no other instance
    still holds that note, so one instance's note-off, panic or shutdown never cuts another's.

    Every operation takes the registry's mutex for its whole length, the platform send included,
    so all instances' traffic reaches the port in one consistent order. A router holding its own
    lock may call in; the registry never calls back into a router. */
class ProcessLocalMidiEndpointRegistry
{
public:
    /** The process-wide registry is made by processLocalMidiEndpointRegistry(); tests may make
        their own. */
    explicit ProcessLocalMidiEndpointRegistry (std::uint64_t firstLeaseId = 1);
    ~ProcessLocalMidiEndpointRegistry();

    ProcessLocalMidiEndpointRegistry (const ProcessLocalMidiEndpointRegistry&) = delete;
    ProcessLocalMidiEndpointRegistry& operator= (const ProcessLocalMidiEndpointRegistry&) = delete;

    /** Joins the shared source, creating it through `inner` when there is none. */
    ProcessMidiLeaseResult lease (MidiOutputBackend& inner, const juce::String& name);

    /** Sends one message for a lease; with a time, through the shared handle's timed send. */
    bool send (std::uint64_t leaseId, const juce::uint8* data, int size, std::optional<double> millisecondCounter,
        juce::String& error);

    void beginRecovery (std::uint64_t leaseId);
    void endRecovery (std::uint64_t leaseId);

    /** Sends note-offs for the notes only this lease holds and forgets the lease. The source
        stays open for the next lease. */
    void release (std::uint64_t leaseId);

    bool hasSource() const;
    int getContributorCount() const;

private:
    using NoteCounts16 = std::array<std::array<std::uint16_t, 128>, 16>;
    using NoteCounts32 = std::array<std::array<std::uint32_t, 128>, 16>;

    struct Contributor
    {
        std::uint64_t leaseId = 0;
        NoteCounts16 notes {};
        bool recovering = false;
        bool recoveryFlushed = false;
        bool sharedDuringRecovery = false;
    };

    Contributor* findContributor (std::uint64_t leaseId);
    void dropSource();
    /** Loses the source; `error` becomes the recorded reason, never empty. */
    void invalidate (juce::String& error);
    bool forward (const juce::uint8* data, int size, std::optional<double> millisecondCounter, juce::String& error);
    bool releaseNotes (Contributor& contributor, juce::String& error);
    bool sendNote (Contributor& contributor, const MidiNoteMessage& note, const juce::uint8* data, int size,
        std::optional<double> millisecondCounter, juce::String& error);

    mutable std::mutex mutex;
    std::unique_ptr<MidiOutputHandle> sharedHandle;
    MidiEndpointDescriptor endpoint;
    const void* authorityIdentity = nullptr;
    juce::String lastFailure;
    std::vector<std::unique_ptr<Contributor>> contributors; // in the order of leasing
    NoteCounts32 aggregate {};
    std::uint64_t nextLeaseId;
};

/** The registry of this process: built on first use (also from several threads at once) and
    destroyed at exit, which closes the shared output. */
ProcessLocalMidiEndpointRegistry& processLocalMidiEndpointRegistry();

/** Wraps `inner` (or, when empty, the JUCE backend) so that the virtual source it creates is
    the process-wide one, "Zyk Quorvelin MIDI", leased per instance. The inventory and the
    physical destinations pass through unchanged. */
std::unique_ptr<MidiOutputBackend> makeFeasibilityProcessMidiOutputBackend (std::unique_ptr<MidiOutputBackend> inner);

/** The same, over a given registry (tests). */
std::unique_ptr<MidiOutputBackend> makeFeasibilityProcessMidiOutputBackend (
    std::unique_ptr<MidiOutputBackend> inner, ProcessLocalMidiEndpointRegistry& registry);

} // namespace audio_quorvelin
