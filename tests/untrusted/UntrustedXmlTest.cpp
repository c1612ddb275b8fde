/*
 * Tests the bounded reader for XML that may be hostile. The file checks three things: each hostile
 * form is refused with its own fault, each form JUCE writes reads back to the same tree, and each
 * limit accepts its maximum but refuses one more. Helpers build documents of an exact depth,
 * attribute count or reference count, so that each limit can be tested at its edge. The last two
 * tests wrap documents in the binary form JUCE's processor state uses. There the reported offsets
 * count from the start of the whole binary, so they include its header.
 */
#include "untrusted/UntrustedXml.h"

#include "support/HostileHostedStates.h"
#include "support/JuceXmlNodes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
using Fault = UntrustedInputFault;

/** What a preset holds: a tree whose texts need every kind of escape JUCE writes. */
juce::ValueTree sampleTree()
{
    juce::ValueTree root ("routingPreset");
    root.setProperty ("schemaVersion", 1, nullptr);
    root.setProperty ("name",
        juce::String (juce::CharPointer_UTF8 ("\"Low\" <E> & 'B' \xc3\xa9 \xf0\x9f\x8e\xb8\nline\ttab\x01")), nullptr);
    juce::ValueTree routing ("routingConfiguration");
    routing.setProperty ("deviceUid", "AppleUSBAudioEngine:Zyk:1", nullptr);
    routing.appendChild (juce::ValueTree ("processorSlot"), nullptr);
    root.appendChild (routing, nullptr);
    return root;
}

