#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** Outside text is only ever turned into, or used as, a juce::String once it passed this check.
    JUCE decodes UTF-8 without checking it: a lone lead byte at the end of a text makes trim()
    and friends read past the end of the buffer, a stray continuation byte decodes as a control
    character, and a text read one way is written back another, so a name that loaded once
    would be refused or changed after the next save.

    Well-formed here means, byte for byte:
    - every code point in its shortest encoding (no overlong forms such as C0 80 for NUL);
    - no UTF-16 surrogate (U+D800 to U+DFFF) and nothing above U+10FFFF;
    - no sequence cut short, neither inside the text nor at its end;
    - no NUL byte anywhere (JUCE ends its texts at the first NUL, and would silently drop the
      rest).
    The empty text is well-formed. The check runs in one pass, in time linear in the size. */
bool isWellFormedUtf8 (std::string_view bytes) noexcept;

/** The same check of a juce::String that came from outside (for example a property of a tree
    handed over by JUCE's own readers). Only the string's stored bytes are read, up to their
    terminating NUL; nothing is decoded, so a malformed string is safe to check. */
bool isWellFormedString (const juce::String& text) noexcept;

/** A juce::String holding exactly `bytes`, or no value when they are not well-formed UTF-8. */
std::optional<juce::String> stringFromUntrustedUtf8 (std::string_view bytes);

} // namespace audio_quorvelin
