#pragma once

#include "core/PresetFolderWork.h"
#include "state/ProfileFileCache.h"
#include "state/ProfileRepository.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace audio_quorvelin
{

/** The open presets folder listed anew on a thread of its own, so that presets another
    instance saved, changed or deleted since are listed without the message thread decoding
    them. Every file is read through the file cache, so only a file that changed is decoded.

    Threads (PresetFolderWork). The listing thread touches nothing but the folder's files and the
    file cache (thread-safe), and takes no lock: not the folder's, not the owner's. */
class PresetFolderRelisting
{
public:
    /** Starts listing `folder` through `files`, for a repository whose listingsMade() said
        `asOf`. */
    PresetFolderRelisting (
        juce::File folder, ProfileFileCache& files, std::uint64_t asOf, std::function<void()> onEnded);

    /** Whether adoptInto would return at once. */
    bool hasEnded() const { return work.hasEnded(); }

    /** Whether it was begun for a repository whose listingsMade() says `listings`: one begun
        before the entries were last made is not adopted. */
    bool isFor (std::uint64_t listings) const noexcept { return asOf == listings; }

    /** Waits for the listing and makes it the repository's entries, unless the repository made
        its entries since it began (its own change, or another listing, is newer) or the listing
        failed (memory that ran out): whether its entries changed. Once only. */
    bool adoptInto (ProfileRepository& repository);

private:
    std::uint64_t asOf;
    PresetFolderWork<std::optional<ProfileFolderListing>> work;
};

} // namespace audio_quorvelin
