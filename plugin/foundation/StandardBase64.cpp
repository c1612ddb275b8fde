#include "foundation/StandardBase64.h"

#include <array>
#include <cstdint>

namespace audio_quorvelin
{
namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t notInAlphabet = -1;

constexpr std::array<std::int8_t, 256> makeValues()
{
    std::array<std::int8_t, 256> values {};
    for (auto& value : values)
        value = notInAlphabet;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char> (alphabet[i])] = static_cast<std::int8_t> (i);
    return values;
}

constexpr auto values = makeValues();

/** A character's six bits already in their place among the 24 bits of its group of four, for
    each of the four places, so that a group is decoded with four look-ups and three ORs. A
    character outside the alphabet sets a bit above the 24 (outside), which the OR carries. */
constexpr std::uint32_t outside = 1u << 24;

constexpr std::array<std::uint32_t, 256> placedValues (int place)
{
    std::array<std::uint32_t, 256> placed {};
    for (std::size_t c = 0; c < placed.size(); ++c)
        placed[c] = values[c] == notInAlphabet ? outside : static_cast<std::uint32_t> (values[c]) << (6 * (3 - place));
    return placed;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> placed { placedValues (0), placedValues (1), placedValues (2),
    placedValues (3) };

/** The 24 bits of a group of four characters, or `outside` set when one is not in the alphabet.
    A group that the padding shortens passes "A" (zero bits) in place of its missing characters. */
std::uint32_t groupBits (const unsigned char* in) noexcept
{
    return placed[0][in[0]] | placed[1][in[1]] | placed[2][in[2]] | placed[3][in[3]];
}

char characterOf (std::uint32_t bits) noexcept { return alphabet[bits & 63u]; }
} // namespace

juce::String StandardBase64::encode (const void* data, std::size_t size)
{
    const auto length = encodedLength (size);
    juce::String text;
    if (length == 0)
        return text;

    // The string's own storage is written once, as juce::MemoryBlock::toBase64Encoding does:
    // neither a character at a time through the string nor a copy of a finished buffer.
    text.preallocateBytes (length);
    auto* out = text.getCharPointer().getAddress();
    const auto* in = static_cast<const unsigned char*> (data);
    const auto whole = size - size % 3;
    for (std::size_t i = 0; i < whole; i += 3, out += 4)
    {
        const auto bits = (std::uint32_t { in[i] } << 16) | (std::uint32_t { in[i + 1] } << 8) | in[i + 2];
        out[0] = characterOf (bits >> 18);
        out[1] = characterOf (bits >> 12);
        out[2] = characterOf (bits >> 6);
        out[3] = characterOf (bits);
    }
    if (const auto tail = size - whole; tail > 0)
    {
        const auto bits = (std::uint32_t { in[whole] } << 16) | (tail == 2 ? std::uint32_t { in[whole + 1] } << 8 : 0);
        out[0] = characterOf (bits >> 18);
        out[1] = characterOf (bits >> 12);
        out[2] = tail == 2 ? characterOf (bits >> 6) : '=';
        out[3] = '=';
        out += 4;
    }
    *out = 0;
    return text;
}

std::optional<juce::MemoryBlock> StandardBase64::decodeCanonical (std::string_view text, std::size_t size)
{
    if (text.size() != encodedLength (size))
        return std::nullopt;
    const auto tail = size % 3;
    const auto whole = size - tail; // bytes that whole groups of four characters hold

    juce::MemoryBlock bytes (size, false);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    const auto* in = reinterpret_cast<const unsigned char*> (text.data());
    for (std::size_t i = 0; i < whole; i += 3, in += 4)
    {
        const auto bits = groupBits (in);
        if ((bits & outside) != 0)
            return std::nullopt;
        out[i] = static_cast<unsigned char> (bits >> 16);
        out[i + 1] = static_cast<unsigned char> (bits >> 8);
        out[i + 2] = static_cast<unsigned char> (bits);
    }
    if (tail > 0)
    {
        // The last group: two characters and "==" for one byte, three and "=" for two, and the
        // bits below the last byte zero.
        const unsigned char last[4] = { in[0], in[1], tail == 2 ? in[2] : static_cast<unsigned char> ('A'), 'A' };
        const auto bits = groupBits (last);
        const auto padded = in[3] == '=' && (tail == 2 || in[2] == '=');
        const auto spare = tail == 1 ? 0xffffu : 0xffu; // bits below the last byte
        if ((bits & outside) != 0 || ! padded || (bits & spare) != 0)
            return std::nullopt;
        out[whole] = static_cast<unsigned char> (bits >> 16);
        if (tail == 2)
            out[whole + 1] = static_cast<unsigned char> (bits >> 8);
    }
    return bytes;
}

} // namespace audio_quorvelin
