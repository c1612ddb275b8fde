// The header of a profile file, read from its first bytes without decoding it: it must say what
// the preset reader would read from the same bytes (a name checked against it under the folder's
// lock is the name the preset has), tell a start tag cut short from one that is no preset's, and
// find the header of any preset the repository writes within its bound.
#include "state/ProfileFileHeader.h"
#include "ProfileRepositoryTestSupport.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Reading = ProfileHeaderReading;

/** What the preset reader reads of the same bytes, as a header. */
ProfileFileHeader decodedHeader (const std::string& bytes)
{
    juce::String error;
    const auto preset =
        deserialiseRoutingPresetFromXml (juce::String::fromUTF8 (bytes.data(), int (bytes.size())), error);
    EXPECT_TRUE (preset.has_value()) << error;
    return preset.has_value() ? ProfileFileHeader { preset->profileUuid, preset->name, preset->modifiedTimestampMs }
                              : ProfileFileHeader {};
}

const std::string root =
    "<zykQuorvelinRoutingPreset schemaVersion=\"2\" profileUuid=\"11112222333344445555666677778888\"";

struct HeaderCase
{
    const char* name;
    std::string bytes;
    Reading reading;
    const char* presetName; // when read
};

TEST (ProfileFileHeader, TheHeaderSaysWhatThePresetReaderReadsOrWhyThereIsNone)
{
    const std::vector<HeaderCase> cases {
        { "attributes in another order, with single quotes",
            "<zykQuorvelinRoutingPreset modifiedTimestampMs='7' name='It&apos;s &#x1D11E; &#233;' "
            "profileUuid='11112222333344445555666677778888'><x/>",
            Reading::read, "It's \xf0\x9d\x84\x9e \xc3\xa9" },
        { "a byte-order mark, a declaration and a comment first",
            "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- a <comment> -->\n" + root +
                " name=\"A\" modifiedTimestampMs=\"1\"/>",
            Reading::read, "A" },
        { "cut short in a name", root + " name=\"Half", Reading::incomplete, nullptr },
        { "cut short in the root's name", "<zykQuorvelinRout", Reading::incomplete, nullptr },
        { "cut short in a comment", "<!-- a comment", Reading::incomplete, nullptr },
        { "nothing yet", "", Reading::incomplete, nullptr },
        { "another root", "<projectState name=\"A\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "no name", root + " modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "no modification time", root + " name=\"A\">", Reading::notAPreset, nullptr },
        { "a modification time that is no number", root + " name=\"A\" modifiedTimestampMs=\"1x\">",
            Reading::notAPreset, nullptr },
        { "an upper-case UUID",
            "<zykQuorvelinRoutingPreset profileUuid=\"1111222233334444555566667777888A\" name=\"A\" "
            "modifiedTimestampMs=\"1\">",
            Reading::notAPreset, nullptr },
        { "the null UUID",
            "<zykQuorvelinRoutingPreset profileUuid=\"00000000000000000000000000000000\" name=\"A\" "
            "modifiedTimestampMs=\"1\">",
            Reading::notAPreset, nullptr },
        { "a name twice", root + " name=\"A\" name=\"B\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "a reference to U+0000", root + " name=\"A&#0;\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "a surrogate", root + " name=\"A&#xD800;\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "an unknown reference", root + " name=\"A&nbsp;\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "malformed UTF-8", root + " name=\"A\xc3\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "a '<' in a value", root + " name=\"A<B\" modifiedTimestampMs=\"1\">", Reading::notAPreset, nullptr },
        { "a start tag longer than the bound",
            root + " name=\"" + std::string (profileHeaderBytes, 'x') + "\" modifiedTimestampMs=\"1\">",
            Reading::notAPreset, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // As a file is read: its first bytes, up to the bound.
        const auto read = readProfileFileHeader (std::string_view (c.bytes).substr (0, profileHeaderBytes));
        EXPECT_EQ (read.reading, c.reading);
        if (c.presetName != nullptr)
        {
            EXPECT_EQ (read.header.name, juce::String::fromUTF8 (c.presetName));
            EXPECT_EQ (read.header.profileUuid, juce::Uuid ("11112222333344445555666677778888"));
        }
    }
}

// What the repository writes and what is stored already: the header is what the preset reader
// reads, escapes and all, and it ends within the bound even with every text at its longest and
// every character written as the longest reference.
TEST (ProfileFileHeader, EveryPresetTheRepositoryWritesHasItsHeaderWithinTheBound)
{
    auto tricky = fullPreset();
    tricky.name = juce::String::fromUTF8 ("Crunch & \"air\" <x> 'q' \xc3\xa9 \xf0\x9d\x84\x9e\t!");
    tricky.name = tricky.name.removeCharacters ("\t");
    auto longest = fullPreset();
    const auto widest = juce::String::charToString (juce::juce_wchar (0x10fffd));
    longest.name = juce::String::repeatedString (widest, RoutingPreset::maximumNameLength);
    longest.selectedDeviceUid = juce::String::repeatedString (widest, RoutingPreset::maximumDeviceTextLength);
    longest.selectedDeviceLastKnownDisplayName = longest.selectedDeviceUid;
    ASSERT_TRUE (longest.validate().wasOk()) << longest.validate().getErrorMessage();

    const std::vector<std::pair<const char*, std::string>> files {
        { "a name of every kind of character", storedText (tricky) },
        { "every text at its longest", storedText (longest) },
        { "the stored schema-2 fixture", stateFixture ("preset-schema-2.xml").loadFileAsString().toStdString() },
        { "the stored schema-1 fixture", stateFixture ("preset-schema-1.xml").loadFileAsString().toStdString() },
    };
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE (name);
        const auto read = readProfileFileHeader (std::string_view (bytes).substr (0, profileHeaderBytes));
        ASSERT_EQ (read.reading, Reading::read);
        EXPECT_EQ (read.header, decodedHeader (bytes));
    }
}

} // namespace
} // namespace audio_quorvelin
