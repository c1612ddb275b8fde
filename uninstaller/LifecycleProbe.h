#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace audio_quorvelin
{

class UninstallerDelegate;

/** The file the lifecycle probe may write its result to: accepted only when its name is
    "lifecycle-result.txt", its folder (symbolic links resolved) exists, is named
    "zyk-quorvelin-uninstaller-lifecycle.*", lies below /tmp/ and may be written by this
    process, and no file exists there yet.
    Nothing otherwise: the command line refuses such a file before the window opens. */
std::optional<juce::File> lifecycleProbeDestination (const juce::String& path);

/** Checks that the application, its delegate and its window came up and that the status line
    wraps inside its column; returns the result line (PASS or FAIL with the measured figures),
    ending in a line feed. */
juce::String probeLifecycle (UninstallerDelegate& delegate);

/** Writes the line atomically as UTF-8; failures are ignored. */
void writeLifecycleResult (const juce::File& destination, const juce::String& line);

/** A double in its shortest round-trip decimal form, with ".0" for whole numbers. */
juce::String formatProbeNumber (double value);

} // namespace audio_quorvelin
