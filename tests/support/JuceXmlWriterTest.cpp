// JUCE's XML writer writes runs of plain text in one go (JUCE's module is mended for it,
// cmake/patches): every character is still written or escaped as Debian's JUCE does it, which
// the reference below does one character at a time.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
bool isPlain (juce::juce_wchar c)
{
    return (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c)) ||
        juce::String (" .,;:-()_+=?!$#@[]/|*%~{}'\\").containsChar (c);
}

juce::String referenceEscape (const juce::String& text, bool inAttribute)
{
    juce::MemoryOutputStream escaped;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isPlain (c) || (! inAttribute && (c == '\n' || c == '\r')))
            escaped << juce::String::charToString (c);
        else if (c == '&')
            escaped << "&amp;";
        else if (c == '"')
            escaped << "&quot;";
        else if (c == '>')
            escaped << "&gt;";
        else if (c == '<')
            escaped << "&lt;";
        else
            escaped << "&#" << static_cast<int> (c) << ";";
    }
    return escaped.toString();
}

TEST (JuceXmlWriter, WritesEveryCharacterOfTextsAndAttributesAsItsEscapeRuleSays)
{
    juce::String longText;
    for (int i = 0; i < 400; ++i)
        longText << "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/=" << (i % 100 == 99 ? "&\n" : "");
    const juce::String texts[] = {
        "",
        "plain text only, digits 0123456789 and +/= from Base64",
        "a&b<c>d\"e'f",
        "&at the start and at the end<",
        "line\nbreak\r\nand a\ttab",
        juce::String::fromUTF8 ("beyond ASCII: \xc3\xa9 and \xe2\x82\xac"),
        "\x01 a control character",
        longText,
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 60));
        juce::XmlElement element ("e");
        element.setAttribute ("a", text);
        element.addTextElement (text);
        EXPECT_EQ (element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
            "<e a=\"" + referenceEscape (text, true) + "\">" + referenceEscape (text, false) + "</e>");
    }
}

} // namespace
} // namespace audio_quorvelin
