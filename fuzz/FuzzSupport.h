#pragma once

#include "files/AtomicFileReplacement.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

// What every fuzz target shares: a property that must hold ends the run as a crash, which
// libFuzzer then keeps as a reproducer.
namespace audio_quorvelin::fuzz
{

inline void require (bool holds, const char* property)
{
    if (! holds)
    {
        std::fprintf (stderr, "Property broken: %s\n", property);
        std::abort();
    }
}

inline std::string_view bytesOf (const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*> (data), size };
}

inline std::string binaryBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

/** The real file operations without forcing anything to disk: durability is not under test, and
    two flushes a write would hold a fuzz run to a hundred executions a second. */
class UnflushedFileOperations final : public FileReplacementOperations
{
public:
    bool flush (int) override { return true; }
    bool flushFolder (const std::filesystem::path&) override { return true; }
};

inline FileReplacementOperations& scratchFileOperations()
{
    static UnflushedFileOperations operations;
    return operations;
}

/** A scratch file of this process, for the readers that take a file. */
inline std::filesystem::path scratchFile (const char* name)
{
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("zq-fuzz-" + std::to_string (::getpid()));
        std::filesystem::create_directories (path);
        std::atexit ([] {
            std::error_code ignored;
            std::filesystem::remove_all (
                std::filesystem::temp_directory_path() / ("zq-fuzz-" + std::to_string (::getpid())), ignored);
        });
        return path;
    }();
    return folder / name;
}

inline void writeFile (const std::filesystem::path& file, std::string_view bytes)
{
    std::FILE* out = std::fopen (file.c_str(), "wb");
    require (out != nullptr, "the scratch file can be written");
    std::fwrite (bytes.data(), 1, bytes.size(), out);
    std::fclose (out);
}

inline std::string readFile (const std::filesystem::path& file)
{
    std::string bytes;
    if (std::FILE* in = std::fopen (file.c_str(), "rb"))
    {
        char buffer[4096];
        for (std::size_t n; (n = std::fread (buffer, 1, sizeof (buffer), in)) > 0;)
            bytes.append (buffer, n);
        std::fclose (in);
    }
    return bytes;
}

} // namespace audio_quorvelin::fuzz
