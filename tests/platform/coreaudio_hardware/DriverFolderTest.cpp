/*
 * Exercises loading a folder of driver bundles into the scripted CoreAudio hardware, then reads
 * the resulting device back through the ordinary AudioObject calls and through JUCE's CoreAudio
 * device type. The fixture copies the built bundle into a temporary folder and resets the scripted
 * state before and after each test, so device ids and listeners start fresh. Several tests add a
 * scripted interface first, so the device list can show where the loaded device lands. The tests
 * cover the driver's properties, rate and buffer-size writes with their listener notifications,
 * and damaged bundle copies that must each yield one problem message and no device.
 */
#include "DriverFolderTestSupport.h"
#include "PropertyReads.h"

#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "driver/ZykLoopbackDeviceUid.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace audio_quorvelin::coreaudio
{
namespace
{
// Reads a fixed-size, global-scope property of element 0 as T. A failed read is recorded as a test
// failure without stopping the test, and the value-initialised T (zero for numbers) is returned,
// so later comparisons fail too instead of reading garbage.
template <typename T>
T valueOf (AudioObjectID object, AudioObjectPropertySelector selector)
{
    T value {};
    EXPECT_EQ (readValue (object, { selector, kAudioObjectPropertyScopeGlobal, 0 }, value), noErr);
    return value;
}

// Totals the channels over every buffer of the stream configuration in the given scope; for
// example, buffers of 4 and 2 channels give 6. It returns -1 when the size query or the data query
// fails, so a comparison against a real count fails.
int channelCount (AudioObjectID device, AudioObjectPropertyScope scope)
{
    const AudioObjectPropertyAddress address { kAudioDevicePropertyStreamConfiguration, scope, 0 };
    std::uint32_t size = 0;
    if (AudioObjectGetPropertyDataSize (device, &address, 0, nullptr, &size) != noErr)
        return -1;
    // The property is a variable-length AudioBufferList, so it is read into raw bytes of the
    // reported size and only then viewed as the list.
    std::vector<std::byte> bytes (size);
    if (AudioObjectGetPropertyData (device, &address, 0, nullptr, &size, bytes.data()) != noErr)
        return -1;
    const auto* list = reinterpret_cast<const AudioBufferList*> (bytes.data());
    int channels = 0;
    for (std::uint32_t i = 0; i < list->mNumberBuffers; ++i)
        channels += int (list->mBuffers[i].mNumberChannels);
    return channels;
}

// The element count is the reported byte size divided by the record size, so a byte size that is
// not a whole multiple drops its trailing part.
std::vector<AudioValueRange> sampleRateRanges (AudioObjectID device)
{
    const AudioObjectPropertyAddress address { kAudioDevicePropertyAvailableNominalSampleRates,
        kAudioObjectPropertyScopeGlobal, 0 };
    std::uint32_t size = 0;
    EXPECT_EQ (AudioObjectGetPropertyDataSize (device, &address, 0, nullptr, &size), noErr);
    std::vector<AudioValueRange> ranges (size / sizeof (AudioValueRange));
    EXPECT_EQ (AudioObjectGetPropertyData (device, &address, 0, nullptr, &size, ranges.data()), noErr);
    return ranges;
}

// Writes with the byte size of whatever type is passed, so the caller picks the width by the
// argument's type (a double for the rate, a uint32 for the buffer size). The raw status comes back
// so that refused writes can be checked.
OSStatus setValue (AudioObjectID device, AudioObjectPropertySelector selector, const auto& value)
{
    const AudioObjectPropertyAddress address { selector, kAudioObjectPropertyScopeGlobal, 0 };
    return AudioObjectSetPropertyData (device, &address, 0, nullptr, sizeof (value), &value);
}
} // namespace

TEST_F (DriverFolderTest, ListsTheLoopbackDeviceAfterTheScriptedOnesWithTheDriversProperties)
{
    // The scripted interface is added before the folder is loaded, so the expected id order shows
    // the loopback device is appended after it.
    ScriptedDevice scripted;
    scripted.uid = "interface";
    scripted.name = "Interface";
    scripted.inputChannels = 6;
    const auto first = scripted::addDevice (scripted);

    const auto loopback = loadLoopback();
    EXPECT_EQ (scripted::deviceIds(), (std::vector<AudioObjectID> { first, loopback }));

    EXPECT_EQ (readString (loopback, { kAudioDevicePropertyDeviceUID }), juce::String (kZykLoopbackDeviceUid));
    EXPECT_EQ (readString (loopback, { kAudioObjectPropertyName }), "Zyk Quorvelin 8ch");
    EXPECT_EQ (channelCount (loopback, kAudioObjectPropertyScopeInput), 8);
    EXPECT_EQ (channelCount (loopback, kAudioObjectPropertyScopeOutput), 8);
    EXPECT_EQ (
        readString (loopback, { kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 3 }), "Input 3");
    const auto ranges = sampleRateRanges (loopback);
    // Each rate is its own range whose minimum equals its maximum, rather than one continuous
    // span. ASSERT stops the test before the loop indexes past a shorter list.
    ASSERT_EQ (ranges.size(), 4u);
    const double expectedRates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (ranges[i].mMinimum, expectedRates[i]);
        EXPECT_EQ (ranges[i].mMaximum, expectedRates[i]);
    }
    // These are the defaults of a freshly loaded driver: 48000 Hz and 512 frames, within a 32 to
    // 4096 frame range.
    EXPECT_EQ (valueOf<double> (loopback, kAudioDevicePropertyNominalSampleRate), 48000.0);
    EXPECT_EQ (valueOf<std::uint32_t> (loopback, kAudioDevicePropertyBufferFrameSize), 512u);
    const auto bufferRange = valueOf<AudioValueRange> (loopback, kAudioDevicePropertyBufferFrameSizeRange);
    EXPECT_EQ (bufferRange.mMinimum, 32.0);
    EXPECT_EQ (bufferRange.mMaximum, 4096.0);
    EXPECT_EQ (valueOf<std::uint32_t> (loopback, kAudioDevicePropertyDeviceIsAlive), 1u);

    // JUCE's device type offers it for input and for output, with the driver's rates and sizes.
    auto type = createCoreAudioDeviceType();
    // Names can only be listed after a scan. The input list holds both devices, while the output
    // list leaves out the scripted interface, which was given input channels only.
    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (true), juce::StringArray ({ "Interface", "Zyk Quorvelin 8ch" }));
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ({ "Zyk Quorvelin 8ch" }));
    std::unique_ptr<juce::AudioIODevice> io (type->createDevice ({}, "Zyk Quorvelin 8ch"));
    ASSERT_NE (io, nullptr);
    EXPECT_EQ (io->getInputChannelNames().size(), 8);
    EXPECT_EQ (io->getOutputChannelNames().size(), 8);
    EXPECT_EQ (io->getAvailableSampleRates(), juce::Array<double> ({ 44100.0, 48000.0, 88200.0, 96000.0 }));
    // The expected sizes are the eight powers of two from the driver's 32 minimum to its 4096
    // maximum.
    EXPECT_EQ (io->getAvailableBufferSizes(), juce::Array<int> ({ 32, 64, 128, 256, 512, 1024, 2048, 4096 }));
}

