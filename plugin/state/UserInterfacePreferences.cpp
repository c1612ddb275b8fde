#include "state/UserInterfacePreferences.h"

#include <fstream>
#include <iomanip>
#include <sstream>

namespace audio_quorvelin
{
namespace
{
const std::string labelsKeyPrefix = "inputActivityLabels:";

bool isValidInputActivitySemanticLabel (const std::string& label)
{
    static const std::array<std::string, 8> valid { "L", "R", "1", "2", "3", "4", "5", "6" };
    for (const auto& candidate : valid)
        if (label == candidate)
            return true;
    return false;
}
// A record cut short (a damaged or half-written file) fails the stream: the records before it
// stay, the rest is ignored. A later record of a key replaces an earlier one.
std::map<std::string, std::string> readRecords (const std::filesystem::path& file)
{
    std::map<std::string, std::string> records;
    if (file.empty())
        return records;
    std::ifstream in (file, std::ios::binary);
    if (! in.is_open())
        return records;
    for (;;)
    {
        std::string key, value;
        in >> std::quoted (key, '"', '\\') >> std::quoted (value, '"', '\\');
        if (in.fail())
            break;
        records[key] = value;
    }
    return records;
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

void UserInterfacePreferences::load()
{
    // Only the constructor calls this, before the object is shared: no lock needed.
    values = readRecords (file);
}

std::string UserInterfacePreferences::get (const std::string& key) const
{
    const std::lock_guard lock (mutex);
    const auto found = values.find (key);
    return found != values.end() ? found->second : std::string();
}

void UserInterfacePreferences::set (const std::string& key, const std::string& value)
{
    {
        const std::lock_guard lock (mutex);
        values[key] = value;
    }
    save();
}

void UserInterfacePreferences::update (
    const std::string& key, const std::function<std::string (const std::string& current)>& change)
{
    const std::lock_guard saveLock (saveMutex);
    const auto stored = readRecords (file);
    {
        const std::lock_guard lock (mutex);
        const auto inFile = stored.find (key);
        const auto inMemory = values.find (key);
        const auto current = inFile != stored.end() ? inFile->second
            : inMemory != values.end()              ? inMemory->second
                                                    : std::string();
        values[key] = change (current);
    }
    writeFile();
}

void UserInterfacePreferences::save() const
{
    const std::lock_guard saveLock (saveMutex);
    writeFile();
}

void UserInterfacePreferences::writeFile() const
{
    if (file.empty())
        return;

    std::ostringstream text (std::ios::binary);
    {
        const std::lock_guard lock (mutex);
        for (const auto& [key, value] : values)
            text << std::quoted (key, '"', '\\') << ' ' << std::quoted (value, '"', '\\') << '\n';
    }

    // Never delete the old file first: a unique temporary is flushed and renamed over it,
    // so a failure at any step leaves the old preferences or the new ones.
    replaceFileAtomically (file, text.view(), { .createMissingFolders = true }, fileOperations);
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
