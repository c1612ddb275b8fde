// A copy of the bundle without its icon, in a process that never loads the
// original: what the driver answers before Initialize and when its bundle lacks
// a resource.
#include "DriverTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace audio_quorvelin::driver_test
{
namespace
{

namespace fs = std::filesystem;

/** A temporary folder, removed with the process (a loaded object's file may go). */
struct TemporaryFolder
{
    fs::path path = fs::temp_directory_path() / ("zq-stray-driver-" + std::to_string (getpid()));
    ~TemporaryFolder()
    {
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }
};

/** Copies the built bundle to a fresh folder once per process and loads the copy. */
ServerHarness& strayDriver()
{
    static TemporaryFolder temporary;
    static const bool loaded = [] {
        const auto& folder = temporary.path;
        fs::remove_all (folder);
        fs::create_directories (folder);
        const auto copy = folder / "ZykQuorvelin8ch.driver";
        fs::copy (ZQ_DRIVER_BUNDLE_PATH, copy, fs::copy_options::recursive);
        fs::remove (copy / "Contents" / "Resources" / "ZykQuorvelinIcon.png");
        ServerHarness::instance().useBundle (copy.string());
        ServerHarness::instance().load();
        return true;
    }();
    (void) loaded;
    return ServerHarness::instance();
}

TEST (StrayBundleTest, TheClockIsUnspecifiedUntilInitialized)
{
    auto& h = strayDriver();
    Float64 sampleTime;
    UInt64 hostTime, seed;
    // Only meaningful while this process has not initialised the copy yet.
    if (testing::UnitTest::GetInstance()->successful_test_count() == 0)
    {
        EXPECT_EQ (h.zeroTimeStamp (sampleTime, hostTime, seed), kUnspecified);
    }
    h.initialize();
    EXPECT_EQ (h.zeroTimeStamp (sampleTime, hostTime, seed), 0);
}

TEST (StrayBundleTest, AMissingIconIsUnspecified)
{
    auto& h = strayDriver();
    h.initialize();
    CFURLRef icon = nullptr;
    UInt32 size = 0;
    const auto live = ZqCFLiveObjectCount();
    EXPECT_EQ (h.get (kDevice, address (kAudioDevicePropertyIcon), sizeof icon, size, &icon), kUnspecified);
    EXPECT_EQ (icon, nullptr);
    EXPECT_EQ (ZqCFLiveObjectCount(), live);
    // Everything else still answers.
    EXPECT_EQ (h.getString (kDevice, address (kAudioObjectPropertyName)), "Zyk Quorvelin 8ch");
}

} // namespace
} // namespace audio_quorvelin::driver_test