TEST_F (DriverFolderTest, TheInstalledFolderIsWhereTheInstallScriptPutsTheBundle)
{
    // Reads the install script from the source tree and checks that it still installs the bundle
    // where installedDriverFolder points, so the two cannot drift apart unnoticed.
    const auto script = juce::File (ZQ_SOURCE_DIR).getChildFile ("scripts/install.sh").loadFileAsString();
    const juce::String installed (installedDriverFolder);
    // The script's items are "built|installed" pairs below its destination.
    EXPECT_TRUE (script.contains ("destination=\"$root/usr/local/lib\"")) << "the install script moved its folder";
    EXPECT_TRUE (script.contains ("|zyk-quorvelin/HAL/ZykQuorvelin8ch.driver\""));
    // The script's destination, with $root empty, plus the bundle's parent folder in its item make
    // up this path.
    EXPECT_EQ (installed, "/usr/local/lib/zyk-quorvelin/HAL");
}

TEST_F (DriverFolderTest, SettingTheRateOrBufferSizeGoesThroughTheDriverAndListenersHearOfIt)
{
    const auto loopback = loadLoopback();
    // The counters are atomics because the listener block runs on the notification thread, not on
    // the test thread.
    std::atomic<int> rateChanges { 0 }, sizeChanges { 0 };
    // One shared block is registered for both selectors; it counts a rate change when the notified
    // selector is the nominal rate and a size change for anything else.
    auto listener = std::make_shared<const AudioObjectPropertyListenerFunction> (
        [&] (std::uint32_t, const AudioObjectPropertyAddress* address) {
            (address->mSelector == kAudioDevicePropertyNominalSampleRate ? rateChanges : sizeChanges)++;
        });
    for (auto selector : { kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyBufferFrameSize })
    {
        const AudioObjectPropertyAddress address { selector, kAudioObjectPropertyScopeGlobal, 0 };
        ASSERT_EQ (AudioObjectAddPropertyListenerBlock (loopback, &address, nullptr, listener), noErr);
    }
    bool settable = false;
    const AudioObjectPropertyAddress rateAddress { kAudioDevicePropertyNominalSampleRate };
    ASSERT_EQ (AudioObjectIsPropertySettable (loopback, &rateAddress, &settable), noErr);
    EXPECT_TRUE (settable);

    EXPECT_EQ (setValue (loopback, kAudioDevicePropertyNominalSampleRate, 96000.0), noErr);
    EXPECT_EQ (setValue (loopback, kAudioDevicePropertyBufferFrameSize, std::uint32_t (256)), noErr);
    // Notifications are delivered asynchronously, so the counters are read only after the queue
    // has drained.
    scripted::waitForNotifications();
    EXPECT_EQ (valueOf<double> (loopback, kAudioDevicePropertyNominalSampleRate), 96000.0);
    EXPECT_EQ (valueOf<std::uint32_t> (loopback, kAudioDevicePropertyBufferFrameSize), 256u);
    EXPECT_EQ (rateChanges.load(), 1);
    EXPECT_EQ (sizeChanges.load(), 1);

    // Refused by the driver: nothing changes and nobody hears of anything.
    EXPECT_NE (setValue (loopback, kAudioDevicePropertyNominalSampleRate, 47999.0), noErr);
    EXPECT_NE (setValue (loopback, kAudioDevicePropertyBufferFrameSize, std::uint32_t (4097)), noErr);
    EXPECT_EQ (setValue (loopback, kAudioDevicePropertyNominalSampleRate, 96000.0), noErr) << "already current";
    scripted::waitForNotifications();
    EXPECT_EQ (valueOf<double> (loopback, kAudioDevicePropertyNominalSampleRate), 96000.0);
    EXPECT_EQ (valueOf<std::uint32_t> (loopback, kAudioDevicePropertyBufferFrameSize), 256u);
    EXPECT_EQ (rateChanges.load(), 1);
    EXPECT_EQ (sizeChanges.load(), 1);

    // A later load (a restarted server) starts the driver afresh.
    scripted::reset();
    const auto reloaded = loadLoopback();
    EXPECT_EQ (valueOf<double> (reloaded, kAudioDevicePropertyNominalSampleRate), 48000.0);
}

