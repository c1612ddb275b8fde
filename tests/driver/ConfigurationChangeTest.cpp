// Sample-rate and buffer-size changes: requested through the host from a task on
// the global queue, applied only when the host performs them.
#include "DriverTestSupport.h"

#include "common/Dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::driver_test
{
namespace
{

// Packs the four-character tag into the high 32 bits and the rate index into the low 32.
// rateAction (3) names index 3, which ContractTest shows is 96000.
constexpr UInt64 rateAction (UInt32 index) { return (UInt64 (fourCC ("ZYKS")) << 32) | index; }
// Same packing with its own tag, carrying a frame count instead of a rate index.
constexpr UInt64 bufferAction (UInt32 frames) { return (UInt64 (fourCC ("ZYKB")) << 32) | frames; }

class ConfigurationChangeTest : public DriverTest
{
protected:
    // Writes the rate as a Float64; RateRequestsThatAreRefusedOrNeedNothing shows that a Float32
    // of the same value gets kBadSize.
    OSStatus setRate (Float64 rate) { return h.set (kDevice, address (kAudioDevicePropertyNominalSampleRate), rate); }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
    // returning void. A failed get shows as a test failure, and the function returns 0.
    Float64 rate()
    {
        Float64 value = 0;
        EXPECT_EQ (h.get (kDevice, address (kAudioDevicePropertyNominalSampleRate), value), 0);
        return value;
    }

    UInt32 bufferFrames()
    {
        UInt32 value = 0;
        EXPECT_EQ (h.get (kDevice, address (kAudioDevicePropertyBufferFrameSize), value), 0);
        return value;
    }
};

TEST_F (ConfigurationChangeTest, RateChangeGoesThroughTheHostAndIsAnnounced)
{
    // The seed before the change; the applied rate change must raise it by exactly one.
    const auto seedBefore = decodeSnapshot (h.diagnostics()).seed;
    // Returns 0 once the request is queued. The rate itself only changes when the host performs
    // the request.
    ASSERT_EQ (setRate (96000.0), 0);

    // Nothing changes until the host performs the request.
    EXPECT_EQ (rate(), 48000.0);
    // The set posted one task to the dispatch queue at the QoS value the test pins down, instead
    // of asking the host directly.
    EXPECT_EQ (zq_dispatch_pending_count(), 1u);
    EXPECT_EQ (zq_dispatch_last_posted_qos(), 25);
    EXPECT_TRUE (h.takeConfigurationRequests().empty());

    // Running the posted task is what files the request with the host; the rate still stays 48000
    // until the host performs it.
    EXPECT_EQ (h.drainPostedTasks(), 1u);
    const auto requests = h.takeConfigurationRequests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0], rateAction (3));
    EXPECT_EQ (rate(), 48000.0);

    // The host performs the action it was given, and both the device rate and the stream formats
    // take the new value.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, requests[0], nullptr), 0);
    EXPECT_EQ (rate(), 96000.0);
    AudioStreamBasicDescription format {};
    EXPECT_EQ (h.get (kInputStream, address (kAudioStreamPropertyVirtualFormat), format), 0);
    EXPECT_EQ (format.mSampleRate, 96000.0);

    // One notification for the device's nominal rate, then one each for the input and output
    // streams, each carrying the virtual and physical formats.
    const auto changes = h.takePropertyChanges();
    ASSERT_EQ (changes.size(), 3u);
    EXPECT_EQ (changes[0].object, kDevice);
    ASSERT_EQ (changes[0].addresses.size(), 1u);
    EXPECT_EQ (changes[0].addresses[0].mSelector, kAudioDevicePropertyNominalSampleRate);
    for (size_t i = 1; i < 3; ++i)
    {
        EXPECT_EQ (changes[i].object, i == 1 ? kInputStream : kOutputStream);
        ASSERT_EQ (changes[i].addresses.size(), 2u);
        EXPECT_EQ (changes[i].addresses[0].mSelector, kAudioStreamPropertyVirtualFormat);
        EXPECT_EQ (changes[i].addresses[1].mSelector, kAudioStreamPropertyPhysicalFormat);
        EXPECT_EQ (changes[i].addresses[1].mScope, kAudioObjectPropertyScopeGlobal);
    }

    const auto s = decodeSnapshot (h.diagnostics());
    // The applied rate change raises the seed by one and records one reset in slot 4 of
    // resetsByReason.
    EXPECT_EQ (s.seed, seedBefore + 1);
    EXPECT_EQ (s.resetsByReason[4], 1u);
    // Host ticks per frame follow the new rate: 1e9 / 96000 ≈ 10416.67.
    EXPECT_DOUBLE_EQ (s.hostTicksPerFrame, 1e9 / 96000.0);

    // Nothing is pending any more: the same action cannot be applied twice.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, requests[0], nullptr), kIllegal);
}

