// State capture and restore, and the output mappings, of HostedPluginController.
#include "hosting/HostedPluginController.h"

#include "hosting/HostedPluginRealtimeState.h"
#include "hosting/HostedProcessorStateCheck.h"

namespace audio_quorvelin
{
namespace
{
const char* const captureFailedMessage =
    "The hosted processor state could not be captured; the previous saved state was retained.";
const char* const captureTooLargeMessage =
    "The hosted processor handed over a state larger than the 64 MiB limit, so it could not be captured; the "
    "previous saved state was retained.";
const char* const restoreThrewMessage =
    "The hosted processor threw while restoring state; hosted processing was not published.";
const char* const restoreRefusedMessage =
    "The saved hosted processor state is malformed and was not given to the hosted plug-in; the saved state is kept "
    "and hosted processing was not published.";
const char* const restoreIdentityMessage = "Saved state did not match the exact created hosted plug-in identity.";
const char* const recallChangedTopologyMessage =
    "The hosted processor state changed the exact bus topology. The Zyk preset was not committed.";
} // namespace

// Returns true without doing anything when there is no processor, or when onlyIfEstablished is set
// and no state has been established yet. Returns false while another capture or restore is running
// on this controller.
bool HostedPluginController::captureProcessorState (bool onlyIfEstablished)
{
    if (processor == nullptr || (onlyIfEstablished && ! stateEstablished))
        return true;
    if (stateOperationBusy)
        return false;

    stateOperationBusy = true;
    status.stateStatus = HostedPluginStateStatus::saving;
    juce::MemoryBlock captured;
    bool threw = false;
    try
    {
        processor->getStateInformation (captured);
    }
    catch (...)
    {
        threw = true;
    }
    // Cleared before the result is examined, so every return below leaves no operation marked
    // busy.
    stateOperationBusy = false;

    // On either failure, configuration.processorState is left untouched, so the earlier saved
    // bytes remain.
    if (threw || ! HostedPluginConfiguration::isProcessorStateSizeAllowed (captured.getSize()))
    {
        status.stateStatus = HostedPluginStateStatus::saveFailed;
        setError (
            HostedPluginErrorCode::processorStateSaveFailed, threw ? captureFailedMessage : captureTooLargeMessage);
        return false;
    }

    // The block the plug-in filled becomes the shared state as it is: no copy.
    configuration.processorState = std::move (captured);
    // A fresh capture replaces any restore still pending. Clearing processorChanged stops
    // serviceMidiObservations from marking the state dirty for edits made before this capture.
    restorePending = false;
    capturedDuringShutdown = shuttingDown;
    processorChanged.store (false);
    status.stateStatus = HostedPluginStateStatus::saved;
    // Only state save or restore errors are cleared; any other error code survives a successful
    // capture.
    if (status.errorCode == HostedPluginErrorCode::processorStateRestoreFailed ||
        status.errorCode == HostedPluginErrorCode::processorStateSaveFailed)
        clearError();
    return true;
}

// Used while a realtime state is published. The state is not detached, so blocks resume with the
// same generation once the pause is lifted.
bool HostedPluginController::captureUnderPause()
{
    // Blocks that arrive meanwhile see the flag and skip; those already inside are waited for.
    pauseRealtime.store (true);
    waitForBlocksToLeave();
    const bool captured = captureProcessorState (false);
    pauseRealtime.store (false);
    return captured;
}

bool HostedPluginController::captureProcessorStateForPreset()
{
    const MessageThreadAccess access (*this);
    if (processor == nullptr || processorPreparing)
        return false;
    // When a restore is pending, the configuration already holds bytes the plug-in has not
    // received yet. They are kept as they are instead of capturing the plug-in's unrestored state.
    if (restorePending)
        return true;
    return captureProcessorState (false);
}

bool HostedPluginController::captureProcessorStateForReplacement()
{
    const MessageThreadAccess access (*this);
    // Allowed only when fully stopped, with nothing prepared, preparing or published, so capture
    // runs without a pause.
    if (processor == nullptr || processorPrepared || processorPreparing || isRealtimeStatePublished())
        return false;
    if (restorePending)
        return true;
    return captureProcessorState (false);
}

bool HostedPluginController::captureProcessorStateForProjectSave()
{
    const MessageThreadAccess access (*this);
    const bool published = isRealtimeStatePublished();
    // Prepared and published must agree: both set means capture under a pause, both clear means a
    // plain capture, and a mix is refused.
    if (processor == nullptr || processorPreparing || processorPrepared != published)
        return false;
    if (restorePending)
        return true;
    return published ? captureUnderPause() : captureProcessorState (false);
}

bool HostedPluginController::captureProcessorStateForActivePresetRecall()
{
    const MessageThreadAccess access (*this);
    // Requires a running, published processor. Unlike the other entry points, a pending restore
    // does not short-circuit it.
    if (processor == nullptr || ! processorPrepared || processorPreparing || ! isRealtimeStatePublished())
        return false;
    return captureUnderPause();
}

bool HostedPluginController::restoreProcessorStateIfPending()
{
    // Nothing pending, or empty saved bytes, counts as success. The status becomes clean with a
    // processor and none without one.
    if (! restorePending || configuration.processorState.isEmpty())
    {
        restorePending = false;
        status.stateStatus = processor != nullptr ? HostedPluginStateStatus::clean : HostedPluginStateStatus::none;
        return true;
    }

    // The created identity must equal the saved identity exactly; a missing identity on either
    // side fails.
    const bool identitiesMatch = status.identity.has_value() && configuration.identity.has_value() &&
        *status.identity == *configuration.identity;
    if (processor == nullptr || stateOperationBusy || ! identitiesMatch)
    {
        status.stateStatus = HostedPluginStateStatus::restoreFailed;
        setError (HostedPluginErrorCode::processorStateRestoreFailed, restoreIdentityMessage);
        return false;
    }

    // Held for the call: the bytes stay alive even if the plug-in's restore reaches back into
    // the configuration.
    const auto state = configuration.processorState;
    if (const auto check = checkHostedProcessorState (status.identity->formatName, state.view()); ! check.passed())
    {
        // Still pending: every capture keeps these bytes, so a save writes them back unchanged.
        status.stateStatus = HostedPluginStateStatus::restoreFailed;
        setError (HostedPluginErrorCode::processorStateRestoreFailed,
            juce::String (restoreRefusedMessage) + " " + check.describe());
        return false;
    }

    stateOperationBusy = true;
    try
    {
        // stateOperationBusy is set around the call, so a capture requested from inside the
        // plug-in's restore returns false.
        processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }
    catch (...)
    {
        stateOperationBusy = false;
        status.stateStatus = HostedPluginStateStatus::restoreFailed;
        setError (HostedPluginErrorCode::processorStateRestoreFailed, restoreThrewMessage);
        return false;
    }
    stateOperationBusy = false;
    // Clears processorChanged, so the restore itself is not later reported as a user edit.
    restorePending = false;
    processorChanged.store (false);
    status.stateStatus = HostedPluginStateStatus::clean;
    return true;
}

// Runs only while stopped. Any restore or topology failure destroys the processor and marks the
// instance failed. giveUpProcessor clears captureOnRelease ahead of destroyProcessor.
bool HostedPluginController::restoreProcessorStateForStoppedRecall()
{
    const MessageThreadAccess access (*this);
    if (processor == nullptr || processorPrepared || processorPreparing || isRealtimeStatePublished())
        return false;

    const auto giveUpProcessor = [this] {
        captureOnRelease = false;
        destroyProcessor();
        resetPublishedRuntime();
        setInstanceStatus (HostedPluginInstanceStatus::failed);
        status.processingStatus = HostedPluginProcessingStatus::inactive;
        return false;
    };

    if (! restoreProcessorStateIfPending())
        return giveUpProcessor();
    stateEstablished = true;

    if (! configuration.topology.isEmpty())
    {
        // layoutForTopology yields nothing when the saved topology does not fit the processor's
        // bus counts. That case is treated the same as a changed layout.
        const auto saved =
            layoutForTopology (configuration.topology, processor->getBusCount (true), processor->getBusCount (false));
        if (! saved.has_value() || ! layoutsEqual (*saved, processor->getBusesLayout()))
        {
            status.stateStatus = HostedPluginStateStatus::restoreFailed;
            setError (HostedPluginErrorCode::busLayoutChangedDuringStateRestore, recallChangedTopologyMessage);
            return giveUpProcessor();
        }
    }
    busModel = inspectBuses (*processor, status.identity.value_or (HostedPluginIdentity {}));
    return true;
}

// Validates a copy of the whole configuration carrying the new mappings. configuration is replaced
// only when validation passes, so a failure leaves the old mappings in place.
bool HostedPluginController::setOutputMappings (std::vector<HostedPluginOutputMapping> mappings)
{
    const MessageThreadAccess access (*this);
    auto candidate = configuration;
    candidate.outputMappings = std::move (mappings);
    const auto validation = candidate.validate();
    if (validation.failed())
    {
        setError (HostedPluginErrorCode::directMappingInvalid, validation.getErrorMessage());
        return false;
    }
    configuration = std::move (candidate);
    return true;
}

} // namespace audio_quorvelin
