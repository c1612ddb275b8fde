#pragma once

#include "files/AtomicFileReplacement.h"
#include "files/PerUserLocations.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace audio_quorvelin
{

/** The labels of the eight input activity meters when none are stored: L, R, 1 ... 6. */
std::array<std::string, 8> defaultInputActivitySemanticLabels();

/** Small user-interface choices that belong to the user rather than to a project (meter labels
    per input device, the plug-in browser's favourites, recents and compatibility evidence).

    One object per host process, shared by every editor and browser, kept in the text file
    ui-preferences.txt: one record per key in key order, `"key" "value"\n`, both written with
    std::quoted (a backslash before every double quote and backslash). Memory is the master
    copy: the file is read once, when the object is made, and every change rewrites it whole
    through a crash-safe replacement. A damaged record is skipped alone; an unreadable file is
    kept and reported, never written over. Without a file path (no HOME) it works in memory only.

    Message thread in practice; every member is safe to call from any non-realtime thread. */
class UserInterfacePreferences
{
public:
    /** Uses userInterfacePreferencesPath() and loads it. */
    UserInterfacePreferences();

    /** Uses the given file (empty: memory only) and loads it; the file operations are
        replaceable so that tests can make a save fail at any step. */
    explicit UserInterfacePreferences (
        std::filesystem::path file, FileReplacementOperations& fileOperations = FileReplacementOperations::standard());

    UserInterfacePreferences (const UserInterfacePreferences&) = delete;
    UserInterfacePreferences& operator= (const UserInterfacePreferences&) = delete;

    /** The process-wide object, made on first use. */
    static UserInterfacePreferences& instance();

    /** The stored value, or an empty string when the key is absent. */
    std::string get (const std::string& key) const;

    /** Stores the value (inserting or replacing) and saves; the result is save()'s. */
    bool set (const std::string& key, const std::string& value);

    /** A read-modify-write of one key that merges with other writers (other plug-in instances,
        other processes) instead of overwriting them: under the save lock the file is read
        again, `change` makes the new value from the key's value there (or the one in memory
        when the file has none), and the result is stored and saved. The result is save()'s; a
        file that cannot be read again is treated as save() treats an unreadable file. */
    bool update (const std::string& key, const std::function<std::string (const std::string& current)>& change);

    /** Writes every record to the file; true when the file now holds them. On failure the
        earlier file stays whole and the values in memory are kept. A file that exists but could
        not be read is left untouched (false) until it can be read; its records are then kept
        beneath the values set meanwhile. */
    bool save();

    /** Whether the file was read, missing, or there but unreadable (its records are then
        absent from memory, and the file is not written; see save()). */
    FileReadOutcome getFileState() const;

    /** For a file that is there but unreadable: a sentence naming it and saying why (a pipe, a
        folder, too large, ...); empty otherwise. */
    std::string describeFileProblem() const;

    /** The eight labels stored for `key` (an input device's UID), or the defaults when none
        are stored or the stored text is not exactly eight valid labels. */
    std::array<std::string, 8> getInputActivitySemanticLabels (const std::string& key) const;

    /** Stores the eight labels for `key` and saves; an empty key or any invalid label stores
        nothing. */
    void setInputActivitySemanticLabels (const std::string& key, const std::array<std::string, 8>& labels);

    const std::filesystem::path& getFile() const noexcept { return file; }

private:
    void load();
    bool saveLocked(); // the caller holds saveMutex

    mutable std::mutex mutex; // guards values
    // Serialises whole saves so that the last values taken are also the last renamed into place.
    mutable std::mutex saveMutex;
    const std::filesystem::path file;
    FileReadOutcome fileState = FileReadOutcome::missing; // guarded by saveMutex after load
    FileReadResult fileRead; // the last read's finding, guarded by saveMutex after load
    FileReplacementOperations& fileOperations;
    std::map<std::string, std::string> values;
};

} // namespace audio_quorvelin
