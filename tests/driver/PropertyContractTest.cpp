// The property table as clients read it: every row's value, the scope and
// element rules, sizes and the errors of GetPropertyData and SetPropertyData.
#include "DriverTestSupport.h"

#include "ZykContract.h"
#include "driver/ZykLoopbackDeviceUid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <vector>

namespace audio_quorvelin::driver_test
{
namespace
{

// Adds nothing to DriverTest; every test gets a freshly initialised driver.
class PropertyContractTest : public DriverTest
{};

// One-letter object tag for the golden dump. The output stream and any other ID print as O.
const char* objectLetter (UInt32 object)
{
    switch (object)
    {
        case kPlugIn: return "P";
        case kDevice: return "D";
        case kInputStream: return "I";
        default: return "O";
    }
}

// Expands a row's scope bitmask into the scopes to query, always in the order global, input,
// output, so the dump order is stable. For example, mask 5 yields global then output.
std::vector<UInt32> scopesOf (UInt32 mask)
{
    std::vector<UInt32> scopes;
    if (mask & 1)
        scopes.push_back (kAudioObjectPropertyScopeGlobal);
    if (mask & 2)
        scopes.push_back (kAudioObjectPropertyScopeInput);
    if (mask & 4)
        scopes.push_back (kAudioObjectPropertyScopeOutput);
    return scopes;
}

// Uses default stream formatting with six significant digits, so 96000 prints as 96000 and 1e9 /
// 48000 as 20833.3.
std::string number (double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Renders a CF value for the dump without releasing it; the caller keeps ownership of the
// reference.
std::string cfText (CFTypeRef object, const std::string& bundle)
{
    if (object == nullptr)
        return "null";
    if (CFGetTypeID (object) == CFStringGetTypeID())
        return "\"" + std::string (CFStringGetCStringPtr (static_cast<CFStringRef> (object), kCFStringEncodingUTF8)) +
            "\"";
    if (CFGetTypeID (object) == CFURLGetTypeID())
    {
        CFStringRef path = CFURLCopyFileSystemPath (static_cast<CFURLRef> (object), kCFURLPOSIXPathStyle);
        std::string text = CFStringGetCStringPtr (path, kCFStringEncodingUTF8);
        CFRelease (path);
        // Paths under the bundle are rewritten to start with <bundle>, so the dump does not depend
        // on where the bundle is installed. For example, bundle + "/Contents/Resources/a.png"
        // becomes "<bundle>/Contents/Resources/a.png".
        if (text.rfind (bundle, 0) == 0)
            text = "<bundle>" + text.substr (bundle.size());
        return "url " + text;
    }
    // The data is decoded as a diagnostics snapshot, but only its length, version and capacity are
    // printed. The event log and counters stay out of the golden text.
    if (CFGetTypeID (object) == CFDataGetTypeID())
    {
        auto* data = static_cast<CFDataRef> (object);
        const auto s = decodeSnapshot (
            std::vector<uint8_t> (CFDataGetBytePtr (data), CFDataGetBytePtr (data) + CFDataGetLength (data)));
        return "data of " + std::to_string (CFDataGetLength (data)) + " bytes, version " + std::to_string (s.version) +
            ", capacity " + std::to_string (s.capacity);
    }
    return "<other CF object>";
}

std::string formatText (const AudioStreamBasicDescription& f)
{
    std::ostringstream s;
    s << number (f.mSampleRate) << " " << fourCCText (f.mFormatID) << " flags " << f.mFormatFlags << " "
      << f.mBytesPerPacket << " B/packet " << f.mFramesPerPacket << " frame/packet " << f.mBytesPerFrame << " B/frame "
      << f.mChannelsPerFrame << " ch " << f.mBitsPerChannel << " bit";
    return s.str();
}

/** The value of one property as text, by what its selector holds. */
std::string valueText (const ZykPropertyRow& row, const uint8_t* data, UInt32 size, const std::string& bundle)
{
    // Reads the i-th 32-bit word through memcpy, which works whatever the reply buffer's
    // alignment.
    auto u32 = [&] (size_t i) {
        UInt32 v;
        std::memcpy (&v, data + 4 * i, 4);
        return v;
    };
    // Prints every whole 4-byte word of the reply. A size of 8 holding 3 and 4 yields [3, 4].
    auto list = [&] {
        std::string text = "[";
        for (size_t i = 0; i < size / 4; ++i)
            text += (i ? ", " : "") + std::to_string (u32 (i));
        return text + "]";
    };
    // Copies the CF reference out of the reply, renders it, then releases it. This balances the
    // reference handed to the caller, so dumping CF-valued rows leaves no live objects behind.
    auto cf = [&] {
        CFTypeRef object;
        std::memcpy (&object, data, sizeof object);
        auto text = cfText (object, bundle);
        CFRelease (object);
        return text;
    };
    // Each AudioValueRange is two Float64 values, 16 bytes. at gives the byte offset of the first
    // range.
    auto ranges = [&] (size_t count, size_t at = 0) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
        {
            AudioValueRange r;
            std::memcpy (&r, data + at + 16 * i, 16);
            text += (i ? ", " : "") + std::string ("{") + number (r.mMinimum) + ", " + number (r.mMaximum) + "}";
        }
        return text;
    };

    // The selector alone decides how the reply is decoded. Any selector not listed falls to the
    // default and prints its first word as an unsigned decimal.
    switch (row.selector)
    {
        case kAudioObjectPropertyBaseClass:
        case kAudioObjectPropertyClass:
        case kAudioDevicePropertyTransportType:
        case kAudioDevicePropertyClockAlgorithm:
        case kAudioStreamPropertyTerminalType: return fourCCText (u32 (0));
        case kAudioObjectPropertyOwnedObjects:
        case kAudioPlugInPropertyDeviceList:
        case kAudioDevicePropertyRelatedDevices:
        case kAudioDevicePropertyStreams:
        case kAudioDevicePropertyPreferredChannelsForStereo:
        case kAudioObjectPropertyControlList: return list();
        case kAudioObjectPropertyManufacturer:
        case kAudioPlugInPropertyResourceBundle:
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyElementName:
        case kAudioDevicePropertyDeviceUID:
        case kAudioDevicePropertyModelUID:
        case kAudioDevicePropertyIcon:
        case kZykPropertyDiagnosticsSnapshot: return cf();
        // Two custom-property entries of three words each: two four-character codes and then a
        // number.
        case kAudioObjectPropertyCustomPropertyInfoList:
            return "{" + fourCCText (u32 (0)) + ", " + fourCCText (u32 (1)) + ", " + std::to_string (u32 (2)) + "}, {" +
                fourCCText (u32 (3)) + ", " + fourCCText (u32 (4)) + ", " + std::to_string (u32 (5)) + "}";
        case kAudioDevicePropertyNominalSampleRate:
        {
            Float64 v;
            std::memcpy (&v, data, 8);
            return number (v);
        }
        // Exactly four ranges are printed, so the reply is read as at least 64 bytes.
        case kAudioDevicePropertyAvailableNominalSampleRates: return ranges (4);
        case kAudioDevicePropertyBufferFrameSizeRange: return ranges (1);
        // The layout is a 12-byte header (tag, bitmap, description count) followed by 20-byte
        // channel descriptions. The three coordinates are printed back to back with no separator.
        case kAudioDevicePropertyPreferredChannelLayout:
        {
            std::string text = "tag " + std::to_string (u32 (0)) + " bitmap " + std::to_string (u32 (1)) + " labels";
            for (size_t i = 0; i < u32 (2); ++i)
            {
                AudioChannelDescription d;
                std::memcpy (&d, data + 12 + 20 * i, 20);
                text += " " + std::to_string (d.mChannelLabel) + "/" + std::to_string (d.mChannelFlags) + "/" +
                    number (d.mCoordinates[0]) + number (d.mCoordinates[1]) + number (d.mCoordinates[2]);
            }
            return text;
        }
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyPhysicalFormat:
        {
            AudioStreamBasicDescription f;
            std::memcpy (&f, data, sizeof f);
            return formatText (f);
        }
        // Exactly four ranged descriptions are printed, each sizeof (AudioStreamRangedDescription)
        // bytes after the previous one.
        case kAudioStreamPropertyAvailableVirtualFormats:
        case kAudioStreamPropertyAvailablePhysicalFormats:
        {
            std::string text;
            for (size_t i = 0; i < 4; ++i)
            {
                AudioStreamRangedDescription r;
                std::memcpy (&r, data + sizeof r * i, sizeof r);
                text += (i ? "; " : "") + formatText (r.mFormat) + " range " + number (r.mSampleRateRange.mMinimum) +
                    "-" + number (r.mSampleRateRange.mMaximum);
            }
            return text;
        }
        default: return std::to_string (u32 (0));
    }
}

// The whole dump is compared to one golden file. Any change in any row's value, size, settable
// flag or error shows up as a text difference.
TEST_F (PropertyContractTest, EveryRowReadsAsTheGoldenDump)
{
    uint32_t rowCount = 0;
    const auto* rows = ZykContract_Properties (&rowCount);
    // The table is expected to hold 70 rows. A call with a null count must return the same table.
    ASSERT_EQ (rowCount, 70u);
    EXPECT_EQ (ZykContract_Properties (nullptr), rows);

    CFStringRef uid = CFSTR (ZYK_LOOPBACK_DEVICE_UID);
    std::ostringstream dump;
    for (uint32_t i = 0; i < rowCount; ++i)
    {
        const auto& row = rows[i];
        for (auto scope : scopesOf (row.scopeMask))
        {
            // Rows with element rule 1 are queried at element 1; all others at element 0.
            const UInt32 element = row.elementRule == 1 ? 1 : 0;
            const auto where = address (row.selector, scope, element);
            // A 4096-byte buffer prefilled with 0xEE is large enough for every row.
            std::vector<uint8_t> buffer (4096, 0xEE);
            UInt32 size = 0, reportedSize = 0;
            // Only the UID translation takes a qualifier: a reference to the device UID string.
            const bool qualified = row.selector == kAudioPlugInPropertyTranslateUIDToDevice;
            const auto status = h.get (row.objectID, where, UInt32 (buffer.size()), size, buffer.data(),
                qualified ? UInt32 (sizeof uid) : 0, qualified ? &uid : nullptr);
            // The size query must succeed even for rows whose get fails. When the get succeeds,
            // the size must match the bytes it wrote.
            ASSERT_EQ (h.getSize (row.objectID, where, reportedSize), 0);
            Boolean settable = false;
            ASSERT_EQ (h.ops().IsPropertySettable (h.driver(), row.objectID, 1, &where, &settable), 0);

            dump << std::setw (2) << i << " " << objectLetter (row.objectID) << " " << fourCCText (row.selector) << " "
                 << fourCCText (scope) << " el" << element << (settable ? " settable" : "") << " size " << reportedSize
                 << ": ";
            if (status != 0)
                dump << "error " << fourCCText (UInt32 (status));
            else
            {
                EXPECT_EQ (size, reportedSize) << i;
                dump << valueText (row, buffer.data(), size, h.bundlePath());
            }
            dump << "\n";
        }
    }

    // When ZQ_WRITE_GOLDEN is set, this run's dump is written to the golden file before the
    // comparison. Otherwise a missing file fails the ASSERT.
    const std::string goldenPath = std::string (ZQ_DRIVER_GOLDEN_DIR) + "/property_table.txt";
    if (std::getenv ("ZQ_WRITE_GOLDEN") != nullptr)
        std::ofstream (goldenPath) << dump.str();

    std::ifstream golden (goldenPath);
    ASSERT_TRUE (golden.good()) << goldenPath;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ (dump.str(), expected.str());
}

TEST_F (PropertyContractTest, ElementNamesFollowScopeAndElement)
{
    OSStatus status = 0;
    EXPECT_EQ (
        h.getString (kDevice, address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 3)), "Input 3");
    EXPECT_EQ (h.getString (kDevice, address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeOutput, 8)),
        "Output 8");
    // Element 0, element 9 and the all-ones element are unknown for element names, and HasProperty
    // agrees. Input 3 and output 8 are named above.
    for (UInt32 element : { 0u, 9u, 0xFFFFFFFFu })
    {
        h.getString (
            kDevice, address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, element), &status);
        EXPECT_EQ (status, kUnknownProperty) << element;
        EXPECT_FALSE (h.ops().HasProperty (h.driver(), kDevice, 1,
            &static_cast<const AudioObjectPropertyAddress&> (
                address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, element))));
    }
    // Element names exist only in the input and output scopes; the global scope refuses them.
    h.getString (kDevice, address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeGlobal, 1), &status);
    EXPECT_EQ (status, kUnknownProperty);
    // The created names go back to the caller and are released there.
    const auto live = ZqCFLiveObjectCount();
    h.getString (kDevice, address (kAudioObjectPropertyElementName, kAudioObjectPropertyScopeOutput, 2));
    // Fetching a name must leave the CF live-object count where it was.
    EXPECT_EQ (ZqCFLiveObjectCount(), live);
}