// Writes the tree with no line breaks. The tests use it in two ways: comparing the texts of two
// trees compares what each would save, and it gives one compact valid document whose every prefix
// can be tried.
std::string singleLine (const juce::ValueTree& tree)
{
    return tree.toXmlString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// Opens and closes `levels` elements, so the depth equals `levels`: 2 gives "<a><a></a></a>". 32
// levels must pass and 33 must be refused as too deep.
std::string nestedElements (int levels)
{
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";
    return xml;
}

// One empty element with `count` attributes: 2 gives <a p0="1" p1="1"/>. 256 attributes must pass
// and 257 must be refused.
std::string elementWithAttributes (int count)
{
    std::string xml = "<a";
    for (int i = 0; i < count; ++i)
        xml += " p" + std::to_string (i) + "=\"1\"";
    return xml + "/>";
}

// Alternates a predefined reference and a numeric one: 3 gives "&amp;&#x1F3B8;&amp;". An even
// count decodes to count / 2 copies of the pair, which is why 4,096 references later compare with
// 2,048 repeats.
std::string references (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i % 2 == 0 ? "&amp;" : "&#x1F3B8;";
    return text;
}

// One refused form: a label for failure messages, the input bytes, the fault the reader must
// report, and the limits to apply. Empty braces give the default limits; only the last three cases
// narrow one field.
struct XmlCase
{
    const char* what;
    std::string bytes;
    Fault fault;
    UntrustedInputBounds bounds = {};
};

// Each limit case sits one above a maximum that another test accepts. The case of text split by a
// comment holds that a comment does not reset the reference count, because JUCE joins the two
// sides into one text.
const XmlCase xmlCases[] = {
    { "an attribute 0xE9", "<a n=\"\xe9\"/>", Fault::malformedText },
    { "an element name cut off after a lead byte", "<a>\xc3</a>", Fault::malformedText },
    { "a NUL in the text", std::string ("<a>\0</a>", 8), Fault::malformedText },
    { "100,000 nested elements", nestedElements (100000), Fault::tooDeep },
    { "33 nested elements", nestedElements (33), Fault::tooDeep },
    { "a reference to U+0000", "<a n=\"&#0;\"/>", Fault::malformedMarkup },
    { "a reference to a surrogate", "<a n=\"&#xD800;\"/>", Fault::malformedMarkup },
    { "a reference above U+10FFFF", "<a>&#x110000;</a>", Fault::malformedMarkup },
    { "a reference of eight digits", "<a>&#00000065;</a>", Fault::malformedMarkup },
    { "a reference without digits", "<a>&#x;</a>", Fault::malformedMarkup },
    { "a named entity of a document type", "<a>&ext;</a>", Fault::malformedMarkup },
    { "a bare ampersand", "<a>fish & chips</a>", Fault::malformedMarkup },
    { "a document type declaration", "<!DOCTYPE a [<!ENTITY e \"<b/>\">]><a>&e;</a>", Fault::malformedMarkup },
    { "a processing instruction inside", "<a><?pi x?></a>", Fault::malformedMarkup },
    { "an end tag naming another element", "<a><b></a></b>", Fault::malformedMarkup },
    { "an unclosed element", "<a><b/>", Fault::truncated },
    { "an unterminated comment", "<a><!-- x</a>", Fault::truncated },
    { "a comment whose end overlaps its opening", "<!--><a/>", Fault::truncated },
    { "an unquoted attribute", "<a n=1/>", Fault::malformedMarkup },
    { "a '<' inside an attribute", "<a n=\"<b>\"/>", Fault::malformedMarkup },
    { "attributes without space between", "<a n=\"1\"m=\"2\"/>", Fault::malformedMarkup },
    { "a repeated attribute", "<a n=\"1\" n=\"2\"/>", Fault::malformedName },
    { "a second root element", "<a/><b/>", Fault::malformedMarkup },
    { "text after the root", "<a/>x", Fault::malformedMarkup },
    { "an element named with a digit first", "<1a/>", Fault::malformedMarkup },
    { "empty input", "", Fault::truncated },
    { "257 attributes", elementWithAttributes (257), Fault::tooManyProperties },
    { "4,097 references in one attribute value", "<a n=\"" + references (4097) + "\"/>", Fault::tooManyReferences },
    { "4,097 references in one run of text", "<a>x" + references (4097) + "</a>", Fault::tooManyReferences },
    { "4,097 references in text that a comment splits (JUCE reads one text)",
        "<a>" + references (4096) + "<!-- -->" + references (4097) + "</a>", Fault::tooManyReferences },
    { "more references than the caller allows", "<a n=\"&lt;&gt;\"/>", Fault::tooManyReferences,
        { .maximumReferencesPerValue = 1 } },
    { "more bytes than the caller allows", "<a/>", Fault::tooLarge, { .maximumBytes = 3 } },
    { "more elements than the caller allows", "<a><b/><c/></a>", Fault::tooManyElements, { .maximumElements = 2 } },
};

// Each form must give no element and must give the listed fault. The offset is printed only to
// locate a failure.
TEST (UntrustedXmlTest, RefusesEachHostileFormWithItsFault)
{
    for (const auto& c : xmlCases)
    {
        // Declared inside the loop, so each case starts with a fresh outcome rather than the
        // previous case's fault.
        UntrustedInputCheck outcome;
        EXPECT_EQ (parseUntrustedXml (c.bytes, c.bounds, &outcome), nullptr) << c.what;
        EXPECT_EQ (outcome.fault, c.fault) << c.what << " at " << outcome.offset;
    }
}

// The sample tree is saved three ways: with JUCE's default header and layout, on one line, and
// without the header. Each form must pass the limits and read back.
TEST (UntrustedXmlTest, ReadsWhatJuceWritesBackToTheSameTree)
{
    const auto tree = sampleTree();
    const juce::StringArray forms { tree.toXmlString(), juce::String (singleLine (tree)),
        tree.toXmlString (juce::XmlElement::TextFormat().withoutHeader()) };

    for (const auto& form : forms)
    {
        UntrustedInputCheck outcome;
        const auto read = readUntrustedValueTreeFromXml (form.toStdString(), {}, &outcome);

        // ASSERT stops this test at the first form that is refused, since `read` cannot then be
        // dereferenced.
        ASSERT_TRUE (read.has_value()) << toString (outcome.fault) << " at " << outcome.offset << " in " << form;
        EXPECT_TRUE (read->isEquivalentTo (tree)) << form;
        // Besides tree equivalence, the two single-line texts must match, so any difference in
        // what would be saved shows up.
        EXPECT_EQ (singleLine (*read), singleLine (tree));
    }
}

// Every form here is legal and must be kept: a byte-order mark, comments and white space around
// the root, CDATA, loose spacing inside tags, numeric references and an XML declaration.
TEST (UntrustedXmlTest, AcceptsThePlainFormsAroundTheRoot)
{
    for (const auto* form : { "\xef\xbb\xbf<a/>", " <!-- saved --> <a/> \n", "<a><![CDATA[<b>]]></a>",
             "<a>x<!-- c --><b  n = 'v' />&#233;&#x1F3B8;</a >", "<?xml version=\"1.0\"?><a/>" })
    {
        UntrustedInputCheck outcome;
        EXPECT_NE (parseUntrustedXml (form, {}, &outcome), nullptr) << form << ": " << toString (outcome.fault);
    }

    // The exact maxima, 32 levels and 256 attributes, pass; the table above refuses one more of
    // each.
    EXPECT_TRUE (checkUntrustedXml (nestedElements (32)).passed());
    EXPECT_TRUE (checkUntrustedXml (elementWithAttributes (256)).passed());
}

// The element limit must count the same nodes that JUCE's parser builds. The element and each of
// its attributes count one each: <a b='1' c="2"/> counts 3. A text that is not white space counts
// one. A white-space-only text counts none, while each CDATA section counts one even when empty.
// For each document the check must pass with the count as the limit and fail with one less.
TEST (UntrustedXmlTest, TheElementBoundCountsEveryNodeJucesParserBuilds)
{
    struct Case
    {
        const char* what;
        std::string document;
        std::size_t nodes;
    };
    const Case cases[] = {
        { "an empty element", "<a/>", 1 },
        { "attributes", "<a b='1' c=\"2\"/>", 3 },
        { "a text", "<a>text</a>", 2 },
        { "white space alone, which JUCE drops", "<a> \r\n\t </a>", 1 },
        { "white space around an element", "<a>\n <b/>\n</a>", 2 },
        { "an empty CDATA section", "<a><![CDATA[]]></a>", 2 },
        { "CDATA sections of nothing, white space and text", "<a><![CDATA[]]><![CDATA[ ]]><![CDATA[x]]></a>", 4 },
        { "one text that a comment runs through", "<a>x<!-- c -->y</a>", 2 },
        { "white space and a comment", "<a> <!-- c --> </a>", 1 },
        { "references to white space", "<a>&#32;&#x9; &#10;</a>", 1 },
        { "a reference to a character", "<a> &#65; </a>", 2 },
        { "a predefined reference", "<a>&amp;</a>", 2 },
        { "vertical tab and form feed, white space to JUCE", "<a>\v\f</a>", 1 },
        { "an ideographic space, white space as the C library's locale judges it", "<a>\xe3\x80\x80</a>", 0 },
        { "texts between elements and sections", "<a>x<b/>y<![CDATA[]]>z</a>", 6 },
        { "nested texts", "<a><b>t</b> <c d='1'>u<e/></c>\n</a>", 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Parses with JUCE itself so that its own node count is measured, not just the expected
        // number.
        const auto element =
            juce::parseXML (juce::String::fromUTF8 (c.document.data(), static_cast<int> (c.document.size())));
        ASSERT_NE (element, nullptr);
        const auto nodes = test::nodesJuceBuilds (*element);
        // Whether the ideographic space is white space depends on the C library's locale, so that
        // case checks only that the limit agrees with whatever JUCE built.
        if (c.nodes != 0) // 0: what the locale makes of it
        {
            EXPECT_EQ (nodes, c.nodes);
        }

        EXPECT_TRUE (checkUntrustedXml (c.document, { .maximumElements = nodes }).passed());
        // The limit is inclusive: `nodes` passes, and one fewer must be refused as too many
        // elements.
        const auto oneFewer = checkUntrustedXml (c.document, { .maximumElements = nodes - 1 });
        EXPECT_EQ (oneFewer.fault, Fault::tooManyElements);
    }
}

// Each attribute value and each run of text between markup may hold 4,096 references, however
// many values there are: JUCE's reader, as the plug-in compiles it, reads them all.
TEST (UntrustedXmlTest, ReadsAsManyReferencesAsAllowedInEveryValue)
{
    // The limit applies to each value, not to the document. 4,096 references fill two attributes
    // of the root, an attribute of the child and three runs of text. The runs are separated by the
    // child and a CDATA section, so none of them exceeds the limit.
    const auto full = references (4096);
    const auto document = "<a n=\"" + full + "\" m=\"" + full + "\">" + full + "<b n=\"" + full + "\"/>" + full +
        "<![CDATA[&amp;]]>" + full + "</a>";

    UntrustedInputCheck outcome;
    const auto element = parseUntrustedXml (document, {}, &outcome);
    ASSERT_NE (element, nullptr) << toString (outcome.fault) << " at " << outcome.offset;

    // 4,096 alternating references decode to 2,048 copies of the ampersand followed by the numeric
    // reference's character.
    const auto decoded =
        juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("&\xf0\x9f\x8e\xb8")), 2048);
    EXPECT_EQ (element->getStringAttribute ("n"), decoded);
    EXPECT_EQ (element->getStringAttribute ("m"), decoded);
    EXPECT_EQ (element->getChildByName ("b")->getStringAttribute ("n"), decoded);
    // getAllSubText joins the three runs with the CDATA section. The CDATA "&amp;" stays literal
    // because references are not decoded inside CDATA.
    EXPECT_EQ (element->getAllSubText(), decoded + decoded + "&amp;" + decoded);
}

