#pragma once

// JUCE's Core Audio device type as this build sees it. On macOS it is JUCE's own; on
// other platforms it is a device type over the stand-in hardware of
// ScriptedCoreAudioHardware.h: the same devices in the same order, under names made
// unique the way JUCE makes them, whose devices run a real IO thread at the device's
// nominal rate (shifted by its scripted clock offset) and call back with host time in
// nanoseconds.

#include "coreaudio_hardware/CoreAudioHardware.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace audio_quorvelin::coreaudio
{
/** The Core Audio device type (JUCE's createAudioIODeviceType_CoreAudio on macOS). */
std::unique_ptr<juce::AudioIODeviceType> createCoreAudioDeviceType();

namespace scripted
{
/** Makes every running IO device of `device` stop by itself: its IO thread ends and its
    callback hears audioDeviceStopped. */
void injectIoStop (AudioObjectID device);

/** Hands audioDeviceError (message) to the callback of every running IO device of `device`
    on its IO thread, before its next block. */
void injectIoError (AudioObjectID device, const juce::String& message);

/** How many IO devices of `device` are running their IO thread. */
int runningIoDevices (AudioObjectID device);
} // namespace scripted
} // namespace audio_quorvelin::coreaudio
