# The rule of who, besides root and one trusted user, could change what is in a folder: the one
# rule by which scripts/install.sh, run as root, decides where it may write, and by which the
# removal script decides where it may remove (docs/linux-build.md, "Where root writes", gives its
# reasons). (The uninstaller application applies the same rule
# in uninstaller/RemovalRoute.cpp.) scripts/install.sh sources this file; the removal script,
# which must stand alone where it is installed, gets this file's text in place of its marker line
# when it is built (uninstaller/build-removal-script.cmake).

# user_named UID: "name (uid N)", or "uid N" without an account.
user_named() {
    local account
    account=$(getent passwd "$1" 2>/dev/null) && printf '%s (uid %s)' "${account%%:*}" "$1" || printf 'uid %s' "$1"
}

# folder_risk OWNER MODE TRUSTED [MAKES]: sets risk to why someone other than root and the user
# TRUSTED could change what is in a folder whose owner and st_mode (kind bits included), examined
# without following a link, are OWNER and MODE; an empty OWNER: it could not be examined. risk is
# the end of a sentence that names the folder, and empty when no one else could change it: it is a
# real folder, it belongs to root or to TRUSTED, and no one else may write it, or it is sticky (as
# /tmp is), so that no one else may rename or remove what belongs to them.
#
# MAKES 1: a folder that the caller makes names in (scripts/install.sh, in the folders it makes
# folders in, puts its staging folder in and moves items into), where sticky is not enough. The
# sticky bit keeps others from renaming or removing a name that is already there and not theirs,
# so going through root's name in /tmp, or removing what is root's there, cannot be led elsewhere;
# but a name that is still missing anyone who may write the folder can make first (a link, or a
# folder of theirs holding links), and root would then write where they chose. So the removal,
# which makes nothing, passes a sticky folder, and the install does not make or use a missing name
# in a folder that others may write, sticky or not.
folder_risk() {
    local owner=$1 mode=$2 trusted=$3 makes=${4:-0}
    risk=""
    if [ -z "$owner" ]; then
        risk="cannot be examined"
    elif (((mode & 8#170000) == 8#120000)); then
        risk="is a symbolic link, not a folder"
    elif (((mode & 8#170000) != 8#040000)); then
        risk="is not a folder"
    elif [ "$owner" != 0 ] && [ "$owner" != "$trusted" ]; then
        risk="belongs to $(user_named "$owner")"
    elif (((mode & 8#022) != 0 && ((mode & 8#1000) == 0 || makes == 1))); then
        risk="may be written by users other than its owner"
    fi
}
