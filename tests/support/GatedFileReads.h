#pragma once

#include "files/AtomicFileReplacement.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace audio_quorvelin::test
{

/** The real file system, whose whole-file reads (those that only digest the bytes or copy them on
    too; not the reads of a file's first bytes) wait at a gate until the test opens it, so that a
    reader on another thread is held mid-opening for as long as the test needs. A reader held longer than `safetyValve` goes on anyway, so that a test
    whose code under test waits for the reader where it should not fails its checks instead of
    hanging. Thread-safe. */
class GatedFileReads final : public FileReplacementOperations
{
public:
    /** Which reads wait at the gate. */
    enum class Held
    {
        wholeFileReads,
        decodedReadsOnly // the reads whose bytes are kept to be decoded; digests and copies go on
    };

    explicit GatedFileReads (
        std::chrono::milliseconds safetyValve = std::chrono::seconds (10), Held heldReads = Held::wholeFileReads)
        : valve (safetyValve)
        , held (heldReads)
    {}

    FileReadResult readWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, std::string& contents) override
    {
        return gated (file, [&] { return FileReplacementOperations::readWholeFile (file, rules, contents); });
    }

    FileReadResult digestWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, ContentDigest& digest) override
    {
        const auto read = [&] { return FileReplacementOperations::digestWholeFile (file, rules, digest); };
        return held == Held::decodedReadsOnly ? read() : gated (file, read);
    }

    FileReadResult readWholeFileInPieces (const std::filesystem::path& file, const FileReadRules& rules,
        const std::function<void (std::string_view)>& take) override
    {
        const auto read = [&] { return FileReplacementOperations::readWholeFileInPieces (file, rules, take); };
        return held == Held::decodedReadsOnly ? read() : gated (file, read);
    }

    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }

    /** Holds the reads that come to the gate from now on, until it is opened again. */
    void close()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = false;
    }

    /** Whether `count` readers wait at the gate at once within the time given. */
    bool awaitWaitingReaders (int count, std::chrono::milliseconds timeout = std::chrono::seconds (120))
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return waiting >= count; });
    }

    /** How many reads of the file (by name) have begun. */
    int readsOf (const std::string& fileName) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = begun.find (fileName);
        return found != begun.end() ? found->second : 0;
    }

    /** How many reads have begun and not ended: held at the gate or reading. */
    int readsUnderWay() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return started - ended;
    }

    /** How many reads have ended. */
    int endedReads() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ended;
    }

    /** While set, every read that passes the gate throws std::bad_alloc. */
    std::atomic<bool> outOfMemory { false };

private:
    template <typename Read>
    FileReadResult gated (const std::filesystem::path& file, Read&& read)
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            ++waiting;
            ++started;
            ++begun[file.filename().string()];
            changed.notify_all();
            changed.wait_for (lock, valve, [this] { return isOpen; });
            --waiting;
        }
        if (outOfMemory.load())
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++ended;
            changed.notify_all();
            throw std::bad_alloc(); // as a read of a large file may when memory runs out
        }
        const auto result = read();
        const std::lock_guard<std::mutex> lock (mutex);
        ++ended;
        changed.notify_all();
        return result;
    }

    const std::chrono::milliseconds valve;
    const Held held;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    int waiting = 0;
    int started = 0;
    int ended = 0;
    std::map<std::string, int> begun;
};

} // namespace audio_quorvelin::test
