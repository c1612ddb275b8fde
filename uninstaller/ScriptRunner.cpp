/*
 * Spawns a program with posix_spawn, with its standard output and error on two pipes and its
 * standard input on /dev/null. It then reads both pipes through poll until each one closes, waits
 * for the exit, and decodes the output as UTF-8. Pipe owns both descriptors and closes whatever is
 * still open when it goes out of scope, so a throw leaves no descriptor open. The parent closes
 * its write ends right after the spawn and before draining.
 */
#include "uninstaller/ScriptRunner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace audio_quorvelin
{
namespace
{
struct Pipe
{
    int readEnd = -1;
    int writeEnd = -1;

    bool open()
    {
        int ends[2];
        // O_CLOEXEC keeps these descriptors out of the spawned program, except where dup2 places
        // them on its standard output and error; the duplicated descriptors do not keep the flag.
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return false;
        readEnd = ends[0];
        writeEnd = ends[1];
        return true;
    }

    void closeRead() { closeEnd (readEnd); }
    void closeWrite() { closeEnd (writeEnd); }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }

private:
    static void closeEnd (int& end)
    {
        if (end >= 0)
            ::close (end);
        // Setting the end to -1 makes a second close, from the destructor after closeWrite, do
        // nothing.
        end = -1;
    }
};

std::vector<std::string> mergedEnvironment (const std::vector<std::string>& additions)
{
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string current (*entry);
        // The name keeps its '=', so PATH= does not match PATHX=. An entry without '=' gives npos
        // + 1, which wraps to 0, an empty name that every addition matches, so such an entry is
        // dropped whenever there are additions.
        const auto name = current.substr (0, current.find ('=') + 1);
        const bool replaced = std::any_of (additions.begin(), additions.end(),
            [&] (const std::string& addition) { return addition.rfind (name, 0) == 0; });
        if (! replaced)
            merged.push_back (current);
    }
    merged.insert (merged.end(), additions.begin(), additions.end());
    return merged;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    // This is the terminating null that posix_spawn needs; the pointers stay valid only while the
    // strings are neither changed nor destroyed.
    pointers.push_back (nullptr);
    return pointers;
}

/** Reads both pipes until each reaches its end. */
void drain (Pipe& out, Pipe& err, std::string& outBytes, std::string& errBytes)
{
    std::array<char, 65536> buffer {};
    while (out.readEnd >= 0 || err.readEnd >= 0)
    {
        pollfd fds[2] = { { out.readEnd, POLLIN, 0 }, { err.readEnd, POLLIN, 0 } };
        // A negative timeout waits until either pipe is ready. poll ignores a descriptor of -1, so
        // a closed pipe drops out.
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i)
        {
            auto& pipe = i == 0 ? out : err;
            auto& bytes = i == 0 ? outBytes : errBytes;
            if (pipe.readEnd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const auto got = ::read (pipe.readEnd, buffer.data(), buffer.size());
            if (got > 0)
                bytes.append (buffer.data(), static_cast<size_t> (got));
            else if (got == 0 || errno != EINTR)
                pipe.closeRead();
        }
    }
}

int waitForExit (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return -1;
}
} // namespace

ScriptRunResult runProgram (
    const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    Pipe out, err;
    if (! out.open() || ! err.open())
        throw ScriptLaunchError ("The removal script could not be started: " + std::string (std::strerror (errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out.writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, err.writeEnd, STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv { program };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto argvPointers = pointersTo (argv);
    auto env = mergedEnvironment (environment);
    auto envPointers = pointersTo (env);

    pid_t child = -1;
    const int spawnError =
        ::posix_spawn (&child, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    if (spawnError != 0)
        throw ScriptLaunchError ("The program " + program + " could not be started: " + std::strerror (spawnError));

    // Only the child may hold the write ends, or the pipes never reach their end.
    out.closeWrite();
    err.closeWrite();

    ScriptRunResult result;
    std::string errorBytes;
    // The pipes are drained before waitpid because a child blocked on a full pipe would never exit
    // if the parent waited first.
    drain (out, err, result.standardOutputBytes, errorBytes);
    result.exitStatus = waitForExit (child);
    result.standardOutput = decodeUtf8Replacing (result.standardOutputBytes);
    result.standardError = decodeUtf8Replacing (errorBytes);
    return result;
}

juce::String decodeUtf8Replacing (const std::string& bytes)
{
    static constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD
    std::string clean;
    clean.reserve (bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = p[i];
        size_t length = 0;
        std::uint32_t codePoint = 0, minimum = 0;
        // A zero byte falls through with length 0 and is replaced. So are continuation bytes,
        // 0xc0, 0xc1, and 0xf5 and above, none of which starts a valid sequence.
        if (lead >= 0x01 && lead < 0x80)
        {
            length = 1;
            codePoint = lead;
        }
        else if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
            codePoint = lead & 0x1fu;
            minimum = 0x80;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            codePoint = lead & 0x0fu;
            minimum = 0x800;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        }

        bool valid = length > 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k)
        {
            valid = (p[i + k] & 0xc0) == 0x80;
            codePoint = (codePoint << 6) | (p[i + k] & 0x3fu);
        }
        // The minimum rejects overlong forms: e0 80 80 decodes to 0, which is below 0x800.
        // Surrogates and values above 0x10ffff are rejected too.
        valid = valid && codePoint >= minimum && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);

        if (valid)
        {
            clean.append (bytes, i, length);
            i += length;
        }
        else
        {
            clean.append (replacement); // NUL, a stray or a cut-off byte: one replacement each
            // Only one byte is skipped, so each byte after a bad lead is examined again as a lead
            // of its own.
            ++i;
        }
    }
    return juce::String::fromUTF8 (clean.data(), static_cast<int> (clean.size()));
}

} // namespace audio_quorvelin
