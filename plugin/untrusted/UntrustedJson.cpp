#include "untrusted/UntrustedJson.h"

#include "untrusted/UntrustedInputTally.h"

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

        for (std::size_t position = 0; position < text.size() && tally.outcome.passed(); ++position)
            scanCharacter (position);

        return tally.outcome;
    }

private:
    /** One character outside strings; a string is read whole, `position` left on its end. */
    void scanCharacter (std::size_t& position)
    {
        switch (text[position])
        {
            case '"':
            case '\'': lastString = readString (position); break;
            case '[':
            case '{': open (text[position] == '{', position); break;
            case ']':
            case '}':
                if (! openNames.empty())
                    openNames.pop_back();
                break;
            case ':': countName (position); break;
            default: break;
        }
    }

    /** The string starting at `position`, as written, without its quotes; `position` is left on
        its closing quote, or at the end when it has none (JUCE's parser then fails). */
    std::string_view readString (std::size_t& position)
    {
        const auto quote = text[position];
        const auto start = position + 1;
        for (++position; position < text.size() && text[position] != quote; ++position)
            if (text[position] == '\\')
                ++position;
        position = std::min (position, text.size());
        return text.substr (start, position - start);
    }

    void open (bool isObject, std::size_t position)
    {
        if (openNames.size() + 1 > static_cast<std::size_t> (tally.depthLimit()))
            tally.fail (UntrustedInputFault::tooDeep, position);
        else
            openNames.push_back (isObject ? 0 : noNames);
    }

    /** A ':' in an object ends a name: the string read last. */
    void countName (std::size_t position)
    {
        if (openNames.empty() || openNames.back() == noNames)
            return;
        if (++openNames.back() > tally.bounds.maximumPropertiesPerRecord)
            tally.fail (UntrustedInputFault::tooManyProperties, position);
        else
            tally.countName (lastString, position);
    }

    static constexpr std::size_t noNames = static_cast<std::size_t> (-1); // an array

    const std::string_view text;
    UntrustedInputTally tally;
    std::vector<std::size_t> openNames; // per open array or object: the names of an object so far
    std::string_view lastString;
};
} // namespace

UntrustedInputCheck checkUntrustedJson (std::string_view bytes, const UntrustedInputBounds& bounds) noexcept
{
    return scanUntrustedInput<JsonScanner> (bytes, bounds);
}

} // namespace audio_quorvelin
