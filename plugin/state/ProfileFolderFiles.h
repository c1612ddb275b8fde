#pragma once

#include "files/FolderLock.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace audio_quorvelin
{

struct ProfileRepositoryEntry;

/** The names of the entries of `folder` that are not folders ("." and ".." neither), sorted, as
    the system lists them: a pass over a folder of thousands of presets costs a listing and no
    text conversions per file. Empty when the folder cannot be listed. */
std::vector<std::string> namesInFolder (const juce::File& folder);
/** The same, of the folder the lock holds, whatever its path names now. */
std::vector<std::string> namesInFolder (const FolderLock& lock);

/** The UUID a file name names, or nothing unless the name is exactly the 32 lower-case base-16
    digits of a non-null UUID followed by `suffix`. */
std::optional<juce::Uuid> profileUuidOfName (std::string_view name, std::string_view suffix);

/** The profile a temporary of the repository's is for, or nothing for any other name: exactly
    "<uuid>.zqroutingpreset[.bak].<purpose>.<32 lower-case base-16 digits>.tmp", with the purpose
    "write", "backup" or "recovery" (temporaryNameBeside). Another program's "*.tmp" is no
    temporary of ours, and is left alone. */
std::optional<juce::Uuid> profileUuidOfTemporaryName (std::string_view name);

/** Sorts entries in the order of their UUIDs' text, which is the order of their bytes
    (juce::Uuid compares bytes; its text is their lower-case base-16 digits). */
void sortProfileEntries (std::vector<ProfileRepositoryEntry>& entries);

/** The canonical profile files in `folder` ("<uuid>.zqroutingpreset"), with the UUID each names,
    in the order of their names (so of the UUIDs' text). */
std::vector<std::pair<std::string, juce::Uuid>> canonicalProfileFilesIn (const juce::File& folder);

} // namespace audio_quorvelin
