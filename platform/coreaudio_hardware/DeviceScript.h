#pragma once

// The stand-in hardware's devices outside the tests: a small file of devices in strict JSON
// (RFC 8259, checked before JUCE's parser reads it; see checkUntrustedJson), named by
// the environment variable ZYK_QUORVELIN_DEVICE_SCRIPT and read once per process, or, with
// none named, one default 8-channel instrument source (six string channels and two DI
// channels, each a sine of its own frequency), so that the plug-in has input on a machine
// without a sound card. A script that cannot be used puts one clear line on stderr and gives
// no device at all. The variable names the script by an absolute path.
//
//   { "devices": [ {
//       "uid": "my-interface", "name": "My Interface",
//       "sampleRates": [44100, 48000], "sampleRate": 48000,
//       "bufferSizes": [64, 512], "bufferSize": 128,         // smallest and largest
//       "latencyFrames": 0, "safetyOffsetFrames": 0, "ppmOffset": 50,
//       "ioStallAtSeconds": 3, "ioStallMilliseconds": 50,     // see ScriptedDevice::ioStallAtSeconds
//       "ioStallCatchUpMillisecondsPerBlock": 0.4,  // see ScriptedDevice::ioStallCatchUpSecondsPerBlock
//       "ioStallAgainAfterMilliseconds": 2, "ioStallAgainMilliseconds": 300,  // ::ioStallAgainAfterSeconds
//       "ioStallPaceFromSeconds": 5, "ioStallPaceMillisecondsPerBlock": 2.0,  // ::ioStallPaceFromSeconds
//       "channels": [
//         { "name": "String 1", "signal": "sine", "frequency": 82.41, "level": 0.25 },
//         { "signal": "silence" },
//         { "signal": "clicks", "periodFrames": 48000, "level": 1.0 },
//         { "signal": "pulses", "periodFrames": 4800, "level": 1.0 } ] } ] }
//
// "pulses" are short band-limited pulses centred on the host times (monotonic clock) that are
// whole multiples of the period, so that whoever hears them knows when each was captured.
//
// Every key but "uid", "name" and "channels" may be left out; unknown keys are refused.
//
// Beside the devices, the stand-in lists the devices of the audio server driver bundles in its
// driver folder (see DriverFolder.h): the install location, or the absolute folder that the
// script names with "driverFolder" (for an install made with a prefix):
//
//   { "devices": [ ... ], "driverFolder": "/opt/root/usr/local/lib/zyk-quorvelin/HAL" }

#include "coreaudio_hardware/DriverFolder.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <string_view>
#include <vector>

namespace audio_quorvelin::coreaudio
{

inline constexpr const char* deviceScriptVariable = "ZYK_QUORVELIN_DEVICE_SCRIPT";

/** The device that stands in for an instrument interface when no script is named. */
ScriptedDevice defaultInstrumentSourceDevice();

/** Reads a script's bytes, which must be UTF-8 text; on failure `error` holds one sentence and
    no device is returned. `driverFolder`, when given, receives the script's driver folder (the
    install location when the script names none). */
std::vector<ScriptedDevice> parseDeviceScript (
    std::string_view bytes, juce::String& error, juce::File* driverFolder = nullptr);

/** A script's text for `devices`, as parseDeviceScript reads it back (a constant channel, which
    no script describes, is written as silence), naming `driverFolder` when it is given. */
juce::String writeDeviceScript (const std::vector<ScriptedDevice>& devices, const juce::File& driverFolder = {});

/** Reads the script at `path`, which must be absolute: a relative one would name a file in
    whatever working folder the host has when the plug-in is made, and hosts change it (JUCE's
    VST3 host sets it to the plug-in's folder while it makes the plug-in from a description
    found earlier). On failure `error` holds one sentence (a relative path, no file, a file that
    cannot be read, or what parseDeviceScript found) and no device is returned. */
std::vector<ScriptedDevice> readDeviceScript (
    const char* path, juce::String& error, juce::File* driverFolder = nullptr);

/** Once per process: adds the devices of the script named by the environment (or the default
    device), then the devices of the drivers in the driver folder, to the stand-in hardware.
    Later calls do nothing. Returns how many were added. */
int installDeviceScriptOnce();

} // namespace audio_quorvelin::coreaudio
