// The audio path's refusals, each with the sentence the status shows: a host stream the bridge
// cannot carry, saved state that does not validate, and a device selection beyond the path's
// capacity. Each refusal leaves no stream prepared.
#include "core/FeasibilityHostedAudioPipeline.h"

#include <gtest/gtest.h>

#include <limits>

namespace audio_quorvelin
{
namespace
{

// Builds a pipeline around a fresh bridge, with the two remaining constructor arguments null, so
// each case starts unprepared and nothing carries over from an earlier case.
std::unique_ptr<FeasibilityHostedAudioPipeline> makePipeline()
{
    return std::make_unique<FeasibilityHostedAudioPipeline> (
        std::make_shared<FeasibilityAudioBridge>(), nullptr, nullptr);
}

TEST (FeasibilityHostedAudioPipeline, AHostStreamTheBridgeCannotCarryIsRefused)
{
    // Every refused case must show exactly this sentence; the accepted case only checks that this
    // sentence is absent, not what it shows instead.
    const auto refusal = "The host stream could not prepare the bounded generalised audio bridge.";
    struct Case
    {
        const char* what;
        double sampleRate;
        int maximumBlockSize, outputChannels;
        bool accepted;
    };
    // Each refused row breaks one bound and keeps the other values at ones that pass. Three and
    // zero outputs fail while one and two pass. Block sizes 0 and 8193 fail while 8192 passes.
    // Rates 0 and NaN fail while 48000 passes.
    const Case cases[] = {
        { "three outputs", 48000.0, 512, 3, false },
        { "no outputs", 48000.0, 512, 0, false },
        { "empty blocks", 48000.0, 0, 2, false },
        { "blocks beyond 8192", 48000.0, 8193, 2, false },
        { "no rate", 0.0, 512, 2, false },
        { "a rate that is not a number", std::numeric_limits<double>::quiet_NaN(), 512, 2, false },
        { "mono, 8192-sample blocks", 48000.0, 8192, 1, true },
    };
    for (const auto& c : cases)
    {
        // All cases share the same assertion lines, so SCOPED_TRACE labels any failure with the
        // case that produced it.
        SCOPED_TRACE (c.what);
        // Each case gets a new pipeline, so the failed phase left by one row cannot be seen by the
        // next.
        auto pipeline = makePipeline();
        EXPECT_EQ (pipeline->prepareHost (c.sampleRate, c.maximumBlockSize, c.outputChannels, false), c.accepted);
        const auto snapshot = pipeline->getSnapshot();
        // The accepted row stops here: its phase is not checked, only that it does not carry the
        // refusal sentence.
        if (c.accepted)
        {
            EXPECT_NE (snapshot.statusText, refusal);
            continue;
        }
        EXPECT_EQ (snapshot.phase, FeasibilityHostedPhase::failed);
        EXPECT_EQ (snapshot.statusText, refusal);
        // Zero reported latency together with isPrepared false shows that the refusal leaves
        // nothing half set up behind the failed phase.
        EXPECT_EQ (pipeline->getTotalReportedLatencySamples(), 0);
        EXPECT_FALSE (pipeline->isPrepared());
    }
}

TEST (FeasibilityHostedAudioPipeline, SavedStateThatDoesNotValidateIsNotActivated)
{
    // Only the field below is set and everything else stays default, so the refusal can come only
    // from that orphaned field.
    HostedPluginConfiguration orphanedData;
    orphanedData.lastNegotiatedInputCount = 2; // data of a plug-in, but no plug-in
    RoutingConfiguration nullSlot;
    // The slot holds the null UUID. The expected status shows that the same rule covers
    // duplicates, but only the null case is exercised.
    nullSlot.processorSlots = { juce::Uuid::null() };
    struct Case
    {
        const char* what;
        HostedPluginConfiguration hosted;
        RoutingConfiguration routing;
        const char* status;
    };
    // Each case breaks one of the two saved inputs while the other stays default-constructed. The
    // status must name which part failed, hosted state or production routing, followed by the
    // validator's reason.
    const Case cases[] = {
        { "hosted data without a plug-in", orphanedData, {},
            "The saved hosted state is invalid: Hosted plug-in data exists without a saved processor." },
        { "a null processor slot", {}, nullSlot,
            "The saved production routing is invalid: A processor slot UUID is null or duplicated." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto pipeline = makePipeline();
        EXPECT_FALSE (pipeline->activate (c.hosted, c.routing, {}));
        EXPECT_FALSE (pipeline->isActivated());
        // Invalid saved state ends in the incompatible phase rather than failed, as a refused host
        // stream does, so the snapshot tells the two kinds of refusal apart.
        EXPECT_EQ (pipeline->getSnapshot().phase, FeasibilityHostedPhase::incompatible);
        EXPECT_EQ (pipeline->getSnapshot().statusText, c.status);
    }
}

/** An active acquisition of `selected` channels of a `deviceChannels`-channel device. */
FeasibilityAcquisitionSnapshot activeAcquisition (int deviceChannels, int selected, std::uint64_t streamToken)
{
    // Only what the pipeline reads is filled in: an active phase, a device uid, a 48 kHz format
    // with 512-sample buffers, and a prepared bridge stream carrying the given token.
    FeasibilityAcquisitionSnapshot acquisition;
    acquisition.phase = FeasibilityAcquisitionPhase::active;
    acquisition.selectedUid = "uid-40";
    ActiveInputFormat format;
    format.sampleRate = 48000.0;
    format.bufferSize = 512;
    format.deviceInputChannelCount = deviceChannels;
    // setRange turns on the first `selected` bits, so 0 leaves the set empty and 33 sets channels
    // 0 to 32.
    format.activeInputChannels.setRange (0, selected, true);
    acquisition.activeFormat = format;
    acquisition.bridge.streamPrepared = true;
    // A token of 0 stands for a stream without a token, and the test expects it to be refused
    // alongside the channel-count bounds.
    acquisition.bridge.streamToken = streamToken;
    return acquisition;
}

TEST (FeasibilityHostedAudioPipeline, ADeviceSelectionBeyondThePathsCapacityIsRefused)
{
    const auto refusal = "The selected physical-channel intent exceeds the bounded production audio-flow capacity.";
    struct Case
    {
        const char* what;
        int selected;
        std::uint64_t streamToken;
        bool refused;
    };
    // With 32 channels accepted and 33 refused, the path's capacity here ends at 32 channels. Zero
    // channels or a zero token are refused even within that bound.
    const Case cases[] = {
        { "no channel selected", 0, 1, true },
        { "33 channels", 33, 1, true },
        { "no stream token", 8, 0, true },
        { "32 channels", 32, 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto pipeline = makePipeline();
        // Prepare and activate are asserted with defaults first, so any refusal that follows comes
        // from synchronizeAcquisition alone.
        ASSERT_TRUE (pipeline->prepareHost (48000.0, 512, 2, false));
        ASSERT_TRUE (pipeline->activate ({}, {}, {}));
        // The device reports 40 channels, more than any selection here, so a refusal comes from
        // the path's capacity and not from selecting channels the device lacks.
        pipeline->synchronizeAcquisition (activeAcquisition (40, c.selected, c.streamToken));
        const auto snapshot = pipeline->getSnapshot();
        if (! c.refused)
        {
            EXPECT_NE (snapshot.statusText, refusal);
            continue;
        }
        EXPECT_EQ (snapshot.phase, FeasibilityHostedPhase::incompatible);
        EXPECT_EQ (snapshot.statusText, refusal);
        EXPECT_FALSE (pipeline->isPrepared());
    }
}

} // namespace
} // namespace audio_quorvelin
