#pragma once

#include "files/FolderLock.h"
#include "state/ProfileFiles.h"
#include "state/ProfileRepository.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The entry of a profile whose canonical file cannot be read here for `fault` (one that is kept
    as it is, isKeptAsItIs): its name as the file's first element, or else its backup's, says. */
ProfileUnreadableEntry describeUnreadableProfile (
    ProfileFileCache& cache, const juce::File& directory, const juce::Uuid& uuid, ProfileFileFault fault);

/** The report in the orders ProfileRepository::initialiseAndRecover promises. */
void sortRecoveryReport (ProfileRepositoryRecoveryReport& report);

/** A profile's canonical file and backup, as found in the folder. */
struct ProfileFilePair
{
    std::optional<juce::File> canonical;
    std::optional<juce::File> backup;
};

/** What reading a profile's pair of files showed, before the lock: what recovering it means,
    and the bytes judged, which must be the same under the lock for anything to be done. */
struct PairJudgement
{
    ProfileFilePair pair;
    ProfileFileRead canonical;
    ProfileFileRead backup;
    bool canonicalValid = false;
    bool backupValid = false;
};

/** One recovery pass over the presets folder, reporting into `report`: stray temporaries
    quarantined under the folder's lock; every pair of a canonical file and its backup read and
    judged without it; the pairs that need something done acted on under it, by their digests
    alone, when they are as judged; the Quarantine kept bounded last. */
class ProfileRecovery
{
public:
    ProfileRecovery (const ProfileFiles& files, ProfileRepositoryRecoveryReport& report);

    /** Under the folder's lock a temporary of ours is no write's under way (every write holds
        the lock until its temporary is renamed into place): a write stopped half-way, failed or
        killed, left it. Kept, out of the way. Only the repository's own temporaries are moved
        (profileUuidOfTemporaryName): another program's "*.tmp" is not ours to move. Only the held folder is listed and changed, through its
        descriptor, and only while the lock still stands. */
    void quarantineStrayTemporaries (const FolderLock& lock);

    /** The profile files among `names` (a folder's, namesInFolder) by UUID text, the order in
        which they are visited; with `reportMalformed`, a file whose name is malformed is
        reported corrupt. */
    std::map<juce::String, ProfileFilePair> pairProfileFiles (
        const std::vector<std::string>& names, bool reportMalformed);

    /** Reads and judges the pair, changing nothing. Lists the profile when its files need nothing
        done (a valid canonical file, and a backup beside it only if valid); otherwise the
        judgement, for recover() to act on under the lock. */
    std::optional<PairJudgement> listOrJudge (const juce::Uuid& uuid, const ProfileFilePair& pair);

    /** Acts on a judgement under the folder's lock, when the files are still as judged (no
        file is decoded here): a valid canonical file stands (an invalid backup beside it is
        quarantined); else a valid backup is restored into `canonicalTarget`; else the pair is
        reported corrupt. Files that changed since they were judged are left for the next
        opening, and so is everything once the path no longer names the held folder: its files
        are changed through the held folder only. */
    void recover (const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged,
        const ProfileFilePair& now, const juce::File& canonicalTarget);

    /** The presets of the entries, by UUID text, and the bytes they were decoded from. */
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> takeListedPresets();
    std::map<juce::Uuid, ContentDigest> takeListedContents();

    /** Lists the profiles restored under the lock, once it is let go: their presets are read
        (through the cache, which knows the backup's bytes) outside it. */
    void listRestored (const std::function<juce::File (const juce::Uuid&)>& canonicalOf);

    /** What the Quarantine gained and held before is bounded now that every canonical file is
        settled; what is removed is no longer reported as quarantined. */
    void pruneQuarantine();

private:
    /** Whether a file of the pair is as it was judged: absent then and now, or present both times
        with the bytes judged (digested, not decoded). */
    bool stillAsJudged (const std::optional<juce::File>& then, const std::optional<juce::File>& now,
        const ProfileFileRead& judged) const;

    void quarantineInto (const FolderLock& lock, const std::string& name);

    void list (const juce::Uuid& uuid, std::shared_ptr<const RoutingPreset> preset, const ContentDigest& content);

    /** The invalid canonical file is preserved first; a pair whose canonical file cannot be
        preserved is left as it is. The backup is copied byte for byte into the canonical file:
        its bytes were read and validated before the lock, and the copy must have their digest. */
    void restoreFromBackup (
        const FolderLock& lock, const juce::Uuid& uuid, const PairJudgement& judged, const juce::File& canonicalTarget);

    void reportUnrecoverable (const juce::Uuid& uuid, const ProfileFilePair& pair, const juce::String& canonicalError,
        const juce::String& backupError);

    const ProfileFiles& files;
    ProfileRepositoryRecoveryReport& report;
    std::map<juce::Uuid, std::shared_ptr<const RoutingPreset>> listed;
    std::map<juce::Uuid, ContentDigest> contents;
    std::vector<juce::Uuid> restored;
};

} // namespace audio_quorvelin
