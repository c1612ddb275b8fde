#pragma once

#include "hosting/HostedPluginStatus.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin
{

/** The formats one scan covers, and whether unchanged candidates are reused. */
enum class PluginScanMode : std::int32_t
{
    allFormats = 0, // AudioUnit and VST3; candidates with unchanged fingerprints are reused
    audioUnitOnly = 1, // AudioUnit, all rescanned
    vst3Only = 2, // VST3, all rescanned
    allFormatsFull = 3 // AudioUnit and VST3, all rescanned
};

/** True when `formatName` is exactly (case included) one of the formats `mode` scans; any mode
    outside the four known ones scans no format. */
bool isFormatInScanMode (PluginScanMode mode, const juce::String& formatName);

/** The result of both scanning operations of a driver; any value but completed and cancelled
    counts as a failure. */
enum class PluginScanDriverStatus : std::int32_t
{
    completed = 0,
    cancelled = 1,
    failed = 2
};

enum class PluginScanWorkerState : std::int32_t
{
    idle = 0, // no worker
    launching = 1,
    launched = 2,
    scanning = 3, // a request is in flight or about to be sent
    stopping = 4,
    connectionLost = 5,
    timedOut = 6,
    launchFailed = 7
};

/** One problem a scan met. */
struct PluginScanIssue
{
    HostedPluginErrorCode code = HostedPluginErrorCode::none;
    juce::String formatName; // of the candidate concerned; empty when none is
    juce::String fileOrIdentifier; // the candidate concerned; empty likewise
    juce::String message; // shown to the user
    std::uint64_t generation = 0; // the scan's; drivers leave 0, the scanner stamps it

    bool operator== (const PluginScanIssue&) const = default;
};

/** What identifies one version of a candidate's binary, so that an unchanged candidate need not
    be scanned again. A fingerprint that could not be read keeps size and modified at -1 and
    its metadata empty. */
struct PluginCandidateFingerprint
{
    int version = 0;
    juce::String formatName;
    juce::String identity;
    juce::String path;
    std::int64_t size = -1;
    std::int64_t modified = -1;
    juce::String bundleMetadata;
    juce::String binaryMetadata;
    juce::String architecture;

    /** Complete enough to trust: only usable fingerprints are cached or compared. */
    bool isUsable() const;

    /** All nine fields, texts compared exactly (case included). */
    bool operator== (const PluginCandidateFingerprint& other) const;
    bool operator!= (const PluginCandidateFingerprint& other) const { return ! operator== (other); }
};

/** One candidate of a scan: a plug-in binary or registry entry of one format. */
struct PluginScanCandidate
{
    juce::String formatName; // as the format object reports it
    juce::String fileOrIdentifier; // as the format's search returned it
    PluginCandidateFingerprint fingerprint;

    /** The format name, "\n", and the normalised identity (the fingerprint's, or the file or
        identifier when the fingerprint has none): one key per plug-in, however it was named. */
    juce::String key() const;
};

/** The identifier trimmed; for "VST3" and an absolute path, the full path of the file, or of
    its link target when the path is a symbolic link. An identifier that is not well-formed
    UTF-8 (see isWellFormedUtf8) names no file and normalises to the empty text. */
juce::String normalizeCandidateIdentity (const juce::String& formatName, const juce::String& identifier);

} // namespace audio_quorvelin
