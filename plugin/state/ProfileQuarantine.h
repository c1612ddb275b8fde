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

/** A quarantined temporary that could not be read, and so was kept: unread, it may be the only
    copy of a preset. */
struct UnreadableQuarantinedFile
{
    juce::File file;
    juce::Uuid profileUuid; // the profile whose write it was
    juce::String reason; // why it was not read, e.g. "It could not be opened (Permission denied)."
};

struct ProfileQuarantinePruning
{
    std::vector<juce::File> removed;
    std::vector<UnreadableQuarantinedFile> keptUnreadable; // still there after the pruning
};

/** Keeps the profile repository's "Quarantine" folder bounded while keeping whatever could
    still recover a preset. Only what the repository put there is touched: regular files named
    "<file name>.<32 base-16 digits>.quarantined"; anything else is left alone and not counted.
    A file is removed only once it is shown that it cannot recover a preset, or by the limits.

    1. A quarantined temporary of an interrupted write ("<uuid>.zqroutingpreset[.bak].<purpose>.
       <uuid>.tmp") is removed when it can never be a valid profile of its UUID: it is larger
       than any profile may be (refused unread), or it was read and is not a valid profile of
       its UUID, or its bytes equal the canonical or the backup file of that UUID in
       `directory`.
    2. A temporary that is there but could not be read (no permission, a failed read) is kept
       and listed in keptUnreadable with the reader's sentence: what it holds is unknown. When
       its UUID has no valid canonical file (`presentProfiles` lacks it), it is kept whatever
       the limits say, since it may be the only copy; when its UUID has one, it counts against
       the limits as every other copy of a present profile does.
    3. A valid profile whose UUID has no valid canonical file is kept whatever the limits say:
       the newest copy of each such UUID.
    4. Everything else counts against the limits: while there are more files or more bytes
       than they allow, the oldest (last modified first, then by name) is removed.

    A temporary that is gone, or is no longer a regular file, by the time it is read is left
    alone and not counted, as anything else that is not the repository's is.

    Blocks on disk I/O; called under the presets folder's lock (FolderLock). */
ProfileQuarantinePruning pruneProfileQuarantine (const juce::File& directory,
    const std::vector<juce::Uuid>& presentProfiles, const ProfileQuarantineLimits& limits = {});

} // namespace audio_quorvelin
