#pragma once

#include "input/AudioDeviceController.h"
#include "input/AudioInputEngine.h"
#include "input/FeasibilityAcquisition.h"
#include "input/MacAudioInputPermission.h"

#include <memory>

namespace audio_quorvelin
{

/** The acquisition backend the plug-in ships with: the system's audio-input permission,
    one input engine and, from the first enumeration on, one device controller over the
    Core Audio device type. Streams are announced to the lifecycle given by
    setInputStreamLifecycle (the controller's bridge). Message thread only. */
class ProductionFeasibilityAcquisitionBackend final : public FeasibilityAcquisitionBackend
{
public:
    ProductionFeasibilityAcquisitionBackend();
    ~ProductionFeasibilityAcquisitionBackend() override;

    void setInputStreamLifecycle (AudioInputStreamLifecycle* lifecycle) override;
    FeasibilityEnumerationResult enumerateInputDevices() override;
    AudioInputPermissionState currentPermissionState() override;
    void requestPermission (std::function<void (AudioInputPermissionState)> completion) override;
    FeasibilityOpenResult openInputDevice (const FeasibilityInputDevice& device, const juce::BigInteger& channels,
        double sampleRate, int bufferSize) override;
    void closeInputDevice() override;
    bool consumeDeviceListChangeRequest() override;
    FeasibilityBackendMetrics pollMetrics() override;

private:
    // Declared in this order so that destruction closes the device before the engine
    // and the permission go.
    std::unique_ptr<AudioInputPermission> permission;
    AudioInputEngine engine;
    std::unique_ptr<AudioDeviceController> deviceController;
    AudioInputStreamLifecycle* lifecycle = nullptr;
};

} // namespace audio_quorvelin
