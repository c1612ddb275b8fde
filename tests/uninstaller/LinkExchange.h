#pragma once

#include "support/FileAccessAsNobody.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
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
    RENAME_EXCHANGE), with nobody's file rights, and exchanges them back `hold` later. */
class LinkExchange
{
public:
    using Pair = std::pair<juce::File, juce::File>; // a folder, the link beside it

    LinkExchange (std::vector<Pair> pairsToExchange, std::initializer_list<const char*> triggers,
        std::chrono::milliseconds holdFor)
        : pairs (std::move (pairsToExchange))
        , hold (holdFor)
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
            if (! armed)
                continue;
            exchangeAll();
            std::this_thread::sleep_for (hold);
            exchangeAll();
            ++exchanges;
        }
    }

    const std::vector<Pair> pairs;
    const std::chrono::milliseconds hold;
    const int watch;
    std::mutex exchanging;
    std::atomic<bool> armed { false }, stopping { false };
    std::atomic<int> exchanges { 0 }, refusals { 0 };
    std::thread thread;
};

} // namespace audio_quorvelin::test
