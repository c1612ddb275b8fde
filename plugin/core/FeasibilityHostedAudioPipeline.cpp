/*
 * Joins the host's audio callback, a FeasibilityAudioBridge that carries device input into
 * host-sized blocks, and a routing engine that feeds a hosted plug-in and maps its outputs onto
 * the wrapper's one or two channels. On the message thread, prepareHost and releaseHost size the
 * scratch buffer and its per-length views, and synchronizeAcquisition compares each acquisition
 * snapshot with the prepared stream to prepare, keep or release it. The audio thread reads only
 * atomics, which prepareRoutedStream stores at its end: flow mode, input count, stream token,
 * output indices and latency. `published` holds the message-thread facts; getSnapshot overlays the
 * atomic counters and peaks on them. processHostBlock renders each block, fades out any silence it
 * left, and classifies it for the dropout counts.
 */
#include "core/FeasibilityHostedAudioPipeline.h"
#include "core/ValueCopy.h"
#include "foundation/StatusText.h"

#include "foundation/ThreadRoles.h"
#include "hosting/HostedPluginEditorHost.h"
#include "hosting/HostedPluginInstanceFactory.h"
#include "midi/FeasibilityProcessMidiEndpoint.h"

#include <cmath>

namespace audio_quorvelin
{

namespace
{
const juce::String noHostedProcessorText = "No hosted processor is selected. Scan, select, and Load remain explicit.";

} // namespace

// A null factory argument falls back to the production factory, which the hosted controller then
// shares.
FeasibilityHostedAudioPipeline::FeasibilityHostedAudioPipeline (std::shared_ptr<FeasibilityAudioBridge> bridgeIn,
    std::shared_ptr<HostedPluginInstanceFactory> instanceFactoryIn, std::unique_ptr<MidiOutputBackend> midiBackend)
    : bridge (std::move (bridgeIn))
    , instanceFactory (
          instanceFactoryIn != nullptr ? std::move (instanceFactoryIn) : makeProductionHostedPluginInstanceFactory())
    , midiRouter (makeFeasibilityProcessMidiOutputBackend (std::move (midiBackend)))
    , hostedController (instanceFactory, makeProductionHostedPluginEditorFactory())
    , routingEngine (&hostedController)
{
    // MIDI starts with every output disabled, and only then is the router handed to the controller
    // as its sink.
    midiRouter.restoreConfiguration (MidiOutputConfiguration::allOutputsDisabled(), false, {});
    hostedController.setMidiOutputSink (&midiRouter);
    published.statusText = noHostedProcessorText;
}

FeasibilityHostedAudioPipeline::~FeasibilityHostedAudioPipeline()
{
    // The host stream is released first, with the reason destruction, before the plug-in is
    // unloaded. The controller is shut down before the MIDI router that serves as its sink.
    releaseHost (HostedStreamReleaseReason::destruction, false);
    hostedController.unloadPlugin();
    hostedController.shutdown();
    midiRouter.shutdown();
}

// Host side ------------------------------------------------------------------------------------

bool FeasibilityHostedAudioPipeline::prepareHost (
    double sampleRate, int maximumBlockSize, int outputChannels, bool keepStreamPosition)
{
    // Everything prepared before is torn down first and hostPrepared is cleared, so a rejected
    // request leaves no half-prepared host behind.
    ZQ_ASSERT_MESSAGE_THREAD;
    if (bridge != nullptr)
        bridge->releaseHost();
    dropouts.forgetOutputStart();
    outputStops.reset();
    // While activated, the last total latency is kept through the teardown; otherwise it drops to
    // zero.
    releaseRoutedStream (activated ? RoutedStreamLatencyDisposition::keep : RoutedStreamLatencyDisposition::clear,
        HostedStreamReleaseReason::hostResources, keepStreamPosition);
    hostPrepared.store (false);

    // Accepts only mono or stereo output, blocks of 1 to 8192 samples and a finite positive rate,
    // and the bridge must prepare as well. For example, 48000 Hz, 512 and 2 pass; a NaN rate fails
    // before the bridge is asked, because && short-circuits.
    const bool acceptable = bridge != nullptr && (outputChannels == 1 || outputChannels == 2) &&
        maximumBlockSize >= 1 && maximumBlockSize <= 8192 && std::isfinite (sampleRate) && sampleRate > 0.0 &&
        bridge->prepareHost (sampleRate, maximumBlockSize, maximumInputChannels);
    if (! acceptable)
    {
        setFailed (FeasibilityHostedFailure::hostStream,
            "The host stream could not prepare the bounded generalised audio bridge.");
        return false;
    }

    hostSampleRate = sampleRate;
    hostMaxBlockSize = maximumBlockSize;
    hostOutputChannels = outputChannels;
    wrapperOutputChannels = outputChannels;
    // A re-prepare that keeps the stream position leaves the sample position as it was.
    // holdPositionUntilInput then freezes that position until a block with input arrives (see
    // renderHostBlock).
    if (! keepStreamPosition)
    {
        lastStreamToken = 0;
        samplePosition.store (0);
    }
    holdPositionUntilInput.store (keepStreamPosition);

    // Reallocates only when the shape changes, but always clears, so stale audio from a previous
    // stream is never reused.
    if (scratch.getNumChannels() != maximumInputChannels || scratch.getNumSamples() != maximumBlockSize)
        scratch.setSize (maximumInputChannels, maximumBlockSize, false, true, false);
    scratch.clear();

    // blockViews[n] is an n-sample view on scratch for n from 1 to the maximum, and index 0 is an
    // empty placeholder. renderHostBlock indexes it by block length without allocating: a maximum
    // of 512 gives 513 entries, and a 128-sample block uses blockViews[128].
    blockViews.clear();
    blockViews.reserve (size_t (maximumBlockSize) + 1);
    blockViews.emplace_back();
    for (int n = 1; n <= maximumBlockSize; ++n)
        blockViews.emplace_back (scratch.getArrayOfWritePointers(), maximumInputChannels, n);

    // Set only after the buffers and views are ready.
    hostPrepared.store (true);
    if (! activated)
        totalReportedLatencySamples.store (0);
    return true;
}

void FeasibilityHostedAudioPipeline::releaseHost (HostedStreamReleaseReason reason, bool keepStreamPosition)
{
    // Mirrors prepareHost's teardown, then frees scratch and zeroes the host facts. With
    // blockViews empty, renderHostBlock returns notPrepared for every block.
    ZQ_ASSERT_MESSAGE_THREAD;
    if (bridge != nullptr)
        bridge->releaseHost();
    hostPrepared.store (false);
    dropouts.forgetOutputStart();
    outputStops.reset();
    releaseRoutedStream (activated ? RoutedStreamLatencyDisposition::keep : RoutedStreamLatencyDisposition::clear,
        reason, keepStreamPosition);
    blockViews.clear();
    scratch.setSize (0, 0);
    hostSampleRate = 0.0;
    hostMaxBlockSize = 0;
    hostOutputChannels = 0;
    if (! activated)
        totalReportedLatencySamples.store (0);
}

void FeasibilityHostedAudioPipeline::setWrapperOutputChannels (int outputChannels)
{
    // Any value other than 1 or 2 is ignored.
    if (outputChannels == 1 || outputChannels == 2)
        wrapperOutputChannels = outputChannels;
}

int FeasibilityHostedAudioPipeline::currentWrapperOutputs() const
{
    // The prepared host's channel count takes precedence; wrapperOutputChannels applies only while
    // no host is prepared (hostOutputChannels is 0 after releaseHost).
    return hostOutputChannels >= 1 ? hostOutputChannels : wrapperOutputChannels;
}

void FeasibilityHostedAudioPipeline::releaseRoutedStream (
    RoutedStreamLatencyDisposition disposition, HostedStreamReleaseReason reason, bool keepStreamPosition)
{
    // The realtime flow mode and the prepared flag drop first, so that renderHostBlock's checks
    // fail before the engine releases its stream.
    realtimeFlowMode.store (FeasibilityAudioFlowMode::inactive);
    routedStreamPrepared.store (false);
    routingEngine.releaseFromStreamForReason (reason);
    preparedStreamToken = 0;
    if (! keepStreamPosition)
    {
        lastStreamToken = 0;
        samplePosition.store (0);
        holdPositionUntilInput.store (false);
    }
    realtimeInputChannels.store (0);
    hostedOutputIndices[0].store (-1);
    hostedOutputIndices[1].store (-1);
    outputPeak.store (0.0f);
    if (disposition == RoutedStreamLatencyDisposition::clear)
        totalReportedLatencySamples.store (0);
    realtimeStreamToken.store (0);

    // Only a prepared phase steps back, to loaded or inactive. A missing, incompatible or failed
    // phase keeps its status text.
    if (published.phase == FeasibilityHostedPhase::prepared)
    {
        const bool loaded = hostedController.hasLoadedProcessor();
        setPhase (loaded ? FeasibilityHostedPhase::loaded : FeasibilityHostedPhase::inactive);
        published.statusText =
            loaded ? "Selected processor loaded; acquisition is inactive." : "Hosted processing is inactive.";
        published.inputChannels = published.outputChannels = 0;
        published.hostedLatencySamples = published.totalLatencySamples = 0;
        published.streamToken = published.hostedRuntimeGeneration = 0;
    }
    published.flowMode = FeasibilityAudioFlowMode::inactive;
    // A valid route becomes inactive; an unresolved or incompatible verdict stays for the user to
    // see.
    if (published.routeState == FeasibilityAudioRouteState::valid)
        published.routeState = FeasibilityAudioRouteState::inactive;
    published.outputPeak = 0.0f;
}

void FeasibilityHostedAudioPipeline::clearRealtimeFacts()
{
    // Clears the published and atomic realtime facts together. Unlike releaseRoutedStream, it
    // leaves the engine and the phase alone and always zeroes latency.
    published.flowMode = FeasibilityAudioFlowMode::inactive;
    published.inputChannels = published.outputChannels = 0;
    published.hostedLatencySamples = published.totalLatencySamples = 0;
    published.streamToken = published.hostedRuntimeGeneration = 0;
    published.outputPeak = 0.0f;
    realtimeFlowMode.store (FeasibilityAudioFlowMode::inactive);
    realtimeInputChannels.store (0);
    outputPeak.store (0.0f);
    totalReportedLatencySamples.store (0);
    realtimeStreamToken.store (0);
}

void FeasibilityHostedAudioPipeline::setPhase (FeasibilityHostedPhase phase, FeasibilityHostedFailure failure)
{
    // Keeps the rule that the phase is failed exactly when a failure kind is given.
    jassert ((phase == FeasibilityHostedPhase::failed) == (failure != FeasibilityHostedFailure::none));
    published.phase = phase;
    published.failure = failure;
}

void FeasibilityHostedAudioPipeline::setFailure (
    FeasibilityHostedPhase phase, const juce::String& text, FeasibilityHostedFailure failure)
{
    setPhase (phase, failure);
    published.statusText = limitStatusText (text);
    clearRealtimeFacts();
    // The route state follows the phase: missing gives unresolved, incompatible gives
    // incompatible, any other phase gives inactive.
    published.routeState = phase == FeasibilityHostedPhase::missing ? FeasibilityAudioRouteState::unresolved
        : phase == FeasibilityHostedPhase::incompatible             ? FeasibilityAudioRouteState::incompatible
                                                                    : FeasibilityAudioRouteState::inactive;
}

void FeasibilityHostedAudioPipeline::setFailed (FeasibilityHostedFailure failure, const juce::String& text)
{
    setFailure (FeasibilityHostedPhase::failed, text, failure);
    published.routeState = FeasibilityAudioRouteState::inactive;
}

void FeasibilityHostedAudioPipeline::failPreparedStream (
    const juce::String& text, FeasibilityAudioRouteState routeState)
{
    // Releases with latency cleared, the reason hostedFailure and the position reset. The caller's
    // route state then overrides the one setFailure derived.
    releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::hostedFailure, false);
    setFailure (FeasibilityHostedPhase::incompatible, text);
    published.routeState = routeState;
}

