/*
 * Checks StandardBase64 three ways. First, its text must match JUCE's encoder, have the length
 * encodedLength gives, and decode back through decodeCanonical. Second, listed texts must be
 * refused for their sizes. Third, decodeCanonical must agree with a character-at-a-time decoder on
 * listed texts and on random encodings with one character changed, read at the true size and the
 * sizes beside it.
 */
#include "foundation/StandardBase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audio_quorvelin
{
namespace
{
// The fixed seed makes every call return the same bytes for a given size on every run.
juce::MemoryBlock randomBytes (std::size_t size)
{
    juce::Random random (20261214);
    juce::MemoryBlock bytes (size, false);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> (random.nextInt (256));
    return bytes;
}

std::string_view viewOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

/** The block's bytes; none for an empty block, whose data is null (JUCE's own comparison would
    pass that null to memcmp). */
std::string_view viewOf (const juce::MemoryBlock& bytes)
{
    return bytes.isEmpty() ? std::string_view()
                           : std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

TEST (StandardBase64, WritesWhatJucesEncoderWritesAndReadsItBack)
{
    // The first three bytes encode to "/+8A": 0xff 0xef 0x00 split into the values 63, 62, 60 and
    // 0, which are the alphabet's last two characters, then 8, then A.
    const unsigned char high[] = { 0xff, 0xef, 0x00, 0x01, 0x02, 0xfb, 0xf0 };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* expected; // worked by hand where short; otherwise only JUCE's text
    };
    const Case cases[] = {
        { "no bytes", {}, "" },
        { "one byte", { "M", 1 }, "TQ==" },
        { "two bytes", { "Ma", 2 }, "TWE=" },
        { "three bytes", { "Man", 3 }, "TWFu" },
        { "four bytes", { "Many", 4 }, "TWFueQ==" },
        { "high bytes and both ends of the alphabet", { high, sizeof (high) }, "/+8AAQL78A==" },
        { "a random KiB", randomBytes (1024), nullptr },
        { "a random KiB and one byte", randomBytes (1025), nullptr },
        { "a random KiB and two bytes", randomBytes (1026), nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = StandardBase64::encode (c.bytes.getData(), c.bytes.getSize());
        EXPECT_EQ (text, juce::Base64::toBase64 (c.bytes.getData(), c.bytes.getSize()));
        if (c.expected != nullptr)
        {
            EXPECT_EQ (text, juce::String (c.expected));
        }
        // The text takes four characters for each started group of three bytes: 1, 2 or 3 bytes
        // take 4, 4 bytes take 8, and 1024 bytes take 342 × 4 = 1368.
        EXPECT_EQ (static_cast<std::size_t> (text.length()), StandardBase64::encodedLength (c.bytes.getSize()));

        // Decoding is told the size to expect, and the bytes must come back equal, with an empty
        // block compared as an empty view.
        const auto decoded = StandardBase64::decodeCanonical (viewOf (text), c.bytes.getSize());
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (viewOf (*decoded), viewOf (c.bytes));
    }
}

TEST (StandardBase64, OnlyTheTextItWritesForTheSizeIsRead)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::size_t size;
    };
    // Each text is refused for its size. For example, "TWFueR==" is the text for "Many" with a low
    // bit of the last character set, and "TWE=" is two bytes' text read as three.
    const Case cases[] = {
        { "a size the text does not hold", "TWFueQ==", 5 },
        { "a text longer than the size's", "TWFueQ==TQ==", 4 },
        { "bits below the last byte set", "TWFueR==", 4 },
        { "padding where the size calls for none", "TWE=", 3 },
        { "padding inside", "TQ==TWFu", 6 },
        { "a character outside the alphabet", "TW-u", 3 },
        { "a line break", "TWF\n", 3 },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (StandardBase64::decodeCanonical (c.text, c.size).has_value()) << c.name;
}

/** The decoder as first written, a character at a time: the reference the decoder that works a
    group of four characters at a time must match exactly, in what it reads and what it
    refuses. */
std::optional<std::string> decodeACharacterAtATime (std::string_view text, std::size_t size)
{
    // Any text whose length is not the one the size calls for is refused before a single character
    // is looked at.
    if (text.size() != StandardBase64::encodedLength (size))
        return std::nullopt;
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // This counts the trailing '=' characters. Size 4 leaves 4 % 3 = 1, so two '=' end its eight
    // characters; size 5 leaves 2, so one does.
    const auto padding = size % 3 == 0 ? std::size_t { 0 } : 3 - size % 3;
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
    {
        const auto value = alphabet.find (text[i]);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t> (value);
        bitCount += 6;
        // Trace for "TQ": T is 19 and Q is 16, so the twelve bits 19 << 6 | 16 = 1232 give the
        // byte 1232 >> 4 = 77 ('M'), and the four bits kept are 1232 & 15 = 0.
        if (bitCount >= 8)
        {
            bitCount -= 8;
            bytes.push_back (static_cast<char> (bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    for (std::size_t i = text.size() - padding; i < text.size(); ++i)
        if (text[i] != '=')
            return std::nullopt;
    // Leftover bits must be zero, so "TR==" for one byte is refused: R is 17 and leaves 1 where Q
    // left 0.
    if (bytes.size() != size || bits != 0)
        return std::nullopt;
    return bytes;
}

/** What the decoder made of the text: the bytes, or nothing. */
std::optional<std::string> decoded (std::string_view text, std::size_t size)
{
    const auto bytes = StandardBase64::decodeCanonical (text, size);
    if (! bytes.has_value())
        return std::nullopt;
    return std::string (viewOf (*bytes));
}

TEST (StandardBase64, ReadsAndRefusesExactlyWhatACharacterAtATimeDecoderDoes)
{
    struct Case
    {
        const char* text;
        std::size_t size;
    };
    // The cases cover short texts at the padding boundaries, final characters one past a valid
    // one, padding in the wrong places, and characters outside the alphabet, each compared with
    // the reference.
    const Case cases[] = {
        { "", 0 },
        { "", 1 },
        { "TQ==", 1 },
        { "TQ==", 0 },
        { "TR==", 1 },
        { "TQ=A", 1 },
        { "TQA=", 1 },
        { "T===", 1 },
        { "====", 1 },
        { "TWE=", 2 },
        { "TWF=", 2 },
        { "TWE=", 1 },
        { "TW==", 2 },
        { "TWFu", 3 },
        { "TWF=", 3 },
        { "TW=u", 3 },
        { "/+8A", 3 },
        { "AAAA", 3 },
        { "////", 3 },
        { "TWFueQ==", 4 },
        { "TWFu=Q==", 4 },
        { "TWFueR==", 4 },
        { "TWFueQ==", 5 },
        { "TWFueW8=", 5 },
        { "TWFueW9=", 5 },
        { "TWFu\x80Q==", 4 },
        { "TWF\n", 3 },
        { "TW-u", 3 },
        { "TW_u", 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decoded (c.text, c.size), decodeACharacterAtATime (c.text, c.size)) << c.text << " for " << c.size;

    // Random texts and sizes: encodings of random bytes, each also with one character replaced
    // by another from the alphabet, the padding or elsewhere, and read for their own size and
    // the sizes beside it.
    juce::Random random (20261214);
    const std::string replacements = "AQgw/+9=\n-_\x80\xff";
    int read = 0;
    for (int round = 0; round < 2000; ++round)
    {
        const auto size = static_cast<std::size_t> (random.nextInt (40));
        std::string bytes (size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char> (random.nextInt (256));
        const auto text = StandardBase64::encode (bytes.data(), bytes.size()).toStdString();
        auto changed = text;
        if (! changed.empty())
            changed[static_cast<std::size_t> (random.nextInt (static_cast<int> (changed.size())))] =
                replacements[static_cast<std::size_t> (random.nextInt (static_cast<int> (replacements.size())))];
        // The unchanged text and the changed one are each read for size, size + 1 and size − 1; at
        // size 0 the last of these repeats size 0.
        for (const auto& candidate : { text, changed })
            for (const auto claimed : { size, size + 1, size > 0 ? size - 1 : size })
            {
                const auto reference = decodeACharacterAtATime (candidate, claimed);
                ASSERT_EQ (decoded (candidate, claimed), reference) << candidate << " for " << claimed;
                read += reference.has_value() ? 1 : 0;
            }
        ASSERT_EQ (decoded (text, size), std::optional<std::string> (bytes));
    }
    // The unchanged text at its own size is read every round, which gives 2000 reads on its own,
    // so a count above 2000 shows that some other candidate was read as well.
    EXPECT_GT (read, 2000) << "the random texts were read as well as refused";
}

} // namespace
} // namespace audio_quorvelin
