#pragma once

#include "routing/RoutingEngine.h"

namespace audio_quorvelin
{

/** Reaches the engine's publication internals so tests can hold a block in flight
    at an exact point instead of hoping a thread is there. */
struct RoutingEngineTestAccess
{
    static void pin (RoutingEngine& engine) { engine.inFlightCallbackCount.fetch_add (1); }
    static void unpin (RoutingEngine& engine) { engine.inFlightCallbackCount.fetch_sub (1); }
    static void* published (RoutingEngine& engine) { return engine.publishedState.load(); }
    static size_t retiredCount (const RoutingEngine& engine) { return engine.retiredStates.size(); }
    static size_t retiredCapacity (const RoutingEngine& engine) { return engine.retiredStates.capacity(); }

    /** What the message thread has done halfway through a publication. */
    static void announceGeneration (RoutingEngine& engine, std::uint64_t generation)
    {
        engine.publishedRuntimeGeneration.store (generation);
    }

    /** A block whose state pointer was loaded earlier. */
    static RoutingEngineRealtimeResult processLoaded (
        RoutingEngine& engine, void* loaded, const float* const* inputs, int inputCount, int frames)
    {
        return engine.processLoadedState (
            static_cast<RoutingEngine::RoutingRealtimeState*> (loaded), inputs, inputCount, {}, frames, {});
    }
};

} // namespace audio_quorvelin
