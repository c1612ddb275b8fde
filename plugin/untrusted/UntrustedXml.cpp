#include "untrusted/UntrustedXml.h"

#include "untrusted/UntrustedInputTally.h"

#include <cstdint>
#include <cstring>

namespace audio_quorvelin
{
namespace
{
constexpr std::string_view byteOrderMark { "\xef\xbb\xbf" };

bool isAsciiLetter (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart (char c) noexcept { return isAsciiLetter (c) || c == '_' || c == ':'; }
bool isNameChar (char c) noexcept { return isNameStart (c) || isDigitByte (c) || c == '.' || c == '-'; }

class XmlScanner
{
public:
    XmlScanner (std::string_view bytes, const UntrustedInputBounds& bounds)
        : text (bytes)
        , tally (bounds)
    {}

    UntrustedInputCheck scan()
    {
        if (! tally.acceptsText (text))
            return tally.outcome;

        if (text.substr (0, byteOrderMark.size()) == byteOrderMark)
            position = byteOrderMark.size();

        if (scanDocument() && position != text.size())
            malformed();

        return tally.outcome;
    }

private:
    bool scanDocument()
    {
        if (startsWith ("<?xml") && position + 5 < text.size() &&
            (isSpaceByte (text[position + 5]) || text[position + 5] == '?'))
            if (! skipPast ("?>"))
                return false;

        if (! skipMisc())
            return false;

        if (! (startsWith ("<") && position + 1 < text.size() && isNameStart (text[position + 1])))
            return position == text.size() ? truncated() : malformed();

        return scanStartTag() && scanContent() && skipMisc();
    }

    /** White space and comments. */
    bool skipMisc()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            if (! skipComment())
                return false;
        }
    }

    bool scanStartTag()
    {
        ++position; // '<'
        const auto tagStart = position;
        std::string_view tag;

        if (openElements.size() + 1 > static_cast<std::size_t> (tally.depthLimit()))
            return tally.fail (UntrustedInputFault::tooDeep, tagStart);

        if (! (tally.countElement (tagStart) && readName (tag)))
            return false;

        std::vector<std::string_view> attributes;

        for (;;)
        {
            const auto hadSpace = skipSpace();

            if (atEnd())
                return truncated();

            if (startsWith ("/>"))
            {
                position += 2;
                break;
            }

            if (text[position] == '>')
            {
                ++position;
                openElements.push_back (tag);
                break;
            }

            std::string_view attribute;

            if (! (hadSpace && tally.countElement (position) && readName (attribute)))
                return hadSpace ? false : malformed();

            skipSpace();
            if (! expect ('='))
                return false;
            skipSpace();
            if (! scanAttributeValue())
                return false;

            attributes.push_back (attribute);

            if (attributes.size() > tally.bounds.maximumPropertiesPerRecord)
                return tally.fail (UntrustedInputFault::tooManyProperties, tagStart);
        }

        return tally.namesDiffer (attributes, tagStart);
    }

    bool scanAttributeValue()
    {
        if (atEnd())
            return truncated();

        const auto quote = text[position];
        if (quote != '"' && quote != '\'')
            return malformed();

        std::size_t references = 0;

        for (++position;;)
        {
            if (atEnd())
                return truncated();

            const auto c = text[position];

            if (c == quote)
                return ++position, true;

            if (c == '<')
                return malformed();

            if (c == '&')
            {
                if (! scanValueReference (references))
                    return false;
            }
            else
            {
                ++position;
            }
        }
    }

    /** Everything up to the end tag of the root element. */
    bool scanContent()
    {
        while (! openElements.empty())
        {
            if (atEnd())
                return truncated();

            const auto c = text[position];
            bool scanned = true;

            if (c == '&')
                scanned = scanValueReference (textReferences);
            else if (c != '<')
                ++position;
            else
                scanned = scanMarkup();

            if (! scanned)
                return false;
        }

        return true;
    }

