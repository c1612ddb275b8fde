// Every file the plug-in reads from the user's folders, against every kind of thing that can be
// found in its place: each reader runs in a child process under a watchdog, so a crash or a hang
// shows as such instead of taking the test run down, and afterwards the thing at the path must
// be exactly as it was.
#include "ProfileRepositoryTestSupport.h"
#include "files/ScriptedFileOperations.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/PluginScanner.h"
#include "state/UserInterfacePreferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

/** Far beyond what any reader here takes, even on a loaded machine: they finish in
    milliseconds, and a hang lasts for ever. */
constexpr auto watchdog = std::chrono::seconds (60);

enum class Kind
{
    regular,
    truncated,
    random,
    huge, // a sparse 8 GiB file: beyond every bound
    deep, // 100,000 nested elements
    linkToDevZero,
    fifo,
    linkToFifo,
    folder,
    mode000
};

const std::pair<Kind, const char*> kinds[] = { { Kind::regular, "regular" }, { Kind::truncated, "truncated" },
    { Kind::random, "random" }, { Kind::huge, "huge" }, { Kind::deep, "deep" },
    { Kind::linkToDevZero, "link to /dev/zero" }, { Kind::fifo, "FIFO" }, { Kind::linkToFifo, "link to a FIFO" },
    { Kind::folder, "folder" }, { Kind::mode000, "mode 000" } };

const juce::Uuid unusablePresetUuid ("5a5a5a5a000011112222333344445555");

std::string validPreset()
{
    juce::String error;
    return serialiseRoutingPresetToXml (presetVersion (1, unusablePresetUuid), error)->toStdString();
}

/** One reader: where its file lives in the scratch folder, what a good file holds, and what
    reading it reports (empty when it reads without complaint). A refused file is then also
    offered a write, which must leave it alone. */
struct Reader
{
    const char* name;
    std::string (*path) (const std::string& root);
    std::string (*goodContents)();
    std::string (*readAndReport) (const std::string& path, bool alsoTryAWrite);
};

struct NoScans final : PluginScanDriver
{
    Enumeration enumerateCandidates (PluginScanMode, const std::function<bool()>&) override { return {}; }
    PluginScanDriverStatus scan (
        juce::KnownPluginList&, const juce::File&, const std::vector<PluginScanCandidate>&, const Callbacks&) override
    {
        return PluginScanDriverStatus::completed;
    }
    void cancel() override {}
    bool doesPluginStillExist (const juce::PluginDescription&) const override { return true; }
    bool requiresAsynchronousInstantiation (const juce::PluginDescription&) const override { return false; }
    const void* formatManagerIdentity() const override { return this; }
};

std::string readCache (const std::string& path, bool)
{
    PluginScanner::Settings settings;
    settings.cacheFile = juce::File (path);
    PluginScanner scanner (settings, std::make_unique<NoScans>());
    return scanner.getSnapshot().status.message.toStdString();
}

std::string readPedal (const std::string& path, bool alsoTryAWrite)
{
    const auto contents = readDeadMansPedalContents (juce::File (path));
    if (alsoTryAWrite && addDeadMansPedalEntry (juce::File (path), "/new.vst3"))
        return "written over";
    return contents.problem.toStdString();
}

std::string readPreferences (const std::string& path, bool alsoTryAWrite)
{
    UserInterfacePreferences preferences (path);
    if (alsoTryAWrite && preferences.set ("key", "value"))
        return "written over";
    return preferences.describeFileProblem();
}

std::string readPreset (const std::string& path, bool alsoTryAWrite)
{
    ProfileRepository repository (juce::File (path).getParentDirectory(), {});
    const auto report = repository.initialiseAndRecover();
    juce::String error;
    repository.readProfile (unusablePresetUuid, error);
    if (alsoTryAWrite && repository.writeProfile (unusablePresetUuid, presetVersion (2, unusablePresetUuid)).committed)
        return "written over";
    return error.toStdString();
}

std::string readPresetFolder (const std::string& path, bool alsoTryAWrite)
{
    ProfileRepository repository (juce::File (path), {});
    const auto report = repository.initialiseAndRecover();
    if (alsoTryAWrite && repository.writeProfile (unusablePresetUuid, presetVersion (2, unusablePresetUuid)).committed)
        return "written over";
    return report.failures.empty() ? std::string() : report.failures.front().toStdString();
}

