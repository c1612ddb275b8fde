#pragma once

#include "files/AtomicFileReplacement.h"
#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{

/** The real file operations, with one chosen step made to fail and a check run before every
    step, so that a test can interrupt a replacement anywhere and look at the disk between the
    steps. */
class ScriptedFileOperations final : public FileReplacementOperations
{
public:
    FileReplacementStep failingStep = FileReplacementStep::none;
    std::function<void (FileReplacementStep)> beforeEachStep;
    std::vector<std::filesystem::path> createdFiles;
    std::vector<std::filesystem::path> removedFiles;
    bool readFails = false; // every read finds the file there but unreadable, as without permission

    bool createFolder (const std::filesystem::path& folder) override
    {
        return step (FileReplacementStep::createFolder) && FileReplacementOperations::createFolder (folder);
    }

    int createNewFile (const std::filesystem::path& file) override
    {
        if (! step (FileReplacementStep::createTemporary))
            return -1;
        createdFiles.push_back (file);
        return FileReplacementOperations::createNewFile (file);
    }

    bool writeAll (int descriptor, const char* data, std::size_t size) override
    {
        if (failingStep == FileReplacementStep::write)
        {
            // A write that stops half-way, as on a full disk.
            FileReplacementOperations::writeAll (descriptor, data, size / 2);
            errno = ENOSPC;
            return false;
        }
        return step (FileReplacementStep::write) && FileReplacementOperations::writeAll (descriptor, data, size);
    }

    bool flush (int descriptor) override
    {
        return step (FileReplacementStep::flush) && FileReplacementOperations::flush (descriptor);
    }

    bool close (int descriptor) override
    {
        // A failed close still releases the descriptor.
        const auto ok = step (FileReplacementStep::close);
        return FileReplacementOperations::close (descriptor) && ok;
    }

    bool rename (const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return step (FileReplacementStep::rename) && FileReplacementOperations::rename (from, to);
    }

    bool flushFolder (const std::filesystem::path& folder) override
    {
        return step (FileReplacementStep::flushFolder) && FileReplacementOperations::flushFolder (folder);
    }

    bool remove (const std::filesystem::path& file) override
    {
        removedFiles.push_back (file);
        return FileReplacementOperations::remove (file);
    }

    FileReadResult readWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, std::string& contents) override
    {
        if (readFails && std::filesystem::exists (file))
        {
            contents.clear();
            return { FileReadRefusal::cannotOpen, EACCES };
        }
        return FileReplacementOperations::readWholeFile (file, rules, contents);
    }

private:
    bool step (FileReplacementStep which)
    {
        if (beforeEachStep)
            beforeEachStep (which);
        if (which == failingStep)
        {
            errno = EIO;
            return false;
        }
        return true;
    }
};

/** A fresh folder below the system's temporary folder, removed with everything in it. */
class ScratchFolder
{
public:
    ScratchFolder() = default;

    std::filesystem::path path() const { return folder.getFullPathName().toStdString(); }
    std::filesystem::path operator/ (const std::string& name) const { return path() / name; }

    /** Every file name in the folder, sorted. */
    std::vector<std::string> fileNames (const std::filesystem::path& inside = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (inside.empty() ? path() : inside))
            names.push_back (entry.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

private:
    test::TemporaryFolder scratch;
    const juce::File& folder = scratch.getFile();
};

/** The file's bytes, or "<missing>" when it cannot be read. */
inline std::string readWholeFile (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    if (! in.is_open())
        return "<missing>";
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile (const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream (file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace audio_quorvelin::test
