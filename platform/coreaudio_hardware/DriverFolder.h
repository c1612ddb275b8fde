#pragma once

// Audio server driver bundles in the stand-in hardware. On macOS the audio server loads every
// driver bundle of its plug-in folder and lists their devices beside the hardware's; here the
// stand-in does the same with the bundles of a driver folder: it loads each as the server does
// (coreaudio_server/AudioServerDriver.h), initialises it with a host interface, and lists each
// device that the driver publishes after the devices already there, with the UID, name,
// channels, rates and buffer sizes read from the driver's properties. Clients then use such a
// device like any other: setting its rate or buffer size goes through the driver's
// configuration-change protocol, and its IO devices run the driver's IO operations.

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <vector>

namespace audio_quorvelin::coreaudio
{

/** Where the install script puts driver bundles (below its prefix, if one is given). */
inline constexpr const char* installedDriverFolder = "/usr/local/lib/zyk-quorvelin/HAL";

struct DriverFolderReport
{
    std::vector<AudioObjectID> devices; // the devices added, in list order
    juce::StringArray problems; // one sentence per folder or bundle that gave no device
};

/** Loads every bundle named *.driver in `folder`, in name order, and adds its devices. A
    bundle that cannot be loaded, initialised or read gives no device and one sentence in the
    report, which also goes to stderr as one line; nothing of it is fatal. A driver keeps its
    state for the process's life (a driver has no teardown); loading its bundle again after
    scripted::reset() initialises it afresh, as a restarted server would. */
DriverFolderReport loadDriverFolder (const juce::File& folder = juce::File (installedDriverFolder));

} // namespace audio_quorvelin::coreaudio
