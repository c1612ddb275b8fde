/*
 * Maps each UntrustedInputFault to one fixed English sentence for diagnostics, and uses a
 * catch-all sentence for any value outside the enumeration.
 */
#include "untrusted/UntrustedInputCheck.h"

namespace audio_quorvelin
{

juce::String toString (UntrustedInputFault fault)
{
    // The switch names every enumerator and has no default, so a compiler's unhandled-enumerator
    // warning can point to a new fault that still lacks a sentence. A value cast from an integer
    // outside the enumeration matches no case and reaches the catch-all sentence after the switch.
    switch (fault)
    {
        case UntrustedInputFault::none: return "The input is well-formed.";
        case UntrustedInputFault::tooLarge: return "The input is larger than allowed.";
        case UntrustedInputFault::truncated: return "The input ends inside a record.";
        case UntrustedInputFault::malformedText: return "The input holds text that is not well-formed UTF-8.";
        case UntrustedInputFault::malformedCount: return "The input holds a malformed count or size.";
        case UntrustedInputFault::malformedValue: return "The input holds a malformed value.";
        // One sentence covers both an empty name and a repeated one, as the header's rule for this
        // fault groups them.
        case UntrustedInputFault::malformedName: return "The input holds an empty or repeated name.";
        case UntrustedInputFault::malformedMarkup: return "The input is not well-formed XML of the expected form.";
        case UntrustedInputFault::tooDeep: return "The input is nested deeper than allowed.";
        case UntrustedInputFault::tooManyElements: return "The input holds more records than allowed.";
        case UntrustedInputFault::tooManyProperties: return "A record of the input holds more properties than allowed.";
        case UntrustedInputFault::trailingBytes: return "The input continues after its end.";
        case UntrustedInputFault::tooManyReferences:
            return "A value of the input holds more character references than allowed.";
        case UntrustedInputFault::malformedJson: return "The input is not strict JSON.";
        case UntrustedInputFault::numberTooLong: return "A number of the input has more digits than allowed.";
    }
    return "The input has an unknown fault.";
}

} // namespace audio_quorvelin
