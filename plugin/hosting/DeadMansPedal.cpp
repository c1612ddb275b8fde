#include "hosting/DeadMansPedal.h"

#include "untrusted/UntrustedText.h"

#include <set>
#include <string>

namespace audio_quorvelin
{
namespace
{
/** A pedal holds the candidates under scan and those that crashed one: even thousands of long
    paths in UTF-16 stay far below this. A link to a regular file is followed. */
constexpr FileReadRules pedalReadRules { 8u << 20, SymbolicLinks::follow };

juce::StringArray cleaned (const juce::StringArray& lines)
{
    // A set of the lines kept so far: comparing each with all kept ones made a long pedal
    // quadratic.
    juce::StringArray result;
    std::set<juce::String> kept;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.isNotEmpty() && kept.insert (trimmed).second)
            result.add (trimmed);
    }
    return result;
}

void appendUnit (std::string& bytes, juce::uint32 unit)
{
    bytes.push_back (static_cast<char> (unit & 0xff));
    bytes.push_back (static_cast<char> ((unit >> 8) & 0xff));
}

std::string encodeDeadMansPedal (const juce::StringArray& lines)
{
    // The form juce::File::replaceWithText (text, true, true, "\r\n") gives: a byte-order mark,
    // then UTF-16LE with every line feed not already after a carriage return preceded by one.
    // Unlike that writer, a character beyond U+FFFF becomes a surrogate pair instead of being
    // cut to 16 bits, so every path reads back as it was written.
    std::string bytes { '\xff', '\xfe' };
    const auto text = lines.joinIntoString ("\n");
    bool lastWasReturn = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());
        if (c == '\n' && ! lastWasReturn)
            appendUnit (bytes, '\r');
        lastWasReturn = c == '\r';

        if (c >= 0x10000)
        {
            appendUnit (bytes, 0xd800 + ((c - 0x10000) >> 10));
            appendUnit (bytes, 0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            appendUnit (bytes, c);
        }
    }
    return bytes;
}
void appendUtf8 (std::string& text, juce::uint32 c)
{
    char encoded[4];
    const auto size = juce::CharPointer_UTF8 (encoded).getBytesRequiredFor (static_cast<juce::juce_wchar> (c));
    juce::CharPointer_UTF8 (encoded).write (static_cast<juce::juce_wchar> (c));
    text.append (encoded, size);
}

/** The pedal's text: UTF-16 after a byte-order mark (either byte order), else UTF-8 with or
    without its mark. Unlike juce::File::readLines this joins surrogate pairs, so characters
    beyond U+FFFF read back as they were written; a lone surrogate reads as U+FFFD and a NUL
    unit is dropped. UTF-8 that is not well-formed is refused (no value), never decoded.
    Linear in the size: the text is built as UTF-8 bytes and made a juce::String once. */
std::optional<juce::String> decodePedalText (const juce::uint8* data, std::size_t size)
{
    const auto littleEndian = size >= 2 && data[0] == 0xff && data[1] == 0xfe;
    const auto bigEndian = size >= 2 && data[0] == 0xfe && data[1] == 0xff;
    if (! littleEndian && ! bigEndian)
    {
        const auto hasMark = size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf;
        const auto skip = hasMark ? 3u : 0u;
        return stringFromUntrustedUtf8 (std::string_view (reinterpret_cast<const char*> (data + skip), size - skip));
    }

    const auto unitAt = [&] (std::size_t i) -> juce::uint32 {
        const juce::uint32 first = data[2 + 2 * i], second = data[3 + 2 * i];
        return littleEndian ? (first | (second << 8)) : ((first << 8) | second);
    };

    const auto unitCount = (size - 2) / 2;
    std::string text;
    text.reserve (size + size / 2);
    for (std::size_t i = 0; i < unitCount; ++i)
    {
        auto c = unitAt (i);
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < unitCount && unitAt (i + 1) >= 0xdc00 && unitAt (i + 1) <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (++i) - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        if (c != 0)
            appendUtf8 (text, c);
    }
    return stringFromUntrustedUtf8 (text);
}
/** The lines of the pedal's bytes, trimmed, without empty or repeated lines; no value for bytes
    that are not well-formed text. */
std::optional<juce::StringArray> pedalLinesOf (const std::string& bytes)
{
    const auto text = decodePedalText (reinterpret_cast<const juce::uint8*> (bytes.data()), bytes.size());
    if (! text.has_value())
        return std::nullopt;
    juce::StringArray lines;
    lines.addLines (*text);
    return cleaned (lines);
}
} // namespace

bool writeDeadMansPedal (const juce::File& file, const juce::StringArray& lines, FileReplacementOperations& operations)
{
    if (file.getFullPathName().isEmpty())
        return false;

    // The pedal's folder may not exist yet on a fresh account: the first write makes it.
    FileReplacementOptions options;
    options.createMissingFolders = true;
    return replaceFileAtomically (
        file.getFullPathName().toStdString(), encodeDeadMansPedal (cleaned (lines)), options, operations)
        .replaced();
}