TEST_F (PropertyContractTest, LookupErrors)
{
    struct Case
    {
        const char* what;
        AudioObjectID object;
        AudioObjectPropertyAddress where;
        OSStatus expected;
    };
    const Case cases[] = {
        { "unknown object 0", 0, address (kAudioObjectPropertyClass), kBadObject },
        { "unknown object 5", 5, address (kAudioObjectPropertyClass), kBadObject },
        { "the system object", kAudioObjectSystemObject + 99, address (kAudioObjectPropertyClass), kBadObject },
        { "unknown selector", kDevice, address (fourCC ("abcd")), kUnknownProperty },
        { "plug-in selector on the device", kDevice, address (kAudioPlugInPropertyDeviceList), kUnknownProperty },
        { "device selector on a stream", kInputStream, address (kAudioDevicePropertyNominalSampleRate),
            kUnknownProperty },
        { "play-through scope", kDevice, address (kAudioObjectPropertyName, kAudioObjectPropertyScopePlayThrough),
            kUnknownProperty },
        { "wildcard scope", kDevice, address (kAudioObjectPropertyName, kAudioObjectPropertyScopeWildcard),
            kUnknownProperty },
        { "input scope of a global row", kDevice,
            address (kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeInput), kUnknownProperty },
        { "global scope of an input/output row", kDevice, address (kAudioDevicePropertyLatency), kUnknownProperty },
        { "element 1 of a main-only row", kDevice,
            address (kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 1), kUnknownProperty },
        { "reading the diagnostics clear", kDevice, address (fourCC ("zkdc")), kUnknownProperty },
    };
    // Each bad address must fail the same way through get, size, settable and set, and HasProperty
    // must report false.
    for (const auto& c : cases)
    {
        std::vector<uint8_t> buffer (256);
        UInt32 size = 0;
        Boolean settable;
        EXPECT_EQ (h.get (c.object, c.where, UInt32 (buffer.size()), size, buffer.data()), c.expected) << c.what;
        // The diagnostics clear is settable but not readable, so only the get is expected to fail.
        // Size, settable and HasProperty are skipped for it.
        if (c.where.mSelector != fourCC ("zkdc"))
        {
            EXPECT_EQ (h.getSize (c.object, c.where, size), c.expected) << c.what;
            EXPECT_EQ (h.ops().IsPropertySettable (h.driver(), c.object, 1, &c.where, &settable), c.expected) << c.what;
            EXPECT_FALSE (h.ops().HasProperty (h.driver(), c.object, 1, &c.where)) << c.what;
        }
        UInt32 value = 0;
        // Setting the clear with a plain UInt32 passes lookup and fails on size, unlike the other
        // cases, which fail at lookup.
        EXPECT_EQ (h.set (c.object, c.where, value), c.where.mSelector == fourCC ("zkdc") ? kBadSize : c.expected)
            << c.what;
    }

    // Null pointers are bad objects.
    auto& d = h.ops();
    const auto where = address (kAudioObjectPropertyClass);
    UInt32 size = 0, value = 0;
    // Every pointer argument (address, size out, data, settable out) is checked; a null one yields
    // kBadObject. HasProperty with a null address returns false.
    EXPECT_EQ (d.GetPropertyData (h.driver(), kDevice, 1, nullptr, 0, nullptr, 4, &size, &value), kBadObject);
    EXPECT_EQ (d.GetPropertyData (h.driver(), kDevice, 1, &where, 0, nullptr, 4, nullptr, &value), kBadObject);
    EXPECT_EQ (d.GetPropertyData (h.driver(), kDevice, 1, &where, 0, nullptr, 4, &size, nullptr), kBadObject);
    EXPECT_EQ (d.GetPropertyDataSize (h.driver(), kDevice, 1, &where, 0, nullptr, nullptr), kBadObject);
    EXPECT_EQ (d.IsPropertySettable (h.driver(), kDevice, 1, &where, nullptr), kBadObject);
    EXPECT_EQ (d.SetPropertyData (h.driver(), kDevice, 1, nullptr, 0, nullptr, 4, &value), kBadObject);
    EXPECT_EQ (d.SetPropertyData (h.driver(), kDevice, 1, &where, 0, nullptr, 4, nullptr), kBadObject);
    EXPECT_FALSE (d.HasProperty (h.driver(), kDevice, 1, nullptr));
}