    /** A tag, a comment or a CDATA section inside an element: each ends a run of text, so the
        text after it counts its references afresh. */
    bool scanMarkup()
    {
        bool scanned = false;

        if (startsWith ("</"))
            scanned = scanEndTag();
        else if (startsWith ("<!--"))
            scanned = skipComment();
        else if (startsWith ("<![CDATA["))
            scanned = skipPast ("]]>");
        else if (position + 1 < text.size() && isNameStart (text[position + 1]))
            scanned = scanStartTag();
        else
            scanned = position + 1 == text.size() ? truncated() : malformed();

        textReferences = 0;
        return scanned;
    }

    bool scanEndTag()
    {
        position += 2;
        const auto tagStart = position;
        std::string_view tag;

        if (! readNameOnly (tag))
            return false;

        if (tag != openElements.back())
            return tally.fail (UntrustedInputFault::malformedMarkup, tagStart);

        skipSpace();
        if (! expect ('>'))
            return false;

        openElements.pop_back();
        return true;
    }

    /** One reference in an attribute value or a run of text, whose references so far
        `references` counts against the caller's bound on references in one value. */
    bool scanValueReference (std::size_t& references)
    {
        const auto start = position;
        if (! scanReference())
            return false;
        return ++references <= tally.bounds.maximumReferencesPerValue ||
            tally.fail (UntrustedInputFault::tooManyReferences, start);
    }

    /** &amp; &lt; &gt; &quot; &apos;, or &#digits; / &#xhex; of a scalar value other than 0. */
    bool scanReference()
    {
        const auto start = position;

        for (const auto* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith (named))
                return position += std::string_view (named).size(), true;

        if (! startsWith ("&#"))
            return malformed();

        position += 2;
        const auto hex = ! atEnd() && text[position] == 'x';
        position += hex ? 1 : 0;

        std::uint32_t value = 0;
        std::size_t digits = 0;

        for (; ! atEnd() && text[position] != ';'; ++position, ++digits)
        {
            const auto digit =
                hex ? hexDigitValue (text[position]) : (isDigitByte (text[position]) ? text[position] - '0' : -1);

            if (digit < 0 || digits == (hex ? 6u : 7u))
                return tally.fail (UntrustedInputFault::malformedMarkup, start);

            value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t> (digit);
        }

        if (atEnd())
            return truncated();

        ++position; // ';'

        if (digits == 0 || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return tally.fail (UntrustedInputFault::malformedMarkup, start);

        return true;
    }

    bool readName (std::string_view& into)
    {
        const auto start = position;
        return readNameOnly (into) && tally.countName (into, start);
    }

    bool readNameOnly (std::string_view& into)
    {
        const auto start = position;

        if (atEnd())
            return truncated();

        if (! isNameStart (text[position]))
            return malformed();

        while (! atEnd() && isNameChar (text[position]))
            ++position;

        into = text.substr (start, position - start);
        return true;
    }

    bool skipSpace() noexcept
    {
        const auto start = position;
        while (! atEnd() && isSpaceByte (text[position]))
            ++position;
        return position != start;
    }

    /** As JUCE does, the end of a comment is looked for after its opening "<!--". */
    bool skipComment()
    {
        position += 4;
        return skipPast ("-->");
    }

    bool skipPast (std::string_view terminator)
    {
        const auto found = text.find (terminator, position);

        if (found == std::string_view::npos)
            return position = text.size(), truncated();

        position = found + terminator.size();
        return true;
    }

    bool expect (char c)
    {
        if (atEnd())
            return truncated();
        if (text[position] != c)
            return malformed();
        ++position;
        return true;
    }

    bool startsWith (std::string_view prefix) const noexcept { return text.substr (position, prefix.size()) == prefix; }
    bool atEnd() const noexcept { return position >= text.size(); }
    bool truncated() noexcept { return tally.fail (UntrustedInputFault::truncated, position); }
    bool malformed() noexcept { return tally.fail (UntrustedInputFault::malformedMarkup, position); }

    const std::string_view text;
    std::size_t position = 0;
    UntrustedInputTally tally;
    std::vector<std::string_view> openElements;
    std::size_t textReferences = 0; // in the run of text being read
};
} // namespace

UntrustedInputCheck checkUntrustedXml (std::string_view bytes, const UntrustedInputBounds& bounds) noexcept
{
    return scanUntrustedInput<XmlScanner> (bytes, bounds);
}

namespace
{
constexpr std::size_t binaryXmlHeaderSize = 8;

std::uint32_t littleEndian32 (std::string_view bytes, std::size_t at) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t (static_cast<unsigned char> (bytes[at + i])) << (8 * i);
    return value;
}
} // namespace

