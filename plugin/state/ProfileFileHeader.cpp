/*
 * Reads a preset's header from the first bytes of a file without decoding the whole document. A
 * small scanner walks past a byte-order mark, one XML declaration and any comments, then matches
 * the root element's start tag and collects its attributes, resolving character references. When a
 * step fails, refuse or runOut records whether the bytes can never begin a preset (notAPreset) or
 * stop before the tag ends (incomplete), and read() hands that ending back. Once the attributes
 * are collected, headerOf requires the UUID, the name and the timestamp. readProfileFileHeader
 * turns an incomplete reading into notAPreset once the bytes given reach profileHeaderBytes.
 */
#include "state/ProfileFileHeader.h"

#include "state/ChannelIndexText.h"
#include "state/ProfileFolderFiles.h"
#include "untrusted/UntrustedText.h"

#include <map>
#include <string>

namespace audio_quorvelin
{
namespace
{
constexpr std::string_view rootName = "zykQuorvelinRoutingPreset";

// The four XML white-space characters; any other byte ends a run of space.
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only ASCII is taken in an attribute name, so a name with any other byte is refused where the
// name ends.
bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
        c == '.' || c == '-';
}

/** Appends the code point as UTF-8; false for one no text may hold. */
bool appendCodePoint (std::string& out, std::uint32_t c)
{
    // Rejects U+0000, values past the Unicode range and UTF-16 surrogates. For example, U+00E9 is
    // below 0x800, so it is written as the two bytes 0xc3 0xa9.
    if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return false;
    if (c < 0x80)
        out += static_cast<char> (c);
    else if (c < 0x800)
        out += { static_cast<char> (0xc0 | (c >> 6)), static_cast<char> (0x80 | (c & 0x3f)) };
    else if (c < 0x10000)
        out += { static_cast<char> (0xe0 | (c >> 12)), static_cast<char> (0x80 | ((c >> 6) & 0x3f)),
            static_cast<char> (0x80 | (c & 0x3f)) };
    else
        out += { static_cast<char> (0xf0 | (c >> 18)), static_cast<char> (0x80 | ((c >> 12) & 0x3f)),
            static_cast<char> (0x80 | ((c >> 6) & 0x3f)), static_cast<char> (0x80 | (c & 0x3f)) };
    return true;
}

/** A numeric reference's value ("#123" or "#x7b", without '&' and ';'), or nothing. */
std::optional<std::uint32_t> numericReference (std::string_view body)
{
    // Only a lower-case 'x' marks hexadecimal. The digit limits (6 hexadecimal, 7 decimal) keep
    // the value below 2^32, so the loop cannot overflow; appendCodePoint rejects anything past
    // 0x10ffff.
    const bool hex = body.size() > 1 && body[1] == 'x';
    const auto digits = body.substr (hex ? 2 : 1);
    if (digits.empty() || digits.size() > (hex ? 6u : 7u))
        return std::nullopt;
    std::uint32_t value = 0;
    for (const auto c : digits)
    {
        // A hexadecimal letter of either case is accepted only after "#x"; any other byte makes
        // the whole reference invalid.
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f'      ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F'      ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t> (digit);
    }
    return value;
}

/** Reads the bytes of a start tag in turn. */
class StartTagReader
{
public:
    explicit StartTagReader (std::string_view bytesToRead)
        : bytes (bytesToRead)
    {}

    ProfileHeaderRead read()
    {
        // Skips a UTF-8 byte-order mark.
        if (bytes.substr (0, 3) == "\xef\xbb\xbf")
            at = 3;
        if (! skipProlog())
            return ended();
        // Because consume tells a mismatch from running out, bytes that end at "<zykQuor" read as
        // incomplete, while "<other" reads as notAPreset.
        if (! consume ("<") || ! consume (rootName))
            return ended();
        if (atEnd())
            return incomplete();
        // Rejects a longer element name such as the root name followed by a letter. A tag that
        // closes at once has no attributes, so headerOf refuses it.
        if (! isSpace (bytes[at]) && bytes[at] != '>' && bytes[at] != '/')
            return notAPreset();

        std::map<std::string, std::string> attributes;
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return incomplete();
            // The header needs only the attributes, so the scan stops at either '>' or the '/' of
            // "/>" without checking what follows.
            if (bytes[at] == '>' || bytes[at] == '/')
                break;
            std::string name, value;
            if (! readAttribute (name, value))
                return ended();
            // emplace keeps the first value of a duplicated attribute and reports false, so a
            // repeated attribute makes the file no preset.
            if (! attributes.emplace (std::move (name), std::move (value)).second)
                return notAPreset();
        }
        return headerOf (attributes);
    }

private:
    bool atEnd() const { return at >= bytes.size(); }

    void skipSpace()
    {
        while (! atEnd() && isSpace (bytes[at]))
            ++at;
    }

    /** Consumes `expected` when the bytes go on with it; sets the ending otherwise. */
    bool consume (std::string_view expected)
    {
        // Compares only as many bytes as remain, so a match that is cut short counts as running
        // out, not as a mismatch.
        const auto available = bytes.substr (at, expected.size());
        if (available != expected.substr (0, available.size()))
            return refuse();
        if (available.size() < expected.size())
            return runOut();
        at += expected.size();
        return true;
    }

