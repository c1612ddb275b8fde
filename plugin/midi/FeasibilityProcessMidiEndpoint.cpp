/*
 * Lets several plug-in instances in one process share a single virtual MIDI source, each through a
 * lease. The backend wrapper passes physical outputs straight to the inner backend and turns each
 * request for a virtual source into a lease on the registry. The lease handle carries only its
 * lease id and routes sends, recovery brackets and its own release through the registry. Under one
 * mutex, the registry creates the source on the first lease and counts held notes per contributor
 * and in total, so a note-off reaches the port only once no other contributor holds that note. Any
 * failed send closes the source and keeps the reason until every contributor has left.
 */
#include "midi/FeasibilityProcessMidiEndpoint.h"

#include <algorithm>
#include <limits>

namespace audio_quorvelin
{
namespace
{
// The descriptor stored whenever there is no source; its kind and empty fields never pass
// isValidSharedEndpoint.
MidiEndpointDescriptor emptyEndpoint() { return { MidiEndpointKind::physicalOutput, {}, {}, {} }; }

bool isValidSharedEndpoint (const MidiEndpointDescriptor& endpoint)
{
    // A created source is accepted only as an application virtual source with a non-empty
    // identifier that carries the shared name.
    return endpoint.kind == MidiEndpointKind::applicationVirtualSource && endpoint.identifier.isNotEmpty() &&
        endpoint.displayName == processMidiSourceName;
}

// Every call goes through the registry's lock by lease id, so a handle outlives an invalidated
// source: its sends then fail with the stored reason.
class ProcessLocalMidiLeaseHandle final : public MidiOutputHandle
{
public:
    ProcessLocalMidiLeaseHandle (ProcessLocalMidiEndpointRegistry& registryToUse, std::uint64_t leaseIdToUse,
        MidiEndpointDescriptor endpointCopy)
        : registry (registryToUse)
        , leaseId (leaseIdToUse)
        , endpoint (std::move (endpointCopy))
    {}

    // Ending the lease gives up this instance's held notes. The registry must outlive every handle
    // it issued.
    ~ProcessLocalMidiLeaseHandle() override { registry.release (leaseId); }

    MidiEndpointDescriptor getEndpoint() const override { return endpoint; }
    void beginRecovery() override { registry.beginRecovery (leaseId); }
    void endRecovery() override { registry.endRecovery (leaseId); }

    bool sendMessage (const juce::uint8* data, int size, juce::String& error) override
    {
        // No timestamp: the inner handle's plain send is used.
        return registry.send (leaseId, data, size, std::nullopt, error);
    }

    bool sendMessageAtMillisecondCounter (
        const juce::uint8* data, int size, double millisecondCounter, juce::String& error) override
    {
        return registry.send (leaseId, data, size, millisecondCounter, error);
    }

private:
    ProcessLocalMidiEndpointRegistry& registry;
    const std::uint64_t leaseId;
    const MidiEndpointDescriptor endpoint;
};

class FeasibilityProcessMidiOutputBackend final : public MidiOutputBackend
{
public:
    FeasibilityProcessMidiOutputBackend (
        std::unique_ptr<MidiOutputBackend> innerToUse, ProcessLocalMidiEndpointRegistry& registryToUse)
        : inner (std::move (innerToUse))
        , registry (registryToUse)
    {}

    MidiOutputInventoryResult enumeratePhysicalOutputs() override { return inner->enumeratePhysicalOutputs(); }

    MidiOutputOpenResult openPhysicalOutput (const juce::String& identifier) override
    {
        return inner->openPhysicalOutput (identifier);
    }

