#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin::test
{

/** A process forked from this one that runs `body`, which may stop at one point (hold.here())
    to tell this process it is there and wait until this process lets it go on: another
    instance of the plug-in held at the right moment, deterministically. The body's result, one
    byte, comes back when it ends.

    The child is held only on its own word: hold.here() writes it on a pipe of its own, which
    nothing else writes, and isHeld() waits for it (at most `patience`, a bound far beyond any
    step a test holds a child after). A child that ends, dies or hangs without reaching
    hold.here() is not held, so a test's "the other process holds it" checks what it says.

    Fork before this process starts threads of its own (a lock another thread held at the fork
    stays held in the child): make it first, and tell the child what it needs later through a
    pipe of the test's own if need be; isHeld() waits only when first asked. A child still
    running when this is destroyed is killed. */
class HeldChildProcess
{
public:
    static constexpr std::chrono::minutes patience { 2 };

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
        if (::pipe2 (holds, O_CLOEXEC) != 0 || ::pipe2 (results, O_CLOEXEC) != 0 || ::pipe2 (goOns, O_CLOEXEC) != 0 ||
            (child = ::fork()) < 0)
            return;
        if (child == 0)
        {
            closeEach ({ &holds[0], &results[0], &goOns[1] });
            Hold hold;
            hold.toParent = holds[1];
            hold.fromParent = goOns[0];
            const char result = body (hold);
            [[maybe_unused]] const auto told = ::write (results[1], &result, 1);
            ::_exit (0);
        }
        // Only the child writes its word and its result: an end of either pipe is its end.
        closeEach ({ &holds[1], &results[1], &goOns[0] });
    }

    ~HeldChildProcess()
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        closeEach ({ &holds[0], &holds[1], &results[0], &results[1], &goOns[0], &goOns[1] });
    }

    HeldChildProcess (const HeldChildProcess&) = delete;
    HeldChildProcess& operator= (const HeldChildProcess&) = delete;

    /** Whether the child said that it stopped where it is held: waits for its word, or for its
        end, at most `patience` (the answer is kept). */
    bool isHeld()
    {
        if (! heldAsked)
        {
            heldAsked = true;
            char word = 0;
            held = child > 0 && readByte (holds[0], word);
        }
        return held;
    }

    /** Lets a held child go on and waits for its end (at most `patience`): the body's result,
        or nothing when it died, hung or never got there. */
    std::optional<char> goOn()
    {
        char word = 1;
        if (isHeld() && ::write (goOns[1], &word, 1) != 1)
            return std::nullopt;
        const auto ended = child > 0 && readByte (results[0], word);
        if (child > 0)
        {
            if (! ended)
                ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }
        child = -1;
        return ended ? std::optional<char> (word) : std::nullopt;
    }

private:
    /** One byte from `descriptor`: false at the pipe's end (its writer ended) or after
        `patience`. */
    static bool readByte (int descriptor, char& byte)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd waiting { descriptor, POLLIN, 0 };
            const auto ready = ::poll (&waiting, 1, static_cast<int> (left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            const auto read = ::read (descriptor, &byte, 1);
            if (read < 0 && errno == EINTR)
                continue;
            return read == 1;
        }
    }

    static void closeEach (std::initializer_list<int*> descriptors)
    {
        for (auto* descriptor : descriptors)
            if (*descriptor >= 0)
            {
                ::close (*descriptor);
                *descriptor = -1;
            }
    }

    int holds[2] = { -1, -1 };
    int results[2] = { -1, -1 };
    int goOns[2] = { -1, -1 };
    pid_t child = -1;
    bool heldAsked = false;
    bool held = false;
};

} // namespace audio_quorvelin::test