TEST (UntrustedXmlTest, RefusesEveryTruncationOfAValidDocument)
{
    // Every proper prefix of a valid document, from empty to one byte short, must fail, since none
    // of them is complete.
    const auto document = singleLine (sampleTree());

    for (std::size_t length = 0; length < document.size(); ++length)
        EXPECT_FALSE (checkUntrustedXml (std::string_view (document).substr (0, length)).passed()) << length;
}

/** What JUCE's VST3 host saves of a plug-in: its two states as base64 texts two levels deep. */
std::string vst3HostState()
{
    // JUCE's VST3 host stores two base64 states as text children of one element. copyXmlToBinary
    // then wraps that element in the binary form that the tests below take apart.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement ("8.VkMyIQAAAAA=");
    state.createNewChildElement ("IEditController")->addTextElement ("4.AAAAAA==");
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (state, bytes);
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

// Overwrites bytes 4 to 7, the length field that follows the 4-byte magic number, least
// significant byte first. Length 5 writes 05 00 00 00. A negative length keeps its
// two's-complement bytes: -5 writes FB FF FF FF.
std::string withLength (std::string state, std::int64_t length)
{
    for (int i = 0; i < 4; ++i)
        state[4 + static_cast<std::size_t> (i)] =
            static_cast<char> ((static_cast<std::uint64_t> (length) >> (8 * i)) & 0xff);
    return state;
}

// Offsets count from the start of the binary, so the document begins at 8. A length of 3 lets the
// reader see only "<a/", which is refused at the '/' (8 + 2). A length of 5 takes in the
// terminating NUL at 8 + 4.
TEST (UntrustedXmlFromBinaryTest, RefusesWhatJucesReaderWouldParseUnsafelyAtTheDocumentsOffset)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        Fault fault;
        std::size_t offset;
    };
    const auto hostile = test::hostileVst3States();
    const auto document = test::inVst3HostForm ("<a/>"); // 8 + 4 + 1 bytes
    const Case cases[] = {
        { hostile[0].what, hostile[0].state, Fault::tooDeep, 8 + 32 * 3 + 1 },
        { hostile[1].what, hostile[1].state, Fault::tooDeep, 8 + 32 * 3 + 1 },
        { hostile[2].what, hostile[2].state, Fault::malformedMarkup, 8 },
        { hostile[3].what, hostile[3].state, Fault::malformedText, 8 + 29 },
        { "a byte-order mark, which the reader does not skip", test::inVst3HostForm ("\xef\xbb\xbf<a/>"),
            Fault::malformedMarkup, 8 },
        { "a length that takes in the NUL", withLength (document, 5), Fault::malformedText, 8 + 4 },
        { "a length that stops inside the document", withLength (document, 3), Fault::malformedMarkup, 8 + 2 },
    };
    for (const auto& c : cases)
    {
        const auto outcome = checkUntrustedXmlFromBinary (c.bytes);
        EXPECT_EQ (outcome.fault, c.fault) << c.what;
        EXPECT_EQ (outcome.offset, c.offset) << c.what;
    }
}

