#pragma once

#include <string>

namespace audio_quorvelin::test
{

inline std::string repeatedJson (const std::string& piece, int times)
{
    std::string out;
    out.reserve (piece.size() * static_cast<std::size_t> (times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

/** `count` members "<prefix>0": 0, "<prefix>1": 0, ... joined by ','. */
inline std::string distinctJsonMembers (int count, const std::string& prefix = "k")
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i > 0 ? ",\"" : "\"") + prefix + std::to_string (i) + "\":0";
    return out;
}

/** Texts that JUCE 7.0.5's JSON parser reads as something else than strict JSON does: after a
    '-' it takes whatever character follows as a digit, so a ']', '"' or '}' there closes
    nothing and the brackets after it nest. `repeats` sizes each; the sizes below are those
    that crashed the plug-in (60,000 and 1,000,000 levels overflow the stack) or stalled it
    (96,000 names in one object took 4 s). */
struct HostileJsonShapes
{
    /** "[-]," again and again: every "[" opens an array that never closes. */
    static std::string minusBeforeClosingBracket (int repeats = 60000) { return repeatedJson ("[-],", repeats); }

    /** "[-\"1," and then nothing but '[': the quote, read as a digit, opens no string. */
    static std::string minusBeforeQuote (int brackets = 1000000)
    {
        return "[-\"1," + std::string (static_cast<std::size_t> (brackets), '[');
    }

    /** One object, its brace closed only for a reader that respects the '-': all the names
        after it belong to it. */
    static std::string minusBeforeClosingBrace (int names = 96000)
    {
        return "{\"a\":-}," + distinctJsonMembers (names) + "}";
    }

    /** A number whose digits before the point overflow JUCE's signed 64-bit count. */
    static std::string longInteger (int digits = 40)
    {
        return "[" + std::string (static_cast<std::size_t> (digits), '9') + "]";
    }

    /** An exponent whose digits overflow JUCE's int. */
    static std::string longExponent (int digits = 12)
    {
        return "[1e" + std::string (static_cast<std::size_t> (digits), '9') + "]";
    }
};

} // namespace audio_quorvelin::test