// Stream ----------------------------------------------------------------------------------------

AudioInputStreamFacts FeasibilityHostedAudioPipeline::makeHostStreamFacts (
    const FeasibilityAcquisitionSnapshot& acquisition) const
{
    AudioInputStreamFacts facts;
    // Without an active format the facts stay default-constructed.
    if (! acquisition.activeFormat.has_value())
        return facts;
    const auto& format = *acquisition.activeFormat;
    facts.deviceUid = acquisition.selectedUid;
    facts.deviceInputChannelCount = format.deviceInputChannelCount;
    facts.activeChannelMask = format.activeInputChannels;
    // Set bits of the mask become channel indices, stopping at the first bit at or above the
    // device's channel count. Mask bits 0, 2 and 5 with a 4-channel device give {0, 2}.
    for (int bit = format.activeInputChannels.findNextSetBit (0); bit >= 0 && bit < format.deviceInputChannelCount;
         bit = format.activeInputChannels.findNextSetBit (bit + 1))
        facts.activeChannelIndices.push_back (bit);
    // Rate and block size come from the prepared host, not from the device format.
    facts.sampleRate = hostSampleRate;
    facts.bufferSize = hostMaxBlockSize;
    facts.streamToken = acquisition.bridge.streamToken;
    return facts;
}

