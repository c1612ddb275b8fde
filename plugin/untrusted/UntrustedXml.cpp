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

/** White space as JUCE's XML parser judges it when it decides whether a text is kept:
    juce::CharacterFunctions::isWhitespace of each decoded character, which follows the C
    library's locale. */
bool isJuceWhitespace (std::uint32_t character) noexcept
{
    return juce::CharacterFunctions::isWhitespace (static_cast<juce::juce_wchar> (character));
}

/** The offset of the first character of `piece` (well-formed UTF-8) that JUCE's parser does not
    take for white space, or npos. */
std::size_t findNonWhitespace (std::string_view piece) noexcept
{
    for (std::size_t i = 0; i < piece.size();)
    {
        const auto lead = static_cast<unsigned char> (piece[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        std::uint32_t character = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t k = 1; k < length; ++k)
            character = (character << 6) | (static_cast<unsigned char> (piece[i + k]) & 0x3fu);
        if (! isJuceWhitespace (character))
            return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string_view utf8Of (std::uint32_t character, char (&buffer)[4]) noexcept
{
    if (character < 0x80)
        return buffer[0] = static_cast<char> (character), std::string_view (buffer, 1);
    const std::size_t length = character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
    for (auto k = length - 1; k > 0; --k, character >>= 6)
        buffer[k] = static_cast<char> (0x80 | (character & 0x3f));
    buffer[0] = static_cast<char> ((0xf00u >> length) | character);
    return { buffer, length };
}

class XmlScanner
{
public:
    XmlScanner (std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedXmlContentObserver* observerToTell)
        : text (bytes)
        , tally (bounds)
        , observer (observerToTell)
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

        if (observer != nullptr)
            observer->elementOpened (tag, static_cast<int> (openElements.size()) + 1);

        std::vector<std::string_view> attributes;

        for (;;)
        {
            const auto hadSpace = skipSpace();

            if (atEnd())
                return truncated();

            if (startsWith ("/>"))
            {
                position += 2;
                if (! tally.namesDiffer (attributes, tagStart))
                    return false;
                if (observer != nullptr)
                    observer->elementClosed();
                return true;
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
                scanned = scanTextReference();
            else if (c != '<')
                scanned = scanTextBytes();
            else
                scanned = scanMarkup();

            if (! scanned)
                return false;
        }

        return true;
    }

    /** Text up to the next reference or markup, a piece of the run being read. */
    bool scanTextBytes()
    {
        const auto start = position;
        // Text is most of a large document: its end is found by the library's search for a byte.
        const auto rest = text.substr (position);
        const auto* less = static_cast<const char*> (std::memchr (rest.data(), '<', rest.size()));
        const auto beforeLess = less != nullptr ? static_cast<std::size_t> (less - rest.data()) : rest.size();
        const auto* ampersand = static_cast<const char*> (std::memchr (rest.data(), '&', beforeLess));
        position += ampersand != nullptr ? static_cast<std::size_t> (ampersand - rest.data()) : beforeLess;

        const auto piece = text.substr (start, position - start);
        if (! runBuilt)
            if (const auto kept = findNonWhitespace (piece);
                kept != std::string_view::npos && ! buildRun (start + kept))
                return false;
        return tellPiece (piece);
    }

    bool scanTextReference()
    {
        const auto start = position;
        if (! scanValueReference (textReferences))
            return false;
        if (! runBuilt && ! isJuceWhitespace (referenceValue) && ! buildRun (start))
            return false;
        char buffer[4];
        return tellPiece (utf8Of (referenceValue, buffer));
    }

    /** The run being read holds something other than white space: JUCE makes a text element of it. */
    bool buildRun (std::size_t offset)
    {
        runBuilt = true;
        return tally.countElement (offset);
    }

    bool tellPiece (std::string_view piece)
    {
        runTold = true;
        if (observer != nullptr)
            observer->textPiece (piece);
        return true;
    }

    /** A tag or a CDATA section ends the run of text being read; a comment does not. */
    void endRun()
    {
        if (observer != nullptr && (runTold || runBuilt))
            observer->textEnded (runBuilt);
        runTold = runBuilt = false;
    }

    /** A tag, a comment or a CDATA section inside an element: each ends a run of text as far as
        references are counted, so the text after it counts its references afresh. */
    bool scanMarkup()
    {
        bool scanned = false;

        if (startsWith ("<!--"))
        {
            scanned = skipComment();
        }
        else
        {
            endRun();

            if (startsWith ("</"))
                scanned = scanEndTag();
            else if (startsWith ("<![CDATA["))
                scanned = scanCdataSection();
            else if (position + 1 < text.size() && isNameStart (text[position + 1]))
                scanned = scanStartTag();
            else
                scanned = position + 1 == text.size() ? truncated() : malformed();
        }

        textReferences = 0;
        return scanned;
    }

    /** JUCE makes a text element of every CDATA section, an empty one too. */
    bool scanCdataSection()
    {
        if (! tally.countElement (position))
            return false;
        position += 9;
        const auto contentStart = position;
        if (! skipPast ("]]>"))
            return false;
        if (observer != nullptr)
        {
            observer->textPiece (text.substr (contentStart, position - 3 - contentStart));
            observer->textEnded (true);
        }
        return true;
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
        if (observer != nullptr)
            observer->elementClosed();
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

    /** &amp; &lt; &gt; &quot; &apos;, or &#digits; / &#xhex; of a scalar value other than 0;
        the character it stands for goes to referenceValue. */
    bool scanReference()
    {
        const auto start = position;

        static constexpr std::pair<std::string_view, char> predefined[] = { { "&amp;", '&' }, { "&lt;", '<' },
            { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
        for (const auto& [name, character] : predefined)
            if (startsWith (name))
            {
                referenceValue = static_cast<std::uint32_t> (character);
                position += name.size();
                return true;
            }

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

        referenceValue = value;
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
    UntrustedXmlContentObserver* const observer;
    std::vector<std::string_view> openElements;
    std::size_t textReferences = 0; // in the run of text being read, as far as references are counted
    std::uint32_t referenceValue = 0; // the character of the reference last read
    bool runBuilt = false; // the run of text being read holds more than white space
    bool runTold = false; // a piece of the run being read went to the observer
};
} // namespace

UntrustedInputCheck checkUntrustedXml (
    std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedXmlContentObserver* observer) noexcept
{
    return scanUntrustedInput<XmlScanner> (bytes, bounds, observer);
}

namespace
{
constexpr auto binaryXmlHeaderSize = BinaryXmlHeader::bytes;

std::uint32_t littleEndian32 (std::string_view bytes, std::size_t at) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t (static_cast<unsigned char> (bytes[at + i])) << (8 * i);
    return value;
}
} // namespace

BinaryXmlHeader readBinaryXmlHeader (std::string_view bytes) noexcept
{
    // "VC2!" read as a little-endian number, then a length that the reader takes as an int.
    constexpr std::uint32_t magicXmlNumber = 0x21324356;
    BinaryXmlHeader header;
    header.hasMagicNumber = bytes.size() >= 4 && littleEndian32 (bytes, 0) == magicXmlNumber;
    if (header.hasMagicNumber && bytes.size() >= binaryXmlHeaderSize)
        header.length = static_cast<std::int32_t> (littleEndian32 (bytes, 4));
    return header;
}

std::string_view xmlTextFromBinary (std::string_view bytes) noexcept
{
    const auto header = readBinaryXmlHeader (bytes);
    if (bytes.size() <= binaryXmlHeaderSize || ! header.hasMagicNumber || *header.length <= 0)
        return {};
    return bytes.substr (binaryXmlHeaderSize, static_cast<std::size_t> (*header.length));
}

UntrustedInputCheck checkUntrustedXmlFromBinary (
    std::string_view bytes, const UntrustedInputBounds& bounds, UntrustedXmlContentObserver* observer) noexcept
{
    const auto text = xmlTextFromBinary (bytes);
    if (text.empty())
        return {};
    if (text.substr (0, byteOrderMark.size()) == byteOrderMark)
        return { UntrustedInputFault::malformedMarkup, binaryXmlHeaderSize };
    auto check = checkUntrustedXml (text, bounds, observer);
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