    MidiOutputOpenResult createVirtualSource (const juce::String& name) override
    {
        // A lease id of 0 means the lease failed, with the reason in code and message.
        auto lease = registry.lease (*inner, name);
        if (lease.leaseId == 0)
            return MidiOutputOpenResult::failure (lease.code, lease.message);
        return { std::make_unique<ProcessLocalMidiLeaseHandle> (registry, lease.leaseId, lease.endpoint),
            MidiOutputLifecycleErrorCode::none, {} };
    }

private:
    std::unique_ptr<MidiOutputBackend> inner;
    ProcessLocalMidiEndpointRegistry& registry;
};
} // namespace

ProcessLocalMidiEndpointRegistry::ProcessLocalMidiEndpointRegistry (std::uint64_t firstLeaseId)
    : endpoint (emptyEndpoint())
    , nextLeaseId (firstLeaseId)
{}

ProcessLocalMidiEndpointRegistry::~ProcessLocalMidiEndpointRegistry() = default;

ProcessMidiLeaseResult ProcessLocalMidiEndpointRegistry::lease (MidiOutputBackend& inner, const juce::String& name)
{
    using Code = MidiOutputLifecycleErrorCode;
    if (name != processMidiSourceName)
        return { emptyEndpoint(), Code::virtualSourceCreationFailed,
            "The Zyk Quorvelin process MIDI endpoint requires its stable generic name.", 0 };

    const std::lock_guard lock (mutex);
    // Compared only by pointer identity, to tell whether the same platform backend made the
    // existing source.
    const auto* innerAuthority = inner.processEndpointAuthorityIdentity();

    // A source left behind by another platform authority, with nobody on it, is replaced.
    if (sharedHandle != nullptr && contributors.empty() && authorityIdentity != innerAuthority)
        dropSource();

    if (sharedHandle == nullptr)
    {
        // Contributors are still on a source that failed: no new source is made until all of them
        // release, and the caller gets the recorded failure.
        if (! contributors.empty())
            return { emptyEndpoint(), Code::virtualSourceCreationFailed,
                lastFailure.isNotEmpty()
                    ? lastFailure
                    : juce::String ("The process MIDI endpoint is unavailable until existing contributors release it."),
                0 };

        auto created = inner.createVirtualSource (processMidiSourceName);
        if (created.handle == nullptr)
            return { emptyEndpoint(), created.code, created.message, 0 };

        const auto createdEndpoint = created.handle->getEndpoint();
        if (! isValidSharedEndpoint (createdEndpoint))
            return { emptyEndpoint(), Code::virtualSourceCreationFailed,
                "The process MIDI backend returned an invalid generic endpoint.", 0 };

        sharedHandle = std::move (created.handle);
        endpoint = createdEndpoint;
        authorityIdentity = innerAuthority;
        lastFailure.clear();
        // The new source has no sounding notes, so no held counts carry over.
        aggregate = {};
    }

    auto leaseId = nextLeaseId;
    // Ids skip 0, which means failure. A counter that wrapped to 0 issues 1 next.
    if (leaseId == 0)
        leaseId = 1;
    nextLeaseId = leaseId + 1;

    // Each contributor lives on the heap, so the pointer findContributor returns stays valid while
    // the vector grows or others are erased.
    auto contributor = std::make_unique<Contributor>();
    contributor->leaseId = leaseId;
    contributors.push_back (std::move (contributor));
    return { endpoint, Code::none, {}, leaseId };
}

bool ProcessLocalMidiEndpointRegistry::send (std::uint64_t leaseId, const juce::uint8* data, int size,
    std::optional<double> millisecondCounter, juce::String& error)
{
    const std::lock_guard lock (mutex);
    auto* contributor = findContributor (leaseId);
    // After invalidate the handle is null, so every send fails with the stored reason until a new
    // source exists.
    if (contributor == nullptr || sharedHandle == nullptr)
    {
        error = lastFailure.isNotEmpty() ? lastFailure : juce::String ("The process MIDI endpoint is unavailable.");
        return false;
    }

    // While several instances share the source, a panicking instance's channel resets would
    // reach the others' notes: its first message releases only its own notes, and the rest of
    // the bracket is swallowed.
    if (contributor->recovering && contributor->sharedDuringRecovery)
    {
        if (! contributor->recoveryFlushed)
        {
            // Whatever the bracket's first message is, it is not forwarded. It only triggers the
            // release of this contributor's notes, and every later message of the bracket reports
            // success.
            contributor->recoveryFlushed = true;
            if (! releaseNotes (*contributor, error))
            {
                // A failed note-off closes the source for every contributor.
                invalidate (error);
                return false;
            }
        }
        error.clear();
        return true;
    }

    if (data == nullptr || size <= 0)
    {
        error = "The shared MIDI message payload is empty.";
        return false;
    }

    auto note = classifyMidiNoteMessage (data, size);
    // Note messages whose second byte is a data byte go through the held counts. Everything else
    // is forwarded unchanged.
    if (note.kind != MidiNoteMessage::Kind::other && note.secondByte < 0x80)
        return sendNote (*contributor, note, data, size, millisecondCounter, error);

    if (forward (data, size, millisecondCounter, error))
        return true;
    invalidate (error);
    return false;
}

bool ProcessLocalMidiEndpointRegistry::sendNote (Contributor& contributor, const MidiNoteMessage& note,
    const juce::uint8* data, int size, std::optional<double> millisecondCounter, juce::String& error)
{
    // Own counts are 16-bit and totals 32-bit. Both saturate at their maximum instead of wrapping.
    auto& own = contributor.notes[(size_t) note.channel][(size_t) note.secondByte];
    auto& total = aggregate[(size_t) note.channel][(size_t) note.secondByte];

    if (note.kind == MidiNoteMessage::Kind::noteOn)
    {
        // Counts rise only after the port accepted the note-on, so a rejected note-on is never
        // held.
        if (! forward (data, size, millisecondCounter, error))
        {
            invalidate (error);
            return false;
        }
        if (own < std::numeric_limits<std::uint16_t>::max())
            ++own;
        if (total < std::numeric_limits<std::uint32_t>::max())
            ++total;
        return true;
    }

    // A note-off for a note this contributor does not hold leaves the counts alone but still
    // reaches the port when nobody holds it.
    const auto heldHere = own > 0;
    if (heldHere)
    {
        --own;
        if (total > 0)
            --total;
    }

    // Instances A and B each sent note-on 60 on channel 0, so the total is 2. A's note-off makes
    // it 1 and is swallowed. B's note-off makes it 0 and is forwarded.
    if (total > 0) // another instance still holds the note
    {
        error.clear();
        return true;
    }

    if (forward (data, size, millisecondCounter, error))
        return true;

    // The note still sounds, so the counts it gave up are restored before the source is dropped.
    if (heldHere)
    {
        ++own;
        ++total;
    }
    invalidate (error);
    return false;
}

void ProcessLocalMidiEndpointRegistry::beginRecovery (std::uint64_t leaseId)
{
    const std::lock_guard lock (mutex);
    if (auto* contributor = findContributor (leaseId))
    {
        contributor->recovering = true;
        contributor->recoveryFlushed = false;
        // Whether the bracket is shared is fixed when it begins; leases taken or released during
        // it do not change it.
        contributor->sharedDuringRecovery = contributors.size() >= 2;
    }
}

void ProcessLocalMidiEndpointRegistry::endRecovery (std::uint64_t leaseId)
{
    const std::lock_guard lock (mutex);
    auto* contributor = findContributor (leaseId);
    if (contributor == nullptr)
        return;

    // Alone on the source, the instance's resets reached the port whole: whatever it still held
    // is silent now.
    if (! contributor->sharedDuringRecovery)
        for (size_t channel = 0; channel < 16; ++channel)
            for (size_t noteNumber = 0; noteNumber < 128; ++noteNumber)
            {
                auto& own = contributor->notes[channel][noteNumber];
                auto& total = aggregate[channel][noteNumber];
                // The total drops by this contributor's share, clamped so it cannot go below zero.
                total -= std::min<std::uint32_t> (total, own);
                own = 0;
            }

    contributor->recovering = false;
    contributor->recoveryFlushed = false;
    contributor->sharedDuringRecovery = false;
}

void ProcessLocalMidiEndpointRegistry::release (std::uint64_t leaseId)
{
    const std::lock_guard lock (mutex);
    auto* contributor = findContributor (leaseId);
    if (contributor == nullptr)
        return;

    juce::String error;
    // A failed note-off closes the source, yet the contributor is still removed below.
    if (! releaseNotes (*contributor, error))
        invalidate (error);

    // The entry is always found, since the same lock covers findContributor.
    contributors.erase (std::find_if (contributors.begin(), contributors.end(),
        [contributor] (const auto& entry) { return entry.get() == contributor; }));

    // The last contributor is gone, so the stale failure and counts go with it. A healthy source
    // stays open for the next lease.
    if (contributors.empty())
    {
        lastFailure.clear();
        aggregate = {};
    }
}

bool ProcessLocalMidiEndpointRegistry::hasSource() const
{
    const std::lock_guard lock (mutex);
    return sharedHandle != nullptr;
}

int ProcessLocalMidiEndpointRegistry::getContributorCount() const
{
    const std::lock_guard lock (mutex);
    return (int) contributors.size();
}

ProcessLocalMidiEndpointRegistry::Contributor* ProcessLocalMidiEndpointRegistry::findContributor (std::uint64_t leaseId)
{
    for (auto& contributor : contributors)
        if (contributor->leaseId == leaseId)
            return contributor.get();
    return nullptr;
}

// Called only when nobody holds a lease, so no held counts or contributors are lost.
void ProcessLocalMidiEndpointRegistry::dropSource()
{
    sharedHandle.reset();
    endpoint = emptyEndpoint();
    lastFailure.clear();
    authorityIdentity = nullptr;
    aggregate = {};
}

void ProcessLocalMidiEndpointRegistry::invalidate (juce::String& error)
{
    // Contributors and their counts stay. Their later sends and new leases get this reason until
    // all of them have released.
    lastFailure = error.isNotEmpty() ? error : juce::String ("The process MIDI endpoint failed while sending.");
    error = lastFailure;
    sharedHandle.reset();
    endpoint = emptyEndpoint();
}

// Needs a non-null source handle; every caller checks it first or has just used it.
bool ProcessLocalMidiEndpointRegistry::forward (
    const juce::uint8* data, int size, std::optional<double> millisecondCounter, juce::String& error)
{
    if (millisecondCounter.has_value())
        return sharedHandle->sendMessageAtMillisecondCounter (data, size, *millisecondCounter, error);
    return sharedHandle->sendMessage (data, size, error);
}

// Gives up every note this contributor holds; a note-off reaches the port only for the notes no
// other contributor still holds. Keeps the last failed send's reason in `error`.
bool ProcessLocalMidiEndpointRegistry::releaseNotes (Contributor& contributor, juce::String& error)
{
    auto allAccepted = true;
    for (int channel = 0; channel < 16; ++channel)
        for (int noteNumber = 0; noteNumber < 128; ++noteNumber)
        {
            auto& own = contributor.notes[(size_t) channel][(size_t) noteNumber];
            if (own == 0)
                continue;
            auto& total = aggregate[(size_t) channel][(size_t) noteNumber];
            const std::uint32_t held = own;
            own = 0;
            // With 3 holders in total and 1 here, the total becomes 2 and no note-off is sent.
            if (total > held)
            {
                total -= held;
                continue;
            }
            total = 0;
            // With no source, the counts are still cleared so the note is no longer held by
            // anyone.
            if (sharedHandle == nullptr)
                continue;
            // A note-off on this channel with velocity 0.
            const juce::uint8 noteOff[] = { (juce::uint8) (0x80 | channel), (juce::uint8) noteNumber, 0 };
            juce::String sendError;
            if (! sharedHandle->sendMessage (noteOff, 3, sendError))
            {
                allAccepted = false;
                error = sendError;
            }
        }
    if (allAccepted)
        error.clear();
    return allAccepted;
}

ProcessLocalMidiEndpointRegistry& processLocalMidiEndpointRegistry()
{
    static ProcessLocalMidiEndpointRegistry registry; // thread-safe first use
    return registry;
}

std::unique_ptr<MidiOutputBackend> makeFeasibilityProcessMidiOutputBackend (std::unique_ptr<MidiOutputBackend> inner)
{
    // Every backend made this way shares the one process-wide registry.
    return makeFeasibilityProcessMidiOutputBackend (std::move (inner), processLocalMidiEndpointRegistry());
}

std::unique_ptr<MidiOutputBackend> makeFeasibilityProcessMidiOutputBackend (
    std::unique_ptr<MidiOutputBackend> inner, ProcessLocalMidiEndpointRegistry& registry)
{
    // A missing inner backend falls back to the JUCE one.
    if (inner == nullptr)
        inner = makeJuceMidiOutputBackend();
    return std::make_unique<FeasibilityProcessMidiOutputBackend> (std::move (inner), registry);
}

} // namespace audio_quorvelin