const Reader readers[] = {
    { "scan cache", [] (const std::string& root) { return root + "/hosted-plugin-inventory.xml"; },
        [] {
            return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZYK_QUORVELIN_PLUGIN_CACHE "
                                "schemaVersion=\"2\"><KNOWNPLUGINS/><CANDIDATE_FINGERPRINTS/>"
                                "</ZYK_QUORVELIN_PLUGIN_CACHE>\n");
        },
        readCache },
    { "dead-man's pedal", [] (const std::string& root) { return root + "/hosted-plugin-scan-dead-mans-pedal.txt"; },
        [] { return std::string ("/plugins/One.vst3\n/plugins/Two.vst3"); }, readPedal },
    { "preferences", [] (const std::string& root) { return root + "/ui-preferences.txt"; },
        [] { return std::string ("\"favouritePluginKeys\" \"a,b\"\n\"recentPluginKeys\" \"c\"\n"); }, readPreferences },
    { "preset",
        [] (const std::string& root) {
            return root + "/Profiles/" + unusablePresetUuid.toString().toStdString() + ".zqroutingpreset";
        },
        validPreset, readPreset },
    { "presets folder", [] (const std::string& root) { return root + "/Profiles"; }, validPreset, readPresetFolder },
};

/** Puts one kind of thing at `path`. */
void make (Kind kind, const std::string& path, const std::string& good, const std::string& root)
{
    // A presets folder in use has the lock file that its first change made (it is made once,
    // and is no file a reader reads).
    const auto presetsFolder = std::filesystem::path (path).filename() == "Profiles";
    if (presetsFolder && kind == Kind::folder)
    {
        std::filesystem::create_directory (path);
        std::ofstream (path + "/" + FolderLock::lockFileName);
        return;
    }
    if (kind == Kind::regular && presetsFolder)
    {
        std::filesystem::create_directory (path);
        std::ofstream (path + "/" + FolderLock::lockFileName);
        std::ofstream (path + "/" + unusablePresetUuid.toString().toStdString() + ".zqroutingpreset", std::ios::binary)
            << good;
        return;
    }
    const auto write = [&] (const std::string& bytes) { std::ofstream (path, std::ios::binary) << bytes; };
    switch (kind)
    {
        case Kind::regular: return write (good);
        case Kind::truncated: return write (good.substr (0, good.size() / 2));
        case Kind::random:
        {
            std::mt19937 random (7);
            std::string bytes (4096, '\0');
            for (auto& b : bytes)
                b = static_cast<char> (random());
            return write (bytes);
        }
        case Kind::huge:
            write ("");
            std::filesystem::resize_file (path, std::uintmax_t (8) << 30);
            return;
        case Kind::deep:
        {
            std::string bytes;
            for (int i = 0; i < 100000; ++i)
                bytes += "<a>";
            for (int i = 0; i < 100000; ++i)
                bytes += "</a>";
            return write (bytes);
        }
        case Kind::linkToDevZero: std::filesystem::create_symlink ("/dev/zero", path); return;
        case Kind::fifo: ::mkfifo (path.c_str(), 0644); return;
        case Kind::linkToFifo:
            ::mkfifo ((root + "/pipe").c_str(), 0644);
            std::filesystem::create_symlink (root + "/pipe", path);
            return;
        case Kind::folder: std::filesystem::create_directory (path); return;
        case Kind::mode000:
            write (good);
            ::chmod (path.c_str(), 0);
            return;
    }
}

/** What is at the path, as far as a reader could change it. */
struct Fingerprint
{
    struct stat status
    {};
    std::string bytes;

    static Fingerprint of (const std::string& path)
    {
        Fingerprint f;
        ::lstat (path.c_str(), &f.status);
        if (S_ISREG (f.status.st_mode) && f.status.st_size < (1 << 24))
            f.bytes = test::readWholeFile (path);
        return f;
    }

    bool operator== (const Fingerprint& o) const
    {
        return status.st_ino == o.status.st_ino && status.st_mode == o.status.st_mode &&
            status.st_size == o.status.st_size && status.st_mtim.tv_sec == o.status.st_mtim.tv_sec &&
            status.st_mtim.tv_nsec == o.status.st_mtim.tv_nsec && bytes == o.bytes;
    }
};

struct Outcome
{
    bool finished = false; // false: the watchdog had to kill it
    bool crashed = false;
    std::string report;
    double seconds = 0;
};

