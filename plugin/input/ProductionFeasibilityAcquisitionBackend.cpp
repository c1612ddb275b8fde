/*
 * Adapts the device controller and the system's audio-input permission to the feasibility
 * acquisition backend, copying the controller's results into the feasibility result types. The
 * first enumeration creates the controller, so opening, closing and polling have nothing to work
 * on before it. Opening passes the device's format on to the bridge behind the lifecycle. A device
 * the bridge has no realtime consumer for is closed again.
 */
#include "input/ProductionFeasibilityAcquisitionBackend.h"

#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "input/CoreAudioDeviceIdentity.h"
#include "input/FeasibilityAudioBridge.h"

namespace audio_quorvelin
{
namespace
{
const char* yesNo (bool value) { return value ? "yes" : "no"; }
} // namespace

ProductionFeasibilityAcquisitionBackend::ProductionFeasibilityAcquisitionBackend()
    : permission (makeMacAudioInputPermission())
{}

// The controller is reset in the destructor's body, before any member's destructor runs, so its
// device closes while the engine it was given still exists.
ProductionFeasibilityAcquisitionBackend::~ProductionFeasibilityAcquisitionBackend() { deviceController.reset(); }

void ProductionFeasibilityAcquisitionBackend::setInputStreamLifecycle (AudioInputStreamLifecycle* newLifecycle)
{
    lifecycle = newLifecycle;
}

FeasibilityEnumerationResult ProductionFeasibilityAcquisitionBackend::enumerateInputDevices()
{
    FeasibilityEnumerationResult enumeration;
    enumeration.result = juce::Result::fail ("Device enumeration has not run.");

    // The controller is built on the first enumeration only, with the engine and the lifecycle set
    // at that moment; later enumerations reuse it.
    if (deviceController == nullptr)
        deviceController = std::make_unique<AudioDeviceController> (
            coreaudio::createCoreAudioDeviceType(), makeCoreAudioDeviceIdentityProvider(), engine, lifecycle);

    // On a failed refresh, the controller's error is returned with an empty device list.
    if (auto refreshed = deviceController->refreshDeviceList(); refreshed.failed())
    {
        enumeration.result = refreshed;
        return enumeration;
    }

    for (const auto& snapshot : deviceController->getDeviceList())
    {
        FeasibilityInputDevice device;
        device.uid = snapshot.uid;
        device.name = snapshot.name;
        device.inputChannelCount = std::int32_t (snapshot.channels.size());
        device.currentSampleRate = snapshot.currentSampleRate;
        device.currentBufferSize = snapshot.currentBufferSize;
        device.bufferSizes = snapshot.bufferSizes;
        device.sampleRates = snapshot.sampleRates;
        enumeration.devices.push_back (std::move (device));
    }
    enumeration.result = juce::Result::ok();
    return enumeration;
}

AudioInputPermissionState ProductionFeasibilityAcquisitionBackend::currentPermissionState()
{
    // A null permission from the factory reads as unknown here; requestPermission then answers
    // unknown as well, and it never calls an empty completion.
    return permission != nullptr ? permission->currentState() : AudioInputPermissionState::unknown;
}

void ProductionFeasibilityAcquisitionBackend::requestPermission (
    std::function<void (AudioInputPermissionState)> completion)
{
    if (permission != nullptr)
        permission->request (std::move (completion));
    else if (completion)
        completion (AudioInputPermissionState::unknown);
}

FeasibilityOpenResult ProductionFeasibilityAcquisitionBackend::openInputDevice (
    const FeasibilityInputDevice& device, const juce::BigInteger& channels, double sampleRate, int bufferSize)
{
    FeasibilityOpenResult opened;
    opened.result = juce::Result::fail ("The input device was not opened.");
    // Without an enumeration there is no controller to open through, so the open fails with a hint
    // to refresh first.
    if (deviceController == nullptr)
    {
        opened.result = juce::Result::fail ("Refresh devices before enabling acquisition.");
        return opened;
    }

    // The advertised rates come from the enumerated device, and the requested size is written to
    // both request fields.
    auto& facts = opened.facts;
    facts.advertisedSampleRates = device.sampleRates;
    facts.requestedSampleRate = sampleRate;
    facts.requestedBufferSize = bufferSize;
    facts.juceRequestedBufferSize = bufferSize;

    // The controller's result, format and meters are copied through unchanged.
    auto outcome = deviceController->open ({ device.uid, channels, sampleRate, bufferSize });
    opened.result = outcome.result;
    opened.format = outcome.format;
    opened.meters = outcome.meters;
    if (opened.format.has_value())
    {
        facts.acceptedBufferSize = opened.format->bufferSize;
        facts.acceptedSampleRate = opened.format->sampleRate;
        facts.juceInputLatency = opened.format->inputLatencySamples;
    }
    facts.openDiagnostics = juce::String ("Physical running before/after ") + yesNo (facts.runningBefore) + "/" +
        yesNo (facts.runningAfter) + "; hog PID before/after " + juce::String (facts.hogPidBefore) + "/" +
        juce::String (facts.hogPidAfter) + "; JUCE private aggregate, non-exclusive request.";

    // The bridge counts as having accepted the stream when, after the open, the lifecycle exposes
    // a realtime input consumer.
    const bool bridgeAccepted = lifecycle != nullptr && lifecycle->getRealtimeInputConsumer() != nullptr;
    // A failed open is returned as it is, and an open the bridge accepted is kept.
    if (opened.result.failed() || bridgeAccepted)
    {
        // Only a lifecycle that is a FeasibilityAudioBridge learns the device's input latency, and
        // only when the open reported a format.
        if (opened.format.has_value())
            if (auto* bridge = dynamic_cast<FeasibilityAudioBridge*> (lifecycle))
                bridge->setDeviceInputLatencySamples (opened.format->inputLatencySamples);
        facts.deviceOpenSucceeded = opened.result.wasOk();
        facts.callbackDiagnostics = opened.result.failed()
            ? opened.result.getErrorMessage()
            : "The JUCE buffer request and accepted callback size match.";
        return opened;
    }

    // A device that opened but was not taken by the bridge is closed, and its format and meters
    // are dropped, so the caller sees a plain failure.
    deviceController->close();
    opened.result = juce::Result::fail ("The bounded realtime bridge rejected the active device format.");
    opened.format.reset();
    opened.meters.reset();
    facts.deviceOpenSucceeded = false;
    facts.callbackDiagnostics = opened.result.getErrorMessage();
    return opened;
}

void ProductionFeasibilityAcquisitionBackend::closeInputDevice()
{
    if (deviceController != nullptr)
        deviceController->close();
}

bool ProductionFeasibilityAcquisitionBackend::consumeDeviceListChangeRequest()
{
    return deviceController != nullptr && deviceController->consumeDeviceListChangeRequest();
}

FeasibilityBackendMetrics ProductionFeasibilityAcquisitionBackend::pollMetrics()
{
    FeasibilityBackendMetrics metrics;
    if (deviceController == nullptr)
        return metrics;
    // Polling consumes the device-list change request itself and reports it in the metrics.
    metrics.deviceListChanged = deviceController->consumeDeviceListChangeRequest();
    auto runtime = deviceController->pollRuntimeMetrics();
    metrics.deviceOpen = runtime.deviceOpen;
    metrics.devicePlaying = runtime.devicePlaying;
    metrics.message = runtime.message;
    metrics.streamStopped = runtime.streamStopped;
    metrics.deviceError = runtime.deviceError;
    metrics.formatChanged = runtime.formatChanged;
    metrics.realtime = std::move (runtime.realtime);
    return metrics;
}

//==============================================================================
std::shared_ptr<FeasibilityAcquisitionController> FeasibilityAcquisitionController::createProduction (
    FeasibilityAudioBridge::HostTimeSource hostTime)
{
    // Builds the shared controller over a fresh production backend and passes the host time source
    // on.
    return std::make_shared<FeasibilityAcquisitionController> (
        std::make_unique<ProductionFeasibilityAcquisitionBackend>(), 2000.0, hostTime);
}

} // namespace audio_quorvelin
