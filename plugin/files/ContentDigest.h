#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace audio_quorvelin
{

/** A file's bytes in brief: how many there are and a 64-bit hash of them, so that a reader can
    tell whether a file still holds the bytes it once read without keeping them.

    Two digests are equal when the bytes are, and for different bytes only by a chance of about
    one in 2^64: enough to know that a file still holds what was decoded from it, never a proof
    against someone who crafts a file to match (who could as well write the file). The hash is
    the standard library's, which may differ from one build to the next: digests are compared
    within the process that made them and never stored. */
struct ContentDigest
{
    std::uint64_t size = 0;
    std::uint64_t hash = 0;

    bool operator== (const ContentDigest&) const = default;

    static ContentDigest of (std::string_view bytes) noexcept
    {
        return { static_cast<std::uint64_t> (bytes.size()),
            static_cast<std::uint64_t> (std::hash<std::string_view> {}(bytes)) };
    }
};

} // namespace audio_quorvelin