TEST_F (PropertyContractTest, ShortBuffersAreRefusedWithNothingWritten)
{
    uint32_t rowCount = 0;
    const auto* rows = ZykContract_Properties (&rowCount);
    CFStringRef uid = CFSTR (ZYK_LOOPBACK_DEVICE_UID);
    const auto live = ZqCFLiveObjectCount();
    int checked = 0;
    for (uint32_t i = 0; i < rowCount; ++i)
    {
        const auto& row = rows[i];
        for (auto scope : scopesOf (row.scopeMask))
        {
            const auto where = address (row.selector, scope, row.elementRule == 1 ? 1 : 0);
            UInt32 needed = 0;
            ASSERT_EQ (h.getSize (row.objectID, where, needed), 0);
            // Rows that report zero bytes cannot be shortened, and the clear cannot be read, so
            // both are skipped.
            if (needed == 0 || row.selector == fourCC ("zkdc"))
                continue;

            std::vector<uint8_t> buffer (needed, 0xEE);
            // Sentinels: size 12345 and a buffer full of 0xEE must both survive a refused read,
            // which shows the size is checked before anything is written.
            UInt32 size = 12345;
            const bool qualified = row.selector == kAudioPlugInPropertyTranslateUIDToDevice;
            // The qualifier size is given as 8, the size of a CFStringRef on a 64-bit build.
            EXPECT_EQ (h.get (row.objectID, where, needed - 1, size, buffer.data(), qualified ? 8 : 0,
                           qualified ? &uid : nullptr),
                kBadSize)
                << i << " " << fourCCText (row.selector);
            EXPECT_EQ (size, 12345u) << i;
            EXPECT_EQ (std::set<uint8_t> (buffer.begin(), buffer.end()), std::set<uint8_t> { 0xEE }) << i;
            ++checked;
        }
    }
    // More than 70 checks are expected because rows with several scopes are checked once per
    // scope.
    EXPECT_GT (checked, 70);
    EXPECT_EQ (ZqCFLiveObjectCount(), live); // nothing created was left behind
}

