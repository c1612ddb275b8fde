#pragma once

#include "core/PresetFolderWork.h"
#include "state/ProfileFileCache.h"
#include "state/ProfileRepository.h"
#include "state/RoutingPreset.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace audio_quorvelin
{

/** The presets folder being opened on a thread of its own, so that whoever needs it first (the
    editor listing the presets) does not wait for every preset's bytes: the repository is made
    and recovered there (stray temporaries quarantined, canonical files restored from valid
    backups, every preset read, validated and decoded), and the repository lists the valid
    presets.

    Threads (PresetFolderWork). The opening thread touches nothing but the repository it makes
    and the file cache it reads through (thread-safe): it takes no lock of the owner's, never
    waits for the message thread and never locks the message manager, so the owner may wait for
    it while it holds the preset lock, the state lock or the message manager's lock. It waits
    only for the folder's lock while it changes the folder (ProfileRepository), which no holder
    keeps while waiting for anything else. Destroying an opening that is still under way waits
    for it to end; the folder is left as recovery leaves it at any step. */
class PresetFolderOpening
{
public:
    /** The folder as its opening left it: open, or, with a failure, not open at all. */
    struct Opened
    {
        /** Null when the opening failed; else it lists the valid presets it has just read and
            validated, each read once. */
        std::unique_ptr<ProfileRepository> repository;
        bool corruptFilesFound = false; // files that neither read nor could be recovered
        /** Why the folder could not be opened, in one or more whole sentences (a file in its
            place, no permission, memory that ran out); empty when it was opened. What such an
            opening found is dropped, and the next use opens the folder again. */
        juce::String failure;
        /** What an opened folder could not put in order (a stray file that could not be moved
            aside), in whole sentences; the presets it read are served regardless. */
        juce::String untidied;

        bool isOpen() const noexcept { return repository != nullptr; }
    };

    /** Starts opening `folder`, reading its files through `files`. Where no thread can be
        started, the folder is opened here, on the caller's thread, and `onEnded` is not
        called. */
    PresetFolderOpening (juce::File folder, ProfileFileCache& files, std::function<void()> onEnded);

    /** Whether take() would return at once. */
    bool hasEnded() const { return work.hasEnded(); }

    /** Waits for the opening to end and hands over what it opened. Never throws: what the
        opening threw is its failure. Once only. */
    Opened take() { return work.take(); }

private:
    static Opened open (const juce::File& folder, ProfileFileCache& files);
    /** Opens the folder: what it opened, or the failure it met. */
    static Opened settle (const juce::File& folder, ProfileFileCache& files);

    PresetFolderWork<Opened> work;

    JUCE_DECLARE_NON_COPYABLE (PresetFolderOpening)
};

} // namespace audio_quorvelin
