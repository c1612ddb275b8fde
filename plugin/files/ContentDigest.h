#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace audio_quorvelin
{

/** A file's bytes in brief: how many there are and a 64-bit hash of them, so that a reader can
    tell whether a file still holds the bytes it once read without keeping them, and without
    holding them all at once to tell (Builder takes them in pieces).

    Two digests are equal when the bytes are, and for different bytes only by a chance of about
    one in 2^64: enough to know that a file still holds what was decoded from it, never a proof
    against someone who crafts a file to match (who could as well write the file). The hash
    folds the standard library's hash of each block of blockSize bytes in turn, and that hash
    may differ from one build to the next: digests are compared within the process that made
    them and never stored. */
struct ContentDigest
{
    static constexpr std::size_t blockSize = 65536;

    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    bool operator== (const ContentDigest&) const = default;

    /** The digest of bytes given in pieces of any size, the same as of() of them all. */
    class Builder
    {
    public:
        void add (std::string_view piece) noexcept
        {
            size += piece.size();
            while (! piece.empty())
            {
                if (pendingSize == 0 && piece.size() >= blockSize)
                {
                    hash = folded (hash, piece.substr (0, blockSize));
                    piece.remove_prefix (blockSize);
                    continue;
                }
                const auto taken = std::min (piece.size(), blockSize - pendingSize);
                std::copy_n (piece.data(), taken, pending.data() + pendingSize);
                pendingSize += taken;
                piece.remove_prefix (taken);
                if (pendingSize == blockSize)
                {
                    hash = folded (hash, { pending.data(), blockSize });
                    pendingSize = 0;
                }
            }
        }

        ContentDigest digest() const noexcept
        {
            return { size, pendingSize > 0 ? folded (hash, { pending.data(), pendingSize }) : hash };
        }

    private:
        static std::uint64_t folded (std::uint64_t soFar, std::string_view block) noexcept
        {
            return (soFar ^ static_cast<std::uint64_t> (std::hash<std::string_view> {}(block))) * 0x100000001b3ull;
        }

        std::uint64_t size = 0;
        std::uint64_t hash = 0xcbf29ce484222325ull;
        std::array<char, blockSize> pending {};
        std::size_t pendingSize = 0;
    };

    static ContentDigest of (std::string_view bytes) noexcept
    {
        Builder builder;
        builder.add (bytes);
        return builder.digest();
    }
};

} // namespace audio_quorvelin