bool FeasibilityHostedAudioPipeline::routedStreamWanted (
    const FeasibilityAcquisitionSnapshot& acquisition, bool ignoreHostPrepared) const
{
    // Wanted only when all of these hold: the host is prepared (unless that check is skipped),
    // acquisition is active, the pipeline is activated, a format is active and the bridge's stream
    // is prepared.
    return (ignoreHostPrepared || hostPrepared.load()) && acquisition.phase == FeasibilityAcquisitionPhase::active &&
        activated && acquisition.activeFormat.has_value() && acquisition.bridge.streamPrepared;
}

void FeasibilityHostedAudioPipeline::synchronizeAcquisition (const FeasibilityAcquisitionSnapshot& acquisition)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! routedStreamWanted (acquisition, false))
    {
        // Input that stopped (by the user, the host, a lost device) is not a dropout of the
        // output; a stream that is re-prepared or failed while input runs is.
        if (acquisition.phase != FeasibilityAcquisitionPhase::active || ! activated)
            dropouts.forgetOutputStart();
        // Asking again without the host check shows whether only the host side is missing. In that
        // case latency is kept under the reason hostResources; otherwise it is cleared as a stream
        // re-prepare.
        if (routedStreamWanted (acquisition, true))
            releaseRoutedStream (RoutedStreamLatencyDisposition::keep, HostedStreamReleaseReason::hostResources, false);
        else
            releaseRoutedStream (
                RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::streamReprepare, false);
        return;
    }

    const auto facts = makeHostStreamFacts (acquisition);
    const int selected = int (facts.activeChannelIndices.size());
    // A zero token, or a channel count outside 1 to maximumInputChannels, cannot be routed and is
    // reported as incompatible.
    if (facts.streamToken == 0 || selected < 1 || selected > maximumInputChannels)
    {
        releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::hostedFailure, false);
        setFailure (FeasibilityHostedPhase::incompatible,
            "The selected physical-channel intent exceeds the bounded production audio-flow capacity.");
        return;
    }

    // A stream already prepared with the same token, mode and channel count is left alone, so
    // repeated snapshots do not re-prepare it.
    const auto expectedMode =
        hostedController.hasLoadedProcessor() ? FeasibilityAudioFlowMode::hosted : FeasibilityAudioFlowMode::inactive;
    if (routedStreamPrepared.load() && preparedStreamToken == facts.streamToken &&
        realtimeFlowMode.load() == expectedMode && realtimeInputChannels.load() == selected)
        return;

    prepareRoutedStream (facts);
}

