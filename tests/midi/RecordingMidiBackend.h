#pragma once

#include "midi/MidiOutputBackend.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace audio_quorvelin::test
{

/** One message as an endpoint of the recording system received it. */
struct RecordedMidiMessage
{
    juce::String endpoint; // the receiving endpoint's identifier
    std::vector<juce::uint8> bytes;
    std::chrono::steady_clock::time_point received;
};

/** A MIDI system in memory that keeps the backend's contract: physical endpoints that appear
    and disappear, virtual sources, sends that fail or block on demand, and a steady-clock time
    on every received message. Handles share it, so a handle may outlive its backend (the
    process-wide source outlives the instance that created it). Thread-safe. */
class RecordingMidiSystem
{
public:
    void addPhysicalOutput (const juce::String& identifier, const juce::String& name);
    void removePhysicalOutput (const juce::String& identifier);
    void setInventoryFailure (bool fails);
    /** The next virtual source creations fail with this code and message (code none: succeed). */
    void setVirtualSourceFailure (MidiOutputLifecycleErrorCode code, const juce::String& message);
    /** Virtual sources come back with this endpoint instead of a valid one. */
    void setVirtualEndpointOverride (std::optional<MidiEndpointDescriptor> endpoint);
    /** Opening this identifier fails with code 5 and this message. */
    void setOpenFailure (const juce::String& identifier, const juce::String& message);
    /** Opening this identifier gives a handle for another identity. */
    void setOpenedIdentityOverride (const juce::String& identifier, const juce::String& opened);
    /** Sends to the endpoint fail with this reason (which may be empty) until cleared. */
    void setSendFailure (const juce::String& endpoint, const juce::String& reason);
    void clearSendFailure (const juce::String& endpoint);
    /** The next `sends` sends to the endpoint (all of them when -1) block this long before they
        are recorded. */
    void setSendDelay (const juce::String& endpoint, std::chrono::milliseconds delay, int sends = -1);

    std::vector<RecordedMidiMessage> received() const;
    std::vector<RecordedMidiMessage> receivedBy (const juce::String& endpoint) const;
    void clearReceived();
    int getVirtualSourcesCreated() const;
    int getOpenHandleCount() const;
    int getSendsInProgress() const { return sendsInProgress.load(); }

    // Used by the backend and its handles.
    MidiOutputInventoryResult enumerate() const;
    MidiOutputOpenResult createVirtualSource (
        const std::shared_ptr<RecordingMidiSystem>& self, const juce::String& name);
    MidiOutputOpenResult openPhysical (
        const std::shared_ptr<RecordingMidiSystem>& self, const juce::String& identifier);
    bool send (const juce::String& endpoint, const juce::uint8* data, int size, juce::String& error);
    void handleClosed();

private:
    mutable std::mutex mutex;
    std::vector<MidiEndpointDescriptor> physicalOutputs;
    bool inventoryFails = false;
    MidiOutputLifecycleErrorCode virtualFailureCode = MidiOutputLifecycleErrorCode::none;
    juce::String virtualFailureMessage;
    std::optional<MidiEndpointDescriptor> virtualEndpointOverride;
    std::map<juce::String, juce::String> openedIdentityOverrides;
    std::map<juce::String, juce::String> openFailures;
    std::map<juce::String, juce::String> sendFailures;
    struct Delay
    {
        std::chrono::milliseconds duration {};
        int remaining = -1;
    };
    std::map<juce::String, Delay> sendDelays;
    std::vector<RecordedMidiMessage> messages;
    int virtualSourcesCreated = 0;
    int openHandles = 0;
    std::atomic<int> sendsInProgress { 0 };
};

/** A backend over a recording system. Its authority identity is the system, so backends over
    one system share the process-wide source and a new system replaces an abandoned one. */
class RecordingMidiBackend final : public MidiOutputBackend
{
public:
    explicit RecordingMidiBackend (std::shared_ptr<RecordingMidiSystem> systemToUse)
        : system (std::move (systemToUse))
    {}

    const void* processEndpointAuthorityIdentity() const override { return system.get(); }
    MidiOutputInventoryResult enumeratePhysicalOutputs() override { return system->enumerate(); }
    MidiOutputOpenResult createVirtualSource (const juce::String& name) override
    {
        return system->createVirtualSource (system, name);
    }
    MidiOutputOpenResult openPhysicalOutput (const juce::String& identifier) override
    {
        return system->openPhysical (system, identifier);
    }

private:
    std::shared_ptr<RecordingMidiSystem> system;
};

/** The recording backend wrapped in the process-wide backend, as production wraps JUCE's. */
std::unique_ptr<MidiOutputBackend> makeRecordingProcessBackend (const std::shared_ptr<RecordingMidiSystem>& system);

// Message shapes, for readable expectations.
std::vector<juce::uint8> noteOn (int channel, int note, int velocity = 100);
std::vector<juce::uint8> noteOff (int channel, int note);
/** The channel resets of one recovery on all 16 channels, in the order they are sent. */
std::vector<std::vector<juce::uint8>> channelResets();
std::vector<std::vector<juce::uint8>> bytesOf (const std::vector<RecordedMidiMessage>& messages);

} // namespace audio_quorvelin::test
