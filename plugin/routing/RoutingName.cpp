#include "routing/RoutingName.h"

#include "untrusted/UntrustedText.h"

namespace audio_quorvelin
{

bool isSafeRoutingName (const juce::String& text)
{
    return text.isNotEmpty() && isTrimmedTextWithoutControlCharacters (text);
}

bool isTrimmedTextWithoutControlCharacters (const juce::String& text)
{
    // trim() reads past the end of a malformed text, so its bytes are checked first.
    if (! isWellFormedString (text) || text != text.trim())
        return false;

    // Every code point below U+0080 is encoded as one byte of that value, and no byte of a
    // multi-byte sequence is below 0x80, so checking byte by byte finds exactly the forbidden
    // code points.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char> (*p);

        if (byte < 0x20 || byte == 0x7f)
            return false;
    }

    return true;
}

} // namespace audio_quorvelin