void FeasibilityHostedAudioPipeline::prepareRoutedStream (const AudioInputStreamFacts& facts)
{
    const int selected = int (facts.activeChannelIndices.size());
    // Re-preparing the same token while activated keeps the sample position, so the stream's
    // timeline does not restart.
    const bool sameStream = activated && lastStreamToken == facts.streamToken;
    releaseRoutedStream (RoutedStreamLatencyDisposition::keep, HostedStreamReleaseReason::streamReprepare, sameStream);
    // The host hears the bridge's latency through the path prepared here: what the bridge played
    // at before needs no report in turn, its latency now is reported below.
    if (bridge != nullptr)
        bridge->forgetLatenciesPlayed();
    lastStreamToken = facts.streamToken;
    // The engine is prepared even without a plug-in, so that input and meters keep working.
    const auto result = routingEngine.prepareForStream (facts);

    // Without a loaded processor, a saved identity means the plug-in is missing; an incompatible
    // or failed phase is kept as the more specific verdict. The prepared flag follows the engine's
    // acceptance, but the flow mode stays inactive, so renderHostBlock returns notPrepared and the
    // output is silent.
    if (! hostedController.hasLoadedProcessor())
    {
        preparedStreamToken = facts.streamToken;
        if (hostedConfiguration.identity.has_value())
        {
            if (published.phase != FeasibilityHostedPhase::incompatible &&
                published.phase != FeasibilityHostedPhase::failed)
                setPhase (FeasibilityHostedPhase::missing);
            published.statusText = "The exact hosted processor is unavailable. Input and meters remain available; "
                                   "Zyk audio output is silent.";
        }
        else
        {
            setPhase (FeasibilityHostedPhase::inactive);
            published.statusText = "No Plug-in. Input and meters remain available; Zyk audio output is silent.";
        }
        published.flowMode = FeasibilityAudioFlowMode::inactive;
        published.routeState = FeasibilityAudioRouteState::inactive;
        published.inputChannels = selected;
        published.outputChannels = hostOutputChannels;
        published.hostedLatencySamples = published.totalLatencySamples = 0;
        published.streamToken = facts.streamToken;
        published.hostedRuntimeGeneration = 0;
        realtimeStreamToken.store (facts.streamToken);
        realtimeInputChannels.store (selected);
        totalReportedLatencySamples.store (0);
        realtimeFlowMode.store (FeasibilityAudioFlowMode::inactive);
        routedStreamPrepared.store (result == AudioInputStreamAcceptance::accepted);
        return;
    }

    const auto routingStatus = routingEngine.getStatus();
    // Any unresolved connection makes the failure unresolved; otherwise it counts as incompatible.
    const auto unresolvedState = routingStatus.unresolvedConnectionCount > 0 ? FeasibilityAudioRouteState::unresolved
                                                                             : FeasibilityAudioRouteState::incompatible;
    if (result != AudioInputStreamAcceptance::accepted)
    {
        const auto detail = routingStatus.message.isNotEmpty() ? routingStatus.message
                                                               : juce::String ("Hosted routing preparation failed.");
        failPreparedStream ("Hosted routing is incompatible: " + detail +
                " The exact route intent was retained and no passthrough substitute was activated.",
            unresolvedState);
        return;
    }

    const auto description = hostedController.getRuntimeDescription();
    if (description == nullptr)
    {
        failPreparedStream ("Hosted bus readback was unavailable. The exact route intent was retained and no "
                            "passthrough substitute was activated.",
            FeasibilityAudioRouteState::incompatible);
        return;
    }

    // Mappings are resolved against the running plug-in's output bus counts, the host channel
    // count and the routing slot. The slot is the null UUID when the routing does not have exactly
    // one.
    hostedConfiguration = copyOf (hostedController.getConfiguration());
    auto mappings = hostedConfiguration.outputMappings;
    HostedOutputIndices indices;
    juce::String error;
    std::vector<int> counts (description->outputBusChannelCounts.begin(), description->outputBusChannelCounts.end());
    if (! resolveHostedOutputMappings (
            counts, hostOutputChannels, routingSlot().value_or (juce::Uuid::null()), mappings, indices, error))
    {
        failPreparedStream (
            "Hosted output mapping is incompatible: " + error + " The exact topology and route intent were retained.",
            FeasibilityAudioRouteState::incompatible);
        return;
    }
    hostedConfiguration.outputMappings = mappings;
    // The mappings are persisted in the controller and read back, so hostedConfiguration matches
    // what the controller stores.
    if (! hostedController.setOutputMappings (mappings))
    {
        failPreparedStream (
            "The exact hosted output mapping could not be persisted.", FeasibilityAudioRouteState::incompatible);
        return;
    }
    hostedConfiguration = copyOf (hostedController.getConfiguration());

    // The output indices are stored before primeHostedPath, which uses them. The hosted flow mode
    // and the prepared flag are stored only at the very end.
    hostedOutputIndices[0].store (indices[0]);
    hostedOutputIndices[1].store (indices[1]);
    primeHostedPath (facts.streamToken, selected, indices);
    preparedStreamToken = facts.streamToken;
    const int unresolved = routingStatus.unresolvedConnectionCount;
    setPhase (FeasibilityHostedPhase::prepared);
    published.flowMode = FeasibilityAudioFlowMode::hosted;
    published.routeState = unresolved > 0 ? FeasibilityAudioRouteState::unresolved : FeasibilityAudioRouteState::valid;
    auto text = "Selected hosted processor prepared with " + juce::String (description->totalInputChannels) +
        " routed input channels / " + juce::String (description->totalOutputChannels) +
        " hosted output channels mapped explicitly to " + juce::String (hostOutputChannels) + " wrapper outputs.";
    if (unresolved > 0)
        text << " " << unresolved
             << " exact endpoint connection(s) remain unresolved and were excluded from realtime state.";
    published.statusText = text;
    published.inputChannels = description->totalInputChannels;
    published.outputChannels = description->totalOutputChannels;
    published.hostedLatencySamples = description->latencySamples;
    published.streamToken = facts.streamToken;
    realtimeStreamToken.store (facts.streamToken);
    published.hostedRuntimeGeneration = description->generation;
    // The reported total is the bridge's latency plus the plug-in's: 256 plus 64 gives 320. The
    // hosted part is also stored clamped at zero for the output stop fades.
    const int total = (bridge != nullptr ? bridge->getReportedLatencySamples() : 0) + description->latencySamples;
    published.totalLatencySamples = total;
    totalReportedLatencySamples.store (total);
    realtimeInputChannels.store (selected);
    realtimeHostedLatencySamples.store (juce::jmax (0, description->latencySamples));
    realtimeFlowMode.store (FeasibilityAudioFlowMode::hosted);
    routedStreamPrepared.store (true);
}

