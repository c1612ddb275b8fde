#include "foundation/StandardBase64.h"

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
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
    return bytes.isEmpty() ? std::string_view() : std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

TEST (StandardBase64, WritesWhatJucesEncoderWritesAndReadsItBack)
{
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
        EXPECT_EQ (static_cast<std::size_t> (text.length()), StandardBase64::encodedLength (c.bytes.getSize()));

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

} // namespace
} // namespace audio_quorvelin
