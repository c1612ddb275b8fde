// How the plug-in browser's load settles, read from the runtime snapshot alone: what the saved
// identity, the instance, the pipeline's phase and failure and the instance's error code decide.
#include "core/editor/BrowserLoadOutcome.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
// Builds a VST3 identity whose identifier, file path and name are all made from `name`, so two
// calls with different names give identities that differ in every string field they set.
HostedPluginIdentity identity (const juce::String& name)
{
    HostedPluginIdentity id;
    id.identifierString = "VST3-Acme-" + name;
    id.formatName = "VST3";
    id.fileOrIdentifier = "/plugins/" + name + ".vst3";
    id.name = name;
    return id;
}

TEST (BrowserLoadOutcome, TheInstanceThePipelineAndTheFailedStepDecide)
{
    using Instance = HostedPluginInstanceStatus;
    using Phase = FeasibilityHostedPhase;
    using Failure = FeasibilityHostedFailure;
    using Error = HostedPluginErrorCode;
    using Outcome = BrowserLoadOutcome;
    // Amp is the plug-in the browser waits for; Chorus is another saved plug-in, whose row expects
    // pending even though the instance and the pipeline both say loaded.
    const auto amp = identity ("Amp"), chorus = identity ("Chorus");
    // One row of the table: the five snapshot inputs and the outcome expected from them, with
    // `what` naming the row in failure output.
    struct Case
    {
        const char* what;
        HostedPluginIdentity saved;
        Instance instance;
        Phase phase;
        Failure failure;
        Error error;
        Outcome outcome;
    };
    // The browser waits for Amp in every case.
    const Case cases[] = {
        { "both loaded it", amp, Instance::loaded, Phase::loaded, Failure::none, Error::none, Outcome::loaded },
        { "another plug-in is loaded", chorus, Instance::loaded, Phase::loaded, Failure::none, Error::none,
            Outcome::pending },
        { "the instance is still being made", amp, Instance::instantiating, Phase::loading, Failure::none, Error::none,
            Outcome::pending },
        { "the pipeline has not settled", amp, Instance::loaded, Phase::loading, Failure::none, Error::none,
            Outcome::pending },
        { "made, but no bus topology fits the routing", amp, Instance::loaded, Phase::failed,
            Failure::topologyActivation, Error::none, Outcome::incompatible },
        { "made, but its saved state was refused", amp, Instance::loaded, Phase::failed, Failure::stateRestoration,
            Error::none, Outcome::failed },
        { "made, then failed while processing", amp, Instance::loaded, Phase::failed, Failure::realtimeProcessing,
            Error::none, Outcome::failed },
        { "the topology failure of an instance that is gone", amp, Instance::failed, Phase::failed,
            Failure::topologyActivation, Error::none, Outcome::failed },
        { "not made", amp, Instance::failed, Phase::failed, Failure::processorLoad, Error::asynchronousCreationFailed,
            Outcome::failed },
        { "not made, refusing every bus layout", amp, Instance::failed, Phase::failed, Failure::processorLoad,
            Error::busLayoutNegotiationFailed, Outcome::incompatible },
        { "no longer installed", amp, Instance::savedPluginUnavailable, Phase::missing, Failure::none,
            Error::savedPluginMissing, Outcome::failed },
    };
    // Read together, the rows say that a topology-activation failure counts as incompatible only
    // while the instance is still loaded, and becomes a plain failure once the instance has
    // failed. A processor-load failure counts as incompatible only with the bus-layout negotiation
    // error code.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh snapshot per row with only these five fields set, so every other field keeps its
        // default and cannot change the outcome.
        ProductionPluginRuntimeSnapshot snapshot;
        snapshot.project.hosted.identity = c.saved;
        snapshot.hostedStatus.instanceStatus = c.instance;
        snapshot.hostedStatus.errorCode = c.error;
        snapshot.pipeline.phase = c.phase;
        snapshot.pipeline.failure = c.failure;
        // Always asks about Amp, which is what turns the Chorus row into an identity mismatch.
        EXPECT_EQ (browserLoadOutcome (snapshot, amp), c.outcome);
    }
}

} // namespace
} // namespace audio_quorvelin