/** Runs the reader in a child (as an unprivileged user when asked) under the watchdog. */
Outcome runInChild (const Reader& reader, const std::string& path, bool alsoTryAWrite, bool unprivileged)
{
    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const auto child = ::fork();
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        if (unprivileged && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (3);
        const auto report = reader.readAndReport (path, alsoTryAWrite);
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], report.data(), report.size());
        ::_exit (0);
    }
    ::close (pipeEnds[1]);

    Outcome outcome;
    int status = 0;
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() - started > watchdog)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            ::close (pipeEnds[0]);
            return outcome;
        }
        ::usleep (2000);
    }
    outcome.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    outcome.finished = true;
    outcome.crashed = ! WIFEXITED (status) || WEXITSTATUS (status) != 0;
    char buffer[4096];
    for (ssize_t got; (got = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        outcome.report.append (buffer, static_cast<std::size_t> (got));
    ::close (pipeEnds[0]);
    return outcome;
}

/** What the report must hold: nothing (the file reads without complaint), any sentence (a
    damaged file, reported in that reader's own words), or these words, a reason a user can act
    on. */
std::optional<std::string> expectedReport (const Reader& reader, Kind kind)
{
    const std::string name = reader.name;
    const auto isPreset = name == "preset";
    if (kind == Kind::regular || (name == "presets folder" && kind == Kind::folder))
        return std::nullopt;
    if (name == "presets folder")
        return std::string(); // no folder can be made there
    switch (kind)
    {
        case Kind::linkToDevZero:
            return std::string (isPreset ? "symbolic link" : "a character device, not a regular file");
        case Kind::linkToFifo:
            return std::string (isPreset ? "symbolic link" : "a named pipe (FIFO), not a regular file");
        case Kind::fifo: return std::string ("a named pipe (FIFO), not a regular file");
        case Kind::folder: return std::string ("a folder, not a regular file");
        case Kind::mode000: return std::string ("could not be opened");
        case Kind::huge:
            if (isPreset)
                return std::string ("exceeds the profile size limit");
            return std::string (name == "scan cache" ? "malformed" : "more than the");
        case Kind::regular:
        case Kind::truncated:
        case Kind::random:
        case Kind::deep:
            // A damaged regular file: the cache and the presets refuse it whole; the pedal
            // refuses text that is not well-formed; the preferences keep their intact records.
            if (name == "scan cache" || isPreset || (name == "dead-man's pedal" && kind == Kind::random))
                return std::string();
            return std::nullopt;
    }
    return std::nullopt;
}

bool isRefusedAsAFile (Kind kind)
{
    return kind == Kind::linkToDevZero || kind == Kind::fifo || kind == Kind::linkToFifo || kind == Kind::folder ||
        kind == Kind::mode000;
}

TEST (UnusableFiles, EveryReaderRefusesWhatIsNoUsableFileClearlyWithoutCrashingOrHanging)
{
    // Root reads a file of mode 000 all the same: that row runs as an unprivileged user.
    const auto asRoot = ::geteuid() == 0;
    double slowest = 0;

    for (const auto& reader : readers)
        for (const auto& [kind, kindName] : kinds)
        {
            SCOPED_TRACE (testing::Message() << reader.name << " / " << kindName);
            TemporaryFolder scratch;
            const auto root = scratch.getFile().getFullPathName().toStdString();
            ::chmod (root.c_str(), 0777);
            const auto path = reader.path (root);
            std::filesystem::create_directories (std::filesystem::path (path).parent_path());
            ::chmod (std::filesystem::path (path).parent_path().c_str(), 0777);
            make (kind, path, reader.goodContents(), root);
            const auto before = Fingerprint::of (path);

            const auto outcome = runInChild (reader, path, false, kind == Kind::mode000 && asRoot);

            ASSERT_TRUE (outcome.finished) << "hung past the watchdog";
            ASSERT_FALSE (outcome.crashed);
            slowest = std::max (slowest, outcome.seconds);
            const auto expected = expectedReport (reader, kind);
            if (! expected.has_value())
            {
                EXPECT_EQ (outcome.report, "");
            }
            else if (expected->empty())
            {
                EXPECT_NE (outcome.report, "");
            }
            else
            {
                EXPECT_NE (outcome.report.find (*expected), std::string::npos) << outcome.report;
            }
            EXPECT_TRUE (Fingerprint::of (path) == before) << "the file was changed";

            // What is no file of ours is not written over by the next save either.
            // (The scan cache is written only after a scan: the scanner's own tests cover it.)
            if (isRefusedAsAFile (kind) && expected.has_value() && std::string (reader.name) != "scan cache")
            {
                const auto written = runInChild (reader, path, true, kind == Kind::mode000 && asRoot);
                ASSERT_TRUE (written.finished && ! written.crashed);
                EXPECT_EQ (written.report.find ("written over"), std::string::npos);
                EXPECT_TRUE (Fingerprint::of (path) == before) << "the file was written over";
            }
        }
    RecordProperty ("slowestSeconds", std::to_string (slowest));
    std::printf ("slowest reader: %.3f s\n", slowest);
}

} // namespace
} // namespace audio_quorvelin
