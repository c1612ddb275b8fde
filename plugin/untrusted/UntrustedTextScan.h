#pragma once

#include <cstddef>
#include <string_view>

// Shared by the guard's own checks; not part of its interface.
namespace audio_quorvelin
{

/** The offset of the first byte that breaks the rules of isWellFormedUtf8, or npos. */
std::size_t findMalformedUtf8 (std::string_view bytes) noexcept;

/** White space in XML and in JSON alike: space, tab, carriage return, line feed. */
inline bool isSpaceByte (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool isDigitByte (char c) noexcept { return c >= '0' && c <= '9'; }

/** The value of one hexadecimal digit, either case, or -1. */
inline int hexDigitValue (char c) noexcept
{
    if (isDigitByte (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace audio_quorvelin
