#include "untrusted/UntrustedJson.h"

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
using Fault = UntrustedInputFault;

std::string repeatedText (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string nestedJsonArrays (int levels) { return repeatedText ("[", levels) + repeatedText ("]", levels); }

std::string nestedJsonObjects (int levels) { return repeatedText ("{\"a\":", levels) + "1" + repeatedText ("}", levels); }

std::string objectWithKeys (int count, const std::string& prefix = "k")
{
    std::string json = "{";
    for (int i = 0; i < count; ++i)
        json += (i > 0 ? ",\"" : "\"") + prefix + std::to_string (i) + "\":0";
    return json + "}";
}

/** `count` objects of one key each, every key different. */
std::string spreadKeys (int count)
{
    std::string json = "[";
    for (int i = 0; i < count; ++i)
        json += (i > 0 ? ",{\"k" : "{\"k") + std::to_string (i) + "\":0}";
    return json + "]";
}

struct JsonCase
{
    const char* what;
    std::string bytes;
    Fault fault; // none: passed
    std::size_t offset = 0;
};

TEST (UntrustedJsonTest, BoundsNestingAndNamesOutsideStringsOnly)
{
    // At most 8 levels, 4 names in an object, 6 names in all.
    const UntrustedInputBounds bounds { .maximumDepth = 8, .maximumPropertiesPerRecord = 4, .maximumDistinctNames = 6 };
    const JsonCase cases[] = {
        { "100,000 nested arrays", nestedJsonArrays (100000), Fault::tooDeep, 8 },
        { "nested arrays at the bound", nestedJsonArrays (8), Fault::none },
        { "one level more", nestedJsonArrays (9), Fault::tooDeep, 8 },
        { "100,000 nested objects", nestedJsonObjects (100000), Fault::tooDeep, 8 * 5 },
        { "objects at the bound", nestedJsonObjects (8), Fault::none },
        { "arrays and objects alternating one past the bound", "[{\"a\":[{\"a\":[{\"a\":[{\"a\":[1]}]}]}]}]",
            Fault::tooDeep, 24 },
        { "brackets in a string", "[\"" + nestedJsonArrays (100) + repeatedText ("{", 100) + "\"]", Fault::none },
        { "brackets in a single-quoted string", "['" + repeatedText ("[{", 100) + "']", Fault::none },
        { "an escaped quote does not end the string", "[\"\\\"" + repeatedText ("[", 100) + "\"]", Fault::none },
        { "an escaped backslash does", "[\"\\\\\"" + repeatedText ("[", 9) + repeatedText ("]", 9) + "]", Fault::tooDeep, 12 },
        { "the other quote inside a string", "[\"'[[[[[[[[[[\"]", Fault::none },
        { "a string left open", "[\"" + repeatedText ("[", 100), Fault::none },
        { "closings without openings", "]]]}}}" + nestedJsonArrays (8), Fault::none },
        { "names at the bound", objectWithKeys (4), Fault::none },
        { "one name more", objectWithKeys (5), Fault::tooManyProperties, 33 },
        { "a colon in an array is no name", "[" + repeatedText ("\"a\":", 10) + "1]", Fault::none },
        { "names of nested objects count apart", "{\"a\":{\"b\":1,\"c\":2},\"d\":3,\"e\":4,\"f\":5}", Fault::none },
        { "distinct names at the bound", spreadKeys (6), Fault::none },
        { "one distinct name more", spreadKeys (7), Fault::tooManyElements, 60 },
        { "the same name again and again", "[" + repeatedText ("{\"same\":1},", 100) + "1]", Fault::none },
        { "not UTF-8", "[\"caf\xe9\"]", Fault::malformedText, 5 },
        { "more bytes than allowed", std::string (2000, ' '), Fault::tooLarge, 1000 },
    };
    for (const auto& c : cases)
    {
        auto caseBounds = bounds;
        caseBounds.maximumBytes = 1000;
        if (c.fault != Fault::tooLarge)
            caseBounds.maximumBytes = c.bytes.size();
        const auto outcome = checkUntrustedJson (c.bytes, caseBounds);
        EXPECT_EQ (outcome.fault, c.fault) << c.what << ": " << toString (outcome.fault);
        EXPECT_EQ (outcome.offset, c.offset) << c.what;
    }
}

TEST (UntrustedJsonTest, JucesParserReadsWhatPassesAtTheDefaultBounds)
{
    for (const auto& json : { nestedJsonArrays (32), nestedJsonObjects (32), objectWithKeys (256), spreadKeys (1024) })
    {
        ASSERT_TRUE (checkUntrustedJson (json).passed());
        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (juce::String (json), parsed).wasOk());
    }
    EXPECT_EQ (checkUntrustedJson (nestedJsonArrays (33)).fault, Fault::tooDeep);
    EXPECT_EQ (checkUntrustedJson (objectWithKeys (257)).fault, Fault::tooManyProperties);
    EXPECT_EQ (checkUntrustedJson (spreadKeys (1025)).fault, Fault::tooManyElements);
}

} // namespace
} // namespace audio_quorvelin
