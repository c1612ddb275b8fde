#include "FeasibilityAudioBridgeTestSupport.h"
#include "ThreadPageFaults.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::test
{
namespace
{
constexpr std::uint64_t pagesTestToken = 11;
constexpr int pagesTestHostBlock = 512;
constexpr int framesPerRingPage = 4096 / int (sizeof (float));

enum class ForkMoment
{
    none,
    beforeTheStream, // the toolkit's desktop query as a window first opens, then Start
    whileTheStreamRuns // a scan worker started while input runs
};

/** Writes `frames` in device blocks; with a host, a host block is pulled after every host
    block's worth of them, so the ring can wrap. */
void streamThroughTheRing (
    FeasibilityAudioBridge& bridge, ConstantDevice& device, int frames, int deviceBlock, juce::AudioBuffer<float>* host)
{
    for (int written = 0; written < frames; written += deviceBlock)
    {
        ASSERT_EQ (device.write (bridge, deviceBlock, pagesTestToken, 48000.0), 1) << "at frame " << written;
        if (host != nullptr && (written + deviceBlock) % pagesTestHostBlock == 0)
            bridge.processHostBlock (*host, false);
    }
}

// The device thread writes each block into the ring, and each page of a channel's ring holds
// 1024 frames. A fork() in the process makes every page the process has written
// copy-on-write, and the first write to it afterwards faults: a device thread writing 8
// channels took 8 faults every 1024 frames for the 1.4 s the ring takes to wrap at 48 kHz
// (up to 11 ms a block on a busy machine), so the output fell short right after Start. After
// one warm-up host period (the bridge's own fields and the test's stack), a whole pass over
// the ring must take no fault on the realtime threads; `faultsOfAHeapRing` is how many it took
// when the ring was ordinary heap memory, zeroed when the bridge was made.
TEST (FeasibilityAudioBridgeRingPages, AWholePassOverTheRingTakesNoPageFaultWhateverWasForked)
{
    struct Case
    {
        const char* name;
        int channels;
        int deviceBlock;
        ForkMoment fork;
        bool withHost;
        int faultsOfAHeapRing; // channels x the 63 pages first written since the fork
    };
    const Case cases[] = {
        { "the first stream after the bridge is made", 8, 128, ForkMoment::none, false, 0 },
        { "a child forked before the stream, 8 channels", 8, 128, ForkMoment::beforeTheStream, false, 8 * 63 },
        { "a child forked before the stream, 32 channels", 32, 64, ForkMoment::beforeTheStream, false, 32 * 63 },
        { "a child forked while the stream runs", 2, 256, ForkMoment::whileTheStreamRuns, true, 2 * 63 },
    };
    constexpr int ringPass = FeasibilityAudioBridge::ringFrames;
    static_assert (ringPass / framesPerRingPage == 64);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FeasibilityAudioBridge bridge;
        ConstantDevice device (c.channels, c.deviceBlock, 0.25f);
        juce::AudioBuffer<float> output (c.channels, pagesTestHostBlock);
        auto* host = c.withHost ? &output : nullptr;
        ASSERT_TRUE (bridge.prepareHost (48000.0, pagesTestHostBlock, c.channels));
        if (c.fork == ForkMoment::beforeTheStream)
        {
            ASSERT_TRUE (forkAChildThatEndsAtOnce());
        }
        ASSERT_EQ (bridge.prepareForStream (
                       makeBridgeFacts (48000.0, c.deviceBlock, c.channels, pagesTestToken, std::max (8, c.channels))),
            AudioInputStreamAcceptance::accepted);
        if (c.fork == ForkMoment::whileTheStreamRuns)
        {
            streamThroughTheRing (bridge, device, ringPass, c.deviceBlock, host);
            ASSERT_TRUE (bridge.getDiagnostics().primed);
            ASSERT_TRUE (forkAChildThatEndsAtOnce());
        }

        // The warm-up period writes into one page of each channel's ring; the pass writes the
        // other 63 for the first time since the fork.
        streamThroughTheRing (bridge, device, pagesTestHostBlock, c.deviceBlock, host);
        const auto before = pageFaultsOfThisThread();
        streamThroughTheRing (bridge, device, ringPass - pagesTestHostBlock, c.deviceBlock, host);
        EXPECT_EQ (pageFaultsOfThisThread() - before, 0) << "a heap ring took " << c.faultsOfAHeapRing;
        EXPECT_EQ (bridge.getDiagnostics().overflowDroppedFrames, 0u);
    }
}

} // namespace
} // namespace audio_quorvelin::test
