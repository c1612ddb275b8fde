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
    const auto padding = tail == 0 ? std::size_t { 0 } : 3 - tail;

    juce::MemoryBlock bytes (size, false);
    auto* out = static_cast<unsigned char*> (bytes.getData());
    const auto* in = reinterpret_cast<const unsigned char*> (text.data());
    const auto characters = text.size() - padding;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < characters; ++i)
    {
        const auto value = values[in[i]];
        if (value == notInAlphabet)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t> (value);
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            out[written++] = static_cast<unsigned char> (bits >> bitCount);
            bits &= (1u << bitCount) - 1;
        }
    }
    for (std::size_t i = characters; i < text.size(); ++i)
        if (in[i] != '=')
            return std::nullopt;
    if (written != size || bits != 0)
        return std::nullopt;
    return bytes;
}

} // namespace audio_quorvelin