std::string_view xmlTextFromBinary (std::string_view bytes) noexcept
{
    // As juce::AudioProcessor::getXmlFromBinary reads it: "VC2!" as a little-endian number,
    // then a length that it takes as an int.
    constexpr std::uint32_t magicXmlNumber = 0x21324356;
    if (bytes.size() <= binaryXmlHeaderSize || littleEndian32 (bytes, 0) != magicXmlNumber)
        return {};
    const auto length = static_cast<std::int32_t> (littleEndian32 (bytes, 4));
    if (length <= 0)
        return {};
    return bytes.substr (binaryXmlHeaderSize, static_cast<std::size_t> (length));
}

UntrustedInputCheck checkUntrustedXmlFromBinary (std::string_view bytes, const UntrustedInputBounds& bounds) noexcept
{
    const auto text = xmlTextFromBinary (bytes);
    if (text.empty())
        return {};
    if (text.substr (0, byteOrderMark.size()) == byteOrderMark)
        return { UntrustedInputFault::malformedMarkup, binaryXmlHeaderSize };
    auto check = checkUntrustedXml (text, bounds);
    if (! check.passed())
        check.offset += binaryXmlHeaderSize;
    return check;
}

namespace
{
/** The document parsed once its bytes passed the check; `sameText`, when given, holds exactly
    those bytes as a juce::String, which JUCE's parser then reads without a copy. */
std::unique_ptr<juce::XmlElement> parseCheckedXml (std::string_view bytes, const juce::String* sameText,
    const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    auto check = checkUntrustedXml (bytes, bounds);
    std::unique_ptr<juce::XmlElement> element;

    if (check.passed())
    {
        // JUCE's parser does not expect a byte-order mark in a string; the check allowed one.
        if (bytes.substr (0, byteOrderMark.size()) == byteOrderMark)
        {
            bytes.remove_prefix (byteOrderMark.size());
            sameText = nullptr;
        }

        element = juce::parseXML (sameText != nullptr ? *sameText
                                                      : juce::String (juce::CharPointer_UTF8 (bytes.data()),
                                                          juce::CharPointer_UTF8 (bytes.data() + bytes.size())));

        if (element == nullptr)
            check = { UntrustedInputFault::malformedMarkup, 0 };
    }

    if (outcome != nullptr)
        *outcome = check;

    return element;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (
    std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    return parseCheckedXml (bytes, nullptr, bounds, outcome);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXmlText (
    const juce::String& text, const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    const auto* const raw = text.toRawUTF8();
    return parseCheckedXml (std::string_view (raw, std::strlen (raw)), &text, bounds, outcome);
}

namespace
{
bool holdsOnlyElements (const juce::XmlElement& element)
{
    if (element.isTextElement())
        return false;
    for (const auto* child : element.getChildIterator())
        if (! holdsOnlyElements (*child)) // as deep as the checked document, which is bounded
            return false;
    return true;
}
} // namespace

std::optional<juce::ValueTree> valueTreeFromElements (const juce::XmlElement& element)
{
    if (! holdsOnlyElements (element))
        return std::nullopt;
    return juce::ValueTree::fromXml (element);
}

std::optional<juce::ValueTree> readUntrustedValueTreeFromXml (
    std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedInputCheck* outcome)
{
    const auto element = parseUntrustedXml (bytes, bounds, outcome);

    if (element == nullptr)
        return std::nullopt;

    auto tree = valueTreeFromElements (*element);
    if (! tree.has_value() && outcome != nullptr)
        *outcome = { UntrustedInputFault::malformedMarkup, 0 };
    return tree;
}

} // namespace audio_quorvelin
