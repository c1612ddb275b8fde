#include "state/UserInterfacePreferences.h"

#include "untrusted/UntrustedText.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace audio_quorvelin
{
namespace
{
const std::string labelsKeyPrefix = "inputActivityLabels:";

/** Far above what the editor and the browser store (labels per device, favourites, eight
    recents, compatibility evidence), yet small enough to read at once on the message thread. A
    link to a regular file is followed: people keep such files under their own management. */
constexpr FileReadRules preferencesReadRules { 8u << 20, SymbolicLinks::follow };

bool isValidInputActivitySemanticLabel (const std::string& label)
{
    static const std::array<std::string, 8> valid { "L", "R", "1", "2", "3", "4", "5", "6" };
    for (const auto& candidate : valid)
        if (label == candidate)
            return true;
    return false;
}
} // namespace

std::array<std::string, 8> defaultInputActivitySemanticLabels() { return { "L", "R", "1", "2", "3", "4", "5", "6" }; }

UserInterfacePreferences::UserInterfacePreferences()
    : UserInterfacePreferences (userInterfacePreferencesPath())
{}

UserInterfacePreferences::UserInterfacePreferences (
    std::filesystem::path fileToUse, FileReplacementOperations& operations)
    : file (std::move (fileToUse))
    , fileOperations (operations)
{
    load();
}

UserInterfacePreferences& UserInterfacePreferences::instance()
{
    static UserInterfacePreferences preferences;
    return preferences;
}

namespace
{
/** One text as std::quoted (text, '"', '\\') writes it; `at` moves past it on success. */
bool readQuoted (std::string_view text, std::size_t& at, std::string& into)
{
    if (at >= text.size() || text[at] != '"')
        return false;

    for (++at; at < text.size();)
    {
        const auto c = text[at++];
        if (c == '"')
            return true;
        if (c == '\\')
        {
            if (at == text.size())
                return false;
            into += text[at++];
        }
        else
        {
            into += c;
        }
    }
    return false;
}

void skipBlanks (std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r'))
        ++at;
}

/** One text as std::quoted reads it: quoted, or else one word up to the next white space (a
    hand-edited file may hold `key value`). */
bool readToken (std::string_view text, std::size_t& at, std::string& into)
{
    if (at < text.size() && text[at] == '"')
        return readQuoted (text, at, into);

    const auto start = at;
    while (at < text.size() && std::string_view (" \t\r\n\v\f").find (text[at]) == std::string_view::npos)
        ++at;
    into.assign (text.substr (start, at - start));
    return at > start;
}

/** Every intact record of the file, a later record of a key replacing an earlier one. A
    record is `"key" "value"` (either may be a bare word instead) and the end of its line; a damaged record (cut short, without
    its value, with more after the value, or with text that is not well-formed UTF-8) is
    skipped up to the end of the line it starts on, so the records after it keep their meaning
    instead of pairing keys with the wrong values. */
std::map<std::string, std::string> parseRecords (std::string_view text)
{
    std::map<std::string, std::string> records;
    std::size_t at = 0;

    while (at < text.size())
    {
        const auto start = at;
        std::string key, value;

        skipBlanks (text, at);
        bool intact = readToken (text, at, key);
        if (intact)
        {
            skipBlanks (text, at);
            intact = readToken (text, at, value);
        }
        if (intact)
        {
            skipBlanks (text, at);
            intact = (at == text.size() || text[at] == '\n') && isWellFormedUtf8 (key) && isWellFormedUtf8 (value);
        }

        if (intact)
        {
            records[std::move (key)] = std::move (value);
            at = std::min (at + 1, text.size());
            continue;
        }

        const auto lineEnd = text.find ('\n', start);
        at = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }

    return records;
}
} // namespace

void UserInterfacePreferences::load()
{
    // Only the constructor calls this, before the object is shared: no lock needed.
    if (file.empty())
        return;

    std::string text;
    fileRead = fileOperations.readWholeFile (file, preferencesReadRules, text);
    fileState = fileRead.outcome();
    if (fileState == FileReadOutcome::read)
        values = parseRecords (text);
}

std::string UserInterfacePreferences::get (const std::string& key) const
{
    const std::lock_guard lock (mutex);
    const auto found = values.find (key);
    return found != values.end() ? found->second : std::string();
}

bool UserInterfacePreferences::set (const std::string& key, const std::string& value)
{
    {
        const std::lock_guard lock (mutex);
        values[key] = value;
    }
    return save();
}

bool UserInterfacePreferences::update (
    const std::string& key, const std::function<std::string (const std::string& current)>& change)
{
    const std::lock_guard saveLock (saveMutex);

    std::map<std::string, std::string> stored;
    std::string text;
    if (! file.empty())
    {
        const auto read = fileOperations.readWholeFile (file, preferencesReadRules, text);
        if (read.outcome() == FileReadOutcome::read)
            stored = parseRecords (text);
        // A file that became unreadable since it was loaded is guarded like one that was
        // unreadable from the start: the change stays in memory and nothing is written over
        // the file (the entries of other processes may be in it) until it can be read again.
        else if (read.outcome() == FileReadOutcome::unreadable)
        {
            fileState = FileReadOutcome::unreadable;
            fileRead = read;
        }
    }
    {
        const std::lock_guard lock (mutex);
        const auto inFile = stored.find (key);
        const auto inMemory = values.find (key);
        const auto current = inFile != stored.end() ? inFile->second
            : inMemory != values.end()              ? inMemory->second
                                                    : std::string();
        values[key] = change (current);
    }
    return saveLocked();
}

bool UserInterfacePreferences::save()
{
    const std::lock_guard saveLock (saveMutex);
    return saveLocked();
}

bool UserInterfacePreferences::saveLocked()
{
    if (file.empty())
        return false;

    // A file that exists but could not be read is never written over: it may hold favourites,
    // labels and crash evidence. Once it can be read, its records are taken in beneath the
    // changes made meanwhile, and then it is written.
    if (fileState == FileReadOutcome::unreadable)
    {
        std::string text;
        const auto read = fileOperations.readWholeFile (file, preferencesReadRules, text);
        if (read.outcome() == FileReadOutcome::unreadable)
        {
            fileRead = read;
            return false;
        }

        const std::lock_guard lock (mutex);
        for (auto& [key, value] : parseRecords (text))
            values.try_emplace (key, std::move (value));
        fileState = FileReadOutcome::read;
        fileRead = read;
    }

    std::ostringstream text (std::ios::binary);
    {
        const std::lock_guard lock (mutex);
        for (const auto& [key, value] : values)
            text << std::quoted (key, '"', '\\') << ' ' << std::quoted (value, '"', '\\') << '\n';
    }

    // Never delete the old file first: a unique temporary is flushed and renamed over it,
    // so a failure at any step leaves the old preferences or the new ones.
    return replaceFileAtomically (file, text.view(), { .createMissingFolders = true }, fileOperations).replaced();
}

FileReadOutcome UserInterfacePreferences::getFileState() const
{
    const std::lock_guard saveLock (saveMutex);
    return fileState;
}

std::string UserInterfacePreferences::describeFileProblem() const
{
    const std::lock_guard saveLock (saveMutex);
    if (fileState != FileReadOutcome::unreadable)
        return {};
    return "The preferences file " + file.string() + " was kept unchanged and is not used. " + fileRead.describe();
}

std::array<std::string, 8> UserInterfacePreferences::getInputActivitySemanticLabels (const std::string& key) const
{
    if (key.empty())
        return defaultInputActivitySemanticLabels();

    const auto stored = get (labelsKeyPrefix + key);
    if (stored.empty())
        return defaultInputActivitySemanticLabels();

    std::array<std::string, 8> labels;
    std::size_t partIndex = 0;
    std::size_t start = 0;
    for (;;)
    {
        const auto comma = stored.find (',', start);
        const auto part = stored.substr (start, comma == std::string::npos ? std::string::npos : comma - start);
        if (partIndex >= labels.size() || ! isValidInputActivitySemanticLabel (part))
            return defaultInputActivitySemanticLabels();
        labels[partIndex++] = part;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }

    return partIndex == labels.size() ? labels : defaultInputActivitySemanticLabels();
}

void UserInterfacePreferences::setInputActivitySemanticLabels (
    const std::string& key, const std::array<std::string, 8>& labels)
{
    if (key.empty())
        return;

    std::string joined;
    for (const auto& label : labels)
    {
        if (! isValidInputActivitySemanticLabel (label))
            return;
        if (! joined.empty())
            joined += ',';
        joined += label;
    }

    {
        const std::lock_guard lock (mutex);
        values[labelsKeyPrefix + key] = joined;
    }
    save();
}

} // namespace audio_quorvelin
