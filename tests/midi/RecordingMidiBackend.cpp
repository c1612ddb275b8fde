/*
 * Implements an in-memory MIDI system for tests, a backend over it, and helpers that build
 * expected message bytes. The backend's enumerate, create and open calls reach
 * RecordingMidiSystem, which hands out RecordingMidiHandle objects. Each handle holds a shared_ptr
 * to the system, so the system outlives any backend. A handle's sends go through send, which
 * applies the configured failures and delays, then records the bytes with a steady-clock time. All
 * state sits behind one mutex except sendsInProgress, which is atomic so tests can read it while a
 * send sleeps.
 */
#include "RecordingMidiBackend.h"

#include "midi/FeasibilityProcessMidiEndpoint.h"

#include <thread>

namespace audio_quorvelin::test
{
namespace
{
class RecordingMidiHandle final : public MidiOutputHandle
{
public:
    RecordingMidiHandle (std::shared_ptr<RecordingMidiSystem> systemToUse, MidiEndpointDescriptor endpointToUse)
        : system (std::move (systemToUse))
        , endpoint (std::move (endpointToUse))
    {}
    // This balances the increment made in createVirtualSource and openPhysical, so
    // getOpenHandleCount returns to zero only after every handle is destroyed.
    ~RecordingMidiHandle() override { system->handleClosed(); }