TEST_F (DriverFolderTest, BrokenBundlesGiveAClearMessageAndNoDevice)
{
    // Each case names one way to damage a bundle copy and a fragment that the single problem
    // message must contain.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& bundle)> breakIt;
        const char* message;
    };
    const auto plist = [] (const juce::File& bundle) { return bundle.getChildFile ("Contents/Info.plist"); };
    const auto object = [] (const juce::File& bundle) {
        return bundle.getChildFile ("Contents/Linux/ZykQuorvelin8ch.so");
    };
    const Case cases[] = {
        { "no property list", [&] (const juce::File& b) { plist (b).deleteFile(); },
            "has no readable Contents/Info.plist." },
        { "no server plug-in factory",
            [&] (const juce::File& b) {
                // Overwriting this identifier in the plist is expected to leave no registered
                // factory, as the case's message states.
                plist (b).replaceWithText (
                    plist (b).loadFileAsString().replace ("443ABAB8-E7B3-491A-B985-BEB9187030DB", "not-a-type"));
            },
            "registers no factory for the audio server plug-in type in its Info.plist." },
        { "no executable named",
            [&] (const juce::File& b) {
                // Renaming the key rather than its value leaves the executable unnamed while the
                // rest of the plist stays intact.
                plist (b).replaceWithText (plist (b).loadFileAsString().replace ("CFBundleExecutable", "Executable"));
            },
            "does not name its executable (CFBundleExecutable) in its Info.plist." },
        { "executable missing", [&] (const juce::File& b) { object (b).deleteFile(); }, "could not be loaded: " },
        { "executable not an object file", [&] (const juce::File& b) { object (b).replaceWithText ("#!/bin/sh\n"); },
            "could not be loaded: " },
        { "factory not exported",
            [&] (const juce::File& b) {
                // The factory name is changed only in the plist, so the object still loads but
                // exports no symbol under the new name.
                plist (b).replaceWithText (
                    plist (b).loadFileAsString().replace ("ZykQuorvelin_Create", "ZykQuorvelin_Missing"));
            },
            "does not export its factory ZykQuorvelin_Missing." },
    };

    ScriptedDevice scripted;
    scripted.uid = "interface";
    scripted.name = "Interface";
    scripted.inputChannels = 6;
    const auto first = scripted::addDevice (scripted);
    // Each copy sits in its own temporary folder, so the good bundle in the fixture folder is
    // never loaded here and the device list must still hold only the scripted interface.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::TemporaryFolder broken ("zq-broken-driver-");
        const auto copy = broken.getFile().getChildFile ("Broken.driver");
        ASSERT_TRUE (bundle().copyDirectoryTo (copy));
        c.breakIt (copy);

        const auto report = loadDriverFolder (broken.getFile());
        EXPECT_TRUE (report.devices.empty());
        ASSERT_EQ (report.problems.size(), 1);
        // Every message starts with the bundle's full path, so a reader can tell which bundle in a
        // folder failed.
        EXPECT_TRUE (report.problems[0].startsWith ("The driver bundle " + copy.getFullPathName() + " "))
            << report.problems[0];
        EXPECT_TRUE (report.problems[0].contains (c.message)) << report.problems[0];
        EXPECT_EQ (scripted::deviceIds(), std::vector<AudioObjectID> { first });
    }

    // A broken bundle beside a good one: the good one's device is listed all the same.
    ASSERT_TRUE (folder().getChildFile ("A.driver").createDirectory());
    // The empty A.driver directory adds one problem, while the good bundle still yields its
    // device, making two listed devices together with the scripted one.
    const auto report = loadDriverFolder (folder());
    EXPECT_EQ (report.devices.size(), 1u);
    EXPECT_EQ (report.problems.size(), 1);
    EXPECT_EQ (scripted::deviceIds().size(), 2u);

    // The same bundle again while its device is listed, and a folder that is not there.
    EXPECT_EQ (loadDriverFolder (folder()).problems.size(), 2);
    // A folder that does not exist yields no devices and exactly one problem naming its full path.
    const auto missing = loadDriverFolder (folder().getChildFile ("nowhere"));
    EXPECT_TRUE (missing.devices.empty());
    EXPECT_EQ (missing.problems,
        juce::StringArray (
            "The driver folder " + folder().getChildFile ("nowhere").getFullPathName() + " does not exist."));
}

} // namespace audio_quorvelin::coreaudio
