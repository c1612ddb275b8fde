#include "untrusted/UntrustedJson.h"

#include "untrusted/UntrustedInputTally.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
class JsonScanner
{
public:
    JsonScanner (std::string_view bytes, const UntrustedInputBounds& bounds)
        : text (bytes)
        , tally (bounds)
    {}

    UntrustedInputCheck scan()
    {
        if (! tally.acceptsText (text))
            return tally.outcome;

        if (scanValue())
        {
            skipSpace();
            if (! atEnd())
                tally.fail (UntrustedInputFault::trailingBytes, position);
        }
        return tally.outcome;
    }

private:
    struct OpenValue
    {
        bool isObject = false;
        std::size_t names = 0;
    };

    /** One value, the arrays and objects inside it held on a stack of their own rather than in
        recursion. Each step reads a value (a scalar whole, an array or object up to its first
        value), or what follows a value inside an array or object. */
    bool scanValue()
    {
        valueExpected = true;
        do
            if (! (valueExpected ? scanNextValue() : scanAfterValue()))
                return false;
        while (valueExpected || ! open.empty());
        return true;
    }

    bool scanNextValue()
    {
        skipSpace();
        if (atEnd())
            return truncated();

        valueExpected = false;
        // JUCE's parser makes a var of every value, arrays and objects included.
        if (! tally.countElement (position))
            return false;
        switch (text[position])
        {
            case '{': return scanOpening (true);
            case '[': return scanOpening (false);
            case '"': return scanString();
            case 't': return scanWord ("true");
            case 'f': return scanWord ("false");
            case 'n': return scanWord ("null");
            default: return scanNumber();
        }
    }

    /** A ',' and what comes before the next value, or the closing bracket. */
    bool scanAfterValue()
    {
        skipSpace();
        if (atEnd())
            return truncated();

        const auto isObject = open.back().isObject;
        if (text[position] == ',')
        {
            ++position;
            valueExpected = true;
            return ! isObject || scanName();
        }
        if (text[position] != (isObject ? '}' : ']'))
            return malformed();

        ++position;
        open.pop_back();
        return true;
    }

    /** An array or object up to its first value, or an empty one whole. */
    bool scanOpening (bool isObject)
    {
        if (open.size() + 1 > static_cast<std::size_t> (tally.depthLimit()))
            return tally.fail (UntrustedInputFault::tooDeep, position);

        open.push_back ({ isObject, 0 });
        ++position;
        skipSpace();
        if (! atEnd() && text[position] == (isObject ? '}' : ']'))
        {
            ++position;
            open.pop_back();
            return true;
        }
        valueExpected = true;
        return ! isObject || scanName();
    }

    /** A member's name and its ':', where the name is counted against the bounds. */
    bool scanName()
    {
        skipSpace();
        if (atEnd())
            return truncated();
        if (text[position] != '"')
            return malformed();

        const auto nameStart = position;
        if (! scanString())
            return false;
        const auto name = text.substr (nameStart + 1, position - nameStart - 2);
        if (name.empty())
            return tally.fail (UntrustedInputFault::malformedName, nameStart);

        skipSpace();
        if (atEnd())
            return truncated();
        if (text[position] != ':')
            return malformed();
        if (++open.back().names > tally.bounds.maximumPropertiesPerRecord)
            return tally.fail (UntrustedInputFault::tooManyProperties, position);
        if (! tally.countName (name, position))
            return false;

        ++position;
        return true;
    }

    /** A string from its opening quote to after its closing one. */
    bool scanString()
    {
        for (++position; ! atEnd(); ++position)
        {
            const auto c = text[position];
            if (c == '"')
            {
                ++position;
                return true;
            }
            if (static_cast<unsigned char> (c) < 0x20) // control characters are written escaped
                return malformed();
            if (c == '\\' && ! scanEscape())
                return false;
        }
        return truncated();
    }

    /** An escape from its backslash to its last character. */
    bool scanEscape()
    {
        const auto escapeStart = position++;
        if (atEnd())
            return truncated();

        switch (text[position])
        {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': return true;
            case 'u': break;
            default: return malformed();
        }

        unsigned int codeUnit = 0;
        for (int i = 0; i < 4; ++i)
        {
            if (++position == text.size())
                return truncated();
            const auto digit = hexDigitValue (text[position]);
            if (digit < 0)
                return malformed();
            codeUnit = codeUnit * 16 + static_cast<unsigned int> (digit);
        }
        if (codeUnit == 0 || (codeUnit >= 0xd800 && codeUnit <= 0xdfff))
            return tally.fail (UntrustedInputFault::malformedText, escapeStart);
        return true;
    }

    /** number = [ "-" ] int [ "." 1*digit ] [ ( "e" / "E" ) [ "-" / "+" ] 1*digit ], where int
        is "0", or a digit from 1 to 9 and the digits after it. */
    bool scanNumber()
    {
        if (text[position] == '-')
            ++position;
        if (atEnd())
            return truncated();
        if (text[position] == '0')
            ++position;
        else if (! isDigitByte (text[position]))
            return malformed();
        else if (! scanDigits (maximumJsonIntegerDigits))
            return false;

        if (! atEnd() && text[position] == '.')
        {
            ++position;
            if (! scanDigits (std::string_view::npos))
                return false;
        }
        if (! atEnd() && (text[position] == 'e' || text[position] == 'E'))
        {
            ++position;
            if (! atEnd() && (text[position] == '-' || text[position] == '+'))
                ++position;
            if (! scanDigits (maximumJsonExponentDigits))
                return false;
        }
        return true;
    }

    /** At least one digit, and at most `maximum`. */
    bool scanDigits (std::size_t maximum)
    {
        if (atEnd())
            return truncated();
        if (! isDigitByte (text[position]))
            return malformed();

        for (std::size_t count = 1; ! atEnd() && isDigitByte (text[position]); ++position, ++count)
            if (count > maximum)
                return tally.fail (UntrustedInputFault::numberTooLong, position);
        return true;
    }

    /** "true", "false" or "null", refused at its first wrong character. */
    bool scanWord (std::string_view word)
    {
        const auto rest = text.substr (position, word.size());
        const auto matching =
            static_cast<std::size_t> (std::mismatch (rest.begin(), rest.end(), word.begin()).first - rest.begin());
        position += matching;
        if (matching == word.size())
            return true;
        return matching == rest.size() ? truncated() : malformed();
    }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpaceByte (text[position]))
            ++position;
    }

    bool atEnd() const noexcept { return position >= text.size(); }
    bool truncated() { return tally.fail (UntrustedInputFault::truncated, text.size()); }
    bool malformed() { return tally.fail (UntrustedInputFault::malformedJson, position); }

    const std::string_view text;
    UntrustedInputTally tally;
    std::vector<OpenValue> open; // the arrays and objects around `position`, outermost first
    std::size_t position = 0;
    bool valueExpected = true; // a value is to be read next, rather than what follows one
};
} // namespace

UntrustedInputCheck checkUntrustedJson (std::string_view bytes, const UntrustedInputBounds& bounds) noexcept
{
    return scanUntrustedInput<JsonScanner> (bytes, bounds);
}

} // namespace audio_quorvelin