void FeasibilityHostedAudioPipeline::primeHostedPath (
    std::uint64_t streamToken, int inputChannels, const HostedOutputIndices& indices)
{
    // A hosted plug-in's first process call may allocate: JUCE's own VST3 hosting sizes its
    // per-bus channel lists then. One block of silence here, on the message thread while the
    // audio thread still leaves the hosted path alone (flow mode is not hosted yet), makes
    // that happen before audio flows.
    juce::AudioBuffer<float> silence (maximumInputChannels, hostMaxBlockSize);
    // At least one output channel, so the priming call always has a buffer to write. Its realtime
    // result is discarded.
    juce::AudioBuffer<float> output (juce::jmax (1, hostOutputChannels), hostMaxBlockSize);
    silence.clear();
    juce::MidiBuffer midi;
    AudioInputBlockContext context;
    context.streamToken = streamToken;
    context.sampleRate = hostSampleRate;
    context.collectedMidi = &midi;
    routingEngine.processInputBlockToOutput (silence.getArrayOfReadPointers(), inputChannels,
        output.getArrayOfWritePointers(), hostOutputChannels, indices.data(), hostMaxBlockSize, context);
}

std::optional<juce::Uuid> FeasibilityHostedAudioPipeline::routingSlot() const
{
    // A slot exists only when the routing has exactly one; zero or several give none.
    const auto configuration = routingEngine.getConfiguration();
    if (configuration != nullptr && configuration->processorSlots.size() == 1)
        return configuration->processorSlots.front();
    return std::nullopt;
}