TEST_F (PropertyContractTest, OwnedObjectsAndStreamsFollowTheScope)
{
    struct Case
    {
        UInt32 selector, scope;
        std::vector<AudioObjectID> expected;
    };
    // Globally the device owns streams 3 and 4. The input scope narrows the list to 3 and the
    // output scope to 4.
    const Case cases[] = {
        { kAudioDevicePropertyStreams, kAudioObjectPropertyScopeGlobal, { 3, 4 } },
        { kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput, { 3 } },
        { kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput, { 4 } },
        { kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeGlobal, { 3, 4 } },
        { kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeOutput, { 4 } },
    };
    for (const auto& c : cases)
    {
        AudioObjectID ids[4] = {};
        UInt32 size = 0;
        ASSERT_EQ (h.get (kDevice, address (c.selector, c.scope), sizeof ids, size, ids), 0);
        // The reply size divided by four gives the number of IDs returned, so unused slots of ids
        // are ignored.
        EXPECT_EQ (std::vector<AudioObjectID> (ids, ids + size / 4), c.expected)
            << fourCCText (c.selector) << fourCCText (c.scope);
    }
}

TEST_F (PropertyContractTest, TranslatingAUidChecksItsQualifier)
{
    const auto where = address (kAudioPlugInPropertyTranslateUIDToDevice);
    CFStringRef uid = CFSTR (ZYK_LOOPBACK_DEVICE_UID);
    CFStringRef other = CFSTR ("com.example.other");
    CFStringRef nullString = nullptr;
    const SInt32 seven = 7;
    CFNumberRef number = CFNumberCreate (nullptr, kCFNumberSInt32Type, &seven);

    struct Case
    {
        const char* what;
        UInt32 qualifierSize;
        const void* qualifier;
        OSStatus status;
        AudioObjectID device;
    };
    // An unmatched UID is not an error and yields kAudioObjectUnknown. Every failing case expects
    // device to stay at the 99 sentinel, so errors must leave the output untouched.
    const Case cases[] = {
        { "the device UID", 8, &uid, 0, kDevice },
        { "another UID", 8, &other, 0, kAudioObjectUnknown },
        { "a 4-byte qualifier", 4, &uid, kBadSize, 99 },
        { "no qualifier", 0, nullptr, kBadSize, 99 },
        { "a null qualifier pointer", 8, nullptr, kBadObject, 99 },
        { "a null string", 8, &nullString, kBadObject, 99 },
        { "a number instead of a string", 8, &number, kIllegal, 99 },
    };
    for (const auto& c : cases)
    {
        AudioObjectID device = 99;
        UInt32 size = 0;
        EXPECT_EQ (h.get (kPlugIn, where, sizeof device, size, &device, c.qualifierSize, c.qualifier), c.status)
            << c.what;
        EXPECT_EQ (device, c.device) << c.what;
    }
    CFRelease (number);
}