TEST_F (ConfigurationChangeTest, RateRequestsThatAreRefusedOrNeedNothing)
{
    // Only exact supported rates are accepted, so values just below or above 48000 are refused.
    EXPECT_EQ (setRate (47999.0), kIllegal);
    EXPECT_EQ (setRate (48000.0001), kIllegal);
    // Setting the active rate succeeds but queues nothing, as the zero pending count confirms.
    EXPECT_EQ (setRate (48000.0), 0); // already active
    EXPECT_EQ (zq_dispatch_pending_count(), 0u);
    EXPECT_EQ (h.set (kDevice, address (kAudioDevicePropertyNominalSampleRate), Float32 (96000.0f)), kBadSize);

    // 44100 becomes pending. Repeating it succeeds without queuing a second task, but a different
    // rate is refused while one is pending.
    EXPECT_EQ (setRate (44100.0), 0);
    EXPECT_EQ (setRate (44100.0), 0); // the same one again
    EXPECT_EQ (setRate (88200.0), kIllegal); // another one while pending
    EXPECT_EQ (zq_dispatch_pending_count(), 1u);

    // A perform of a rate that is not pending is refused.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, rateAction (2), nullptr), kIllegal);
    // Index 4 lies past the four supported rates, and the bare tag, with no index packed below it,
    // is refused as well.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, rateAction (4), nullptr), kIllegal);
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, fourCC ("ZYKS"), nullptr), kIllegal);

    // While a client runs IO the pending change waits.
    h.drainPostedTasks();
    ASSERT_EQ (h.startIO(), 0);
    // rateAction (0) is the pending 44100, yet it is refused while a client runs IO.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, rateAction (0), nullptr), kIllegal);
    EXPECT_EQ (setRate (88200.0), kIllegal); // still pending
    ASSERT_EQ (h.stopIO(), 0);
    // Once IO stops, the request filed earlier performs with status 0.
    EXPECT_EQ (h.performRequestedChanges(), std::vector<OSStatus> { 0 });
    EXPECT_EQ (rate(), 44100.0);
}

TEST_F (ConfigurationChangeTest, AbortedOrHostRefusedRateChangesFreeThePendingSlot)
{
    ASSERT_EQ (setRate (88200.0), 0);
    h.drainPostedTasks();
    // Only the pending index, 2 for 88200, can be aborted. Index 1 is refused, and after the abort
    // a second abort of index 2 is refused too.
    EXPECT_EQ (h.ops().AbortDeviceConfigurationChange (h.driver(), kDevice, rateAction (1), nullptr), kIllegal);
    EXPECT_EQ (h.abortRequestedChanges(), std::vector<OSStatus> { 0 });
    EXPECT_EQ (h.ops().AbortDeviceConfigurationChange (h.driver(), kDevice, rateAction (2), nullptr), kIllegal);
    EXPECT_EQ (rate(), 48000.0);

    // The host refuses the request: the driver forgets it.
    h.setConfigurationRequestAnswer (kAudioHardwareUnspecifiedError);
    // The host refuses this request when the posted task runs, so the pending slot is freed and
    // 44100 is accepted right after.
    ASSERT_EQ (setRate (96000.0), 0);
    h.drainPostedTasks();
    EXPECT_EQ (setRate (44100.0), 0); // a new request is accepted again
    h.setConfigurationRequestAnswer (0);
    h.drainPostedTasks();
    EXPECT_EQ (h.performRequestedChanges(), std::vector<OSStatus> { 0 });
    EXPECT_EQ (rate(), 44100.0);

    // 12345 has neither action tag and is refused. An abort of a buffer action is answered with 0
    // even though no buffer request was filed.
    EXPECT_EQ (h.ops().AbortDeviceConfigurationChange (h.driver(), kDevice, 12345, nullptr), kIllegal);
    EXPECT_EQ (h.ops().AbortDeviceConfigurationChange (h.driver(), kDevice, bufferAction (64), nullptr), 0);
}

