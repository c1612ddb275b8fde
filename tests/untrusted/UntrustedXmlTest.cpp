#include "untrusted/UntrustedXml.h"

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

std::string singleLine (const juce::ValueTree& tree)
{
    return tree.toXmlString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

std::string nestedElements (int levels)
{
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";
    return xml;
}

std::string elementWithAttributes (int count)
{
    std::string xml = "<a";
    for (int i = 0; i < count; ++i)
        xml += " p" + std::to_string (i) + "=\"1\"";
    return xml + "/>";
}

struct XmlCase
{
    const char* what;
    std::string bytes;
    Fault fault;
    UntrustedInputBounds bounds = {};
};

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
    { "more bytes than the caller allows", "<a/>", Fault::tooLarge, { .maximumBytes = 3 } },
    { "more elements than the caller allows", "<a><b/><c/></a>", Fault::tooManyElements, { .maximumElements = 2 } },
};

TEST (UntrustedXmlTest, RefusesEachHostileFormWithItsFault)
{
    for (const auto& c : xmlCases)
    {
        UntrustedInputCheck outcome;
        EXPECT_EQ (parseUntrustedXml (c.bytes, c.bounds, &outcome), nullptr) << c.what;
        EXPECT_EQ (outcome.fault, c.fault) << c.what << " at " << outcome.offset;
    }
}

TEST (UntrustedXmlTest, ReadsWhatJuceWritesBackToTheSameTree)
{
    const auto tree = sampleTree();
    const juce::StringArray forms { tree.toXmlString(), juce::String (singleLine (tree)),
        tree.toXmlString (juce::XmlElement::TextFormat().withoutHeader()) };

    for (const auto& form : forms)
    {
        UntrustedInputCheck outcome;
        const auto read = readUntrustedValueTreeFromXml (form.toStdString(), {}, &outcome);

        ASSERT_TRUE (read.has_value()) << toString (outcome.fault) << " at " << outcome.offset << " in " << form;
        EXPECT_TRUE (read->isEquivalentTo (tree)) << form;
        EXPECT_EQ (singleLine (*read), singleLine (tree));
    }
}

TEST (UntrustedXmlTest, AcceptsThePlainFormsAroundTheRoot)
{
    for (const auto* form : { "\xef\xbb\xbf<a/>", " <!-- saved --> <a/> \n", "<a><![CDATA[<b>]]></a>",
             "<a>x<!-- c --><b  n = 'v' />&#233;&#x1F3B8;</a >", "<?xml version=\"1.0\"?><a/>" })
    {
        UntrustedInputCheck outcome;
        EXPECT_NE (parseUntrustedXml (form, {}, &outcome), nullptr) << form << ": " << toString (outcome.fault);
    }

    EXPECT_TRUE (checkUntrustedXml (nestedElements (32)).passed());
    EXPECT_TRUE (checkUntrustedXml (elementWithAttributes (256)).passed());
}

TEST (UntrustedXmlTest, RefusesEveryTruncationOfAValidDocument)
{
    const auto document = singleLine (sampleTree());

    for (std::size_t length = 0; length < document.size(); ++length)
        EXPECT_FALSE (checkUntrustedXml (std::string_view (document).substr (0, length)).passed()) << length;
}

} // namespace
} // namespace audio_quorvelin
