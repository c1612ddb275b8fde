// A bounded mutation fuzzer over the project-state decoder and the preset reader. It runs with
// every test run, so CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer; set
// ZQ_STATE_FUZZ_ITERATIONS for a longer run. Besides not crashing, whatever a reader accepts
// must be valid and survive its writer and reader unchanged.

#include "StateTestValues.h"
#include "untrusted/UntrustedText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Gives the number of mutation rounds per test: 20000 unless the environment variable is set, and
// then its value, raised to at least 1, since atoi yields 0 for text that is not a number, so
// "abc" still runs one round.
int iterations()
{
    const char* configured = std::getenv ("ZQ_STATE_FUZZ_ITERATIONS");
    return configured != nullptr ? std::max (1, std::atoi (configured)) : 20000;
}

using Bytes = std::vector<unsigned char>;

// Copies size bytes starting at data into a vector, so fixture memory blocks and UTF-8 strings
// become the same Bytes type for mutation.
Bytes bytesOf (const void* data, std::size_t size)
{
    const auto* begin = static_cast<const unsigned char*> (data);
    return Bytes (begin, begin + size);
}

/** One to four random edits of the kinds that break length-prefixed and textual formats. */
Bytes mutate (Bytes input, const std::vector<Bytes>& seeds, std::mt19937& random)
{
    // pick(n) draws uniformly from 0 to n-1 and returns 0 when n is 0, so every index stays in
    // range: on an empty input, pick(input.size() + 1) yields 0, the only valid insertion point.
    const auto pick = [&random] (std::size_t bound) {
        return bound == 0 ? std::size_t { 0 } : std::uniform_int_distribution<std::size_t> (0, bound - 1) (random);
    };
    const unsigned char interesting[] = { 0x00, 0x01, 0x04, 0x05, 0x7f, 0x80, 0xc0, 0xe9, 0xff, '<', '>', '"', '&' };

    for (auto edits = 1 + pick (4); edits > 0; --edits)
    {
        // Seven equally likely edits: flip one bit, overwrite a byte with an interesting value,
        // insert one, delete up to 16 bytes, duplicate up to 64 bytes elsewhere, truncate, or
        // splice in another seed's tail.
        switch (pick (7))
        {
            case 0:
                if (! input.empty())
                    input[pick (input.size())] ^= static_cast<unsigned char> (1u << pick (8));
                break;
            case 1:
                if (! input.empty())
                    input[pick (input.size())] = interesting[pick (std::size (interesting))];
                break;
            case 2:
                input.insert (input.begin() + static_cast<std::ptrdiff_t> (pick (input.size() + 1)),
                    interesting[pick (std::size (interesting))]);
                break;
            case 3:
                if (! input.empty())
                {
                    const auto at = pick (input.size());
                    // Clamps the run to the bytes left after at: with size 10 and at 8, a draw of
                    // 12 becomes 2, so the erase never reaches past the end.
                    const auto length = std::min (input.size() - at, 1 + pick (16));
                    input.erase (input.begin() + static_cast<std::ptrdiff_t> (at),
                        input.begin() + static_cast<std::ptrdiff_t> (at + length));
                }
                break;
            case 4:
                if (! input.empty())
                {
                    const auto at = pick (input.size());
                    const auto length = std::min (input.size() - at, 1 + pick (64));
                    // The duplicated run is copied out first because inserting a range of the same
                    // vector into itself would invalidate the source iterators.
                    const Bytes copy (input.begin() + static_cast<std::ptrdiff_t> (at),
                        input.begin() + static_cast<std::ptrdiff_t> (at + length));
                    input.insert (input.begin() + static_cast<std::ptrdiff_t> (pick (input.size() + 1)), copy.begin(),
                        copy.end());
                }
                break;
            case 5: input.resize (pick (input.size() + 1)); break;
            default:
            {
                // Splice the tail of another seed in at a random point.
                const auto& other = seeds[pick (seeds.size())];
                // For an empty other seed, from is 0 and begin() equals end(), so the splice
                // inserts nothing.
                const auto from = pick (other.size());
                // Cutting the input at a random point first makes the other seed's tail replace a
                // random suffix instead of only growing the input.
                input.resize (pick (input.size() + 1));
                input.insert (input.end(), other.begin() + static_cast<std::ptrdiff_t> (from), other.end());
                break;
            }
        }
    }
    return input;
}