TEST (UntrustedXmlFromBinaryTest, PassesWhatJuceWritesAndWhatItsReaderParsesNothingOf)
{
    // This is real output of JUCE's writer. It must pass, and JUCE's reader must get the same
    // child text back from it.
    const auto saved = vst3HostState();
    ASSERT_TRUE (checkUntrustedXmlFromBinary (saved).passed());
    const auto read = juce::AudioProcessor::getXmlFromBinary (saved.data(), static_cast<int> (saved.size()));
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getChildByName ("IComponent")->getAllSubText(), "8.VkMyIQAAAAA=");
    // The text is the binary less its 8-byte header and its 1-byte terminating NUL.
    EXPECT_EQ (xmlTextFromBinary (saved).size(), saved.size() - 9);

    const auto document = test::inVst3HostForm ("<a/>");
    const auto deep = test::nestedXmlDocument (40000);
    // In each input, JUCE's reader takes no XML, or only a harmless prefix, from the bytes. The
    // deep document is appended after a rejected header, so the check must not judge bytes the
    // reader never parses. Where no text is extracted, getXmlFromBinary must also return null.
    for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>> {
             { "eight bytes", document.substr (0, 8) }, { "another magic number", "VC3!" + document.substr (4) + deep },
             { "a length of 0", withLength (document, 0) + deep },
             { "a negative length", withLength (document, -5) + deep },
             { "a length beyond the end (the rest is read)", withLength (document, 1000).substr (0, 12) } })
    {
        EXPECT_TRUE (checkUntrustedXmlFromBinary (bytes).passed()) << what;
        if (xmlTextFromBinary (bytes).empty())
        {
            EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (bytes.data(), static_cast<int> (bytes.size())), nullptr)
                << what << ": the reader parses nothing of it";
        }
    }
}

} // namespace
} // namespace audio_quorvelin
