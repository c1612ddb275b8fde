#pragma once

// The gain fixture as the headless host finds it: through the product's own scanner, which
// scans the user's VST3 folders, and, where the scanner lists none, what the scanner says of it.

#include "hosting/PluginScanner.h"

#include <optional>

namespace audio_quorvelin::host
{

/** The gain fixture's name, as its bundle's ("ZQ Gain Fixture.vst3") and its description's. */
inline constexpr const char* gainFixtureName = "ZQ Gain Fixture";

/** What a scan found of the gain fixture: its identity, or why there is none (a sentence that
    says what to do about it). */
struct GainFixtureScan
{
    std::optional<HostedPluginIdentity> identity;
    juce::String whyNone;
};

/** Scans the user's VST3 folders with the production scanner (every candidate described again)
    and looks for the gain fixture in its inventory. Message thread.

    With `holdUntil`, a scanner of the production settings and driver holds its scan once the
    worker has answered for the gain fixture, before the fixture's line leaves the dead-man's
    pedal, until that file exists; it prints "Scan held at the gain fixture" first. Another
    process's restore can be tried meanwhile against a scan that is under way. */
GainFixtureScan scanForGainFixture (const juce::File& holdUntil = {});

/** Why the scanner lists no gain fixture, from what it says after its scan: its issues (a
    candidate that timed out or crashed is blacklisted), its blacklist (a candidate blacklisted
    by an earlier scan is not scanned again until the plug-in list is reset) and its settings
    (the time-out, the files a reset removes). `scanEnded`: false when the scan was still running
    when the host stopped waiting for it. */
juce::String whyNoGainFixture (const PluginScanSnapshot& snapshot, const juce::StringArray& blacklistedFiles,
    const PluginScanner::Settings& settings, bool scanEnded);

} // namespace audio_quorvelin::host
