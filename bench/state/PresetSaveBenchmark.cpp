// A small save by a new name beside another instance's large preset (a file of 48 MiB, 36 MiB of
// hosted state), as a Standalone and a DAW over one presets folder do: the other instance has
// just saved it (its file has not settled, so each look at it reads it again), or saved it long
// ago. Each run is an instance of its own (a process's file cache of its own).
//
// "save": the folder is open already; only the save is timed. "open+save": a first use of the
// folder, whose opening reads every preset once, then the save. A save by a new name looks at the
// folder before and under the folder's lock, to check the name.

#include "host/ProjectStateRecipes.h"
#include "state/ProfileRepository.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace audio_quorvelin;

constexpr std::size_t largeHostedState = 36u << 20; // Base64 in the file: 48 MiB

RoutingPreset presetNamed (const juce::String& name, std::size_t hostedStateBytes)
{
    return host::makeSamplerPreset (juce::Uuid(), name, hostedStateBytes);
}

/** A folder holding the other instance's large preset, written once for the whole run. */
struct FolderBesideALargePreset
{
    FolderBesideALargePreset()
    {
        folder.deleteRecursively();
        ProfileFileCache theirs;
        const auto large = presetNamed ("Sampler", largeHostedState);
        written = ProfileRepository (folder, {}, theirs).writeProfile (large.profileUuid, large).committed;
        savedAt = std::chrono::system_clock::now();
    }

    ~FolderBesideALargePreset() { folder.deleteRecursively(); }

    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-bench-preset-save");
    bool written = false;
    std::chrono::system_clock::time_point savedAt;
};

enum class LargePreset
{
    settled,
    fresh
};

enum class Timed
{
    save,
    openAndSave
};

void saveByANewName (benchmark::State& state)
{
    static const FolderBesideALargePreset beside;
    if (! beside.written)
    {
        state.SkipWithError ("The large preset could not be written.");
        return;
    }
    const auto large = LargePreset (state.range (0));
    const auto timed = Timed (state.range (1));
    // The present as this instance sees it: a moment after the other instance's save, or long
    // after it; so every look at the large file finds it just saved, or long settled.
    const auto present = beside.savedAt +
        (large == LargePreset::fresh ? std::chrono::milliseconds (500) : std::chrono::milliseconds (60000));
    auto small = presetNamed ("Clean", 1024);
    for (auto _ : state)
    {
        state.PauseTiming();
        ProfileFileCache files (FileReplacementOperations::standard(), [present] { return present; });
        ProfileRepository repository (beside.folder, {}, files);
        if (timed == Timed::save)
            repository.initialiseAndRecover();
        small.profileUuid = juce::Uuid();
        state.ResumeTiming();

        if (timed == Timed::openAndSave)
            repository.initialiseAndRecover();
        const auto saved = repository.writeProfile (small.profileUuid, small, ProfileNameRule::unique);

        state.PauseTiming();
        state.counters["decodes"] = double (files.decodedFiles());
        if (! saved.committed)
            state.SkipWithError (saved.message.toRawUTF8());
        repository.deleteProfile (small.profileUuid);
        state.ResumeTiming();
    }
}

BENCHMARK (saveByANewName)
    ->ArgNames ({ "fresh", "open" })
    ->ArgsProduct (
        { { int (LargePreset::settled), int (LargePreset::fresh) }, { int (Timed::save), int (Timed::openAndSave) } })
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);

} // namespace
