#pragma once

#include <functional>
#include <optional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin::test
{

/** A process forked from this one that runs `body`, which may stop at one point (hold.here())
    to tell this process it is there and wait until this process lets it go on: another
    instance of the plug-in held at the right moment, deterministically. The body's result, one
    byte, comes back when it ends. Fork before this process starts threads of its own (a lock
    another thread held at the fork stays held in the child). A child still running when this
    is destroyed is killed. */
class HeldChildProcess
{
public:
    /** What the body calls to stop and wait where it is to be held. */
    class Hold
    {
    public:
        void here() const
        {
            char word = 1;
            if (::write (toParent, &word, 1) != 1 || ::read (fromParent, &word, 1) != 1)
                ::_exit (101);
        }

    private:
        friend class HeldChildProcess;
        int toParent = -1;
        int fromParent = -1;
    };

    explicit HeldChildProcess (const std::function<char (const Hold&)>& body)
    {
        if (::pipe (toParent) != 0 || ::pipe (toChild) != 0 || (child = ::fork()) < 0)
            return;
        if (child == 0)
        {
            Hold hold;
            hold.toParent = toParent[1];
            hold.fromParent = toChild[0];
            const char result = body (hold);
            [[maybe_unused]] const auto told = ::write (toParent[1], &result, 1);
            ::_exit (0);
        }
        char word = 0;
        held = ::read (toParent[0], &word, 1) == 1;
    }

    ~HeldChildProcess()
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        for (const auto descriptor : { toParent[0], toParent[1], toChild[0], toChild[1] })
            if (descriptor >= 0)
                ::close (descriptor);
    }

    HeldChildProcess (const HeldChildProcess&) = delete;
    HeldChildProcess& operator= (const HeldChildProcess&) = delete;

    /** Whether the child stopped where it is held (read once, when it was made). */
    bool isHeld() const noexcept { return held; }

    /** Lets the child go on and waits for its end: the body's result, or nothing when it died. */
    std::optional<char> goOn()
    {
        char word = 1;
        const auto ended = ::write (toChild[1], &word, 1) == 1 && ::read (toParent[0], &word, 1) == 1;
        ::waitpid (child, nullptr, 0);
        child = -1;
        return ended ? std::optional<char> (word) : std::nullopt;
    }

private:
    int toParent[2] = { -1, -1 };
    int toChild[2] = { -1, -1 };
    pid_t child = -1;
    bool held = false;
};

} // namespace audio_quorvelin::test
