#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <string_view>

namespace audio_quorvelin
{

/** Checks bytes that claim to be JSON before juce::JSON::parse may see them. That parser
    recurses once per nested array or object until the stack runs out (100,000 '[' overflow it),
    keeps the names of an object in a list it searches whole for each new name, and pools every
    name in a sorted list it moves up for each new one: many names took time in their square.

    The check walks the bytes once, in time linear in their size, keeping one count per open
    array or object and the distinct names seen. It leaves the grammar to JUCE's parser, which
    says where it fails, and finds only, outside strings (quoted "..." or '...' as JUCE's parser
    reads them, a backslash escaping the character after it):
    - the whole input well-formed UTF-8 (see isWellFormedUtf8);
    - the caller's bounds on bytes, on depth (arrays and objects, the outermost at depth 1), on
      the names of one object (maximumPropertiesPerRecord) and on the distinct names of the
      whole input (maximumDistinctNames); a name is a string followed by ':', its bytes as
      written. */
UntrustedInputCheck checkUntrustedJson (std::string_view bytes, const UntrustedInputBounds& bounds = {}) noexcept;

} // namespace audio_quorvelin