TEST_F (ConfigurationChangeTest, StreamFormatsRequestTheirRate)
{
    AudioStreamBasicDescription format {};
    // The output stream's current physical format serves as the base that each case alters in one
    // field.
    ASSERT_EQ (h.get (kOutputStream, address (kAudioStreamPropertyPhysicalFormat), format), 0);

    // Copies the base format and applies one change, so each case differs from the active format
    // in exactly one field.
    auto with = [&] (auto change) {
        auto copy = format;
        change (copy);
        return copy;
    };
    struct Case
    {
        const char* what;
        AudioStreamBasicDescription format;
        OSStatus expected;
    };
    // The 88.2 kHz row leaves that rate pending, which is why the 96 kHz row after it is refused.
    // The active format itself queues nothing.
    const Case cases[] = {
        { "an unsupported rate", with ([] (auto& f) { f.mSampleRate = 32000.0; }), kBadFormat },
        { "16 channels", with ([] (auto& f) { f.mChannelsPerFrame = 16; }), kBadFormat },
        { "integer samples", with ([] (auto& f) { f.mFormatFlags = kAudioFormatFlagIsSignedInteger; }), kBadFormat },
        { "another format", with ([] (auto& f) { f.mFormatID = fourCC ("aac "); }), kBadFormat },
        { "the active rate", format, 0 },
        { "88.2 kHz", with ([] (auto& f) { f.mSampleRate = 88200.0; }), 0 },
        { "96 kHz while 88.2 kHz is pending", with ([] (auto& f) { f.mSampleRate = 96000.0; }), kBadFormat },
    };
    for (const auto& c : cases)
        EXPECT_EQ (h.set (kOutputStream, address (kAudioStreamPropertyPhysicalFormat), c.format), c.expected) << c.what;
    // A UInt32 in place of a stream description has the wrong size.
    EXPECT_EQ (h.set (kInputStream, address (kAudioStreamPropertyVirtualFormat), UInt32 (0)), kBadSize);

    h.drainPostedTasks();
    // Only the 88.2 kHz row produced a request, and rateAction (2) names index 2.
    EXPECT_EQ (h.takeConfigurationRequests(), std::vector<UInt64> { rateAction (2) });
}

TEST_F (ConfigurationChangeTest, BufferSizeChangeGoesThroughTheHost)
{
    const auto where = address (kAudioDevicePropertyBufferFrameSize);
    // Frame counts outside 32 to 4096 are refused, and a 64-bit value has the wrong size.
    EXPECT_EQ (h.set (kDevice, where, UInt32 (31)), kIllegal);
    EXPECT_EQ (h.set (kDevice, where, UInt32 (4097)), kIllegal);
    EXPECT_EQ (h.set (kDevice, where, UInt64 (256)), kBadSize);
    EXPECT_EQ (h.set (kDevice, where, UInt32 (512)), 0); // the current size: nothing to do
    EXPECT_EQ (zq_dispatch_pending_count(), 0u);

    const auto seedBefore = decodeSnapshot (h.diagnostics()).seed;
    // 4096 is accepted as a request, while the size stays 512 until the host performs it.
    EXPECT_EQ (h.set (kDevice, where, UInt32 (4096)), 0);
    EXPECT_EQ (bufferFrames(), 512u);
    EXPECT_EQ (zq_dispatch_last_posted_qos(), 25);
    EXPECT_EQ (h.drainPostedTasks(), 1u);
    const auto requests = h.takeConfigurationRequests();
    ASSERT_EQ (requests, std::vector<UInt64> { bufferAction (4096) });

    // Buffer changes need no idle device and keep the clock's anchor.
    ASSERT_EQ (h.startIO(), 0);
    Float64 sampleTime;
    UInt64 anchorBefore, anchorAfter, seed;
    ASSERT_EQ (h.zeroTimeStamp (sampleTime, anchorBefore, seed), 0);
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, requests[0], nullptr), 0);
    ASSERT_EQ (h.zeroTimeStamp (sampleTime, anchorAfter, seed), 0);
    EXPECT_EQ (anchorAfter, anchorBefore);
    EXPECT_EQ (bufferFrames(), 4096u);
    const auto s = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (s.seed, seedBefore + 2); // start, then the buffer change
    // The buffer change records its reset in the same slot 4 the rate change uses.
    EXPECT_EQ (s.resetsByReason[4], 1u);
    ASSERT_EQ (h.stopIO(), 0);

    // A host that refuses a buffer request leaves the size and nothing pending.
    h.setConfigurationRequestAnswer (kAudioHardwareUnspecifiedError);
    // The set still answers 0 because only the queued request is refused later, when the posted
    // task runs.
    EXPECT_EQ (h.set (kDevice, where, UInt32 (64)), 0);
    h.drainPostedTasks();
    EXPECT_EQ (bufferFrames(), 4096u);

    // Perform checks the packed frame count against the same 32 to 4096 range, and 42 carries no
    // action tag.
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, bufferAction (31), nullptr), kIllegal);
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, bufferAction (4097), nullptr), kIllegal);
    EXPECT_EQ (h.ops().PerformDeviceConfigurationChange (h.driver(), kDevice, 42, nullptr), kIllegal);
}

} // namespace
} // namespace audio_quorvelin::driver_test