// Host block ------------------------------------------------------------------------------------

void FeasibilityHostedAudioPipeline::processHostBlock (
    juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool offline, std::uint64_t hostTimeNanoseconds) noexcept
{
    // A call of no samples carries no audio (a VST3 host sends one to flush parameters): the
    // output neither stops nor starts again there, and nothing is counted.
    if (buffer.getNumSamples() == 0)
        return;
    // The silence causes notPrepared, hostedHandOff and routingRefused fade out and restart the
    // bridge from silence. An underrun is excluded because the bridge handles its own gaps.
    const auto rendered = renderHostBlock (buffer, midi, offline, hostTimeNanoseconds);
    // Where the path left the block silent (the hosted plug-in did not play it), what was
    // heard fades out. Audio the bridge played for it was not heard: what plays next starts
    // from silence, and fades in as after the bridge's own gaps.
    if (rendered.silence.has_value() && *rendered.silence != OutputDropoutCause::bridgeUnderrun)
    {
        leaveOutputSilent (buffer);
        if (bridge != nullptr)
            bridge->restartOutputFromSilence();
    }
    if (offline) // silent by design, not a dropout
        return;
    // A fully played block that started in a gap counts as resuming, and a plain full one as
    // played. A silent block that played its start counts as ending in a gap; anything else counts
    // as silent.
    if (! rendered.silence.has_value() && rendered.startedInGap)
        dropouts.noteBlockResumingFromGap (OutputDropoutCause::bridgeUnderrun, rendered.peak);
    else if (! rendered.silence.has_value())
        dropouts.notePlayedBlock (rendered.peak);
    else if (rendered.playedItsStart)
        dropouts.noteBlockEndingInGap (*rendered.silence, rendered.peak);
    else
        dropouts.noteSilentBlock (*rendered.silence);
}

