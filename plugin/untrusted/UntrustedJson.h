#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <cstddef>
#include <string_view>

namespace audio_quorvelin
{

/** JUCE's JSON parser gathers the digits before a number's point in a signed 64-bit count,
    which a 19th digit can overflow, and a number's exponent in an int, which a 10th can. */
inline constexpr std::size_t maximumJsonIntegerDigits = 18;
inline constexpr std::size_t maximumJsonExponentDigits = 9;

/** Checks bytes that claim to be JSON before juce::JSON::parse may see them. That parser takes
    more than JSON, and trusts what it takes: after a '-' it reads whatever character comes
    next as a digit (so "[-]" opens an array that the ']' never closes), it recurses once per
    nested array or object until the stack runs out (100,000 '[' overflow it), it keeps the
    names of an object in a list it searches whole for each new name, and it pools every name
    in a sorted list it moves up for each new one: many names took time in their square.

    The check walks the bytes once, in time linear in their size, without recursion, keeping
    one count per open array or object and the distinct names seen. It accepts exactly strict
    JSON (RFC 8259), one value with white space around it, so that JUCE's parser and the check
    always agree on what is nested in what, and within that:
    - the whole input well-formed UTF-8 (see isWellFormedUtf8), without a byte-order mark;
    - no escape JUCE's parser turns into a text it cannot hold: \u0000 (JUCE would end the
      text there) and the UTF-16 surrogates \uD800 to \uDFFF (JUCE writes each half as a
      character of its own, which is not well-formed UTF-8); the faults are malformedText;
    - no empty name (JUCE cannot make an identifier of it): malformedName;
    - numbers of at most maximumJsonIntegerDigits digits before the point and
      maximumJsonExponentDigits in the exponent: numberTooLong;
    - the caller's bounds on bytes, on depth (arrays and objects, the outermost at depth 1), on
      the values of the whole input (maximumElements: JUCE makes a var of each, arrays and
      objects included, so a megabyte of "[[]]" would cost it tens of megabytes), on the names
      of one object (maximumPropertiesPerRecord) and on the distinct names of the whole input
      (maximumDistinctNames); a name's bytes count as written, escapes and all.
    Anything else outside the grammar is malformedJson, truncated where the input ends early,
    and trailingBytes where something follows the value; the offset is that of the first byte
    that broke the rule. */
UntrustedInputCheck checkUntrustedJson (std::string_view bytes, const UntrustedInputBounds& bounds = {}) noexcept;

} // namespace audio_quorvelin
