// A digest of bytes given in pieces, as a file is read, is the digest of them whole, wherever the
// pieces end; one byte more, less or other gives another.
#include "files/ContentDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
constexpr auto block = ContentDigest::blockSize;

std::string bytesOf (std::size_t size)
{
    std::string bytes (size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> ((i * 131) >> 3);
    return bytes;
}

TEST (ContentDigest, BytesGivenInAnyPiecesDigestAsTheyDoWhole)
{
    for (const auto size : { std::size_t (0), std::size_t (1), block - 1, block, block + 1, 3 * block + 5 })
        for (const auto piece : { std::size_t (1), std::size_t (7), block - 1, block, block + 3 })
        {
            SCOPED_TRACE (testing::Message() << size << " bytes in pieces of " << piece);
            const auto bytes = bytesOf (size);
            ContentDigest::Builder builder;
            for (std::size_t at = 0; at < size; at += piece)
                builder.add (std::string_view (bytes).substr (at, piece));
            const auto whole = ContentDigest::of (bytes);
            EXPECT_TRUE (builder.digest() == whole);
            EXPECT_EQ (whole.size, size);

            if (size == 0)
                continue;
            auto other = bytes;
            other.back() = static_cast<char> (other.back() + 1);
            EXPECT_FALSE (ContentDigest::of (other) == whole) << "the last byte changed";
            EXPECT_FALSE (ContentDigest::of (std::string_view (bytes).substr (1)) == whole) << "one byte less";
        }
}

} // namespace
} // namespace audio_quorvelin
