/*
 * Tests SharedBytes as a value. A moved-in block is kept at its address and shared by copies, and
 * every empty value equals every other. Equality follows the bytes alone, and the hash separates
 * single-bit changes. A block passed by reference is copied, so later edits to it do not show.
 */
#include "foundation/SharedBytes.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
TEST (SharedBytes, ABlockHandedOverIsKeptWithoutACopyAndEveryCopySharesIt)
{
    // This is one MiB, zero-filled; its data pointer is taken before the move so that the address
    // can be compared afterwards.
    juce::MemoryBlock block (1 << 20, true);
    const auto* data = block.getData();
    const SharedBytes bytes (std::move (block));
    EXPECT_EQ (bytes.getData(), data) << "handed over, not copied";
    EXPECT_EQ (bytes.getSize(), std::size_t { 1 } << 20);

    const auto copy = bytes;
    EXPECT_EQ (copy.getData(), data) << "a copy shares the bytes";
    EXPECT_TRUE (copy.sharesBytesWith (bytes));
}

TEST (SharedBytes, EmptyBytesHaveNoDataAndEqualEachOther)
{
    const SharedBytes none;
    EXPECT_TRUE (none.isEmpty());
    EXPECT_EQ (none.getData(), nullptr);
    EXPECT_TRUE (none.view().empty());
    // A default value, one made from an empty block, and one made from zero bytes at a pointer all
    // compare equal.
    EXPECT_EQ (none, SharedBytes (juce::MemoryBlock()));
    EXPECT_EQ (none, SharedBytes ("", 0));
}

TEST (SharedBytes, ValuesAreEqualExactlyWhenTheirBytesAre)
{
    const std::string base (4096, 'a');
    const auto changedAt = [&] (std::size_t position) {
        auto changed = base;
        changed[position] = 'b';
        return changed;
    };
    struct Case
    {
        const char* what;
        std::string other;
        bool equal;
    };
    const Case cases[] = {
        { "the same bytes in another block", base, true },
        { "the first byte differs", changedAt (0), false },
        { "a byte of the tail past the last whole word differs", base.substr (0, 4093) + "b", false },
        { "the last byte differs", changedAt (4095), false },
        { "one byte shorter", base.substr (0, 4095), false },
        { "one byte longer", base + "a", false },
        { "empty", "", false },
    };
    const SharedBytes bytes (base.data(), base.size());
    for (const auto& c : cases)
    {
        const SharedBytes other (c.other.data(), c.other.size());
        EXPECT_EQ (bytes == other, c.equal) << c.what;
        EXPECT_EQ (other == bytes, c.equal) << c.what;
        EXPECT_EQ (bytes != other, ! c.equal) << c.what;
        // Only equal pairs must share a hash; unequal pairs are not required to differ in it here.
        if (c.equal)
        {
            EXPECT_EQ (bytes.contentHash(), other.contentHash()) << c.what;
        }
    }
}

TEST (SharedBytes, TheHashTellsApartBytesThatDifferInOneBitAnywhere)
{
    // Equal hashes are confirmed byte for byte, so a collision costs time, not correctness;
    // single-bit changes, the commonest difference between two saved states, must not collide.
    // Eight whole words and a tail of three bytes.
    std::string bytes (67, '\0');
    const auto original = SharedBytes::hashOf (bytes.data(), bytes.size());
    // Each of the 67 × 8 = 536 single-bit values is set in a string that is otherwise zero,
    // hashed, and cleared again before the next.
    for (std::size_t position = 0; position < bytes.size(); ++position)
        for (int bit = 0; bit < 8; ++bit)
        {
            bytes[position] = static_cast<char> (1 << bit);
            EXPECT_NE (SharedBytes::hashOf (bytes.data(), bytes.size()), original) << position << ", bit " << bit;
            bytes[position] = '\0';
        }
}

TEST (SharedBytes, ABlockCopiedInIsIndependentOfTheBlockItCameFrom)
{
    juce::MemoryBlock block ("abc", 3);
    // The block is still in use rather than moved, so its bytes are copied, and changing its first
    // byte afterwards leaves "abc".
    const SharedBytes bytes (block);
    static_cast<char*> (block.getData())[0] = 'x';
    EXPECT_EQ (bytes.view(), "abc");
    EXPECT_EQ (bytes.toMemoryBlock(), juce::MemoryBlock ("abc", 3));
}

} // namespace
} // namespace audio_quorvelin
