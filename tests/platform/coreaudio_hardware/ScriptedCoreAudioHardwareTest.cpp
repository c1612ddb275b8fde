/*
 * Checks the scripted CoreAudio hardware itself. Devices added from a ScriptedDevice description
 * must read back through the ordinary AudioObject calls, and errors and injected failures must
 * come back as status codes. Buffer-size writes must take effect after a scripted number of reads,
 * and property listeners must run on the notification thread until removed. The fixture resets the
 * scripted state before and after each test, so device ids, injected failures and listeners do not
 * carry over between tests.
 */
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "PropertyReads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace audio_quorvelin::coreaudio
{
namespace
{
struct ScriptedCoreAudioHardwareTest : ::testing::Test
{
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }
};

// Describes a six-channel input interface split into streams of 4 and 2 channels with latencies 12
// and 30. The empty second name leaves input element 2 without a name property, and "G" is the
// name of element 3.
ScriptedDevice interfaceDevice()
{
    ScriptedDevice d;
    d.uid = "uid-interface";
    d.name = "Interface";
    d.inputChannels = 6;
    d.inputStreamChannels = { 4, 2 };
    d.inputStreamLatencies = { 12, 30 };
    d.inputChannelNames = { "Low E", "", "G" };
    return d;
}

TEST_F (ScriptedCoreAudioHardwareTest, DevicesAndTheirPropertiesReadBackAsScripted)
{
    const auto first = scripted::addDevice (interfaceDevice());
    auto second = interfaceDevice();
    second.uid = "uid-other";
    const auto other = scripted::addDevice (second);

    const AudioObjectPropertyAddress devices { kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0 };
    std::uint32_t size = 0;
    ASSERT_EQ (AudioObjectGetPropertyDataSize (kAudioObjectSystemObject, &devices, 0, nullptr, &size), noErr);
    // Two devices with 4-byte ids give 8 bytes, listed in the order they were added.
    ASSERT_EQ (size, 8u);
    AudioObjectID ids[2] {};
    ASSERT_EQ (AudioObjectGetPropertyData (kAudioObjectSystemObject, &devices, 0, nullptr, &size, ids), noErr);
    EXPECT_EQ (ids[0], first);
    EXPECT_EQ (ids[1], other);

    EXPECT_EQ (
        readString (first, { kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0 }), "uid-interface");
    EXPECT_EQ (readString (first, { kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 3 }), "G");
    const AudioObjectPropertyAddress unnamed { kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 2 };
    // An empty scripted name does not produce an empty string property; the property is absent
    // altogether.
    EXPECT_FALSE (AudioObjectHasProperty (first, &unnamed));

    const AudioObjectPropertyAddress config { kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput,
        0 };
    ASSERT_EQ (AudioObjectGetPropertyDataSize (first, &config, 0, nullptr, &size), noErr);
    std::vector<std::byte> storage (size);
    ASSERT_EQ (AudioObjectGetPropertyData (first, &config, 0, nullptr, &size, storage.data()), noErr);
    const auto* list = reinterpret_cast<const AudioBufferList*> (storage.data());
    ASSERT_EQ (list->mNumberBuffers, 2u);
    // The two buffers carry the 4- and 2-channel streams, 6 channels in total.
    EXPECT_EQ (list->mBuffers[0].mNumberChannels + list->mBuffers[1].mNumberChannels, 6u);

    const auto streams = scripted::inputStreams (first);
    ASSERT_EQ (streams.size(), 2u);
    std::uint32_t latency = 0;
    EXPECT_EQ (
        readValue (streams[1], { kAudioStreamPropertyLatency, kAudioObjectPropertyScopeGlobal, 0 }, latency), noErr);
    // The second input stream reports the second scripted latency.
    EXPECT_EQ (latency, 30u);
}

TEST_F (ScriptedCoreAudioHardwareTest, ErrorsComeBackAsStatusCodes)
{
    const auto device = scripted::addDevice (interfaceDevice());
    double rate = 0.0;
    const AudioObjectPropertyAddress nominal { kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
        0 };
    // An id that no device was given yields the bad-object error, and an unknown selector on a
    // real device yields the unknown-property error.
    EXPECT_EQ (readValue (9999, nominal, rate), kAudioHardwareBadObjectError);
    EXPECT_EQ (readValue (device, { fourCharCode ("zzzz"), kAudioObjectPropertyScopeGlobal, 0 }, rate),
        kAudioHardwareUnknownPropertyError);

    // An injected read failure lasts until it is replaced; scripting noErr clears it, after which
    // the default rate of 48000 reads back.
    scripted::failPropertyRead (device, kAudioDevicePropertyNominalSampleRate, kAudioHardwareUnspecifiedError);
    EXPECT_EQ (readValue (device, nominal, rate), kAudioHardwareUnspecifiedError);
    scripted::failPropertyRead (device, kAudioDevicePropertyNominalSampleRate, noErr);
    EXPECT_EQ (readValue (device, nominal, rate), noErr);
    EXPECT_EQ (rate, 48000.0);

    // The flag starts true so the check shows the call actually writes false; the scripted rate is
    // read-only, so writing it fails.
    bool settable = true;
    EXPECT_EQ (AudioObjectIsPropertySettable (device, &nominal, &settable), noErr);
    EXPECT_FALSE (settable);
    EXPECT_NE (AudioObjectSetPropertyData (device, &nominal, 0, nullptr, sizeof (rate), &rate), noErr);
}

TEST_F (ScriptedCoreAudioHardwareTest, BufferSizeAppliesAfterTheScriptedNumberOfReadsOrNever)
{
    struct Case
    {
        int delayReads;
        std::uint32_t expectedOnReads[4];
    };
    // A delay of 0 applies the new size at once, 2 keeps the old 128 for two reads and then shows
    // 256, and -1 never applies it. In every case the write itself is recorded exactly once.
    const Case cases[] = { { 0, { 256, 256, 256, 256 } }, { 2, { 128, 128, 256, 256 } },
        { -1, { 128, 128, 128, 128 } } };

    for (const auto& c : cases)
    {
        auto d = interfaceDevice();
        d.bufferFrameSizeApplyDelayReads = c.delayReads;
        // No reset happens between cases, so each case adds a fresh device rather than reusing the
        // previous one.
        const auto device = scripted::addDevice (d);
        const AudioObjectPropertyAddress address { kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
            0 };
        const std::uint32_t frames = 256;
        ASSERT_EQ (AudioObjectSetPropertyData (device, &address, 0, nullptr, sizeof (frames), &frames), noErr);
        for (auto expected : c.expectedOnReads)
        {
            std::uint32_t value = 0;
            ASSERT_EQ (readValue (device, address, value), noErr);
            EXPECT_EQ (value, expected) << "delay " << c.delayReads;
        }
        EXPECT_EQ (scripted::propertyWriteCount (device, kAudioDevicePropertyBufferFrameSize), 1);
    }
}

TEST_F (ScriptedCoreAudioHardwareTest, ListenersRunOnTheNotificationThreadUntilRemoved)
{
    const auto device = scripted::addDevice (interfaceDevice());
    const AudioObjectPropertyAddress alive { kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0 };
    std::atomic<int> calls { 0 };
    std::atomic<bool> onNotificationThread { false };
    // The block records whether it ran on a real thread equal to the notification thread, and it
    // counts only single-address deliveries of the alive selector.
    auto block = std::make_shared<const AudioObjectPropertyListenerFunction> (
        [&] (std::uint32_t count, const AudioObjectPropertyAddress* addresses) {
            onNotificationThread = std::this_thread::get_id() == scripted::notificationThreadId() &&
                std::this_thread::get_id() != std::thread::id {};
            if (count == 1 && addresses[0].mSelector == kAudioDevicePropertyDeviceIsAlive)
                ++calls;
        });
    ASSERT_EQ (AudioObjectAddPropertyListenerBlock (device, &alive, nullptr, block), noErr);

    scripted::setDeviceAlive (device, false);
    scripted::waitForNotifications();
    EXPECT_EQ (calls.load(), 1);
    EXPECT_TRUE (onNotificationThread.load());

    // An injected removal failure leaves the listener registered; only the following successful
    // removal brings the count to zero.
    scripted::failListenerRemove (kAudioHardwareUnspecifiedError);
    EXPECT_EQ (AudioObjectRemovePropertyListenerBlock (device, &alive, nullptr, block), kAudioHardwareUnspecifiedError);
    scripted::failListenerRemove (noErr);
    EXPECT_EQ (AudioObjectRemovePropertyListenerBlock (device, &alive, nullptr, block), noErr);
    EXPECT_EQ (scripted::listenerCount (device, kAudioDevicePropertyDeviceIsAlive), 0);

    // After removal, a change notification reaches no listener, so the count stays at one.
    scripted::notifyPropertyChanged (device, alive);
    scripted::waitForNotifications();
    EXPECT_EQ (calls.load(), 1);

    // Failure injection applies to adding too, and the call returns the scripted status.
    scripted::failListenerAdd (kAudioHardwareIllegalOperationError);
    EXPECT_EQ (
        AudioObjectAddPropertyListenerBlock (device, &alive, nullptr, block), kAudioHardwareIllegalOperationError);
}
} // namespace

} // namespace audio_quorvelin::coreaudio