FeasibilityHostedAudioPipeline::RenderedHostBlock FeasibilityHostedAudioPipeline::renderHostBlock (
    juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool offline, std::uint64_t hostTimeNanoseconds) noexcept
{
    // Cleared up front, so every early return below leaves silence.
    if (! buffer.hasBeenCleared())
        buffer.clear();
    const int n = buffer.getNumSamples();
    // The length must lie in 1 to hostMaxBlockSize, and blockViews must match that maximum, before
    // it can be used as an index.
    if (bridge == nullptr || n <= 0 || n > hostMaxBlockSize || blockViews.size() != size_t (hostMaxBlockSize) + 1)
        return { OutputDropoutCause::notPrepared };

    auto& view = blockViews[size_t (n)];
    // The bridge receives the block before the routing checks, so it runs even when the hosted
    // path then returns notPrepared.
    bridge->processHostBlock (view, offline, HostTimeStamp { hostTimeNanoseconds });

    const int inputs = realtimeInputChannels.load (std::memory_order_relaxed);
    if (offline || ! routedStreamPrepared.load (std::memory_order_relaxed) || inputs < 1 ||
        inputs > maximumInputChannels ||
        realtimeFlowMode.load (std::memory_order_relaxed) != FeasibilityAudioFlowMode::hosted)
        return { OutputDropoutCause::notPrepared };

    AudioInputBlockContext context;
    context.streamToken = realtimeStreamToken.load (std::memory_order_relaxed);
    context.firstSamplePosition = std::int64_t (samplePosition.load (std::memory_order_relaxed));
    context.sampleRate = hostSampleRate;
    context.collectedMidi = &midi;
    context.containsInput = bridge->lastHostBlockContainedInput();

    const int indices[2] = { hostedOutputIndices[0].load (std::memory_order_relaxed),
        hostedOutputIndices[1].load (std::memory_order_relaxed) };
    // The routing writes at most two wrapper channels.
    const int outputs = juce::jmin (buffer.getNumChannels(), 2);
    const auto result = RoutingEngineRealtimeResult (routingEngine.processInputBlockToOutput (
        view.getArrayOfReadPointers(), inputs, buffer.getArrayOfWritePointers(), outputs, indices, n, context));

    // Blocks with input always advance the position and end any hold. Blocks without input advance
    // it only when no hold is set, so after a position-keeping re-prepare the position waits for
    // the first input.
    if (context.containsInput)
    {
        samplePosition.fetch_add (std::uint64_t (n), std::memory_order_relaxed);
        holdPositionUntilInput.store (false, std::memory_order_relaxed);
    }
    else if (! holdPositionUntilInput.load (std::memory_order_relaxed))
        samplePosition.fetch_add (std::uint64_t (n), std::memory_order_relaxed);

    // Only a successful block is counted and handed to the output stop fades, together with the
    // plug-in's latency.
    if (result == RoutingEngineRealtimeResult::success)
    {
        hostedBlockCount.fetch_add (1, std::memory_order_relaxed);
        outputStops.played (buffer.getArrayOfWritePointers(), outputs, n,
            realtimeHostedLatencySamples.load (std::memory_order_relaxed));
    }
    const auto peak = publishOutputPeak (buffer);

    // Checked in this order: hand-off, other refusals, no input, a short block (which still played
    // its start), and finally a full block, which reports whether it started in a gap.
    if (result == RoutingEngineRealtimeResult::hostedOutputUnavailable)
        return { OutputDropoutCause::hostedHandOff, false, peak };
    if (result != RoutingEngineRealtimeResult::success)
        return { OutputDropoutCause::routingRefused, false, peak };
    if (! context.containsInput)
        return { OutputDropoutCause::bridgeUnderrun, false, peak };
    // A block that fell short played what the ring held, from its start.
    if (bridge->lastHostBlockFellShort())
        return { OutputDropoutCause::bridgeUnderrun, true, peak };
    return { std::nullopt, false, peak, bridge->lastHostBlockStartedInGap() };
}

void FeasibilityHostedAudioPipeline::processBypassedBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    // Bypassed blocks are silenced and the bridge restarts from silence; nothing is counted as a
    // dropout.
    if (buffer.getNumSamples() == 0)
        return;
    leaveOutputSilent (buffer);
    if (bridge != nullptr)
        bridge->restartOutputFromSilence();
}

void FeasibilityHostedAudioPipeline::leaveOutputSilent (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    // Fades cover at most OutputStopFades::maxChannels channels.
    outputStops.silenced (buffer.getArrayOfWritePointers(),
        juce::jmin (buffer.getNumChannels(), OutputStopFades::maxChannels), buffer.getNumSamples());
}

float FeasibilityHostedAudioPipeline::publishOutputPeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The largest absolute sample over all channels of the block.
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    outputPeak.store (peak, std::memory_order_relaxed);
    return peak;
}