TEST_F (PropertyContractTest, StreamActivityIsSwappedAndAnnouncedOnChange)
{
    const auto where = address (kAudioStreamPropertyIsActive);
    EXPECT_EQ (h.set (kInputStream, where, UInt32 (0)), 0);
    // Setting the same value twice must produce only one change notice, which takePropertyChanges
    // confirms below.
    EXPECT_EQ (h.set (kInputStream, where, UInt32 (0)), 0);
    UInt32 active = 1;
    EXPECT_EQ (h.get (kInputStream, where, active), 0);
    EXPECT_EQ (active, 0u);
    // Only a 4-byte value is accepted; a UInt16 is refused on size.
    EXPECT_EQ (h.set (kInputStream, where, UInt16 (1)), kBadSize);
    EXPECT_EQ (h.set (kOutputStream, where, UInt32 (7)), 0); // already active: no change

    const auto changes = h.takePropertyChanges();
    ASSERT_EQ (changes.size(), 1u);
    EXPECT_EQ (changes[0].object, kInputStream);
    ASSERT_EQ (changes[0].addresses.size(), 1u);
    EXPECT_EQ (changes[0].addresses[0].mSelector, kAudioStreamPropertyIsActive);

    // A silent input stream leaves the transport alone.
    std::vector<float> buffer (512 * kChannels, 1.0f);
    // With the input stream inactive, the read fills zeros and moves neither framesRead nor
    // underruns, yet it still counts as one IO operation.
    EXPECT_EQ (h.readInput (ServerHarness::cycleAt (0, 1, 512, 1), buffer.data(), 512), 0);
    EXPECT_TRUE (allZero (buffer.data(), buffer.size()));
    auto s = decodeSnapshot (h.diagnostics());
    EXPECT_EQ (s.counters[framesRead], 0u);
    EXPECT_EQ (s.counters[underruns], 0u);
    EXPECT_EQ (s.ioOperations, 1u);

    // An inactive output stream stores nothing.
    EXPECT_EQ (h.set (kOutputStream, where, UInt32 (0)), 0);
    EXPECT_EQ (h.writeOutput (ServerHarness::cycleAt (0, 1, 512, 1), buffer.data(), 512), 0);
    EXPECT_EQ (decodeSnapshot (h.diagnostics()).counters[framesWritten], 0u);
}

