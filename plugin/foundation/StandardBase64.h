#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks), the form in which a
    saved state carries opaque bytes such as a hosted plug-in's state (up to 64 MiB).

    Both directions are one pass over the bytes into storage of the final size: the text is
    written straight into the juce::String that holds it, byte for byte what
    juce::Base64::toBase64 writes (which grows its text a character at a time), and the
    decoder accepts only that text, so one state has one text. */
struct StandardBase64
{
    /** The length of the text that encode() writes for `size` bytes. */
    static constexpr std::size_t encodedLength (std::size_t size) noexcept { return (size + 2) / 3 * 4; }

    static juce::String encode (const void* data, std::size_t size);

    /** The `size` bytes whose text encode() would write, if `text` is exactly that text: of
        encodedLength (size) characters, every one from the alphabet, "=" only as the padding
        the size calls for, and the bits below the last byte zero. Nothing otherwise. */
    static std::optional<juce::MemoryBlock> decodeCanonical (std::string_view text, std::size_t size);
};

} // namespace audio_quorvelin
