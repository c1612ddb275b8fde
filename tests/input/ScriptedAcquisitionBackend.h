/*
 * Every call is answered from, or counted in, the shared AcquisitionBackendScript: enumeration,
 * permission state and metrics come back as the test set them, and each open and close bumps a
 * counter there. A permission request only stores its completion, so the test decides when it
 * finishes and with which state by calling pendingPermissionCompletion. Without a scripted open,
 * every open succeeds at 48000 Hz with the requested channels and buffer size, whatever rate was
 * asked. A pending device-list change is taken by the first poll or consume call that sees it, so
 * each change is reported once.
 */
#pragma once

// An acquisition backend whose answers a test scripts, shared with the test through a
// script object that outlives the controller's ownership of the backend.

#include "input/FeasibilityAcquisition.h"

#include <functional>
#include <memory>

namespace audio_quorvelin::test
{
struct AcquisitionBackendScript
{
    FeasibilityEnumerationResult enumeration;
    AudioInputPermissionState permission = AudioInputPermissionState::granted;
    // Holds the completion of the latest requestPermission call; a later request replaces it, and
    // nothing answers it until the test calls it.
    std::function<void (AudioInputPermissionState)> pendingPermissionCompletion;
    int permissionRequests = 0;

    /** Empty: opens with the requested channels at 48 kHz, 128 frames. */
    std::function<FeasibilityOpenResult (const FeasibilityInputDevice&, const juce::BigInteger&)> open;
    int opens = 0;
    int closes = 0;
    double lastOpenRate = -1.0; // the rate asked of the last open

    FeasibilityBackendMetrics metrics { true, true, false, {}, false, false, {} };
    // Set by the test and cleared by the first consumeDeviceListChangeRequest or pollMetrics after
    // it, through std::exchange.
    bool deviceListChanged = false;
    // Stored by setInputStreamLifecycle so the test can reach the lifecycle the code under test
    // handed in.
    AudioInputStreamLifecycle* lifecycle = nullptr;
};

inline FeasibilityInputDevice inventoryDevice (const juce::String& uid, int channels)
{
    return { uid, "Device " + uid, channels, 48000.0, 128, { 64, 128, 256 }, { 44100.0, 48000.0 } };
}

class ScriptedAcquisitionBackend final : public FeasibilityAcquisitionBackend
{
public:
    explicit ScriptedAcquisitionBackend (std::shared_ptr<AcquisitionBackendScript> s)
        : script (std::move (s))
    {}

    void setInputStreamLifecycle (AudioInputStreamLifecycle* lifecycle) override { script->lifecycle = lifecycle; }
    FeasibilityEnumerationResult enumerateInputDevices() override { return script->enumeration; }
    AudioInputPermissionState currentPermissionState() override { return script->permission; }
    void requestPermission (std::function<void (AudioInputPermissionState)> completion) override
    {
        ++script->permissionRequests;
        script->pendingPermissionCompletion = std::move (completion);
    }

    FeasibilityOpenResult openInputDevice (
        const FeasibilityInputDevice& device, const juce::BigInteger& channels, double rate, int bufferSize) override
    {
        ++script->opens;
        // Recorded even when the scripted open answers, since that callback receives only the
        // device and the channels.
        script->lastOpenRate = rate;
        if (script->open)
            return script->open (device, channels);
        FeasibilityOpenResult result;
        // The requested rate is not used here: the format always reports 48 kHz, so a test of rate
        // requests reads lastOpenRate instead.
        result.format = ActiveInputFormat { 48000.0, bufferSize, 0, device.inputChannelCount, channels };
        result.meters = std::make_shared<LevelMeterState> (device.inputChannelCount, channels);
        result.facts.deviceOpenSucceeded = true;
        return result;
    }

    void closeInputDevice() override { ++script->closes; }

    bool consumeDeviceListChangeRequest() override { return std::exchange (script->deviceListChanged, false); }

    FeasibilityBackendMetrics pollMetrics() override
    {
        // A copy, so the scripted metrics keep their values; only the copy's deviceListChanged is
        // replaced by the consumed flag.
        auto metrics = script->metrics;
        metrics.deviceListChanged = consumeDeviceListChangeRequest();
        return metrics;
    }

private:
    std::shared_ptr<AcquisitionBackendScript> script;
};
} // namespace audio_quorvelin::test
