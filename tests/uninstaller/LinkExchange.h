#pragma once

#include "support/FileAccessAsNobody.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace audio_quorvelin::test
{

/** The attacker: while armed, the moment a program opens one of `triggers` (the removal's rm, at
    its start), exchanges each folder of a pair with the symbolic link beside it (renameat2
    RENAME_EXCHANGE), with nobody's file rights, and exchanges them back `hold` later.

    Given `script`, it acts only once a shell running that script has started a program of its
    own: the trigger's opening is then the script's, not that of another test running beside it. Before
    the shell has the script open, an exchange would make root start the user's file by that path,
    which no check inside the script can refuse: what the uninstaller guards against by handing
    pkexec only a path no other user can exchange, tested on its own. */
class LinkExchange
{
public:
    using Pair = std::pair<juce::File, juce::File>; // a folder, the link beside it

    LinkExchange (std::vector<Pair> pairsToExchange, std::initializer_list<const char*> triggers,
        std::chrono::milliseconds holdFor, std::string script = {})
        : pairs (std::move (pairsToExchange))
        , hold (holdFor)
        , whileRunning (std::move (script))
        , watch (::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK))
    {
        bool watched = watch >= 0;
        for (const auto* trigger : triggers)
            watched = watched && ::inotify_add_watch (watch, trigger, IN_OPEN) >= 0;
        if (watched)
            thread = std::thread ([this] { run(); });
    }

    ~LinkExchange()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (watch >= 0)
            ::close (watch);
    }

    bool watching() const { return thread.joinable(); }
    void arm() { armed = true; }

    /** Returns once no exchange is under way, and none starts until arm(). */
    void disarm()
    {
        armed = false;
        const std::lock_guard<std::mutex> waitForTheExchangeUnderWay (exchanging);
    }

    int timesExchanged() const { return exchanges; }
    /** Exchanges the file system refused (the user may not change the folder). */
    int timesRefused() const { return refusals; }

private:
    void exchangeAll()
    {
        for (const auto& [folder, link] : pairs)
            if (::renameat2 (AT_FDCWD, folder.getFullPathName().toRawUTF8(), AT_FDCWD,
                    link.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) != 0)
                ++refusals;
    }

    /** Whether a shell running `script` has started a program of its own (a process whose parent's
        arguments name the script): it reads the script from the file it opened by then. Only
        what any user may read of another's processes is looked at. */
    static bool aShellRuns (const std::string& script)
    {
        std::vector<std::string> shells, parents;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
        {
            const auto pid = entry.path().filename().string();
            if (pid.find_first_not_of ("0123456789") != std::string::npos)
                continue;
            std::ifstream arguments (entry.path() / "cmdline", std::ios::binary);
            const std::string named ((std::istreambuf_iterator<char> (arguments)), std::istreambuf_iterator<char>());
            if (named.find ('\0' + script + '\0') != std::string::npos)
                shells.push_back (pid);
            std::ifstream status (entry.path() / "status");
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("PPid:", 0) == 0)
                    parents.push_back (line.substr (line.find_first_not_of (" \t", 5)));
        }
        for (const auto& parent : parents)
            if (std::find (shells.begin(), shells.end(), parent) != shells.end())
                return true;
        return false;
    }

    void run()
    {
        // Woken first when rm starts, whatever else the machine runs: a user's loop that races
        // root may run at a high priority too, and a test on busy cores would otherwise find
        // rm done before the exchange (the race never won, nothing tested).
        sched_param priority {};
        priority.sched_priority = ::sched_get_priority_min (SCHED_FIFO);
        ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &priority);
        const FileAccessAsNobody asTheUser;
        pollfd readable { watch, POLLIN, 0 };
        char events[4096];
        while (! stopping)
        {
            if (::poll (&readable, 1, 20) != 1)
                continue;
            while (::read (watch, events, sizeof (events)) > 0) {}
            const std::lock_guard<std::mutex> exchange (exchanging);
            if (! armed || ! (whileRunning.empty() || aShellRuns (whileRunning)))
                continue;
            exchangeAll();
            std::this_thread::sleep_for (hold);
            exchangeAll();
            ++exchanges;
        }
    }

    const std::vector<Pair> pairs;
    const std::chrono::milliseconds hold;
    const std::string whileRunning;
    const int watch;
    std::mutex exchanging;
    std::atomic<bool> armed { false }, stopping { false };
    std::atomic<int> exchanges { 0 }, refusals { 0 };
    std::thread thread;
};

} // namespace audio_quorvelin::test
