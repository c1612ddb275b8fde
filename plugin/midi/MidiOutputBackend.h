#pragma once

#include "midi/MidiOutputConfiguration.h"
#include "midi/MidiOutputStatus.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace audio_quorvelin
{

/** One open MIDI output that accepts complete messages. Destroying it closes the output.

    Sends never throw: a failure returns false with a reason in `error`; a success clears it. */
class MidiOutputHandle
{
public:
    virtual ~MidiOutputHandle() = default;

    virtual MidiEndpointDescriptor getEndpoint() const = 0;

    /** Brackets the channel resets of a panic, so a shared output can keep them from other
        users' notes. The defaults do nothing. */
    virtual void beginRecovery() {}
    virtual void endRecovery() {}

    virtual bool sendMessage (const juce::uint8* data, int size, juce::String& error) = 0;

    /** Sends at the given point of juce::Time::getMillisecondCounterHiRes(); the default sends at
        once and ignores the time. */
    virtual bool sendMessageAtMillisecondCounter (
        const juce::uint8* data, int size, double millisecondCounter, juce::String& error)
    {
        juce::ignoreUnused (millisecondCounter);
        return sendMessage (data, size, error);
    }
};

struct MidiOutputInventoryResult
{
    std::vector<MidiEndpointDescriptor> endpoints;
    MidiOutputLifecycleErrorCode code = MidiOutputLifecycleErrorCode::none;
    juce::String message; // empty on success
};

/** A non-null handle comes with code none and an empty message; a null one with a code and a
    message. */
struct MidiOutputOpenResult
{
    std::unique_ptr<MidiOutputHandle> handle;
    MidiOutputLifecycleErrorCode code = MidiOutputLifecycleErrorCode::none;
    juce::String message;

    static MidiOutputOpenResult failure (MidiOutputLifecycleErrorCode code, const juce::String& message)
    {
        return { nullptr, code, message };
    }
};

/** The only way MIDI output reaches the platform: list the physical outputs, create a virtual
    source, open a physical destination. Called on the message thread. */
class MidiOutputBackend
{
public:
    virtual ~MidiOutputBackend() = default;

    /** Says which platform authority creates this backend's virtual sources, so the process-wide
        source can tell whether a new backend may join the one already open. Default: null. */
    virtual const void* processEndpointAuthorityIdentity() const { return nullptr; }

    virtual MidiOutputInventoryResult enumeratePhysicalOutputs() = 0;
    virtual MidiOutputOpenResult createVirtualSource (const juce::String& name) = 0;
    virtual MidiOutputOpenResult openPhysicalOutput (const juce::String& identifier) = 0;
};

/** The platform backend over juce::MidiOutput (on Linux the ALSA sequencer). Every JUCE
    exception is caught and turned into a code and a message. */
std::unique_ptr<MidiOutputBackend> makeJuceMidiOutputBackend();

/** The authority token of every JUCE backend in the process. */
const void* productionProcessEndpointAuthorityIdentity();

} // namespace audio_quorvelin
