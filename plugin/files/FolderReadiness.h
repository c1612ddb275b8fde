#pragma once

#include <filesystem>
#include <string>

namespace audio_quorvelin
{

/** What stands in the way of using a folder, in the order it is looked for. */
enum class FolderProblem
{
    none = 0, // a folder this process can list and reach the files of
    fileInItsPlace, // a file (or a pipe, a device: anything but a folder) where it or an ancestor should be
    cannotCreate, // missing, and it could not be made: no permission, a read-only disk, no space
    cannotOpen // there, but it cannot be listed or its files reached: no permission
};

struct FolderReadiness
{
    FolderProblem problem = FolderProblem::none;
    std::filesystem::path where; // the folder, or the ancestor that a file stands in the place of
    int errorNumber = 0; // errno of the failed call, 0 when none

    bool isReady() const noexcept { return problem == FolderProblem::none; }

    /** One sentence naming the folder and what is wrong with it, e.g.
        `A file is in the place of the folder "/home/me/Presets".` */
    std::string describe() const;
};

/** Makes `folder`, with its missing ancestors, when it is missing, then checks that this process
    can list it and reach the files in it (the folder opened for reading through its own "."
    entry, which needs both permissions): the permissions are those the system applies to the
    calling thread, so a thread whose file-system user cannot reach the folder is told so even
    in a process run as root. A file in the place of the folder or of an ancestor is named as
    such, not as the system's "File exists" or "Not a directory".

    Disk I/O on the calling thread: never on a realtime thread. */
FolderReadiness makeFolderReady (const std::filesystem::path& folder);

} // namespace audio_quorvelin