    MidiEndpointDescriptor getEndpoint() const override { return endpoint; }
    bool sendMessage (const juce::uint8* data, int size, juce::String& error) override
    {
        // The record is filed under the handle's own identifier; after setOpenedIdentityOverride
        // that is the overriding identity, not the one requested.
        return system->send (endpoint.identifier, data, size, error);
    }

private:
    std::shared_ptr<RecordingMidiSystem> system;
    MidiEndpointDescriptor endpoint;
};
} // namespace

void RecordingMidiSystem::addPhysicalOutput (const juce::String& identifier, const juce::String& name)
{
    const std::lock_guard lock (mutex);
    // Duplicates are not checked, so adding an identifier twice lists it twice, and openPhysical
    // opens the first match.
    physicalOutputs.push_back ({ MidiEndpointKind::physicalOutput, identifier, name, {} });
}

void RecordingMidiSystem::removePhysicalOutput (const juce::String& identifier)
{
    const std::lock_guard lock (mutex);
    // Removal affects only later inventories and opens; handles already open keep sending and
    // recording.
    std::erase_if (physicalOutputs, [&] (const auto& endpoint) { return endpoint.identifier == identifier; });
}

void RecordingMidiSystem::setInventoryFailure (bool fails)
{
    const std::lock_guard lock (mutex);
    inventoryFails = fails;
}

void RecordingMidiSystem::setVirtualSourceFailure (MidiOutputLifecycleErrorCode code, const juce::String& message)
{
    const std::lock_guard lock (mutex);
    virtualFailureCode = code;
    virtualFailureMessage = message;
}

void RecordingMidiSystem::setVirtualEndpointOverride (std::optional<MidiEndpointDescriptor> endpoint)
{
    const std::lock_guard lock (mutex);
    virtualEndpointOverride = std::move (endpoint);
}

void RecordingMidiSystem::setOpenFailure (const juce::String& identifier, const juce::String& message)
{
    const std::lock_guard lock (mutex);
    openFailures[identifier] = message;
}

void RecordingMidiSystem::setOpenedIdentityOverride (const juce::String& identifier, const juce::String& opened)
{
    const std::lock_guard lock (mutex);
    openedIdentityOverrides[identifier] = opened;
}

void RecordingMidiSystem::setSendFailure (const juce::String& endpoint, const juce::String& reason)
{
    const std::lock_guard lock (mutex);
    sendFailures[endpoint] = reason;
}

void RecordingMidiSystem::clearSendFailure (const juce::String& endpoint)
{
    const std::lock_guard lock (mutex);
    sendFailures.erase (endpoint);
}

void RecordingMidiSystem::setSendDelay (const juce::String& endpoint, std::chrono::milliseconds delay, int sends)
{
    const std::lock_guard lock (mutex);
    // A `remaining` of -1 means every send is delayed; a positive count is consumed in send.
    sendDelays[endpoint] = { delay, sends };
}

std::vector<RecordedMidiMessage> RecordingMidiSystem::received() const
{
    const std::lock_guard lock (mutex);
    return messages;
}

std::vector<RecordedMidiMessage> RecordingMidiSystem::receivedBy (const juce::String& endpoint) const
{
    std::vector<RecordedMidiMessage> result;
    // received() copies the messages under the lock, and the filtering then runs on that copy
    // without holding it.
    for (auto& message : received())
        if (message.endpoint == endpoint)
            result.push_back (message);
    return result;
}

void RecordingMidiSystem::clearReceived()
{
    const std::lock_guard lock (mutex);
    messages.clear();
}

int RecordingMidiSystem::getVirtualSourcesCreated() const
{
    const std::lock_guard lock (mutex);
    return virtualSourcesCreated;
}

int RecordingMidiSystem::getOpenHandleCount() const
{
    const std::lock_guard lock (mutex);
    return openHandles;
}

MidiOutputInventoryResult RecordingMidiSystem::enumerate() const
{
    const std::lock_guard lock (mutex);
    // On failure the inventory is empty and carries the error code and text.
    if (inventoryFails)
        return { {}, MidiOutputLifecycleErrorCode::inventoryFailed, "The recording system refused to list outputs." };
    return { physicalOutputs, MidiOutputLifecycleErrorCode::none, {} };
}

MidiOutputOpenResult RecordingMidiSystem::createVirtualSource (
    const std::shared_ptr<RecordingMidiSystem>& self, const juce::String& name)
{
    const std::lock_guard lock (mutex);
    // A set failure stays in force for every creation until the code is set back to none; a failed
    // creation changes no counter.
    if (virtualFailureCode != MidiOutputLifecycleErrorCode::none)
        return MidiOutputOpenResult::failure (virtualFailureCode, virtualFailureMessage);
    ++virtualSourcesCreated;
    ++openHandles;
    // The identifier follows the creation count, so the first source is "virtual-1" and the second
    // "virtual-2". An override replaces the whole descriptor, name included.
    auto endpoint =
        virtualEndpointOverride.value_or (MidiEndpointDescriptor { MidiEndpointKind::applicationVirtualSource,
            "virtual-" + juce::String (virtualSourcesCreated), name, "Zyk Quorvelin" });
    return { std::make_unique<RecordingMidiHandle> (self, endpoint), MidiOutputLifecycleErrorCode::none, {} };
}

MidiOutputOpenResult RecordingMidiSystem::openPhysical (
    const std::shared_ptr<RecordingMidiSystem>& self, const juce::String& identifier)
{
    const std::lock_guard lock (mutex);
    // The configured open failure is checked before the lookup, so it applies even to an
    // identifier that is present.
    if (const auto failure = openFailures.find (identifier); failure != openFailures.end())
        return MidiOutputOpenResult::failure (
            MidiOutputLifecycleErrorCode::physicalDestinationOpenFailed, failure->second);
    for (const auto& endpoint : physicalOutputs)
        if (endpoint.identifier == identifier)
        {
            auto opened = endpoint;
            if (const auto found = openedIdentityOverrides.find (identifier); found != openedIdentityOverrides.end())
                opened.identifier = found->second;
            ++openHandles;
            return { std::make_unique<RecordingMidiHandle> (self, opened), MidiOutputLifecycleErrorCode::none, {} };
        }
    return MidiOutputOpenResult::failure (MidiOutputLifecycleErrorCode::physicalDestinationOpenFailed,
        "The recording system has no destination '" + identifier + "'.");
}

bool RecordingMidiSystem::send (const juce::String& endpoint, const juce::uint8* data, int size, juce::String& error)
{
    // The delay is read under the lock, but the sleep happens outside it, so other sends and
    // setters proceed meanwhile. A delayed message can therefore be recorded after a later
    // undelayed one.
    std::chrono::milliseconds delay {};
    {
        const std::lock_guard lock (mutex);
        if (const auto failure = sendFailures.find (endpoint); failure != sendFailures.end())
        {
            error = failure->second;
            return false;
        }
        // With setSendDelay(e, 5ms, 2), the first two sends wait 5 ms while `remaining` goes
        // 2→1→0, and the third is not delayed. With -1 the count never changes.
        if (const auto found = sendDelays.find (endpoint); found != sendDelays.end() && found->second.remaining != 0)
        {
            delay = found->second.duration;
            if (found->second.remaining > 0)
                --found->second.remaining;
        }
    }
    if (delay.count() > 0)
    {
        ++sendsInProgress;
        std::this_thread::sleep_for (delay); // a slow platform send
        --sendsInProgress;
    }
    const std::lock_guard lock (mutex);
    // The timestamp is taken when the message is recorded, after any delay.
    messages.push_back ({ endpoint, std::vector<juce::uint8> (data, data + size), std::chrono::steady_clock::now() });
    // The error text is cleared on success so that the caller is not left with a stale reason.
    error.clear();
    return true;
}

void RecordingMidiSystem::handleClosed()
{
    const std::lock_guard lock (mutex);
    --openHandles;
}

std::unique_ptr<MidiOutputBackend> makeRecordingProcessBackend (const std::shared_ptr<RecordingMidiSystem>& system)
{
    return makeFeasibilityProcessMidiOutputBackend (std::make_unique<RecordingMidiBackend> (system));
}

std::vector<juce::uint8> noteOn (int channel, int note, int velocity)
{
    // The channel is ORed into the low nibble of the status byte without a range check: noteOn(0,
    // 60, 100) gives 0x90, 60, 100.
    return { (juce::uint8) (0x90 | channel), (juce::uint8) note, (juce::uint8) velocity };
}

std::vector<juce::uint8> noteOff (int channel, int note)
{
    // Note-off always carries velocity 0.
    return { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
}

std::vector<std::vector<juce::uint8>> channelResets()
{
    std::vector<std::vector<juce::uint8>> resets;
    // Each channel gets seven messages in this order: five controllers set to 0, channel pressure
    // 0, then a centred pitch bend (LSB 0x00, MSB 0x40). That makes 112 messages in all.
    for (int channel = 0; channel < 16; ++channel)
    {
        for (const int controller : { 64, 74, 120, 121, 123 })
            resets.push_back ({ (juce::uint8) (0xb0 | channel), (juce::uint8) controller, 0 });
        resets.push_back ({ (juce::uint8) (0xd0 | channel), 0 });
        resets.push_back ({ (juce::uint8) (0xe0 | channel), 0x00, 0x40 });
    }
    return resets;
}

// Only the bytes are kept; the endpoint and time are dropped, so expectations compare content and
// order alone.
std::vector<std::vector<juce::uint8>> bytesOf (const std::vector<RecordedMidiMessage>& messages)
{
    std::vector<std::vector<juce::uint8>> result;
    for (const auto& message : messages)
        result.push_back (message.bytes);
    return result;
}

} // namespace audio_quorvelin::test
