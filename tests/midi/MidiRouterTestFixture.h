#pragma once

#include "RecordingMidiBackend.h"

#include "midi/MidiOutputRouter.h"

#include <chrono>
#include <functional>
#include <thread>

namespace audio_quorvelin::test
{

using Bytes = std::vector<juce::uint8>;

/** One event of a block: its sample offset and bytes. */
struct BlockEvent
{
    int offset = 0;
    Bytes bytes;
};

inline juce::MidiBuffer makeBuffer (const std::vector<BlockEvent>& events)
{
    juce::MidiBuffer buffer;
    for (const auto& event : events)
        buffer.addEvent (event.bytes.data(), (int) event.bytes.size(), event.offset);
    return buffer;
}

/** Polls `done` every millisecond until it holds or the timeout passes. */
inline bool waitUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds (5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline MidiOutputConfiguration virtualSourceOnly()
{
    MidiOutputConfiguration configuration;
    configuration.virtualOutputName = "Zyk Quorvelin MIDI";
    return configuration;
}

inline MidiOutputConfiguration withDestination (
    MidiOutputConfiguration configuration, const juce::String& identifier, bool enabled = true, int order = 0)
{
    configuration.physicalDestinations.push_back ({ identifier, identifier + " (last seen)", enabled, order });
    return configuration;
}

/** A router over the recording system, wrapped in the process-wide backend as in production,
    with one physical destination "dest" present. */
struct RouterFixture
{
    static constexpr std::uint64_t streamKey = 7;
    static constexpr std::uint64_t outputKey = 3;

    std::shared_ptr<RecordingMidiSystem> system = makeSystem();
    MidiOutputRouter router { makeRecordingProcessBackend (system) };

    static std::shared_ptr<RecordingMidiSystem> makeSystem()
    {
        auto made = std::make_shared<RecordingMidiSystem>();
        made->addPhysicalOutput ("dest", "Destination");
        return made;
    }

    /** Configures, initialises and prepares the stream, then waits for the recovery that the
        preparation asks for and forgets what it sent. */
    void start (const MidiOutputConfiguration& configuration)
    {
        router.replaceConfiguration (configuration);
        router.initialise();
        const auto before = router.getStatus().diagnostics.recoveries;
        router.prepareHostedMidiOutput (streamKey, outputKey, 48000.0);
        waitUntil ([&] { return router.getStatus().diagnostics.recoveries > before; });
        router.getStatus(); // the recovery holds the router's lock until it has sent everything
        system->clearReceived();
    }

    void play (const std::vector<BlockEvent>& events, std::uint64_t firstSample, double rate = 48000.0,
        int numSamples = 128, std::uint64_t stream = streamKey, std::uint64_t output = outputKey)
    {
        AudioInputBlockContext context;
        context.streamToken = stream;
        context.firstSamplePosition = (std::int64_t) firstSample;
        context.sampleRate = rate;
        router.enqueuePostProcessMidi (makeBuffer (events), context, output, numSamples);
    }

    std::vector<Bytes> at (const juce::String& endpoint) const { return bytesOf (system->receivedBy (endpoint)); }
    juce::String virtualEndpoint() const { return router.getStatus().virtualSource.endpointIdentifier; }

    bool waitForCount (const juce::String& endpoint, size_t count)
    {
        return waitUntil ([&] { return system->receivedBy (endpoint).size() >= count; });
    }
};

} // namespace audio_quorvelin::test