DeadMansPedalContents readDeadMansPedalContents (const juce::File& file, FileReplacementOperations& operations)
{
    if (file.getFullPathName().isEmpty())
        return { juce::StringArray(), {} };

    std::string bytes;
    const auto read = operations.readWholeFile (file.getFullPathName().toStdString(), pedalReadRules, bytes);
    if (read.outcome() == FileReadOutcome::missing)
        return { juce::StringArray(), {} };
    const auto unusable = [&] (const juce::String& why) {
        return DeadMansPedalContents { std::nullopt,
            "The scan crash record " + file.getFullPathName() + " was kept unchanged and is not used. " + why };
    };
    if (read.outcome() == FileReadOutcome::unreadable)
        return unusable (read.describe());

    auto lines = pedalLinesOf (bytes);
    if (! lines.has_value())
        return unusable ("It is not well-formed text.");
    return { std::move (*lines), {} };
}

std::optional<juce::StringArray> tryReadDeadMansPedal (const juce::File& file, FileReplacementOperations& operations)
{
    return readDeadMansPedalContents (file, operations).lines;
}

juce::StringArray readDeadMansPedal (const juce::File& file, FileReplacementOperations& operations)
{
    return tryReadDeadMansPedal (file, operations).value_or (juce::StringArray());
}

namespace
{
/** The folder the pedal's lock is on, made first for a writer. */
std::filesystem::path lockedFolder (const juce::File& pedal, bool makeFolder)
{
    const auto folder = pedal.getParentDirectory();
    if (makeFolder)
        folder.createDirectory();
    return folder.getFullPathName().toStdString();
}

/** One change of the pedal, under its lock; an empty path changes nothing. */
template <typename Change>
bool changeUnderLock (const juce::File& file, bool makeFolder, Change&& change)
{
    if (file.getFullPathName().isEmpty())
        return false;
    const DeadMansPedalLock held (file, makeFolder);
    return change (held);
}
} // namespace

DeadMansPedalLock::DeadMansPedalLock (const juce::File& pedal, bool makeFolder)
    : lock (lockedFolder (pedal, makeFolder && pedal.getFullPathName().isNotEmpty()), patience)
{}

bool addDeadMansPedalEntry (
    const juce::File& file, const juce::String& fileOrIdentifier, FileReplacementOperations& operations)
{
    return changeUnderLock (file, true, [&] (const DeadMansPedalLock& held) {
        return addDeadMansPedalEntry (held, file, fileOrIdentifier, operations);
    });
}

bool removeDeadMansPedalEntry (
    const juce::File& file, const juce::String& fileOrIdentifier, FileReplacementOperations& operations)
{
    return changeUnderLock (file, false, [&] (const DeadMansPedalLock& held) {
        return removeDeadMansPedalEntry (held, file, fileOrIdentifier, operations);
    });
}

bool changeDeadMansPedal (const DeadMansPedalLock&, const juce::File& file,
    const std::function<void (juce::StringArray&)>& change, PedalWithoutLines withoutLines,
    FileReplacementOperations& operations)
{
    if (file.getFullPathName().isEmpty())
        return false;
    bool unusable = false;
    const auto updated = updateFileAtomically (
        file.getFullPathName().toStdString(), pedalReadRules,
        [&] (const std::optional<std::string>& current) {
            auto lines = current.has_value() ? pedalLinesOf (*current) : juce::StringArray();
            // Text that is not well-formed is never written over.
            if (unusable = ! lines.has_value(); unusable)
                return FileRevision {};
            change (*lines);
            const auto left = cleaned (*lines);
            if (left.isEmpty() && withoutLines == PedalWithoutLines::removed)
                return FileRevision { FileRevision::Kind::remove, {} };
            return FileRevision { FileRevision::Kind::write, encodeDeadMansPedal (left) };
        },
        { .createMissingFolders = true }, operations);
    return updated.done() && ! unusable;
}

bool addDeadMansPedalEntry (const DeadMansPedalLock& held, const juce::File& file, const juce::String& fileOrIdentifier,
    FileReplacementOperations& operations)
{
    return changeDeadMansPedal (
        held, file, [&] (juce::StringArray& lines) { lines.add (fileOrIdentifier); }, PedalWithoutLines::kept,
        operations);
}

bool removeDeadMansPedalEntry (const DeadMansPedalLock& held, const juce::File& file,
    const juce::String& fileOrIdentifier, FileReplacementOperations& operations)
{
    // The lines are trimmed, so the entry is compared trimmed too: a padded identifier would
    // otherwise never match and its candidate would stay blacklisted for ever.
    return changeDeadMansPedal (
        held, file, [&] (juce::StringArray& lines) { lines.removeString (fileOrIdentifier.trim(), false); },
        PedalWithoutLines::kept, operations);
}

} // namespace audio_quorvelin
