#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace audio_quorvelin
{

/** With whose rights an install is removed. */
enum class RemovalRights
{
    administrator, // root's install, in folders no other user can change: as root, through pkexec
    ownRights, // the user's own install, in folders no other user can change: as that user
    refused // anything else: nothing runs, and the user is told how to remove by hand
};

/** How the install that a removal script belongs to may be removed, decided from who could
    change the path to it. The install belongs to the owner of the script's real file. A path is
    safe for that owner when the script is a regular file and every folder from "/" down to it is
    a real folder (never a symbolic link) that belongs to root or to the owner, and that no one
    else may write, unless it is sticky (as /tmp is: no one else may rename or remove what is
    theirs in it). Then no other user can exchange any part of the path between this check and
    its use, however long the administrator's password prompt takes. The removal script, run as
    root, makes the same check of its own real path before it removes anything. */
struct RemovalRoute
{
    RemovalRights rights = RemovalRights::refused;
    juce::File script; // the script's real path, every link resolved: the path checked, the one to run
    uid_t installOwner = 0; // the owner of the script's real file
    /** For refused: why, one sentence ending in the command that removes the install by hand. */
    juce::String problem;
};

/** The route for removing the install of `script` by the user `user`: administrator for root's
    install, ownRights for the user's own (a user other than root), refused otherwise. */
RemovalRoute routeForRemoval (const juce::File& script, uid_t user);

/** The command that removes the install of `script` without the uninstaller: its product folder
    (the script's own) and the VST3 bundle beside that folder's parent, with sudo unless the
    install belongs to `user` (a user other than root). */
juce::String removalByHand (const juce::File& script, uid_t installOwner, uid_t user);

} // namespace audio_quorvelin
