#pragma once

#include "hosting/HostedPluginController.h"

#include <array>
#include <optional>

namespace audio_quorvelin
{

/** Everything the audio thread needs for one prepared stream. Built and freed on the message
    thread; while published only its buffers (used by the pinning block alone) and `failed`
    change. Input and output share `scratch`: the routing engine writes the routed input into
    the first input channels, the plug-in processes in place, the engine reads the outputs back. */
struct HostedPluginController::RealtimeState
{
    struct EchoEvent
    {
        const std::uint8_t* data = nullptr; // into hostMidiEcho
        std::int32_t size = 0;
        std::int32_t samplePosition = 0;
        std::uint64_t hash = 0;
        bool matched = false;
    };

    // 1024 events of 6 bytes of bookkeeping plus 65,536 data bytes.
    static constexpr int hostMidiReserve = 71680;
    static constexpr int processorMidiReserve = 2 * hostMidiReserve;

    juce::AudioPluginInstance* processor = nullptr;
    juce::AudioBuffer<float> scratch;
    std::vector<juce::AudioBuffer<float>> views; // views[n]: every scratch channel, n samples
    juce::MidiBuffer pluginMidi; // host MIDI in; after processing, the plug-in's output
    juce::MidiBuffer hostMidiEcho; // the delivered host events
    juce::MidiBuffer outputMidi; // the forwarded output
    std::array<EchoEvent, midiEventLimit> echoEvents {};
    std::uint64_t echoEventCount = 0;
    std::vector<int> inputBusChannelCounts;
    std::vector<float*> inputChannels;
    std::vector<const float*> outputChannels;
    std::int32_t totalInputChannels = 0;
    std::int32_t totalOutputChannels = 0;
    std::int32_t scratchChannelCount = 0;
    std::int32_t maximumBlockSize = 0;
    std::uint64_t generation = 0;
    bool acceptsMidi = false;
    std::atomic<bool> failed { false };
};

/** Made once per controller: the realtime counters the status reports, and the ring through
    which the audio thread hands MIDI observations to the message thread (one writer, one
    reader; it holds at most size - 1 records). */
struct HostedPluginController::RealtimeCounters
{
    using Counter = std::atomic<std::uint64_t>;

    Counter blocksOffered { 0 }, blocksProcessed { 0 }, blocksSkipped { 0 }, blocksRejected { 0 },
        mappingFailures { 0 }, processingExceptions { 0 }, generationMismatches { 0 }, largestBlockSamples { 0 };
    Counter outputMidiEvents { 0 };
    std::array<Counter, 9> outputEventsByKind {}; // HostedMidiEventKind order, `other` last
    std::array<Counter, 16> outputEventsByChannel {};
    Counter outputEventsOutsideBlock { 0 }, lastBlockOutputEvents { 0 }, blocksWithOutputMidi { 0 };
    Counter hostInputObservationOverflows { 0 }, outputObservationOverflows { 0 }, hostInputEventsObserved { 0 },
        outputEventsObserved { 0 }, observationRingOverflows { 0 };
    Counter blocksWithHostMidi { 0 }, hostMidiOffered { 0 }, hostMidiDelivered { 0 }, hostMidiDeliveredBytes { 0 },
        hostMidiDropped { 0 }, hostMidiInvalidOffsets { 0 }, hostMidiUnsupported { 0 }, hostMidiEventLimitBlocks { 0 },
        hostMidiByteLimitBlocks { 0 }, hostMidiEchoesSuppressed { 0 };

    std::array<HostedMidiObservation, observationRingSize> ring {};
    std::atomic<std::uint32_t> writeIndex { 0 };
    std::atomic<std::uint32_t> readIndex { 0 };

    template <typename Visit>
    void forEachCounter (Visit visit)
    {
        for (auto* c : { &blocksOffered, &blocksProcessed, &blocksSkipped, &blocksRejected, &mappingFailures,
                 &processingExceptions, &generationMismatches, &largestBlockSamples, &outputMidiEvents,
                 &outputEventsOutsideBlock, &lastBlockOutputEvents, &blocksWithOutputMidi,
                 &hostInputObservationOverflows, &outputObservationOverflows, &hostInputEventsObserved,
                 &outputEventsObserved, &observationRingOverflows, &blocksWithHostMidi, &hostMidiOffered,
                 &hostMidiDelivered, &hostMidiDeliveredBytes, &hostMidiDropped, &hostMidiInvalidOffsets,
                 &hostMidiUnsupported, &hostMidiEventLimitBlocks, &hostMidiByteLimitBlocks, &hostMidiEchoesSuppressed })
            visit (*c);
        for (auto& c : outputEventsByKind)
            visit (c);
        for (auto& c : outputEventsByChannel)
            visit (c);
    }
};

/** Every operation of the controller runs inside one. It runs the operation on the message
    thread, or, when it is called from another thread, with the message manager locked for its
    length: the plug-in's state and preparation calls then never race the message thread. It
    also marks the calling thread, for the operation's length, as the one inside the
    controller's own operation: what the plug-in reports on this thread meanwhile answers that
    operation (JUCE's VST3 host reports every parameter while it restores a state) and is not
    counted as a change of the plug-in's own. Nests: the outer operation's mark comes back. */
class HostedPluginController::MessageThreadAccess
{
public:
    explicit MessageThreadAccess (const HostedPluginController& controller)
        : marked (controller.operationThread)
    {
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (manager != nullptr && ! manager->isThisTheMessageThread() &&
            ! manager->currentThreadHasLockedMessageManager())
            lock.emplace();
        previous = marked.exchange (std::this_thread::get_id());
    }

    ~MessageThreadAccess() { marked.store (previous); }

    MessageThreadAccess (const MessageThreadAccess&) = delete;
    MessageThreadAccess& operator= (const MessageThreadAccess&) = delete;

private:
    std::optional<juce::MessageManagerLock> lock;
    std::atomic<std::thread::id>& marked;
    std::thread::id previous;
};

/** 64-bit FNV-1a over the bytes. */
inline std::uint64_t hashMidiBytes (const std::uint8_t* data, int size) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

} // namespace audio_quorvelin
