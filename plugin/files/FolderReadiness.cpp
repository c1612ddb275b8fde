#include "files/FolderReadiness.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin
{

std::string FolderReadiness::describe() const
{
    const auto quoted = "\"" + where.string() + "\"";
    switch (problem)
    {
        case FolderProblem::none: return "The folder " + quoted + " can be used.";
        case FolderProblem::fileInItsPlace: return "A file is in the place of the folder " + quoted + ".";
        case FolderProblem::cannotCreate:
            return "The folder " + quoted + " could not be created (" + std::strerror (errorNumber) + ").";
        case FolderProblem::cannotOpen:
            return "The folder " + quoted + " could not be opened (" + std::strerror (errorNumber) + ").";
    }
    return "The folder " + quoted + " cannot be used.";
}

FolderReadiness makeFolderReady (const std::filesystem::path& folder)
{
    // The first thing on the way that is there but no folder is named: making the folder would
    // only say "File exists" or "Not a directory". What cannot be looked at is left to the
    // attempt to make the folder, which says why.
    std::filesystem::path reached;
    for (const auto& part : folder)
    {
        reached /= part;
        struct stat status
        {};
        if (::stat (reached.c_str(), &status) != 0)
            break;
        if (! S_ISDIR (status.st_mode))
            return { FolderProblem::fileInItsPlace, reached, ENOTDIR };
    }

    std::error_code made;
    std::filesystem::create_directories (folder, made);
    if (made)
        return { FolderProblem::cannotCreate, folder, made.value() };

    const auto opened = ::open ((folder / ".").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return { FolderProblem::cannotOpen, folder, errno };
    ::close (opened);
    return { FolderProblem::none, folder, 0 };
}

} // namespace audio_quorvelin
