#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace audio_quorvelin
{

/** Opaque bytes that never change once made (a hosted plug-in's saved state, up to 64 MiB),
    shared by every copy: copying a value that holds them costs a reference count, whatever
    their size, so a configuration or a project state can be copied freely.

    The content hash is computed once, when the bytes are made; comparing two values compares
    sizes and hashes before it compares bytes, and two copies of one value are equal at once.

    Threads: any thread may copy, read and compare values; the bytes are never written after
    construction. The last copy frees them, so a realtime thread must not hold the last one. */
class SharedBytes
{
public:
    /** No bytes. */
    SharedBytes() = default;

    /** Takes the block's bytes over without copying them. Implicit, so that a block made by
        a plug-in or a decoder becomes shared where it is stored. */
    SharedBytes (juce::MemoryBlock&& block)
    {
        if (block.getSize() > 0)
            contents = std::make_shared<const Contents> (std::move (block));
    }

    /** Copies the block's bytes once. */
    SharedBytes (const juce::MemoryBlock& block)
        : SharedBytes (juce::MemoryBlock (block))
    {}

    SharedBytes (const void* data, std::size_t size)
        : SharedBytes (size > 0 ? juce::MemoryBlock (data, size) : juce::MemoryBlock())
    {}

    std::size_t getSize() const noexcept { return contents != nullptr ? contents->bytes.getSize() : 0; }
    bool isEmpty() const noexcept { return contents == nullptr; }
    /** Null when empty. */
    const void* getData() const noexcept { return contents != nullptr ? contents->bytes.getData() : nullptr; }
    std::string_view view() const noexcept
    {
        return contents != nullptr
            ? std::string_view (static_cast<const char*> (contents->bytes.getData()), contents->bytes.getSize())
            : std::string_view();
    }

    /** A 64-bit hash of the bytes, computed when they were made; 0 when empty. */
    std::uint64_t contentHash() const noexcept { return contents != nullptr ? contents->hash : 0; }

    /** Whether both values share the very same bytes (a copy of one another). */
    bool sharesBytesWith (const SharedBytes& other) const noexcept { return contents == other.contents; }

    /** A fresh block holding a copy of the bytes, for an interface that takes a block. */
    juce::MemoryBlock toMemoryBlock() const { return contents != nullptr ? contents->bytes : juce::MemoryBlock(); }

    /** The same bytes: shared, or equal in size, hash and then byte for byte. */
    friend bool operator== (const SharedBytes& a, const SharedBytes& b) noexcept
    {
        if (a.contents == b.contents)
            return true;
        if (a.getSize() != b.getSize() || a.contentHash() != b.contentHash())
            return false;
        return std::memcmp (a.getData(), b.getData(), a.getSize()) == 0;
    }

    friend bool operator!= (const SharedBytes& a, const SharedBytes& b) noexcept { return ! (a == b); }

    /** The hash contentHash() holds: eight bytes at a time, mixed by multiplication, then the
        tail and the length. Fast rather than strong: equal hashes are always confirmed byte
        for byte, so it only has to tell most different contents apart. */
    static std::uint64_t hashOf (const void* data, std::size_t size) noexcept
    {
        constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15ull;
        const auto* bytes = static_cast<const unsigned char*> (data);
        std::uint64_t hash = 0xcbf29ce484222325ull ^ size;
        std::size_t offset = 0;
        for (; offset + 8 <= size; offset += 8)
        {
            std::uint64_t word = 0;
            std::memcpy (&word, bytes + offset, 8);
            hash = (((hash << 5) | (hash >> 59)) ^ word) * multiplier;
        }
        for (; offset < size; ++offset)
            hash = (hash ^ bytes[offset]) * 0x100000001b3ull;
        return hash ^ (hash >> 32);
    }

private:
    struct Contents
    {
        explicit Contents (juce::MemoryBlock&& block)
            : bytes (std::move (block))
            , hash (hashOf (bytes.getData(), bytes.getSize()))
        {}

        const juce::MemoryBlock bytes;
        const std::uint64_t hash;
    };

    std::shared_ptr<const Contents> contents; // null when empty
};

} // namespace audio_quorvelin
