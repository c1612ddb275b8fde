// JUCE's memory blocks write and read their Base64 form in one pass over the bytes (JUCE's module
// is mended for it, cmake/patches): what they write and read is still what the six-bit ranges
// of JUCE's own form give, which the references below take one character at a time, as
// Debian's JUCE does, through the block's unchanged bit-range functions.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string_view>

namespace audio_quorvelin
{
namespace
{
constexpr const char* characters = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

juce::String referenceEncoding (const juce::MemoryBlock& bytes)
{
    auto text = juce::String (static_cast<unsigned int> (bytes.getSize())) + ".";
    const auto count = (bytes.getSize() * 8 + 5) / 6;
    for (std::size_t i = 0; i < count; ++i)
        text += juce::String::charToString (characters[bytes.getBitRange (i * 6, 6)]);
    return text;
}

/** What reading `text` into `block` leaves there, one six-bit range at a time. */
juce::MemoryBlock referenceDecoding (juce::MemoryBlock block, const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    block.setSize (static_cast<std::size_t> (text.substring (0, dot).getIntValue()), true);
    std::size_t bit = 0;
    for (auto c = text.getCharPointer() + (dot + 1); ! c.isEmpty(); ++c)
    {
        // Every character from '+' to 'z' takes six bits, those outside the alphabet as 0.
        if (*c < '+' || *c > 'z')
            continue;
        block.setBitRange (bit, 6, juce::jmax (0, juce::String (characters).indexOfChar (*c)));
        bit += 6;
    }
    return block;
}

/** The block's bytes; none for an empty block, whose data is null (JUCE's own comparison would
    pass that null to memcmp). */
std::string_view viewOf (const juce::MemoryBlock& bytes)
{
    return bytes.isEmpty() ? std::string_view()
                           : std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

juce::MemoryBlock randomBytes (std::size_t size, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes (size, false);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> (random.nextInt (256));
    return bytes;
}

TEST (JuceMemoryBlockBase64, WritesTheTextOfItsBitRangesForEveryLengthOfTail)
{
    for (std::size_t size = 0; size <= 7; ++size)
    {
        const auto bytes = randomBytes (size, static_cast<int> (size) + 1);
        EXPECT_EQ (bytes.toBase64Encoding(), referenceEncoding (bytes)) << size << " bytes";
    }
    const auto kibibyte = randomBytes (1024, 11);
    EXPECT_EQ (kibibyte.toBase64Encoding(), referenceEncoding (kibibyte));
    const auto ones = juce::MemoryBlock (std::string (1000, '\xff').data(), 1000);
    EXPECT_EQ (ones.toBase64Encoding(), referenceEncoding (ones));
}

TEST (JuceMemoryBlockBase64, ReadsAnyTextAsItsBitRangesWouldIntoWhatTheBlockHeld)
{
    const auto kibibyte = randomBytes (1025, 12);
    const auto held = randomBytes (4, 13);
    struct Case
    {
        const char* name;
        juce::String text;
        juce::MemoryBlock before;
    };
    const Case cases[] = {
        { "a KiB and a byte as written", kibibyte.toBase64Encoding(), {} },
        { "three bytes as written", "3.Ab+", {} },
        { "three characters short: the last byte keeps its two high bits", "4.Ab+.A", held },
        { "four characters short: the last byte keeps what it held", "4.Ab+.", held },
        { "more characters than bytes", "2.Ab+.Ab+.", held },
        { "characters outside the table and inside it but unused", "4.A b\n+,./-#!zz9", held },
        { "a size of none", "0.AAAA", held },
        { "no characters", "3.", held },
        { "characters beyond ASCII",
            juce::String::fromUTF8 ("4.A\xc3\xa9"
                                    "b+\xe2\x82\xac"
                                    "Zz"),
            held },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto block = c.before;
        EXPECT_TRUE (block.fromBase64Encoding (c.text));
        EXPECT_EQ (viewOf (block), viewOf (referenceDecoding (c.before, c.text)));
    }
    juce::MemoryBlock read;
    ASSERT_TRUE (read.fromBase64Encoding (kibibyte.toBase64Encoding()));
    EXPECT_EQ (viewOf (read), viewOf (kibibyte));
    EXPECT_FALSE (read.fromBase64Encoding ("no dot"));
}

} // namespace
} // namespace audio_quorvelin