    /** Skips what may come before the root: white space, one declaration, comments. */
    bool skipProlog()
    {
        bool declarationAllowed = true;
        for (;;)
        {
            skipSpace();
            const auto rest = bytes.substr (at);
            // Fewer than four bytes that could still begin a declaration or a comment need more
            // bytes before deciding. An empty rest matches both, so bytes that end in the prolog
            // read as incomplete.
            if (rest.size() < 4 &&
                (std::string_view ("<?xml").substr (0, rest.size()) == rest ||
                    std::string_view ("<!--").substr (0, rest.size()) == rest))
                return runOut();
            // A declaration is accepted only as the first item; once a comment or a declaration
            // has been skipped, another "<?xml" is left to the root-name check, which refuses it.
            if (declarationAllowed && rest.substr (0, 5) == "<?xml")
            {
                if (! skipPast ("?>"))
                    return false;
                declarationAllowed = false;
                continue;
            }
            if (rest.substr (0, 4) == "<!--")
            {
                at += 4;
                if (! skipPast ("-->"))
                    return false;
                declarationAllowed = false;
                continue;
            }
            return true;
        }
    }

    bool skipPast (std::string_view end)
    {
        const auto found = bytes.find (end, at);
        if (found == std::string_view::npos)
            return runOut();
        at = found + end.size();
        return true;
    }

    bool readAttribute (std::string& name, std::string& value)
    {
        const auto start = at;
        while (! atEnd() && isNameCharacter (bytes[at]))
            ++at;
        if (atEnd())
            return runOut();
        // A byte that can neither begin a name nor end the tag, such as a stray quote, is refused.
        if (at == start)
            return refuse();
        name = std::string (bytes.substr (start, at - start));
        skipSpace();
        // consume has already set the ending when it fails here.
        if (! consume ("="))
            return false;
        skipSpace();
        if (atEnd())
            return runOut();
        const auto quote = bytes[at++];
        if (quote != '"' && quote != '\'')
            return refuse();
        return readValue (quote, value);
    }

    bool readValue (char quote, std::string& value)
    {
        for (;;)
        {
            if (atEnd())
                return runOut();
            const auto c = bytes[at++];
            if (c == quote)
                return isWellFormedUtf8 (value) || refuse();
            if (c == '<')
                return refuse();
            if (c != '&')
            {
                value += c;
                continue;
            }
            const auto semicolon = bytes.find (';', at);
            if (semicolon == std::string_view::npos)
                return bytes.size() - at > 12 ? refuse() : runOut();
            const auto body = bytes.substr (at, semicolon - at);
            at = semicolon + 1;
            if (body == "amp")
                value += '&';
            else if (body == "lt")
                value += '<';
            else if (body == "gt")
                value += '>';
            else if (body == "quot")
                value += '"';
            else if (body == "apos")
                value += '\'';
            else if (body.empty() || body[0] != '#')
                return refuse();
            else if (const auto code = numericReference (body); ! code.has_value() || ! appendCodePoint (value, *code))
                return refuse();
        }
    }

    ProfileHeaderRead headerOf (const std::map<std::string, std::string>& attributes) const
    {
        const auto find = [&] (const char* key) -> const std::string* {
            const auto found = attributes.find (key);
            return found != attributes.end() ? &found->second : nullptr;
        };
        const auto* uuidText = find ("profileUuid");
        const auto* name = find ("name");
        const auto* modified = find ("modifiedTimestampMs");
        if (uuidText == nullptr || name == nullptr || modified == nullptr)
            return notAPreset();
        // Only the three attributes are required; any others in the tag are ignored.
        const auto uuid = profileUuidOfName (*uuidText, {});
        const auto timestamp = parseWholeDecimal (juce::String (*modified));
        if (! uuid.has_value() || ! timestamp.has_value())
            return notAPreset();
        return { ProfileHeaderReading::read,
            ProfileFileHeader { *uuid, juce::String::fromUTF8 (name->data(), int (name->size())), *timestamp } };
    }

    bool refuse()
    {
        ending = ProfileHeaderReading::notAPreset;
        return false;
    }

    bool runOut()
    {
        ending = ProfileHeaderReading::incomplete;
        return false;
    }

    ProfileHeaderRead ended() const { return { ending, {} }; }
    static ProfileHeaderRead incomplete() { return { ProfileHeaderReading::incomplete, {} }; }
    static ProfileHeaderRead notAPreset() { return { ProfileHeaderReading::notAPreset, {} }; }

    std::string_view bytes;
    std::size_t at = 0;
    // Reads as notAPreset unless refuse or runOut has recorded otherwise, and ended() reports this
    // value.
    ProfileHeaderReading ending = ProfileHeaderReading::notAPreset;
};
} // namespace

ProfileHeaderRead readProfileFileHeader (std::string_view beginning)
{
    // Beyond the bound no more bytes are read, so a start tag that continues past it is not one
    // the repository writes.
    auto read = StartTagReader (beginning).read();
    // Nothing more to read beyond the bound: a start tag that goes on past it is not one the
    // repository writes.
    if (read.reading == ProfileHeaderReading::incomplete && beginning.size() >= profileHeaderBytes)
        read.reading = ProfileHeaderReading::notAPreset;
    return read;
}

} // namespace audio_quorvelin