TEST (StateMutationFuzz, TheProjectStateDecoderSurvivesMutatedStates)
{
    // The seeds are five binary fixtures plus the fully populated state encoded below, six in all.
    std::vector<Bytes> seeds;
    for (const auto* name : { "project-state-schema-01.xml", "project-state-schema-05.xml",
             "project-state-schema-10.xml", "project-state-legacy-01.xml", "project-state-legacy-03.xml" })
    {
        const auto block = fixtureBytes (name);
        seeds.push_back (bytesOf (block.getData(), block.getSize()));
    }
    juce::MemoryBlock full;
    juce::String error;
    ASSERT_TRUE (encodePluginProjectState (fullProjectState(), full, error));
    seeds.push_back (bytesOf (full.getData(), full.getSize()));

    // The fixed seed makes each round's input reproducible, so the round number streamed into a
    // failing assertion identifies the input.
    std::mt19937 random (20261212);
    int accepted = 0;
    for (int round = 0, rounds = iterations(); round < rounds; ++round)
    {
        // Rounds cycle through the seeds in turn: with six seeds, round 7 mutates seed 1.
        const auto input = mutate (seeds[static_cast<std::size_t> (round) % seeds.size()], seeds, random);
        const auto decoded = decodePluginProjectState (input.data(), input.size(), juce::Uuid(), error);
        // A rejected input must come with an error message; an accepted one must validate, encode,
        // decode again and compare equal to what was first decoded.
        if (! decoded.has_value())
        {
            ASSERT_TRUE (error.isNotEmpty()) << round;
            continue;
        }

        ++accepted;
        ASSERT_TRUE (decoded->state.validate().wasOk()) << round;
        juce::MemoryBlock again;
        ASSERT_TRUE (encodePluginProjectState (decoded->state, again, error)) << round << ": " << error;
        const auto reread = decodePluginProjectState (again.getData(), again.getSize(), juce::Uuid(), error);
        ASSERT_TRUE (reread.has_value()) << round << ": " << error;
        ASSERT_TRUE (reread->state == decoded->state) << round;
    }
    // Records how many mutated inputs the decoder accepted, so a run where every input was
    // rejected shows in the test output.
    RecordProperty ("accepted", accepted);
}

TEST (StateMutationFuzz, ThePresetReaderSurvivesMutatedTexts)
{
    std::vector<Bytes> seeds;
    for (const auto* name : { "preset-schema-1.xml", "preset-schema-2.xml" })
    {
        const auto text = stateFixture (name).loadFileAsString();
        seeds.push_back (bytesOf (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
    juce::String error;
    // The full preset's XML text becomes the third seed alongside the two preset fixtures.
    const auto full = *serialiseRoutingPresetToXml (fullPreset(), error);
    seeds.push_back (bytesOf (full.toRawUTF8(), full.getNumBytesAsUTF8()));

    std::mt19937 random (1212);
    for (int round = 0, rounds = iterations(); round < rounds; ++round)
    {
        const auto input = mutate (seeds[static_cast<std::size_t> (round) % seeds.size()], seeds, random);

        // As the profile repository does: only well-formed UTF-8 becomes text at all.
        const auto text = stringFromUntrustedUtf8 ({ reinterpret_cast<const char*> (input.data()), input.size() });
        // Input that is not well-formed UTF-8 never reaches the preset reader and counts neither
        // way.
        if (! text.has_value())
            continue;

        const auto preset = deserialiseRoutingPresetFromXml (*text, error);
        if (! preset.has_value())
        {
            ASSERT_TRUE (error.isNotEmpty()) << round;
            continue;
        }

        // The same round trip as for project states: an accepted preset must validate, serialise,
        // deserialise and equal the first reading.
        ASSERT_TRUE (preset->validate().wasOk()) << round;
        const auto written = serialiseRoutingPresetToXml (*preset, error);
        ASSERT_TRUE (written.has_value()) << round << ": " << error;
        const auto reread = deserialiseRoutingPresetFromXml (*written, error);
        ASSERT_TRUE (reread.has_value()) << round << ": " << error;
        ASSERT_TRUE (*reread == *preset) << round;
    }
}

} // namespace
} // namespace audio_quorvelin
