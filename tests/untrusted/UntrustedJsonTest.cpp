/*
 * Tests checkUntrustedJson, which scans raw bytes against UntrustedInputBounds and reports the
 * first Fault together with the byte offset where it was found. Small builders produce deep
 * nesting, wide objects and many distinct names, and table-driven cases pair each text with the
 * fault and offset it must yield. The first test covers nesting, names and value counts, and
 * brackets or colons inside strings must not count. The second pins the default bounds, the third
 * pins the strict grammar, and the fourth uses hostile shapes. Wherever a text passes, JUCE's own
 * parser is also run on it, to show that the parser reads it whole and yields well-formed texts.
 */
#include "untrusted/UntrustedJson.h"

#include "support/HostileJson.h"
#include "untrusted/UntrustedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace audio_quorvelin
{
namespace
{
using Fault = UntrustedInputFault;

using test::repeatedJson;
using Shapes = test::HostileJsonShapes;

// Builds `levels` openings and then as many closings, so nestedJsonArrays (3) is "[[[]]]" and the
// (levels + 1)-th opening, if any, sits at offset `levels`.
std::string nestedJsonArrays (int levels) { return repeatedJson ("[", levels) + repeatedJson ("]", levels); }

std::string nestedJsonObjects (int levels)
{
    // Each level adds the five bytes {"a": before the single 1, so nestedJsonObjects (2) is
    // {"a":{"a":1}}; the ninth brace therefore starts at 8 * 5 = 40, which is the offset the
    // 100,000-level case expects.
    return repeatedJson ("{\"a\":", levels) + "1" + repeatedJson ("}", levels);
}

std::string objectWithKeys (int count) { return "{" + test::distinctJsonMembers (count) + "}"; }

/** `count` objects of one key each, every key different. */
std::string spreadKeys (int count)
{
    // spreadKeys (2) is [{"k0":0},{"k1":0}]. Every object holds one name, so the per-object bound
    // is never reached while the number of distinct names grows by one per object.
    std::string json = "[";
    for (int i = 0; i < count; ++i)
        json += (i > 0 ? ",{\"k" : "{\"k") + std::to_string (i) + "\":0}";
    return json + "]";
}

// One row of a table: the input bytes, the fault expected (none for a text that must pass) and the
// offset it must be reported at.
struct JsonCase
{
    const char* what;
    std::string bytes;
    Fault fault; // none: passed
    std::size_t offset = 0;
};

TEST (UntrustedJsonTest, BoundsNestingAndNamesOutsideStringsOnly)
{
    // At most 8 levels, 4 names in an object, 6 names in all, 400 values.
    const UntrustedInputBounds bounds {
        .maximumDepth = 8, .maximumElements = 400, .maximumPropertiesPerRecord = 4, .maximumDistinctNames = 6
    };
    // Worked offsets: in nestedJsonArrays (9) the ninth '[' is byte 8. In the alternating case the
    // ninth level is the '[' at byte 24. In "one value more" the outer array, 399 empty arrays and
    // the final 0 make 401 values, so the 0 at 1 + 399 * 3 is refused. In spreadKeys (7) the
    // seventh object starts at 1 + 9 * 6 = 55, so offset 60 is the ':' after "k6".
    const JsonCase cases[] = {
        { "100,000 nested arrays", nestedJsonArrays (100000), Fault::tooDeep, 8 },
        { "nested arrays at the bound", nestedJsonArrays (8), Fault::none },
        { "one level more", nestedJsonArrays (9), Fault::tooDeep, 8 },
        { "100,000 nested objects", nestedJsonObjects (100000), Fault::tooDeep, 8 * 5 },
        { "objects at the bound", nestedJsonObjects (8), Fault::none },
        { "arrays and objects alternating one past the bound", "[{\"a\":[{\"a\":[{\"a\":[{\"a\":[1]}]}]}]}]",
            Fault::tooDeep, 24 },
        { "brackets in a string", "[\"" + nestedJsonArrays (100) + repeatedJson ("{", 100) + "\"]", Fault::none },
        { "an escaped quote does not end the string", "[\"\\\"" + repeatedJson ("[", 100) + "\"]", Fault::none },
        { "an escaped backslash does", "[\"\\\\\"," + repeatedJson ("[", 9) + repeatedJson ("]", 9) + "]",
            Fault::tooDeep, 13 },
        { "the other quote inside a string", "[\"'[[[[[[[[[[\"]", Fault::none },
        { "a string left open", "[\"" + repeatedJson ("[", 100), Fault::truncated, 102 },
        { "closings without openings", "]]]}}}" + nestedJsonArrays (8), Fault::malformedJson, 0 },
        { "names at the bound", objectWithKeys (4), Fault::none },
        { "one name more", objectWithKeys (5), Fault::tooManyProperties, 33 },
        { "a colon in a string of an array is no name", "[" + repeatedJson ("\"a:\",", 10) + "1]", Fault::none },
        { "names of nested objects count apart", "{\"a\":{\"b\":1,\"c\":2},\"d\":3,\"e\":4,\"f\":5}", Fault::none },
        { "distinct names at the bound", spreadKeys (6), Fault::none },
        { "one distinct name more", spreadKeys (7), Fault::tooManyElements, 60 },
        { "the same name again and again", "[" + repeatedJson ("{\"same\":1},", 100) + "1]", Fault::none },
        { "values at the bound, arrays counted", "[" + repeatedJson ("[],", 398) + "0]", Fault::none },
        { "one value more", "[" + repeatedJson ("[],", 399) + "0]", Fault::tooManyElements, 1 + 399 * 3 },
        { "not UTF-8", "[\"caf\xe9\"]", Fault::malformedText, 5 },
        { "more bytes than allowed", std::string (2000, ' '), Fault::tooLarge, 1000 },
    };
    for (const auto& c : cases)
    {
        // maximumBytes is set to each case's own size, so the byte bound never decides a case. The
        // one exception is the tooLarge case, which keeps 1000 and is refused at exactly that
        // offset.
        auto caseBounds = bounds;
        caseBounds.maximumBytes = 1000;
        if (c.fault != Fault::tooLarge)
            caseBounds.maximumBytes = c.bytes.size();
        const auto outcome = checkUntrustedJson (c.bytes, caseBounds);
        EXPECT_EQ (outcome.fault, c.fault) << c.what << ": " << toString (outcome.fault);
        EXPECT_EQ (outcome.offset, c.offset) << c.what;
    }
}

// The passing texts and the one-step-larger failures together show that the default bounds admit
// 32 levels, 256 names in an object and 1024 distinct names, and that JUCE's parser reads whatever
// those bounds let through.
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

/** Every text JUCE's parser made of a value, names included, is well-formed UTF-8. */
bool allTextsWellFormed (const juce::var& value)
{
    // Walks the parsed value recursively: strings are checked directly, arrays item by item, and
    // objects both by property name and by value; any other kind of value holds no text and counts
    // as well-formed.
    if (value.isString())
        return isWellFormedString (value.toString());
    if (const auto* array = value.getArray())
        return std::all_of (array->begin(), array->end(), allTextsWellFormed);
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (! isWellFormedString (property.name.toString()) || ! allTextsWellFormed (property.value))
                return false;
    return true;
}

// A run of `count` sevens, for example digits (3) is "777", used to build numbers near the length
// limits.
std::string digits (int count) { return std::string (static_cast<std::size_t> (count), '7'); }

// The grammar of RFC 8259, and the numbers and escapes that JUCE's parser mishandles.
TEST (UntrustedJsonTest, AcceptsExactlyStrictJson)
{
    // Worked offsets: "[1,]" is refused at the ']' (3), and "{} {}" at the second '{' (3). The
    // number-length faults land on the first digit past the allowed run: in "[" plus 19 digits
    // that is byte 19, and with "[-" in front it is byte 20. In "[0.5e-0000000001]" the tenth
    // exponent digit is byte 15, so leading zeros count toward the limit.
    const JsonCase cases[] = {
        { "an empty object", "{}", Fault::none },
        { "white space around and inside", " \t\r\n[ \n1 ,\t2\r]\n ", Fault::none },
        { "every kind of value", R"([0,-0,12.5,-3e2,1E+2,0.5e-7,"x",true,false,null,{},[],{"a":[{"b":null}]}])",
            Fault::none },
        { "a number alone", "-12.5e3", Fault::none },
        { "a string alone", R"("a")", Fault::none },
        { "every escape", R"(["\"\\\/\b\f\n\r\t\u00e9\u001F\uFFFF"])", Fault::none },
        { "characters beyond ASCII as they are", "[\"caf\xc3\xa9 \xf0\x9f\x8e\xb8\"]", Fault::none },
        { "an escaped name", R"({"\u0061":1})", Fault::none },
        { "a name twice in one object", R"({"a":1,"a":2})", Fault::none },
        { "18 digits before the point", "[-" + digits (18) + ".5]", Fault::none },
        { "9 digits in the exponent", "[1e-" + digits (9) + "]", Fault::none },
        { "a long fraction", "[0." + digits (1000) + "]", Fault::none },

        { "nothing", "", Fault::truncated, 0 },
        { "only white space", " \n ", Fault::truncated, 3 },
        { "two values", "{} {}", Fault::trailingBytes, 3 },
        { "something after the value", "[1]x", Fault::trailingBytes, 3 },
        { "a byte-order mark", "\xef\xbb\xbf[]", Fault::malformedJson, 0 },
        { "a comment", "/* c */ []", Fault::malformedJson, 0 },
        { "a ',' before ']'", "[1,]", Fault::malformedJson, 3 },
        { "a ',' first", "[,1]", Fault::malformedJson, 1 },
        { "no ',' between values", "[1 2]", Fault::malformedJson, 3 },
        { "a ':' in an array", R"(["a":1])", Fault::malformedJson, 4 },
        { "a name without a value", R"({"a"})", Fault::malformedJson, 4 },
        { "a ':' without a value", R"({"a":})", Fault::malformedJson, 5 },
        { "a ',' before '}'", R"({"a":1,})", Fault::malformedJson, 7 },
        { "a name without quotes", "{a:1}", Fault::malformedJson, 1 },
        { "a number as a name", "{1:1}", Fault::malformedJson, 1 },
        { "an empty name", R"({"":1})", Fault::malformedName, 1 },
        { "a single-quoted string", "['a']", Fault::malformedJson, 1 },
        { "a '-' alone", "[-]", Fault::malformedJson, 2 },
        { "a space after '-'", "[- 1]", Fault::malformedJson, 2 },
        { "a '+'", "[+1]", Fault::malformedJson, 1 },
        { "a leading zero", "[01]", Fault::malformedJson, 2 },
        { "no digit before the point", "[.5]", Fault::malformedJson, 1 },
        { "no digit after the point", "[1.]", Fault::malformedJson, 3 },
        { "no digit after the point, an exponent", "[1.e5]", Fault::malformedJson, 3 },
        { "no digit in the exponent", "[1e]", Fault::malformedJson, 3 },
        { "only a sign in the exponent", "[1e+]", Fault::malformedJson, 4 },
        { "a hexadecimal number", "[0x10]", Fault::malformedJson, 2 },
        { "not a number", "[NaN]", Fault::malformedJson, 1 },
        { "a word cut short", "[tru]", Fault::malformedJson, 4 },
        { "a word in capitals", "[True]", Fault::malformedJson, 1 },
        { "an unknown escape", R"(["a\qb"])", Fault::malformedJson, 4 },
        { "JUCE's own escape \\a", R"(["\a"])", Fault::malformedJson, 3 },
        { "a non-hexadecimal digit in \\u", R"(["\u12G4"])", Fault::malformedJson, 6 },
        { "a tab as it is in a string", "[\"a\tb\"]", Fault::malformedJson, 3 },
        { "a line feed as it is in a string", "[\"a\nb\"]", Fault::malformedJson, 3 },
        { "a NUL as it is", std::string ("[\"\0\"]", 5), Fault::malformedText, 2 },
        { "\\u0000, which would end JUCE's text", R"(["ab\u0000"])", Fault::malformedText, 4 },
        { "a surrogate pair, which JUCE writes as two characters", R"(["\uD83C\uDFB8"])", Fault::malformedText, 2 },
        { "a lone low surrogate", R"(["\udfff"])", Fault::malformedText, 2 },
        { "a surrogate in a name", R"({"\ud800":1})", Fault::malformedText, 2 },
        { "19 digits before the point", "[" + digits (19) + "]", Fault::numberTooLong, 19 },
        { "19 digits before the point of a negative fraction", "[-" + digits (19) + ".5]", Fault::numberTooLong, 20 },
        { "10 digits in the exponent", "[1e" + digits (10) + "]", Fault::numberTooLong, 12 },
        { "10 digits in the exponent, zeros first", "[0.5e-0000000001]", Fault::numberTooLong, 15 },
        { "the end after '['", "[1,", Fault::truncated, 3 },
        { "the end inside a string", R"(["abc)", Fault::truncated, 5 },
        { "the end inside an escape", R"(["\u12)", Fault::truncated, 6 },
        { "the end after a name", R"({"a")", Fault::truncated, 4 },
        { "the end after a ':'", R"({"a":)", Fault::truncated, 5 },
        { "the end after a '-'", "-", Fault::truncated, 1 },
        { "the end inside a word", "nul", Fault::truncated, 3 },
    };
    for (const auto& c : cases)
    {
        // The byte bound equals the case's size and is kept at least 1, so every case, the empty
        // text included, is judged by its grammar rather than by its length.
        const UntrustedInputBounds bounds { .maximumBytes = std::max<std::size_t> (c.bytes.size(), 1) };
        const auto outcome = checkUntrustedJson (c.bytes, bounds);
        EXPECT_EQ (outcome.fault, c.fault) << c.what << ": " << toString (outcome.fault);
        EXPECT_EQ (outcome.offset, c.offset) << c.what;

        // What passes, JUCE's parser reads whole (it takes only an array or an object first),
        // into texts that are all well-formed.
        const auto first = c.bytes.find_first_not_of (" \t\r\n");
        // Only texts that passed and that begin, after white space, with '[' or '{' go to JUCE's
        // parser. The npos check covers texts that are empty or only white space.
        if (outcome.passed() && first != std::string::npos && (c.bytes[first] == '[' || c.bytes[first] == '{'))
        {
            // The length is passed explicitly, so a text is built from every byte of the case.
            const auto text = juce::String::fromUTF8 (c.bytes.data(), int (c.bytes.size()));
            juce::var parsed;
            EXPECT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << c.what;
            EXPECT_TRUE (allTextsWellFormed (parsed)) << c.what;
        }
    }
}

// Texts JUCE's parser reads differently from the grammar: after a '-' it takes any character
// as a digit, so the brackets after it nest without bound; its number readers overflow.
TEST (UntrustedJsonTest, RefusesWhatJucesParserReadsOtherwiseAtItsFirstByte)
{
    // Each shape comes in two sizes: a few repeats and the full size. Both sizes must fail with
    // the same fault at the same offset, so the reported place does not move as the input grows.
    const struct
    {
        const char* what;
        std::string small, full; // a few repeats, and the size that crashed or stalled the plug-in
        Fault fault;
        std::size_t offset;
    } cases[] = {
        { "\"[-],\" repeated", Shapes::minusBeforeClosingBracket (3), Shapes::minusBeforeClosingBracket(),
            Fault::malformedJson, 2 },
        { "\"[-\\\"1,\" and many '['", Shapes::minusBeforeQuote (10), Shapes::minusBeforeQuote(), Fault::malformedJson,
            2 },
        { "\"{\\\"a\\\":-},\" and many names", Shapes::minusBeforeClosingBrace (10), Shapes::minusBeforeClosingBrace(),
            Fault::malformedJson, 6 },
        { "40 digits", Shapes::longInteger (40), Shapes::longInteger (500000), Fault::numberTooLong, 19 },
        { "an exponent of 12 digits", Shapes::longExponent (12), Shapes::longExponent (500000), Fault::numberTooLong,
            12 },
    };
    for (const auto& c : cases)
        for (const auto* bytes : { &c.small, &c.full })
        {
            // At the device script's bounds (1 MiB, 16 levels, 64 names), where the full sizes fit.
            const UntrustedInputBounds bounds { .maximumBytes = 1 << 20,
                .maximumDepth = 16,
                .maximumPropertiesPerRecord = 64,
                .maximumDistinctNames = 64 };
            ASSERT_LE (bytes->size(), bounds.maximumBytes) << c.what;
            const auto outcome = checkUntrustedJson (*bytes, bounds);
            EXPECT_EQ (outcome.fault, c.fault) << c.what << " of " << bytes->size() << " bytes";
            EXPECT_EQ (outcome.offset, c.offset) << c.what << " of " << bytes->size() << " bytes";
        }
}

} // namespace
} // namespace audio_quorvelin
