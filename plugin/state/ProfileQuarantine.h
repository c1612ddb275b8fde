#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** How much the profile Quarantine keeps of what may not be removed outright. */
struct ProfileQuarantineLimits
{
    int maximumFiles = 32;
    std::int64_t maximumBytes = std::int64_t (256) << 20;
};

/** Keeps the profile repository's "Quarantine" folder bounded while keeping whatever could
    still recover a preset. Only what the repository put there is touched: regular files named
    "<file name>.<32 base-16 digits>.quarantined"; anything else is left alone and not counted.

    1. A quarantined temporary of an interrupted write ("<uuid>.zqroutingpreset[.bak].<purpose>.
       <uuid>.tmp") is removed when it never became a valid profile of its UUID, or when its
       bytes equal the canonical or the backup file of that UUID in `directory`.
    2. A valid profile whose UUID has no valid canonical file (`presentProfiles` lacks it) is
       kept whatever the limits say: the newest copy of each such UUID.
    3. Everything else counts against the limits: while there are more files or more bytes
       than they allow, the oldest (last modified first, then by name) is removed.

    Returns the files removed. Blocks on disk I/O; message thread, under the preset lock. */
std::vector<juce::File> pruneProfileQuarantine (const juce::File& directory,
    const std::vector<juce::Uuid>& presentProfiles, const ProfileQuarantineLimits& limits = {});

} // namespace audio_quorvelin
