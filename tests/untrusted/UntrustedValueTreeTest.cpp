/*
 * Tests readUntrustedValueTree and checkBinaryValueTree on JUCE's binary ValueTree format. That
 * format is a NUL-ended type name, then a compressed property count with name, compressed size and
 * value for each property, then a compressed child count and the children. A sample tree holding
 * every kind of value must read back to the same tree and the same bytes. A table of hand-built
 * byte strings must each be refused with its own fault, and further tests pin inclusive limits,
 * the invalid tree and every truncation of the sample. readUntrustedValueTree reports its fault
 * through an out-parameter; checkBinaryValueTree returns the check itself.
 */
#include "untrusted/UntrustedValueTree.h"
#include "support/OutsideInput.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace audio_quorvelin
{
namespace
{
using Fault = UntrustedInputFault;

const auto& binaryBytesOf = test::binaryBytes;

/** Every kind of value JUCE writes, texts beyond ASCII, and nested trees. */
juce::ValueTree sampleBinaryTree()
{
    juce::ValueTree root ("routingConfiguration");
    root.setProperty ("schemaVersion", 1, nullptr);
    root.setProperty ("name", juce::String (juce::CharPointer_UTF8 ("Low E \xc3\xa9 \xf0\x9f\x8e\xb8")), nullptr);
    root.setProperty ("empty", "", nullptr);
    root.setProperty ("large", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("gain", 0.5, nullptr);
    root.setProperty ("on", true, nullptr);
    root.setProperty ("off", false, nullptr);
    root.setProperty ("state", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    root.setProperty ("items", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    root.setProperty ("nothing", juce::var(), nullptr);

    juce::ValueTree connection ("channelConnection");
    connection.setProperty ("uuid", "0123456789abcdef0123456789abcdef", nullptr);
    connection.appendChild (juce::ValueTree ("sourceEndpoint"), nullptr);
    connection.appendChild (juce::ValueTree ("destinationEndpoint"), nullptr);
    root.appendChild (connection, nullptr);
    root.appendChild (juce::ValueTree ("processorSlot"), nullptr);
    return root;
}

// Each outer level is type "a", a zero property count and a child count of one ("\x01\x01": one
// byte follows, holding 1); the innermost tree has no properties and no children. nestedTrees (32)
// must pass and nestedTrees (33) must be refused as tooDeep.
std::string nestedTrees (int levels)
{
    std::string bytes;
    for (int i = 1; i < levels; ++i)
        bytes += std::string ("a\0\0\x01\x01", 5); // type "a", no property, one child
    return bytes + std::string ("a\0\0\0", 4);
}

std::string nestedArrays (int levels)
{
    // Each array holds one item, the next array; its size covers everything inside.
    std::string value (1, '\0'); // the innermost item: void
    for (int i = 0; i < levels; ++i)
    {
        const auto inner = "\x07\x01\x01" + value; // marker, item count 1, the item
        // The size is written as one length byte plus one byte of value. Each level adds five
        // bytes, so at 40 levels the innermost-out sizes run 4, 9, … up to 4 + 5 * 39 = 199 and
        // never reach the break.
        value = std::string (1, '\x01') + static_cast<char> (inner.size()) + inner;
        if (inner.size() > 255)
            break;
    }
    // The wrapper is type "a", one property named "n" holding the nested arrays, and a zero child
    // count.
    return std::string ("a\0\x01\x01n\0", 6) + value + std::string (1, '\0');
}

std::string treeWithProperties (int count, bool distinctTypes = false)
{
    juce::ValueTree tree ("a");
    for (int i = 0; i < count; ++i)
        tree.setProperty (juce::Identifier ("p" + juce::String (i)), i, nullptr);
    // With distinctTypes, the names are spread over many child trees, one type name each, rather
    // than placed in one tree. This grows the distinct-name count without raising any tree's
    // property count.
    if (! distinctTypes)
        return binaryBytesOf (tree);

    juce::ValueTree root ("root");
    for (int i = 0; i < count; ++i)
        root.appendChild (juce::ValueTree (juce::Identifier ("t" + juce::String (i))), nullptr);
    return binaryBytesOf (root);
}

/** A tree holding one double, as a property or as the item of an array. */
std::string treeWithDouble (double value, bool inArray = false)
{
    juce::ValueTree tree ("a");
    tree.setProperty ("n", inArray ? juce::var (juce::Array<juce::var> { value }) : juce::var (value), nullptr);
    return binaryBytesOf (tree);
}

constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();

// Built once from sampleBinaryTree. The round-trip, bound and truncation tests all compare against
// these exact bytes.
const std::string sample = binaryBytesOf (sampleBinaryTree());
using S = std::string;

struct FaultCase
{
    const char* what;
    std::string bytes;
    Fault fault;
    // Left empty for most cases, so the reader's default bounds apply; a case names a bound only
    // to drive it below the sample's size.
    UntrustedInputBounds bounds = {};
};

// Reading one case as an example: "text value 0xE9" is type "a", one property "n", a size of 3,
// the text marker 5, the byte 0xE9 and its NUL, and then no children. The count cases show the
// accepted compressed form: one length byte of at most 4, no padding byte, no sign bit (0x81) and
// a value within int range.
const FaultCase faultCases[] = {
    { "empty input", "", Fault::truncated },
    { "invalid-tree form with a count", S ("\0\1\0", 3), Fault::malformedName },
    { "a byte after the tree", sample + "x", Fault::trailingBytes },
    { "child count far beyond the bytes", S ("a\0\0\x04\xff\xff\xff\x7f", 8), Fault::truncated },
    { "property count of 2^31 - 1 in 61 bytes", S ("a\0\x04\xff\xff\xff\x7f", 7) + S (54, '\0'), Fault::truncated },
    { "negative count", S ("a\0\x81\x01", 4), Fault::malformedCount },
    { "five-byte count", S ("a\0\x05\x01\0\0\0\0", 8), Fault::malformedCount },
    { "count padded with a zero byte", S ("a\0\x02\x01\0\0", 6), Fault::malformedCount },
    { "count above the int range", S ("a\0\x04\xff\xff\xff\xff", 7), Fault::malformedCount },
    { "type without its NUL", "abc", Fault::truncated },
    { "type 0xE9", S ("\xe9\0\0\0", 4), Fault::malformedText },
    { "property name holding an overlong NUL", S ("a\0\x01\x01\xc0\x80\0\0\0", 9), Fault::malformedText },
    { "text value 0xE9", S ("a\0\x01\x01n\0\x01\x03\x05\xe9\0\0", 12), Fault::malformedText },
    { "text value cut off after a lead byte", S ("a\0\x01\x01n\0\x01\x04\x05\x45\xc3\0\0", 13), Fault::malformedText },
    { "text value with a NUL inside", S ("a\0\x01\x01n\0\x01\x04\x05x\0\0\0", 13), Fault::malformedText },
    { "text value without its NUL", S ("a\0\x01\x01n\0\x01\x03\x05xy\0", 12), Fault::malformedText },
    { "empty property name", S ("a\0\x01\x01\0\0\0", 7), Fault::malformedName },
    { "repeated property name", S ("a\0\x01\x02n\0\0n\0\0\0", 11), Fault::malformedName },
    { "child without a type", S ("a\0\0\x01\x01\0\0\0\0", 9), Fault::malformedName },
    { "unknown value type", S ("a\0\x01\x01n\0\x01\x01\x0a\0", 10), Fault::malformedValue },
    { "integer of one byte", S ("a\0\x01\x01n\0\x01\x02\x01\x05\0", 11), Fault::malformedValue },
    { "undefined value, which JUCE reads back as void", S ("a\0\x01\x01n\0\x01\x01\x09\0", 10), Fault::malformedValue },
    { "boolean with a payload", S ("a\0\x01\x01n\0\x01\x02\x02\x00\0", 11), Fault::malformedValue },
    { "array items short of its size", S ("a\0\x01\x01n\0\x01\x05\x07\x01\x01\0\0\0", 14), Fault::malformedValue },
    { "double NaN, whose text JUCE cannot make", treeWithDouble (notANumber), Fault::malformedValue },
    { "double NaN in an array", treeWithDouble (-notANumber, true), Fault::malformedValue },
    { "double +infinity", treeWithDouble (infinity), Fault::malformedValue },
    { "double -infinity", treeWithDouble (-infinity), Fault::malformedValue },
    { "value longer than the bytes left", S ("a\0\x01\x01n\0\x01\x10\x08\0", 10), Fault::truncated },
    { "100,000 nested trees", nestedTrees (100000), Fault::tooDeep },
    { "33 nested trees", nestedTrees (33), Fault::tooDeep },
    { "arrays nested 40 deep", nestedArrays (40), Fault::tooDeep },
    { "a tree with 257 properties", treeWithProperties (257), Fault::tooManyProperties },
    { "more bytes than the caller allows", sample, Fault::tooLarge, { .maximumBytes = 64 } },
    { "more records than the caller allows", sample, Fault::tooManyElements, { .maximumElements = 8 } },
    { "2,000 distinct names", treeWithProperties (2000, true), Fault::tooManyElements },
};

TEST (UntrustedValueTreeTest, RefusesEachHostileFormWithItsFault)
{
    for (const auto& c : faultCases)
    {
        UntrustedInputCheck outcome;
        // `outcome` is filled even though the read returns nothing, so its fault and offset
        // explain each refusal.
        EXPECT_FALSE (readUntrustedValueTree (c.bytes, c.bounds, &outcome).has_value()) << c.what;
        EXPECT_EQ (outcome.fault, c.fault) << c.what << " at " << outcome.offset;
    }
}

TEST (UntrustedValueTreeTest, ReadsWhatJuceWritesBackToTheSameBytes)
{
    UntrustedInputCheck outcome;
    const auto read = readUntrustedValueTree (sample, {}, &outcome);

    ASSERT_TRUE (read.has_value()) << toString (outcome.fault) << " at " << outcome.offset;
    EXPECT_TRUE (read->isEquivalentTo (sampleBinaryTree()));
    // Writing the read tree again must give the sample's exact bytes, so the reader keeps every
    // value type and the order of properties and children.
    EXPECT_EQ (binaryBytesOf (*read), sample);
}

TEST (UntrustedValueTreeTest, TheLimitsAreInclusive)
{
    EXPECT_TRUE (checkBinaryValueTree (nestedTrees (32)).passed());
    EXPECT_TRUE (checkBinaryValueTree (treeWithProperties (256)).passed());
    // Each bound passes when met exactly: 32 levels, 256 properties and a byte limit equal to the
    // size. allowTrailingBytes lets a byte after the tree through that would otherwise be refused.
    EXPECT_TRUE (checkBinaryValueTree (sample, { .maximumBytes = sample.size() }).passed());
    EXPECT_TRUE (checkBinaryValueTree (sample + "x", { .allowTrailingBytes = true }).passed());
    // The most negative finite double and the smallest denormal must pass inside an array, unlike
    // the NaN and infinities in the fault table.
    for (const auto finite : { std::numeric_limits<double>::lowest(), std::numeric_limits<double>::denorm_min() })
        EXPECT_TRUE (checkBinaryValueTree (treeWithDouble (finite, true)).passed()) << finite;
}

TEST (UntrustedValueTreeTest, TheInvalidTreeReadsAsInvalid)
{
    const auto written = binaryBytesOf (juce::ValueTree());
    // JUCE writes the invalid tree as an empty type, no properties and no children. With a
    // property count added, the same empty type is refused as malformedName.
    ASSERT_EQ (written, S ("\0\0\0", 3));

    const auto read = readUntrustedValueTree (written.data(), written.size());
    ASSERT_TRUE (read.has_value());
    EXPECT_FALSE (read->isValid());
}

TEST (UntrustedValueTreeTest, RefusesEveryTruncationOfAValidTree)
{
    // Every proper prefix of the sample, including the empty one, must fail the check, from the
    // first byte to the last.
    for (std::size_t length = 0; length < sample.size(); ++length)
        EXPECT_FALSE (checkBinaryValueTree (std::string_view (sample).substr (0, length)).passed()) << length;
}

} // namespace
} // namespace audio_quorvelin