TEST_F (PropertyContractTest, NotSettableRowsAreIllegalToSet)
{
    const UInt32 value = 1;
    // Each of these rows can be read but not set; a correctly sized value is still refused with
    // kIllegal.
    EXPECT_EQ (h.set (kDevice, address (kAudioObjectPropertyName), value), kIllegal);
    EXPECT_EQ (h.set (kInputStream, address (kAudioStreamPropertyDirection), value), kIllegal);
    EXPECT_EQ (h.set (kPlugIn, address (kAudioPlugInPropertyDeviceList), value), kIllegal);
}

TEST_F (PropertyContractTest, IconIsTheBundlesResource)
{
    CFURLRef icon = nullptr;
    ASSERT_EQ (h.get (kDevice, address (kAudioDevicePropertyIcon), icon), 0);
    ASSERT_NE (icon, nullptr);
    // The URL must point to a file that exists inside the bundle's Resources folder.
    EXPECT_TRUE (CFURLResourceIsReachable (icon, nullptr));
    CFStringRef path = CFURLCopyFileSystemPath (icon, kCFURLPOSIXPathStyle);
    EXPECT_EQ (std::string (CFStringGetCStringPtr (path, kCFStringEncodingUTF8)),
        h.bundlePath() + "/Contents/Resources/ZykQuorvelinIcon.png");
    CFRelease (path);
    // The caller holds the only reference to the returned URL, so the release below frees it.
    EXPECT_EQ (CFGetRetainCount (icon), 1);
    CFRelease (icon);
}

} // namespace
} // namespace audio_quorvelin::driver_test
