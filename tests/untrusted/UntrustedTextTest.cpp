/*
 * Tests the checks for untrusted UTF-8 text against one shared table of byte strings. Well-formed
 * here means UTF-8 with no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off
 * sequences and no NUL. The first test matches isWellFormedUtf8 and stringFromUntrustedUtf8
 * against the table, and the second places every case at many positions inside long ASCII runs to
 * check the offsets findMalformedUtf8 reports. The third checks a juce::String that JUCE built
 * from raw bytes without checking them.
 */
#include "untrusted/UntrustedText.h"
#include "untrusted/UntrustedTextScan.h"

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
struct TextCase
{
    const char* what;
    std::string bytes;
    bool wellFormed;
};

// Shared by the first two tests; `wellFormed` is the single verdict every check must agree with.
const TextCase textCases[] = {
    { "empty", "", true },
    { "ASCII name", "Low E", true },
    { "two-byte e acute", "caf\xc3\xa9", true },
    { "three-byte replacement character", "\xef\xbf\xbd", true },
    { "four-byte guitar", "\xf0\x9f\x8e\xb8", true },
    { "highest code point U+10FFFF", "\xf4\x8f\xbf\xbf", true },
    { "last code point before the surrogates U+D7FF", "\xed\x9f\xbf", true },
    { "first code point after the surrogates U+E000", "\xee\x80\x80", true },
    { "one-byte name 0xE9 (a Latin-1 e acute)", "\xe9", false },
    { "name cut off after a lead byte", "Low E\xc3", false },
    { "stray continuation byte inside", "Lo\x80w E", false },
    { "plug-in path with a stray byte",
        "/Library/E\x80"
        "cho.vst3",
        false },
    { "overlong NUL", "\xc0\x80", false },
    { "overlong two-byte form C1", "\xc1\xbf", false },
    { "overlong slash in three bytes", "\xe0\x80\xaf", false },
    { "overlong four-byte form", "\xf0\x80\x80\x80", false },
    { "high surrogate U+D800", "\xed\xa0\x80", false },
    { "low surrogate U+DFFF", "\xed\xbf\xbf", false },
    { "above U+10FFFF", "\xf4\x90\x80\x80", false },
    { "lead byte F5", "\xf5\x80\x80\x80", false },
    { "byte FF", "\xff", false },
    { "three-byte sequence cut short", "\xe2\x82", false },
    { "second continuation missing", "\xe2\x82(", false },
    { "four-byte sequence cut short at the end", "ok\xf0\x9f\x8e", false },
    { "NUL inside", std::string ("a\0b", 3), false },
};

TEST (UntrustedTextTest, AcceptsExactlyWellFormedUtf8WithoutNul)
{
    for (const auto& c : textCases)
    {
        EXPECT_EQ (isWellFormedUtf8 (c.bytes), c.wellFormed) << c.what;

        const auto made = stringFromUntrustedUtf8 (c.bytes);
        ASSERT_EQ (made.has_value(), c.wellFormed) << c.what;

        if (made.has_value())
        {
            // A string that is accepted must keep its bytes exactly; nothing may be replaced or
            // normalised.
            EXPECT_EQ (std::string (made->toRawUTF8()), c.bytes) << c.what << ": the text keeps its bytes";
        }
    }
}

// Long runs of ASCII are read eight bytes at a time: every case, at every place in such a run,
// is found where it stands.
TEST (UntrustedTextTest, FindsTheFirstBadByteWhereverItStandsInALongText)
{
    // Nineteen 'z' after each case keep the run long, so the bytes after the case are also covered
    // by the eight-at-a-time ASCII path.
    const std::string after (19, 'z');
    for (const auto& c : textCases)
    {
        // `alone` is the offset of the first bad byte with nothing in front. With `before` bytes
        // added it must move by exactly that much: "Lo\x80w E" gives 2 alone, and 7 after five
        // 'a'.
        const auto alone = findMalformedUtf8 (c.bytes + after);
        EXPECT_EQ (alone == std::string_view::npos, c.wellFormed) << c.what;
        // Prefixes of 1 to 17 bytes move the case through every position within an eight-byte
        // block, more than twice over.
        for (std::size_t before = 1; before <= 17; ++before)
            EXPECT_EQ (findMalformedUtf8 (std::string (before, 'a') + c.bytes + after),
                c.wellFormed ? std::string_view::npos : before + alone)
                << c.what << " after " << before << " bytes";
    }
}

TEST (UntrustedTextTest, ChecksTheStoredBytesOfAStringThatJuceMadeUnchecked)
{
    // What JUCE's own binary tree reader hands over for a one-byte name 0xE9.
    juce::MemoryOutputStream written;
    // A compressed size of 3 covers the type byte 5, the byte 0xE9 and the NUL that write copies
    // from the literal's two bytes.
    written.writeCompressedInt (3);
    written.writeByte (5); // a text value
    written.write ("\xe9", 2);
    juce::MemoryInputStream input (written.getData(), written.getDataSize(), false);
    const auto unchecked = juce::var::readFromStream (input).toString();

    // JUCE's stream reader stored the lone 0xE9 as it was, and isWellFormedString must catch it
    // from the string's stored bytes.
    EXPECT_FALSE (isWellFormedString (unchecked));
    EXPECT_TRUE (isWellFormedString (juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xf0\x9f\x8e\xb8"))));
    EXPECT_TRUE (isWellFormedString (juce::String()));
}

} // namespace
} // namespace audio_quorvelin
