// The scanner's threads: the message thread reads the snapshot and the inventory as fast
// as it can while the scan thread, the worker's connection thread and the ping thread run,
// then the scanner goes in the middle of a scan.
#include "ScanTestSupport.h"

namespace audio_quorvelin::test
{
namespace
{
TEST (PluginScannerConcurrency, SnapshotsAndInventoriesAreReadWhileScansRunAndTheScannerGoesMidScan)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    folder.link ("ZQ Crashing Fixture");
    folder.link ("ZQ Hanging Fixture");
    auto scanner = folder.scanner (shortWatchdog());

    std::uint64_t reads = 0;
    scanner->startScan (PluginScanMode::allFormatsFull);
    while (scanner->isScanRunning() || scanner->getSnapshot().status.scanStatus == HostedPluginScanStatus::scanning)
    {
        const auto snapshot = scanner->getSnapshot();
        const auto inventory = scanner->getInventory();
        reads += snapshot.issues.size() + inventory.size() + 1;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    EXPECT_GT (reads, 0u);
    EXPECT_EQ (scanner->getSnapshot().status.publishedPluginCount, 2);

    ASSERT_TRUE (scanner->resetDiscoveryState());
    scanner->startScan (PluginScanMode::allFormatsFull);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (scanner->shutdown()) << "the scan thread ends when asked";
    scanner.reset();
}

} // namespace
} // namespace audio_quorvelin::test