float FeasibilityHostedAudioPipeline::getMaximumRoutedInputPeak() const
{
    // The largest peak over the logical channels and every hosted input bus channel; 0 when there
    // are no meters.
    const auto meters = routingEngine.getRoutedActivityMeters();
    if (meters == nullptr)
        return 0.0f;
    float peak = 0.0f;
    for (int i = 0; i < meters->getLogicalChannelCount(); ++i)
        peak = juce::jmax (peak, meters->readLogicalChannel (i).peak);
    for (int bus = 0; bus < meters->getHostedInputBusCount(); ++bus)
        for (int channel = 0; channel < meters->getHostedInputChannelCount (bus); ++channel)
            peak = juce::jmax (peak, meters->readHostedInput (bus, channel).peak);
    return peak;
}

// Routing and output mappings -----------------------------------------------------------------

RoutingEngineUpdateResult FeasibilityHostedAudioPipeline::replaceRoutingConfiguration (RoutingConfiguration routing)
{
    // When the engine needs a re-prepare, the routed stream is released. While activated, latency
    // and sample position survive, and the next synchronizeAcquisition prepares the stream again.
    ZQ_ASSERT_MESSAGE_THREAD;
    auto result = routingEngine.replaceConfiguration (std::move (routing));
    if (result.status == RoutingEngineUpdateStatus::requiresStreamReprepare)
        releaseRoutedStream (activated ? RoutedStreamLatencyDisposition::keep : RoutedStreamLatencyDisposition::clear,
            HostedStreamReleaseReason::streamReprepare, activated);
    return result;
}

std::vector<int> FeasibilityHostedAudioPipeline::outputBusChannelCounts() const
{
    // The running plug-in's bus counts take precedence. Otherwise the saved topology is used, with
    // a disabled bus counted as 0 channels so bus positions stay aligned.
    std::vector<int> counts;
    if (const auto description = hostedController.getRuntimeDescription())
    {
        counts.assign (description->outputBusChannelCounts.begin(), description->outputBusChannelCounts.end());
        return counts;
    }
    for (const auto& bus : hostedConfiguration.topology.outputBuses)
        counts.push_back (bus.enabled ? bus.channelCount : 0);
    return counts;
}

bool FeasibilityHostedAudioPipeline::setHostedOutputMapping (
    int destinationChannel, HostedProcessorOutputEndpoint source)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The destination must be a current wrapper output: a stereo wrapper accepts only 0 and 1. An
    // existing mapping for that destination is replaced; otherwise a new one is appended.
    if (destinationChannel < 0 || destinationChannel >= currentWrapperOutputs())
        return false;
    auto mappings = hostedConfiguration.outputMappings;
    auto existing = std::find_if (mappings.begin(), mappings.end(),
        [&] (const auto& m) { return m.destinationChannelIndex == destinationChannel; });
    if (existing != mappings.end())
        existing->source = source;
    else
        mappings.push_back ({ source, destinationChannel });
    return setHostedOutputMappings (std::move (mappings));
}

bool FeasibilityHostedAudioPipeline::setHostedOutputMappings (std::vector<HostedPluginOutputMapping> mappings)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto counts = outputBusChannelCounts();
    const auto slot = routingSlot();
    // With no output buses or no single routing slot nothing can be resolved, and only an empty
    // mapping list succeeds.
    if (counts.empty() || ! slot.has_value())
        return counts.empty() && mappings.empty();
    HostedOutputIndices indices;
    juce::String error;
    if (! resolveHostedOutputMappings (counts, currentWrapperOutputs(), *slot, mappings, indices, error))
        return false;
    if (! hostedController.setOutputMappings (mappings))
        return false;
    hostedConfiguration = copyOf (hostedController.getConfiguration());
    // The realtime indices change only while a plug-in runtime exists; otherwise
    // prepareRoutedStream sets them.
    if (hostedController.getRuntimeDescription() != nullptr)
    {
        hostedOutputIndices[0].store (indices[0]);
        hostedOutputIndices[1].store (indices[1]);
    }
    return true;
}

FeasibilityHostedSnapshot FeasibilityHostedAudioPipeline::getSnapshot() const
{
    // Latency, block counts and peak are read from the atomics the audio thread updates,
    // overriding the published copies.
    auto snapshot = published;
    snapshot.totalLatencySamples = totalReportedLatencySamples.load();
    snapshot.hostedBlockCount = hostedBlockCount.load();
    snapshot.passthroughBlockCount = passthroughBlockCount.load();
    snapshot.outputPeak = outputPeak.load();
    return snapshot;
}

OutputDropoutCounts FeasibilityHostedAudioPipeline::getOutputDropouts() const { return dropouts.read(); }

} // namespace audio_quorvelin
