#pragma once

#include "uninstaller/FolderRisk.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace audio_quorvelin
{

/** How a user's home folder reaches the removal script, which takes only a real folder. */
enum class UserHomeRoute
{
    asGiven, // no symbolic link on the way: the folder is handed on as it is named
    resolved, // reached through symbolic links that only root and the user can change: their real folder
    refused // a folder on the way, a link's or the real one's, could be changed by someone else
};

/** The user's home folder as the removal script gets it. A home folder that is a symbolic link
    (or lies below one) is followed as the system follows it, one step at a time, and every
    folder the way passes through (the one holding each link among them) must be one that only
    root and the user can change (folderRisk): then the real folder at its end is the user's
    home, as the account names it, and no one else can lead it elsewhere. */
struct UserHome
{
    UserHomeRoute route = UserHomeRoute::asGiven;
    juce::String given; // the home folder as the account or the environment names it
    juce::String folder; // what the script gets: `given`, or its real folder; empty when refused
    PathRisk risk; // for refused: the folder that someone else could change, and why

    /** For refused: why, and what to do, ending in the command that removes the install by hand. */
    juce::String problem (const juce::String& byHand) const;
};

/** The route for `home`, the home folder of `user`. */
UserHome resolveUserHome (const juce::String& home, uid_t user);

/** The home folder that the password database names for `user`, as pkexec and a login know the
    user; the environment's HOME only for a user without an account or a home folder there. */
juce::String accountHome (uid_t user);

} // namespace audio_quorvelin
