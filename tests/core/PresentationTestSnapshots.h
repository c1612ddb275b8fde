/*
 * Shared presentation test fixtures: one builds a runtime snapshot of a stopped project whose
 * selected device is present and granted, and the other builds a hosted plug-in identity for the
 * gain fixture. Both return values filled field by field, so each test gets its own copy to
 * change.
 */
#pragma once

#include "core/ProductionPluginRuntimeSnapshot.h"

namespace audio_quorvelin::test
{

/** A stopped project on an eight-channel device, with the default device listed. */
inline ProductionPluginRuntimeSnapshot idleSnapshot()
{
    ProductionPluginRuntimeSnapshot snapshot;
    snapshot.project.instanceUuid = juce::Uuid ("6a3f0c1e-2b4d-4e5f-8a9b-0c1d2e3f4a5b");
    // The saved and live selections name the same uid as the one inventory device, so the selected
    // device is the listed one.
    snapshot.project.selectedDeviceUid = "device-8";
    snapshot.project.liveSelectedDeviceUid = "device-8";
    snapshot.project.liveSelectedDeviceLastKnownDisplayName = "Eight Input";
    FeasibilityInputDevice device;
    device.uid = "device-8";
    device.name = "Eight Input";
    device.inputChannelCount = 8;
    device.currentSampleRate = 48000.0;
    snapshot.acquisition.phase = FeasibilityAcquisitionPhase::devicesAvailable;
    snapshot.acquisition.permissionState = AudioInputPermissionState::granted;
    snapshot.acquisition.inventory = { device };
    snapshot.acquisition.statusMessage = "Input devices are available.";
    // Host and device rates are equal, so the snapshot shows no rate conversion between them.
    snapshot.acquisition.bridge.hostSampleRate = 48000.0;
    snapshot.acquisition.bridge.deviceSampleRate = 48000.0;
    snapshot.acquisition.bridge.kernelKind = 0;
    return snapshot;
}

// Fills in the identity fields with fixed values; uniqueId and deprecatedUid keep their defaults.
inline HostedPluginIdentity gainIdentity()
{
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-ZQ Gain Fixture-1a2b3c4d-5e6f7a8b";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/plugins/ZQ Gain Fixture.vst3";
    identity.name = "ZQ Gain Fixture";
    identity.manufacturer = "Quorvelin Tests";
    identity.version = "1.0.0";
    identity.category = "Fx";
    return identity;
}

} // namespace audio_quorvelin::test
