#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace audio_quorvelin::test
{

/** Page faults the calling thread has taken so far, minor and major. */
inline std::int64_t pageFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return std::int64_t (usage.ru_minflt) + std::int64_t (usage.ru_majflt);
}

/** What starting a helper process (a scan worker, a desktop query) does to this process's
    memory: a child is forked and ends at once, as one that execs never touches the parent's
    pages. True when the child was made and has ended. */
inline bool forkAChildThatEndsAtOnce()
{
    const auto child = ::fork();
    if (child == 0)
        ::_exit (0);
    int status = 0;
    return child > 0 && ::waitpid (child, &status, 0) == child;
}

} // namespace audio_quorvelin::test
