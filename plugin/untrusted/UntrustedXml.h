#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace audio_quorvelin
{

/** Told, while checkUntrustedXml walks a document, what juce::parseXML builds of it, in
    document order: each element as it opens and closes, and each run of text with the pieces
    it is made of. A run is all text between two tags or CDATA sections (comments inside it are
    skipped), or one CDATA section; JUCE makes a text element of it when textEnded says so, and
    drops it otherwise. Until then the pieces of a run that JUCE drops are told as well: they
    are white space, references to white space and nothing else. Calls come only while the
    document still passes the check, and must not throw. */
class UntrustedXmlContentObserver
{
public:
    virtual ~UntrustedXmlContentObserver() = default;

    /** An element's start tag, at `depth` (the root at 1). */
    virtual void elementOpened (std::string_view name, int depth) = 0;
    /** The end of the element last opened: its end tag, or the "/>" of an empty one. */
    virtual void elementClosed() = 0;
    /** Some characters of the run being read: bytes of text as they stand in the document (JUCE
        turns a "\r\n" or "\r" among them into "\n"), one reference decoded to UTF-8, or a
        CDATA section's content. */
    virtual void textPiece (std::string_view utf8) = 0;
    /** The run whose pieces came since the last call ends; `built` when JUCE makes a text element
        of it. */
    virtual void textEnded (bool built) = 0;
};

/** Checks bytes that claim to be an XML document before juce::parseXML may see them. That
    parser trusts its input: it reads past its buffer on malformed UTF-8, recurses once per
    nested element until the stack runs out, and turns a character reference such as &#0; or
    &#xD800; into a text JUCE cannot handle.

    The check walks the bytes once, in time linear in their size, keeping one name per open
    element. It accepts the plain form that juce::XmlElement writes, and nothing else, so that
    JUCE's parser and the check always agree on what is nested in what:
    - the whole input well-formed UTF-8 (see isWellFormedUtf8), after an optional byte-order
      mark;
    - an optional <?xml ...?> declaration, then one root element, with only white space and
      comments around them (no document type declaration, no processing instruction);
    - element and attribute names of ASCII letters, digits, '_', ':', '.' and '-' (not starting
      with a digit, '.' or '-'); every end tag naming the element it closes; no attribute twice
      in one element;
    - attribute values quoted, without '<'; text, CDATA sections and comments inside elements;
    - only the references &amp; &lt; &gt; &quot; &apos; and numeric ones of a Unicode scalar
      value other than U+0000 (at most 7 decimal or 6 hexadecimal digits);
    - the caller's bounds on bytes, depth, elements, attributes per element, distinct names and
      references in one attribute value or one run of text between markup (elements, comments
      and CDATA sections end a run).
    The element bound counts every node JUCE's parser builds: each element, each attribute, and
    each text element, which it makes of every CDATA section (an empty one too) and of every
    text between two tags or CDATA sections, comments included, that holds a character other
    than white space as JUCE judges it (juce::CharacterFunctions::isWhitespace; it drops the
    rest).

    An observer, when given, is told what JUCE's parser builds of the document as the check
    walks it (see UntrustedXmlContentObserver); the outcome is the check's alone. */
UntrustedInputCheck checkUntrustedXml (std::string_view bytes, const UntrustedInputBounds& bounds = {},
    UntrustedXmlContentObserver* observer = nullptr) noexcept;

/** Checks bytes that juce::AudioProcessor::getXmlFromBinary would read, before it may: that
    reader hands the text it finds to juce::parseXML unchecked (and JUCE's VST3 host reads a
    hosted plug-in's saved state with it). Its form, as juce::AudioProcessor::copyXmlToBinary
    writes it: the magic number "VC2!", the text's length in bytes as a little-endian 32-bit
    count, the text, one NUL.

    Bytes that reader parses nothing of pass unchanged: 8 bytes or fewer, another magic number,
    or a length that is not positive as a signed 32-bit count (it returns nothing for them
    without reading on). Otherwise the text it would parse, the length's worth of bytes after
    the header or as many as there are, must pass checkUntrustedXml under `bounds` and must not
    begin with a byte-order mark, which that reader does not skip. Offsets in the outcome count
    from the first byte of `bytes`. */
UntrustedInputCheck checkUntrustedXmlFromBinary (std::string_view bytes, const UntrustedInputBounds& bounds = {},
    UntrustedXmlContentObserver* observer = nullptr) noexcept;

/** The header of the form juce::AudioProcessor::copyXmlToBinary writes, as
    juce::AudioProcessor::getXmlFromBinary reads it. */
struct BinaryXmlHeader
{
    static constexpr std::size_t bytes = 8; // "VC2!" and the length field

    bool hasMagicNumber = false; // the bytes begin with "VC2!"
    std::optional<std::int32_t> length; // the length field after it, read as a signed count, when whole
};

BinaryXmlHeader readBinaryXmlHeader (std::string_view bytes) noexcept;

/** The text juce::AudioProcessor::getXmlFromBinary would hand to juce::parseXML, as the check
    above finds it: empty when it would parse nothing. */
std::string_view xmlTextFromBinary (std::string_view bytes) noexcept;

/** The document element parsed by juce::parseXML once the bytes passed checkUntrustedXml;
    null when they did not, or when JUCE's parser still found fault (the outcome goes to
    `outcome` when given; JUCE's own refusal is reported as malformed markup). */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (
    std::string_view bytes, const UntrustedInputBounds& bounds = {}, UntrustedInputCheck* outcome = nullptr);

/** The same for a text already held as a juce::String (a file read as text): the String's
    bytes are checked, and JUCE's parser then reads the same String, without a copy of a text
    that may be large. */
std::unique_ptr<juce::XmlElement> parseUntrustedXmlText (
    const juce::String& text, const UntrustedInputBounds& bounds = {}, UntrustedInputCheck* outcome = nullptr);

/** The tree juce::ValueTree::fromXml makes of a parsed document; no value when the document
    holds text content anywhere, which a tree cannot hold (JUCE asserts on it and drops the
    element). */
std::optional<juce::ValueTree> valueTreeFromElements (const juce::XmlElement& element);

/** The tree juce::ValueTree::fromXml makes of the checked document; no value when the bytes
    were refused or hold text content. */
std::optional<juce::ValueTree> readUntrustedValueTreeFromXml (
    std::string_view bytes, const UntrustedInputBounds& bounds = {}, UntrustedInputCheck* outcome = nullptr);

} // namespace audio_quorvelin
