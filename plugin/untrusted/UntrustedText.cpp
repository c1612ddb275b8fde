#include "untrusted/UntrustedText.h"

#include "untrusted/UntrustedTextScan.h"

#include <cstdint>
#include <cstring>

namespace audio_quorvelin
{

namespace
{
/** Whether the eight bytes at `p` are all ASCII and none NUL, as most bytes of a saved tree or a
    document are: a byte's top bit is set in the word when it is not ASCII, and in the word less
    one in every byte when it is NUL (no byte borrows unless one is NUL). */
bool areEightPlainAscii (const unsigned char* p) noexcept
{
    std::uint64_t word = 0;
    std::memcpy (&word, p, sizeof (word));
    constexpr std::uint64_t ones = 0x0101010101010101u, tops = 0x8080808080808080u;
    return ((word | (word - ones)) & tops) == 0;
}
} // namespace

std::size_t findMalformedUtf8 (std::string_view bytes) noexcept
{
    const auto* const begin = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = begin + bytes.size();

    for (const auto* p = begin; p < end;)
    {
        if (end - p >= 8 && areEightPlainAscii (p))
        {
            p += 8;
            continue;
        }

        const unsigned lead = *p;

        if (lead < 0x80)
        {
            if (lead == 0)
                return static_cast<std::size_t> (p - begin);
            ++p;
            continue;
        }

        // The second byte's range carries every rule beyond "a continuation byte": it excludes
        // overlong forms (after E0 and F0), surrogates (after ED) and code points above
        // U+10FFFF (after F4). C0, C1 and F5 to FF never start a sequence.
        std::ptrdiff_t length = 0;
        unsigned lowest = 0x80, highest = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead == 0xe0)
            length = 3, lowest = 0xa0;
        else if (lead == 0xed)
            length = 3, highest = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            length = 3;
        else if (lead == 0xf0)
            length = 4, lowest = 0x90;
        else if (lead == 0xf4)
            length = 4, highest = 0x8f;
        else if (lead >= 0xf1 && lead <= 0xf3)
            length = 4;
        else
            return static_cast<std::size_t> (p - begin);

        if (end - p < length || p[1] < lowest || p[1] > highest)
            return static_cast<std::size_t> (p - begin);

        for (std::ptrdiff_t i = 2; i < length; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return static_cast<std::size_t> (p - begin);

        p += length;
    }

    return std::string_view::npos;
}

bool isWellFormedUtf8 (std::string_view bytes) noexcept { return findMalformedUtf8 (bytes) == std::string_view::npos; }

bool isWellFormedString (const juce::String& text) noexcept
{
    // juce::String keeps its text as NUL-terminated UTF-8; reading the raw bytes decodes nothing.
    const char* const raw = text.toRawUTF8();
    return isWellFormedUtf8 (std::string_view (raw, std::strlen (raw)));
}

std::optional<juce::String> stringFromUntrustedUtf8 (std::string_view bytes)
{
    if (! isWellFormedUtf8 (bytes))
        return std::nullopt;

    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

} // namespace audio_quorvelin
