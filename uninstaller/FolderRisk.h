#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include <sys/types.h>

namespace audio_quorvelin
{

/** "name (uid N)" for a uid with an account, "uid N" otherwise. */
juce::String userNamed (uid_t uid);

/** Why someone other than root and `trusted` could change what is in `folder`, examined without
    following a link: the end of a sentence that names the folder ("belongs to nobody (uid
    65534)"), or nothing when no one else could: it is a real folder, it belongs to root or to
    `trusted`, and no one else may write it, or it is sticky (as /tmp is: no one else may rename
    or remove what is theirs in it). The removal script applies the same rule
    (uninstaller/folder-rule.sh); scripts/install.sh, which makes names in the folders it
    writes in, passes no folder there that others may write, sticky or not (that file says why). */
juce::String folderRisk (const std::string& folder, uid_t trusted);

/** Where a path could be changed by someone other than root and the trusted user: the folder
    (or file) and why; both empty when it could not. */
struct PathRisk
{
    juce::String place;
    juce::String risk;

    bool exists() const noexcept { return place.isNotEmpty(); }
};

/** The first folder from "/" down to `folder` (both included), a path with no link, that someone
    other than root and `trusted` could change. */
PathRisk firstRiskDownTo (const std::string& folder, uid_t trusted);

} // namespace audio_quorvelin
