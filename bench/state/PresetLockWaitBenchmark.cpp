// How long another process waits for the presets folder's lock while an instance changes presets
// in it, against that process's own work (a small save into the folder, alone). The changing
// instance is a process of its own (forked before anything else runs), over a folder that holds
// another instance's preset of 48 MiB (36 MiB of hosted state), which it finds just saved at
// every look (its file cache's clock is held 0.5 s after that save), as it would beside a
// Standalone that keeps saving it:
// - small changes: it renames, overwrites, saves by a new name and deletes small presets, in
//   turn (each checks the folder under the lock), with a pause of 0 to 20 ms after each round,
//   as someone who works fast, or a script, changes presets one after another;
// - small changes back to back: the same without a pause, the worst case for a waiter (the lock
//   is tried without blocking, and the system queues no one);
// - large saves: it saves presets of 48 MiB by new names and deletes them, without a pause (its
//   own work is large: the lock is held while it writes them).
// Timed: once the changing instance has made its first change, the waiting process takes the
// folder's lock as a change does, and lets go at once, 200 times at random moments (0 to 10 ms
// apart); wait_median_ms and wait_max_ms are what it waited. own_work_ms is its
// small save alone (nothing else changing the folder); holder_op_ms the changing instance's own
// mean time per change.

#include "files/FolderLock.h"
#include "host/ProjectStateRecipes.h"
#include "state/ProfileRepository.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;

constexpr std::size_t largeHostedState = 36u << 20; // Base64 in the file: 48 MiB

enum class Changes
{
    small,
    smallBackToBack,
    largeSaves
};

double millisecondsSince (Clock::time_point began)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - began).count();
}

/** The changing instance's whole life: changes of the kind asked for until it is killed; it tells
    the parent, through `toParent`, each change's duration in microseconds. */
[[noreturn]] void changeUntilKilled (
    const juce::File& folder, Changes changes, std::chrono::system_clock::time_point largeSavedAt, int toParent)
{
    // Every look finds the other instance's large preset just saved.
    const auto present = largeSavedAt + std::chrono::milliseconds (500);
    ProfileFileCache files (FileReplacementOperations::standard(), [present] { return present; });
    ProfileRepository repository (folder, {}, files);
    repository.initialiseAndRecover();
    const auto small = host::makeSamplerPreset (juce::Uuid(), "Small", 1024);
    repository.writeProfile (small.profileUuid, small, ProfileNameRule::unique);
    std::mt19937 random (9);
    for (int n = 0;; ++n)
    {
        const auto began = Clock::now();
        if (changes == Changes::largeSaves)
        {
            const auto large = host::makeSamplerPreset (juce::Uuid(), "Large " + juce::String (n), largeHostedState, n);
            repository.writeProfile (large.profileUuid, large, ProfileNameRule::unique);
            repository.deleteProfile (large.profileUuid);
        }
        else if (const auto read = repository.listedProfileToChange (small.profileUuid))
        {
            auto changed = read->preset;
            changed.name = "Small " + juce::String (n);
            changed.modifiedTimestampMs += 1;
            repository.writeProfile (
                small.profileUuid, changed, n % 2 == 0 ? ProfileNameRule::unique : ProfileNameRule::any, read->content);
            const auto extra = host::makeSamplerPreset (juce::Uuid(), "Extra " + juce::String (n), 1024);
            repository.writeProfile (extra.profileUuid, extra, ProfileNameRule::unique);
            repository.deleteProfile (extra.profileUuid, repository.listedProfileToChange (extra.profileUuid)->content);
        }
        const auto micros =
            static_cast<int> (std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - began).count());
        [[maybe_unused]] const auto told = ::write (toParent, &micros, sizeof (micros));
        if (changes == Changes::small)
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 20000));
    }
}

/** What the changing instance told of its changes: how many, and their mean duration. */
struct ChangesTold
{
    int count = 0;
    double totalMilliseconds = 0.0;

    /** Reads one report; false once the instance has ended. */
    bool readOne (int fromChild)
    {
        int micros = 0;
        if (::read (fromChild, &micros, sizeof (micros)) != static_cast<ssize_t> (sizeof (micros)))
            return false;
        ++count;
        totalMilliseconds += micros / 1000.0;
        return true;
    }

    double meanMilliseconds() const { return count > 0 ? totalMilliseconds / count : 0.0; }
};

/** A small save by a new name into the folder and its deletion, alone: the waiting process's
    own work, in milliseconds (the save's part). */
double ownSmallSaveMilliseconds (const juce::File& folder)
{
    ProfileFileCache files;
    ProfileRepository repository (folder, {}, files);
    repository.initialiseAndRecover();
    double total = 0.0;
    constexpr int saves = 20;
    for (int n = 0; n < saves; ++n)
    {
        const auto preset = host::makeSamplerPreset (juce::Uuid(), "Own " + juce::String (n), 1024);
        const auto began = Clock::now();
        repository.writeProfile (preset.profileUuid, preset, ProfileNameRule::unique);
        total += millisecondsSince (began);
        repository.deleteProfile (preset.profileUuid);
    }
    return total / saves;
}

void lockWaitBesideAnotherProcess (benchmark::State& state)
{
    const auto changes = Changes (state.range (0));
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-bench-lock-wait");
    for (auto _ : state)
    {
        state.PauseTiming();
        folder.deleteRecursively();
        ProfileFileCache theirs;
        const auto large = host::makeSamplerPreset (juce::Uuid(), "Sampler", largeHostedState);
        if (! ProfileRepository (folder, {}, theirs).writeProfile (large.profileUuid, large).committed)
            return state.SkipWithError ("the large preset could not be written");
        const auto savedAt = std::chrono::system_clock::now();
        const auto ownWork = ownSmallSaveMilliseconds (folder);

        int pipeFromChild[2];
        if (::pipe (pipeFromChild) != 0)
            return state.SkipWithError ("no pipe");
        const auto child = ::fork();
        if (child == 0)
            changeUntilKilled (folder, changes, savedAt, pipeFromChild[1]);
        ::close (pipeFromChild[1]);
        ChangesTold told;
        told.readOne (pipeFromChild[0]); // its first change has been made: it is changing the folder
        state.ResumeTiming();

        std::mt19937 random (5);
        std::vector<double> waits;
        for (int n = 0; n < 200; ++n)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 10000));
            const auto began = Clock::now();
            const FolderLock lock (folder.getFullPathName().toStdString(), std::chrono::seconds (30));
            waits.push_back (millisecondsSince (began));
        }

        state.PauseTiming();
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
        while (told.readOne (pipeFromChild[0]))
            ;
        state.counters["holder_op_ms"] = told.meanMilliseconds();
        ::close (pipeFromChild[0]);
        std::sort (waits.begin(), waits.end());
        state.counters["wait_median_ms"] = waits[waits.size() / 2];
        state.counters["wait_max_ms"] = waits.back();
        state.counters["own_work_ms"] = ownWork;
        folder.deleteRecursively();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK (lockWaitBesideAnotherProcess)
    ->ArgName ("changes")
    ->Arg (int (Changes::small))
    ->Arg (int (Changes::smallBackToBack))
    ->Arg (int (Changes::largeSaves))
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
