/*
 * Implements the platform MIDI output backend over JUCE. Enumeration lists juce::MidiOutput
 * devices as physical outputs, createVirtualSource refuses a clashing name and then creates a new
 * device, and openPhysicalOutput opens a device by identifier. Each opened output is wrapped in a
 * handle that sends every message immediately. Every JUCE call sits in a try/catch that turns any
 * exception into a lifecycle error code with a message. On Linux, a one-time ALSA sequencer probe
 * guards the creation of virtual sources.
 */
#include "midi/MidiOutputBackend.h"

#include <juce_audio_devices/juce_audio_devices.h>

#if JUCE_LINUX
#include <alsa/asoundlib.h>
#endif

namespace audio_quorvelin
{
namespace
{
/** JUCE leaks a port object each time it fails to create a virtual source for want of an ALSA
    sequencer, and the router tries again at every reconciliation (every 2 s): so the sequencer
    is asked first, once per process. */
bool virtualSourcesPossible()
{
#if JUCE_LINUX
    // As a function-local static, the probe runs once, even under concurrent first calls, and its
    // answer is kept for the life of the process.
    static const bool sequencerOpens = [] {
        snd_seq_t* sequencer = nullptr;
        if (snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            return false;
        // Only whether the sequencer opens matters, so it is closed at once.
        snd_seq_close (sequencer);
        return true;
    }();
    return sequencerOpens;
#else
    return true;
#endif
}

class JuceMidiOutputHandle final : public MidiOutputHandle
{
public:
    JuceMidiOutputHandle (std::unique_ptr<juce::MidiOutput> outputToUse, MidiEndpointKind kindToUse)
        : output (std::move (outputToUse))
        , kind (kindToUse)
    {}

    MidiEndpointDescriptor getEndpoint() const override
    {
        const auto info = output->getDeviceInfo();
        // Virtual sources carry a fixed owner name; physical outputs get an empty owner.
        return { kind, info.identifier, info.name,
            kind == MidiEndpointKind::applicationVirtualSource ? juce::String ("Zyk Quorvelin") : juce::String() };
    }

    bool sendMessage (const juce::uint8* data, int size, juce::String& error) override
    {
        // An empty payload is refused before any JUCE message is built.
        if (data == nullptr || size <= 0)
        {
            error = "The MIDI message payload is empty.";
            return false;
        }
        try
        {
            // The message is sent immediately, so a timed send on this handle goes through the
            // base class default, which ignores the time.
            output->sendMessageNow (juce::MidiMessage (data, size, 0.0));
        }
        catch (...)
        {
            error = "JUCE threw while sending a MIDI message.";
            return false;
        }
        // Clearing the error on success keeps the handle's contract that a successful send leaves
        // the error empty.
        error.clear();
        return true;
    }

private:
    std::unique_ptr<juce::MidiOutput> output;
    MidiEndpointKind kind;
};

class JuceMidiOutputBackend final : public MidiOutputBackend
{
public:
    const void* processEndpointAuthorityIdentity() const override
    {
        return productionProcessEndpointAuthorityIdentity();
    }

    MidiOutputInventoryResult enumeratePhysicalOutputs() override
    {
        MidiOutputInventoryResult result;
        try
        {
            for (const auto& device : juce::MidiOutput::getAvailableDevices())
                result.endpoints.push_back ({ MidiEndpointKind::physicalOutput, device.identifier, device.name, {} });
        }
        catch (...)
        {
            // A throw discards any endpoints already listed and returns none.
            return { {}, MidiOutputLifecycleErrorCode::inventoryFailed,
                "JUCE failed while enumerating physical MIDI outputs." };
        }
        return result;
    }

    MidiOutputOpenResult createVirtualSource (const juce::String& name) override
    {
        using Code = MidiOutputLifecycleErrorCode;
        try
        {
            // Any MIDI input already bearing the requested name counts as a collision, and nothing
            // is created.
            for (const auto& source : juce::MidiInput::getAvailableDevices())
                if (source.name == name)
                    return MidiOutputOpenResult::failure (
                        Code::virtualNameCollision, "A MIDI source named '" + name + "' already exists.");

            // When the probe fails, JUCE is not called; the resulting null gives the same
            // creation-failed code as a JUCE failure.
            auto output = virtualSourcesPossible() ? juce::MidiOutput::createNewDevice (name) : nullptr;
            if (output == nullptr)
                return MidiOutputOpenResult::failure (
                    Code::virtualSourceCreationFailed, "JUCE could not create the requested virtual MIDI source.");
            return { std::make_unique<JuceMidiOutputHandle> (
                         std::move (output), MidiEndpointKind::applicationVirtualSource),
                Code::none, {} };
        }
        catch (...)
        {
            return MidiOutputOpenResult::failure (
                Code::virtualSourceCreationFailed, "JUCE threw while creating the virtual MIDI source.");
        }
    }

    MidiOutputOpenResult openPhysicalOutput (const juce::String& identifier) override
    {
        using Code = MidiOutputLifecycleErrorCode;
        try
        {
            auto output = juce::MidiOutput::openDevice (identifier);
            if (output == nullptr)
                return MidiOutputOpenResult::failure (Code::physicalDestinationOpenFailed,
                    "JUCE could not open physical MIDI destination '" + identifier + "'.");
            return { std::make_unique<JuceMidiOutputHandle> (std::move (output), MidiEndpointKind::physicalOutput),
                Code::none, {} };
        }
        catch (...)
        {
            return MidiOutputOpenResult::failure (Code::physicalDestinationOpenFailed,
                "JUCE threw while opening physical MIDI destination '" + identifier + "'.");
        }
    }
};
} // namespace

const void* productionProcessEndpointAuthorityIdentity()
{
    // Only the address matters: it is unique and stable for the process, so every backend
    // returning it compares equal as one authority.
    static const char authority = 0;
    return &authority;
}

// Each call makes a new backend, and every one of them reports the same authority token.
std::unique_ptr<MidiOutputBackend> makeJuceMidiOutputBackend() { return std::make_unique<JuceMidiOutputBackend>(); }

} // namespace audio_quorvelin
