#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace audio_quorvelin
{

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

/** Keeps the profile repository's "Quarantine" folder free of what can never recover a preset,
    and never removes a user's save: nothing is removed only to make room. Only what the
    repository put there is touched: regular files named "<file name>.<32 base-16 digits>
    .quarantined"; anything else is left alone.

    1. A quarantined canonical file or backup is a user's save, damaged or not: it stays,
       however many there are and however large.
    2. A quarantined temporary of an interrupted write ("<uuid>.zqroutingpreset[.bak].<purpose>
       .<uuid>.tmp", never a save the user was told of) is removed only when it shows that it
       can never recover a preset, or that a copy of its content is kept elsewhere: it is larger
       than any profile may be (refused unread); or it was read and is damaged, no valid profile
       of its UUID (one a later version wrote is not damaged, and stays); or its bytes equal the
       canonical file or the backup of its UUID in `directory`; or they equal another quarantined
       temporary's that stays (of identical copies the newest stays).
    3. A temporary that is there but could not be read (no permission, a failed read) stays, and
       is listed in keptUnreadable with the reader's sentence: what it holds is unknown.

    A temporary that is gone, or is no longer a regular file, by the time it is read is left
    alone, as anything else that is not the repository's is. Blocks on disk I/O; never on a
    realtime thread. */
ProfileQuarantinePruning pruneProfileQuarantine (const juce::File& directory);

} // namespace audio_quorvelin
